// The arguments are the system's bytes, used as they are.
#include "entry.h"

int main(int argc, char** argv) { return adpcm68::tool::RunTool(argc, argv); }
