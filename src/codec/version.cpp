// SPDX-License-Identifier: MIT
// adpcm68::Version(): the version this library was built as.
#include "adpcm68/codec.hpp"

namespace adpcm68 {

const char* Version() { return ADPCM68_VERSION_STRING; }

}  // namespace adpcm68
