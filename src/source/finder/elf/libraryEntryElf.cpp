// Load and unload of the shared library on ELF systems: the constructor and destructor of the
// object hand the library entry the reasons of a process attach (1) and detach (0).
//
// The destructor runs in two cases, told apart by a handler that the constructor registers with
// atexit:
//  - the library is unloaded (dlclose): the handler runs from the library's own finalisation,
//    after the destructor, so it has not run yet. Nothing can call the library after it is
//    unmapped, so the process-wide state of the virtual system (the installed machine with its
//    location table, the counters, the mutex table) is released; a process that loads and
//    unloads the library again and again keeps nothing of it.
//  - the process ends (exit): the handler ran first, with the other atexit handlers. The
//    destructors of objects finalised after this one (a library loaded before it that calls it)
//    and threads still running may call the library after this destructor, so that state stays:
//    it is never destroyed, and the process's end frees it.
#include <atomic>
#include <cstdlib>

#include "krapal/os/virtual/virtualSystem.h"
#include "source/finder/jexLibrary.h"

namespace {

std::atomic<bool> gProcessEnding{false};

void krjexfuProcessEnding() {
   gProcessEnding.store(true);
}

__attribute__((constructor)) void krjexfuProcessAttach() {
   std::atexit(krjexfuProcessEnding);
   nKRJEX_3_0::libraryEntry(nullptr, 1, nullptr);
}

__attribute__((destructor)) void krjexfuProcessDetach() {
   nKRJEX_3_0::libraryEntry(nullptr, 0, nullptr);
   if (!gProcessEnding.load()) {
      nKRJEX_3_0::nVirtual::releaseProcessState();
   }
}

} // namespace
