// SPDX-License-Identifier: MIT
// adpcm68: the command-line face of the library. The platform's entry point
// (main_posix.cpp, main_win32.cpp) hands it the arguments in UTF-8.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "cli.h"
#include "compare_command.h"
#include "console.h"
#include "encode_decode_command.h"
#include "entry.h"
#include "info_command.h"
#include "play_command.h"
#include "record_command.h"
#include "repair_command.h"

namespace adpcm68::tool {

namespace {

// The macro must expand to a string literal.
constexpr const char* Version = ADPCM68_VERSION;

const char* const MainHelp =
    "usage: adpcm68 COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Commands:\n"
    "  encode   16-bit mono PCM WAV files to ADPCM68 streams\n"
    "  decode   ADPCM68 streams to 44100 Hz 16-bit mono WAV files\n"
    "  info     what a WAV file or stream holds, and whether encode takes it\n"
    "  compare  SNR, segmental SNR and peak error of one WAV file against another\n"
    "  play     ADPCM68 streams and WAV files through the default audio output\n"
    "  record   the default audio input to a WAV file\n"
    "  repair   finish recordings cut off before their stop\n"
    "\n"
    "Options:\n"
    "  -h, --help      show help (also after a command)\n"
    "  -V, --version   show the version\n"
    "\n"
    "'adpcm68 help COMMAND' (or 'adpcm68 COMMAND --help') shows a command's\n"
    "options and examples.\n"
    "Exit status: 0 success, 1 usage error, 2 a file was refused or failed.\n";

int RunCommand(const std::string& command, int argc, char** argv);

// "adpcm68 help COMMAND" is "adpcm68 COMMAND --help".
int RunHelp(int argc, char** argv) {
  if (argc == 0) {
    Write(stdout, MainHelp);
    return ExitSuccess;
  }
  if (argc > 1) return UsageError("help takes one command", nullptr);
  char help[] = "--help";
  char* arguments[] = {help, nullptr};
  return RunCommand(argv[0], 1, arguments);
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    Write(stderr, MainHelp);
    return ExitUsage;
  }
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    Write(stdout, MainHelp);
    return ExitSuccess;
  }
  if (command == "-V" || command == "--version") {
    Print(stdout, "adpcm68 %s\n", Version);
    return ExitSuccess;
  }
  if (command == "help") return RunHelp(argc - 2, argv + 2);
  return RunCommand(command, argc - 2, argv + 2);
}

int RunCommand(const std::string& command, int argc, char** argv) {
  if (command == "encode") return RunEncode(argc, argv);
  if (command == "decode") return RunDecode(argc, argv);
  if (command == "info") return RunInfo(argc, argv);
  if (command == "compare") return RunCompare(argc, argv);
  if (command == "play") return RunPlay(argc, argv);
  if (command == "record") return RunRecord(argc, argv);
  if (command == "repair") return RunRepair(argc, argv);
  return UsageError("unknown command '" + command + "'", nullptr);
}

}  // namespace

// Memory that cannot be had, or any other failure that escapes a command,
// ends the run with a message and exit status 2, never with an abort.
int RunTool(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Written as it stands: a string built for it could fail too.
    std::fputs("adpcm68: not enough memory\n", stderr);
    return ExitFailed;
  } catch (const std::exception& error) {
    Print(stderr, "adpcm68: %s\n", error.what());
    return ExitFailed;
  }
}

}  // namespace adpcm68::tool
