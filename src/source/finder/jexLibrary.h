// What lies under every exported function: the load and unload of the library, the process lock,
// the two finder families with their reference counts and the shared use of the bridge-access
// library, and the frame that every exported finder function follows.
#pragma once

#include <cstdint>

#include "krapal/protons/status/stlStatus.h"
#include "krjexfu/krjexfu.h"

namespace nKRJEX_3_0 {

class cJexFinder;
class cPxi1ControllerFinder;
class cPxiUpstreamJexFinder;
namespace nKRAPAL000 {
class cProcessLockHolder;
}

// The families whose handle an exported function accepts.
enum tFinderFamily : uint32_t {
   kControllerFamily = 1u,
   kUpstreamFamily = 2u,
   kEitherFamily = 3u,
};

// The operating system's load notification: reason 1 (process attach) disables the thread
// notifications and runs the load steps; reason 0 (process detach) runs the unload steps; any
// other reason does nothing. Always answers true (1).
int32_t libraryEntry(void* module, uint32_t reason, void* reserved) noexcept;

// Initialize and Finalize of a family (kControllerFamily or kUpstreamFamily).
void initializeFinderFamily(tFinderFamily family, KrJexFinderHandle* handle,
                            int32_t* status) noexcept;
void finalizeFinderFamily(tFinderFamily family) noexcept;

// A read-only view of the process-wide state, for tests and diagnostics.
struct tLibraryStateView {
   const nKRAPAL000::tStatus* loadStatus;
   bool hasLock;
   bool hasDatabaseManager;
   cPxi1ControllerFinder* controllerFinder;
   uint32_t controllerReferences;
   cPxiUpstreamJexFinder* upstreamFinder;
   uint32_t upstreamReferences;
   uint32_t bridgeAccessUsers;
   KrJexFinderHandle controllerHandle; // null while the family has no live finder
   KrJexFinderHandle upstreamHandle;
};
tLibraryStateView libraryState() noexcept;
// The process lock; null before the load, after the unload and when the load failed. For tests.
nKRAPAL000::cProcessLockHolder* processLock() noexcept;

// The code an exported function reports when the library holds no process lock (its load
// failed, or it was never loaded): the load status's error, or -52008 when it holds none.
int32_t missingLockCode() noexcept;

// The frame of an exported finder function:
//  1. a negative status on entry (or no status at all): nothing happens, nothing is written;
//  2. the process lock is taken;
//  3. a handle that is not the live finder of an accepted family: -3, the lock is released;
//  4. the working record starts from the caller's status, with the function's source unit.
// The lock is held until the frame is destroyed, so every output is written under it; a call that
// waits for a device lets it go meanwhile (unlock, relock).
class tFinderCallFrame {
public:
   tFinderCallFrame(KrJexFinderHandle handle, int32_t* status, tFinderFamily accepted,
                    const char* sourceUnit, uint32_t line) noexcept;
   ~tFinderCallFrame();

   tFinderCallFrame(const tFinderCallFrame&) = delete;
   tFinderCallFrame& operator=(const tFinderCallFrame&) = delete;

   // True when steps 1 to 4 passed and the work may be done.
   bool isOpen() const noexcept { return open_; }

   nKRAPAL000::tStatus& record() noexcept { return record_; }
   bool failed() const noexcept { return record_.code < 0; }

   // The finder behind the handle; the family-typed forms are null for the other family.
   cJexFinder* finder() const noexcept { return finder_; }
   cPxi1ControllerFinder* controllerFinder() const noexcept { return controllerFinder_; }
   cPxiUpstreamJexFinder* upstreamFinder() const noexcept { return upstreamFinder_; }

   // Writes to the caller's status.
   void writeStatus(int32_t code) noexcept { *status_ = code; }
   void writeRecordCode() noexcept { *status_ = record_.code; }
   // A non-zero code replaces a status of 0; a negative one replaces a status that is not.
   void mergeRecordCode() noexcept;
   // Sets an error into the working record with the function's source unit.
   void setError(int32_t code, uint32_t line) noexcept;

   // Lets the process lock go while the call waits for something that is its own alone (a
   // device request): other callers go on meanwhile. finder() and the family-typed forms are
   // null until relock; nothing reached through them may be kept across the two.
   void unlock() noexcept;
   // Takes the lock again, in turn behind the callers that asked before, and checks the handle
   // anew: true when it is still the live finder of its family. False when the family was
   // finalised meanwhile (also when it was initialised again: the new finder has another
   // handle) or the library lost its lock: the caller's status then gets -3 (or the code of the
   // missing lock), the frame is closed and the call must write nothing more.
   bool relock() noexcept;

private:
   // Points finder() and its family-typed forms at the live finder that `handle` names.
   bool admit(KrJexFinderHandle handle, tFinderFamily accepted) noexcept;

   int32_t* status_;
   const char* sourceUnit_;
   KrJexFinderHandle handle_ = nullptr; // as given, for relock
   tFinderFamily accepted_ = kEitherFamily;
   bool locked_ = false;
   bool open_ = false;
   cJexFinder* finder_ = nullptr;
   cPxi1ControllerFinder* controllerFinder_ = nullptr;
   cPxiUpstreamJexFinder* upstreamFinder_ = nullptr;
   nKRAPAL000::tStatus record_;
};

} // namespace nKRJEX_3_0
