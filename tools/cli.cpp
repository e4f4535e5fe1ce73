#include "cli.h"

#include <cstdio>

namespace adpcm68::tool {

void Complain(const std::string& subject, const std::string& reason) {
  std::fprintf(stderr, "adpcm68: %s: %s\n", subject.c_str(), reason.c_str());
}

int UsageError(const std::string& message, const char* command) {
  const std::string help = command ? std::string(command) + " --help" : "--help";
  std::fprintf(stderr, "adpcm68: %s\nTry 'adpcm68 %s'.\n", message.c_str(), help.c_str());
  return ExitUsage;
}

int ParseFileArguments(int argc, char** argv, const char* command, const char* help,
                       std::vector<std::string>& files) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      std::fputs(help, stdout);
      return ExitSuccess;
    } else {
      return UsageError("unknown option '" + argument + "'", command);
    }
  }
  if (files.empty()) return UsageError("no file", command);
  return -1;
}

}  // namespace adpcm68::tool
