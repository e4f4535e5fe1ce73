#include "repair_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "recorder/recorder.h"

namespace adpcm68::tool {

namespace {

const char* const RepairHelp =
    "usage: adpcm68 repair FILE.wav...\n"
    "\n"
    "Finishes recordings that were cut off before they were stopped (a crash,\n"
    "a power cut): keeps the whole seconds recorded, writes the header that\n"
    "states them and cuts off a partly written last second. Files that are\n"
    "not such recordings are left untouched.\n"
    "\n"
    "example: adpcm68 repair memo.wav\n";

std::string Describe(const RepairResult& result) {
  const std::string seconds = std::to_string(result.blocks) + " s";
  switch (result.status) {
    case RepairStatus::Repaired:
      return "repaired: " + seconds +
             (result.droppedBytes ? " (cut off " + std::to_string(result.droppedBytes) +
                                        " bytes of a partial second)"
                                  : "");
    case RepairStatus::AlreadyWhole:
      return "already whole: " + seconds;
    case RepairStatus::NotARecording:
      return "not a recording cut off before its stop; left as it is";
    case RepairStatus::Unreadable:
      return std::string("cannot open: ") + std::strerror(result.systemError);
    case RepairStatus::WriteFailed:
      return std::string("cannot write: ") + std::strerror(result.systemError);
  }
  return "failed";
}

}  // namespace

int RunRepair(int argc, char** argv) {
  std::vector<std::string> files;
  const int parsed = ParseFileArguments(argc, argv, "repair", RepairHelp, files);
  if (parsed >= 0) return parsed;
  int exitCode = ExitSuccess;
  for (const std::string& file : files) {
    const RepairResult result = RepairRecording(file.c_str());
    const bool ok =
        result.status == RepairStatus::Repaired || result.status == RepairStatus::AlreadyWhole;
    if (ok) {
      std::printf("%s: %s\n", file.c_str(), Describe(result).c_str());
    } else {
      Complain(file, Describe(result));
      exitCode = ExitFailed;
    }
  }
  return exitCode;
}

}  // namespace adpcm68::tool
