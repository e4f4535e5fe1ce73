// SPDX-License-Identifier: MIT
// What every adpcm68 subcommand shares: exit codes, messages, and the
// parsing of options and numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace adpcm68::tool {

constexpr int ExitSuccess = 0;
constexpr int ExitUsage = 1;
constexpr int ExitFailed = 2;

// "adpcm68: SUBJECT: REASON" on stderr, SUBJECT quoted as QuoteName does.
void Complain(const std::string& subject, const std::string& reason);

// A name as it may be shown on a terminal: as it is when it holds only
// printable characters, otherwise in $'...' with its control characters
// (and any byte that is not valid UTF-8) escaped, as ls does.
std::string QuoteName(const std::string& name);

// Reports a usage error for `command` (null for none) and returns ExitUsage.
int UsageError(const std::string& message, const char* command);

// An option a command takes: its long name, its one-letter name (0 for
// none), whether it takes a value, and what a missing value needs (for
// "-j needs a number of jobs from 1 to 1024").
struct Option {
  const char* longName;
  char shortName;
  bool takesValue;
  const char* needs;
};

// Parses `argc` arguments with the C library's getopt_long, as GNU tools do:
// options anywhere (-fq, -j4, -o-, --rate=8000, --rate 8000; long names
// written whole, never abbreviated), "--" ends them, and "-" alone is an operand. -h/--help
// prints `help` and ends with success. `take(index, spelling, value)` is
// called for each option in order (spelling: "-j" or "--jobs" as given;
// value null for a flag) and returns -1 to go on or an exit code. Returns -1
// with the operands in `operands`, or the exit code to leave with.
using OptionHandler =
    std::function<int(size_t index, const std::string& spelling, const char* value)>;
int ParseOptions(int argc, char** argv, const char* command, const char* help,
                 const std::vector<Option>& options, const OptionHandler& take,
                 std::vector<std::string>& operands);

// Collects the file arguments of a command that takes no options but
// -h/--help and --. Returns -1 when there are files to work on, or the exit
// code to leave with.
int ParseFileArguments(int argc, char** argv, const char* command, const char* help,
                       std::vector<std::string>& files);

// A plain decimal number from `low` to `high`: digits only, no sign, space,
// base prefix or exponent.
bool ParseDecimal(const char* text, unsigned long long low, unsigned long long high,
                  unsigned long long& value);
// A plain decimal number with an optional fraction ("1", "0.25", "2."), in
// (0, high]: no sign, space, exponent or hex.
bool ParseDecimalSeconds(const char* text, double high, double& value);

// Whether the first `size` bytes of an input start a WAV file (RIFF....WAVE).
bool StartsRIFFWAVE(const uint8_t* start, size_t size);

}  // namespace adpcm68::tool
