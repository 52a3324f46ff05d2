// Load and unload of krjexfu.dll: the system's load notification goes to the library entry,
// which disables the thread notifications on process attach and answers TRUE. The detach runs
// the unload steps; the Win32 backend keeps no process-wide state of its own beyond them (the
// virtual system's, released at unload on ELF systems, is not built here).
#include "source/finder/jexLibrary.h"

// BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID); WINAPI is the one calling convention of x64.
extern "C" int DllMain(void* module, unsigned long reason, void* reserved) {
   return nKRJEX_3_0::libraryEntry(module, static_cast<uint32_t>(reason), reserved);
}
