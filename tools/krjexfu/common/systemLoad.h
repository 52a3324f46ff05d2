// The virtual system that a command works on, and what the tool says when it does not load.
#pragma once

#include <cstdint>
#include <string>

namespace nKrjexfuTool {

// The file of --system, else the one that KRJEXFU_SYSTEM names, else none (the machine as it
// is, and the only choice on Windows).
struct tSystemChoice {
   std::string file;  // empty for the machine as it is
   std::string shown; // as the output names it: FILE, "FILE (from KRJEXFU_SYSTEM)" or "the machine
                      // as it is"
   bool fromEnvironment = false;
};

tSystemChoice chooseSystem(const std::string& option);

// Loads the chosen file, or reads the machine as it is (Linux; nothing to do on Windows).
// Returns -1 when the machine is in place, else the exit status after systemLoadFailed has said
// why: a file that does not load, or the machine as it is when its settings file is broken or
// its PCI folder cannot be read (KRJEXFU_LIVE_MACHINE_INVALID).
int loadSystem(const tSystemChoice& choice, bool json);

// Says that the chosen file did not load, with the loader's status and message ("FILE:LINE:
// COLUMN: reason"): on standard error, or with --json as the run's one JSON document on
// standard output, {"system", "status": {"code", "meaning"}, "message"}. Gives the exit status.
int systemLoadFailed(const tSystemChoice& choice, int32_t status, const std::string& message,
                     bool json);

// The library's message about this thread's last load (KrVirtualSystem_GetLoadMessage).
std::string lastLoadMessage();

} // namespace nKrjexfuTool
