// Load and unload of the shared library on ELF systems: the constructor and destructor of the
// object hand the library entry the reasons of a process attach (1) and detach (0).
#include "source/finder/jexLibrary.h"

namespace {

__attribute__((constructor)) void krjexfuProcessAttach() {
   nKRJEX_3_0::libraryEntry(nullptr, 1, nullptr);
}

__attribute__((destructor)) void krjexfuProcessDetach() {
   nKRJEX_3_0::libraryEntry(nullptr, 0, nullptr);
}

} // namespace
