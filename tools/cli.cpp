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

std::u16string ToUTF16(const std::string& utf8) {
  std::u16string out;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = i + k < utf8.size() ? static_cast<unsigned char>(utf8[i + k]) : 0;
      if ((next & 0xC0) != 0x80) length = 0;
      code = code << 6 | (next & 0x3F);
    }
    if (length == 0) {
      // Not UTF-8: an unpaired surrogate, which the library refuses to open.
      out.push_back(char16_t(0xDC00 | lead));
      ++i;
      continue;
    }
    i += static_cast<size_t>(length);
    if (code >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

}  // namespace adpcm68::tool
