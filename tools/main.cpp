// adpcm68: the command-line face of the library.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "messages.h"
#include "record_command.h"
#include "repair_command.h"
#include "wavfile/wavfile.h"

namespace adpcm68::tool {

namespace {

constexpr const char* Version = "1.0.0";

const char* const MainHelp =
    "usage: adpcm68 COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Commands:\n"
    "  encode   16-bit mono PCM WAV files to ADPCM68 streams\n"
    "  decode   ADPCM68 streams to 44100 Hz 16-bit mono WAV files\n"
    "  record   the default audio input to a WAV file\n"
    "  repair   finish recordings cut off before their stop\n"
    "\n"
    "Options:\n"
    "  -h, --help      show help (also after a command)\n"
    "  -V, --version   show the version\n"
    "\n"
    "Exit status: 0 success, 1 usage error, 2 a file was refused or failed.\n";

const char* const EncodeHelp =
    "usage: adpcm68 encode [-f] [-o OUT] IN.wav...\n"
    "\n"
    "Encodes 16-bit mono PCM WAV files (any rate) into ADPCM68 streams.\n"
    "Each output is named after its input (sound.wav -> sound.adpcm68).\n"
    "\n"
    "  -o, --output OUT   output file (one input only)\n"
    "  -f, --force        overwrite existing outputs\n"
    "  --                 end of options\n"
    "\n"
    "example: adpcm68 encode voice.wav -o voice.adpcm68\n";

const char* const DecodeHelp =
    "usage: adpcm68 decode [-f] [-o OUT] IN.adpcm68...\n"
    "\n"
    "Decodes ADPCM68 streams into 44100 Hz 16-bit mono WAV files.\n"
    "Each output is named after its input (sound.adpcm68 -> sound.wav).\n"
    "\n"
    "  -o, --output OUT   output file (one input only)\n"
    "  -f, --force        overwrite existing outputs\n"
    "  --                 end of options\n"
    "\n"
    "example: adpcm68 decode voice.adpcm68 -o voice.wav\n";

bool HasSuffix(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    const char a = text[text.size() - suffix.size() + i];
    if ((a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) != suffix[i]) return false;
  }
  return true;
}

// sound.wav -> sound.adpcm68; a name without the input suffix gains the
// output suffix, so an output never replaces its own input.
std::string DeriveOutputName(const std::string& input, const std::string& from,
                             const std::string& to) {
  if (HasSuffix(input, from) && input.size() > from.size())
    return input.substr(0, input.size() - from.size()) + to;
  return input + to;
}

struct Conversion {
  const char* name;
  const char* help;
  const char* inputSuffix;
  const char* outputSuffix;
  ConvertResult (*convert)(const char*, const char*, const ConvertOptions&);
};

const Conversion Encode{"encode", EncodeHelp, ".wav", ".adpcm68", ConvertWAVFile};
const Conversion Decode{"decode", DecodeHelp, ".adpcm68", ".wav", ConvertADPCM68File};

struct ConvertArguments {
  std::vector<std::string> inputs;
  std::string output;
  bool force = false;
};

// Returns -1 when parsing succeeded, or the exit code to leave with.
int ParseConvertArguments(const Conversion& conversion, int argc, char** argv,
                          ConvertArguments& arguments) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      arguments.inputs.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      std::fputs(conversion.help, stdout);
      return ExitSuccess;
    } else if (argument == "-f" || argument == "--force") {
      arguments.force = true;
    } else if (argument == "-o" || argument == "--output") {
      if (i + 1 == argc) return UsageError(argument + " needs a file name", conversion.name);
      arguments.output = argv[++i];
    } else {
      return UsageError("unknown option '" + argument + "'", conversion.name);
    }
  }
  if (arguments.inputs.empty()) return UsageError("no input file", conversion.name);
  if (!arguments.output.empty() && arguments.inputs.size() > 1)
    return UsageError("-o takes one input only", conversion.name);
  return -1;
}

int RunConversion(const Conversion& conversion, int argc, char** argv) {
  ConvertArguments arguments;
  const int parsed = ParseConvertArguments(conversion, argc, argv, arguments);
  if (parsed >= 0) return parsed;

  ConvertOptions options;
  options.exclusive = !arguments.force;
  int exitCode = ExitSuccess;
  for (const std::string& input : arguments.inputs) {
    const std::string output =
        arguments.output.empty()
            ? DeriveOutputName(input, conversion.inputSuffix, conversion.outputSuffix)
            : arguments.output;
    const ConvertResult result = conversion.convert(input.c_str(), output.c_str(), options);
    if (result.status != ConvertStatus::Done) {
      Complain(IsTargetFailure(result.status) ? output : input, DescribeFailure(result));
      exitCode = ExitFailed;
    }
  }
  return exitCode;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(MainHelp, stderr);
    return ExitUsage;
  }
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(MainHelp, stdout);
    return ExitSuccess;
  }
  if (command == "-V" || command == "--version") {
    std::printf("adpcm68 %s\n", Version);
    return ExitSuccess;
  }
  if (command == Encode.name) return RunConversion(Encode, argc - 2, argv + 2);
  if (command == Decode.name) return RunConversion(Decode, argc - 2, argv + 2);
  if (command == "record") return RunRecord(argc - 2, argv + 2);
  if (command == "repair") return RunRepair(argc - 2, argv + 2);
  return UsageError("unknown command '" + command + "'", nullptr);
}

}  // namespace

}  // namespace adpcm68::tool

int main(int argc, char** argv) { return adpcm68::tool::Run(argc, argv); }
