// What every adpcm68 subcommand shares: exit codes and messages.
#pragma once

#include <string>
#include <vector>

namespace adpcm68::tool {

constexpr int ExitSuccess = 0;
constexpr int ExitUsage = 1;
constexpr int ExitFailed = 2;

// "adpcm68: SUBJECT: REASON" on stderr.
void Complain(const std::string& subject, const std::string& reason);

// Reports a usage error for `command` (null for none) and returns ExitUsage.
int UsageError(const std::string& message, const char* command);

// Collects the file arguments of a command that takes no options but
// -h/--help and --. Returns -1 when there are files to work on, or the exit
// code to leave with.
int ParseFileArguments(int argc, char** argv, const char* command, const char* help,
                       std::vector<std::string>& files);

}  // namespace adpcm68::tool
