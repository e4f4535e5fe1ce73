// SPDX-License-Identifier: MIT
// The tool's run, for the platform's entry point.
#pragma once

namespace adpcm68::tool {

// Runs the command the arguments name (argv[0] the program, the rest in
// UTF-8 on Windows, the system's bytes elsewhere) and returns the exit
// status.
int RunTool(int argc, char** argv);

}  // namespace adpcm68::tool
