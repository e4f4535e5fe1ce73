// SPDX-License-Identifier: MIT
// The DLL carries its own copy of the C++ runtime. That runtime's default
// terminate handler prints the name of the exception in flight, which brings
// the whole symbol demangler (about 45 KB) into the DLL. No exception leaves
// the library's functions, so terminate is never reached from them; if it
// were, this handler ends the process as the default one does, silently.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler();

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
