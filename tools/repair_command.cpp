// SPDX-License-Identifier: MIT
#include "repair_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "files/files.h"

namespace adpcm68::tool {

namespace {

const char* const RepairHelp =
    "usage: adpcm68 repair [-f] [-o OUT.wav | --in-place] FILE.wav...\n"
    "\n"
    "Finishes recordings that were cut off before they were stopped (a crash,\n"
    "a power cut): keeps the whole seconds recorded, writes the header that\n"
    "states them and leaves out a partly written last second. The repaired\n"
    "recording goes to NAME.repaired.wav beside FILE.wav; the file itself is\n"
    "never changed unless --in-place is given. Files that are not such\n"
    "recordings, and finished recordings (chunks added after their audio\n"
    "included), are left untouched.\n"
    "\n"
    "  -o, --output OUT  write the repaired recording as OUT (one FILE only)\n"
    "  --in-place        replace FILE itself, once the repaired copy is whole\n"
    "  -f, --force       overwrite an existing output\n"
    "\n"
    "example: adpcm68 repair memo.wav\n";

// An empty output means that none was named, and the target is then derived from each file. The
// parser lets output and inPlace through only one at a time.
struct RepairArguments {
  std::vector<std::string> files;
  std::string output;
  bool inPlace = false;
  bool force = false;
};

// Returns -1 to go on, or the exit code to leave with.
int ParseRepairArguments(int argc, char** argv, RepairArguments& arguments) {
  const std::vector<Option> options{
      {"force", 'f', false, ""},
      {"in-place", 0, false, ""},
      {"output", 'o', true, "a file name"},
  };
  const int parsed = ParseOptions(
      argc, argv, "repair", RepairHelp, options,
      [&](size_t index, const std::string& spelling, const char* value) -> int {
        // The index is the option's position in the list above, so the two must be changed
        // together.
        if (index == 0) arguments.force = true;
        if (index == 1) arguments.inPlace = true;
        if (index == 2) {
          // An empty name is refused here because it would otherwise pass for no -o at all.
          if (!*value) return UsageError("option '" + spelling + "' needs a file name", "repair");
          arguments.output = value;
        }
        return -1;
      },
      arguments.files);
  if (parsed >= 0) return parsed;
  if (arguments.files.empty()) return UsageError("no file", "repair");
  // The combinations are checked after all the arguments are read, so the order they were given in
  // does not matter.
  if (!arguments.output.empty() && arguments.inPlace)
    return UsageError("-o and --in-place cannot be used together", "repair");
  if (arguments.output == "-") return UsageError("repair writes no standard output", "repair");
  // With several files, each repair would be aimed at the same output.
  if (!arguments.output.empty() && arguments.files.size() > 1)
    return UsageError("-o takes one file", "repair");
  return -1;
}

// Ignores the case of ASCII letters only, whatever the locale. The length check comes first
// because the subtraction below would wrap on a shorter name.
bool EndsWithWAV(const std::string& name) {
  if (name.size() < 4) return false;
  std::string suffix = name.substr(name.size() - 4);
  for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return suffix == ".wav";
}

// memo.wav -> memo.repaired.wav, beside the file.
std::string RepairedName(const std::string& file) {
  // Only a WAV suffix is replaced: TAKE.WAV gives TAKE.repaired.wav, while take.bin gives
  // take.bin.repaired.wav.
  return (EndsWithWAV(file) ? file.substr(0, file.size() - 4) : file) + ".repaired.wav";
}

// The wording for one result. The target is named where the message concerns it; the callers put
// the file's own name in front.
std::string Describe(const RepairResult& result, const std::string& file,
                     const std::string& target) {
  const std::string seconds = std::to_string(result.blocks) + " s";
  switch (result.status) {
    case RepairStatus::Repaired:
      // Compares the names rather than asking for the option, so -o with the file's own name also
      // reads as in place. Dropped bytes are mentioned only when there were some.
      return (target == file ? "repaired in place: " : "repaired as " + QuoteName(target) + ": ") +
             seconds +
             (result.droppedBytes ? " (left out " + std::to_string(result.droppedBytes) +
                                        " bytes of a partial second)"
                                  : "");
    case RepairStatus::AlreadyWhole:
      return "already whole: " + seconds;
    case RepairStatus::NotARecording:
      return "not a recording cut off before its stop; left as it is";
    case RepairStatus::LongerThanAnyRecording:
      return "longer than any recording can be; left as it is";
    case RepairStatus::Unreadable:
      return std::string("cannot open: ") + std::strerror(result.systemError);
    case RepairStatus::TargetExists:
      return QuoteName(target) + " exists (use -f to overwrite)";
    case RepairStatus::BeingRecorded:
      return "is being recorded; left as it is";
    case RepairStatus::WriteFailed:
      return "cannot write " + QuoteName(target) + ": " + std::strerror(result.systemError) +
             "; left as it is";
  }
  // Reached only by a status without a case above. Leaving out a default lets compilers warn when
  // a new status is not handled.
  return "failed";
}

}  // namespace

int RunRepair(int argc, char** argv) {
  RepairArguments arguments;
  const int parsed = ParseRepairArguments(argc, argv, arguments);
  if (parsed >= 0) return parsed;
  int exitCode = ExitSuccess;
  for (const std::string& file : arguments.files) {
    const std::string target = arguments.inPlace          ? file
                               : arguments.output.empty() ? RepairedName(file)
                                                          : arguments.output;
    // In place, the target is the file itself and so already exists; asking for a new file would
    // refuse every such repair. --in-place therefore needs no --force.
    const bool exclusive = !arguments.force && !arguments.inPlace;
    const RepairResult result = RepairRecording(file.c_str(), target.c_str(), exclusive);
    // A file that needed no repair counts as a success, so running the command again over finished
    // recordings does not fail.
    const bool ok =
        result.status == RepairStatus::Repaired || result.status == RepairStatus::AlreadyWhole;
    if (ok) {
      Print(stdout, "%s: %s\n", QuoteName(file).c_str(), Describe(result, file, target).c_str());
    } else {
      Complain(file, Describe(result, file, target));
      // Stays set once any file fails; a later success does not clear it.
      exitCode = ExitFailed;
    }
  }
  return exitCode;
}

}  // namespace adpcm68::tool
