// SPDX-License-Identifier: MIT
// Coding threads that fail to start on request. A test program that links
// thread_start_failure.cpp has its definition of StartCodingThread in place
// of the library's.
#pragma once

namespace adpcm68::test {

// From now on the start of chunk `chunk`'s coding thread fails when
// fails(chunk) is true, as when the system has no thread to give; null makes
// every start succeed again. Set it only while no parallel coding runs.
void FailThreadStarts(bool (*fails)(unsigned chunk));

}  // namespace adpcm68::test
