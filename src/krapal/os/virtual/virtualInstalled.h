// The machine installed in the process and the services around it: counters of what was called,
// failures of chosen calls, records of opens and requests, the clock of pending requests and the
// handles open. Everything here is thread-safe: the installed machine is replaced as a whole, and
// handles opened on a machine keep that machine alive until they are closed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "krapal/os/virtual/pciFunction.h"
#include "krapal/os/virtual/systemFile.h"
#include "krapal/os/virtual/virtualSystem.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

// Every counted service: the OS calls of the virtual backend and the bridge-access operations,
// plus two counters that split GetFileTime by what the handle names and one of the host calls
// that the file services make to find the host path of a Windows path.
enum class tCall : uint32_t {
   kGetVersionExW,
   kRegOpenKeyExW,
   kRegQueryValueExW,
   kRegOpenKeyExA,
   kRegQueryValueExA,
   kRegCloseKey,
   kFindFirstFileW,
   kFindNextFileW,
   kFindClose,
   kCreateFileW,
   kGetFileTime,
   kWfopen,
   kSetupDiGetClassDevsW,
   kSetupDiEnumDeviceInterfaces,
   kSetupDiGetDeviceInterfaceDetailA,
   kSetupDiGetDeviceInterfaceDetailW,
   kSetupDiOpenDevRegKey,
   kSetupDiDestroyDeviceInfoList,
   kCreateFileA,
   kDeviceIoControl,
   kCloseHandle,
   kWaitForSingleObject, // on device handles (the process lock's waits are not counted)
   kGetOverlappedResult,
   kCancelIoEx,
   KR_VIRTUAL_BRIDGE_OPS(KR_VIRTUAL_BRIDGE_OP_ENUMERATOR) // kInitializeBridgeAccess, ...
   // Counters only (no failure point of their own).
   kFolderTimeReads, // GetFileTime on a folder handle
   kFileTimeReads,   // GetFileTime on a file handle
   kHostPathLookups, // host file-system calls (stat, lstat, opendir) made to resolve paths
   kFolderListings,  // host folders read entry by entry (a search, or a lookup without case)
   kPathSpellings,   // pathAsOpened and hostPathOf: a path spelled for the caller
   kCount
};
inline constexpr size_t kCallCount = size_t(tCall::kCount);
const char* callName(tCall call);

using tCallCounts = std::array<uint64_t, kCallCount>;

uint64_t callCount(tCall call);
tCallCounts callCounts();
void resetCallCounts();

// Makes the nth call of `call` from now (1: the next one) fail with `error`: a Windows error for
// the OS services (the call fails the way Windows reports that error; _wfopen returns null), the
// returned code (as int32_t) for the bridge-access operations. Several failures may be armed.
void failCall(tCall call, uint32_t nth, uint32_t error);
void clearCallFailures();

// What the latest CreateFileA and CreateFileW calls asked for, and the input of the latest
// device requests, oldest first; the last kRecordLimit of each are kept. resetCallCounts
// clears them. For tests.
inline constexpr size_t kRecordLimit = 64;
struct tOpenRecord {
   tCall call = tCall::kCreateFileA; // kCreateFileA or kCreateFileW
   std::string name;                 // UTF-8
   uint32_t access = 0;
   uint32_t share = 0;
   bool securityAttributes = false; // given (not null)
   uint32_t disposition = 0;
   uint32_t flags = 0;
   bool templateFile = false; // given (not null)
};
std::vector<tOpenRecord> openRecords();
struct tRequestRecord {
   std::string path; // the device path of the interface the handle was opened on
   uint32_t controlCode = 0;
   std::vector<uint8_t> input;
   bool overlapped = false; // an OVERLAPPED structure was given
};
std::vector<tRequestRecord> requestRecords();

// The clock of requests left pending. On the host's clock (the default) a wait for a device
// takes the real time it names; on the simulated clock time stands still, a wait returns at once
// and moves the clock on by that time, so that time-outs are exercised without waiting and
// without depending on how fast the host runs (tests, fuzzing).
void useSimulatedClock(bool simulated);
// The manual clock: simulated time that stands still until advanceManualClock moves it. A wait
// for a device does not move it but blocks until the clock reaches the wait's time (or a cancel
// or a close wakes it), so that a test can let other threads run while a request is pending and
// then complete it at a time of its choosing. useSimulatedClock ends it.
void useManualClock(bool manual);
// Moves the manual clock on and wakes the waits; nothing on the other clocks.
void advanceManualClock(std::chrono::milliseconds by);
// The service calls that wait for a device now (WaitForSingleObject or GetOverlappedResult on a
// device handle, between their checks), on any clock.
uint32_t deviceWaits();

// Handles of the virtual backend that are open now, by kind.
struct tOpenHandles {
   uint64_t registryKeys = 0;
   uint64_t findSearches = 0;
   uint64_t files = 0;
   uint64_t devices = 0;
   uint64_t deviceInfoSets = 0;
   uint64_t total() const { return registryKeys + findSearches + files + devices + deviceInfoSets; }
};
tOpenHandles openHandles();

// The host path that the file services resolve the Windows path `path` to (as _wfopen and
// CreateFileW find it: through the drive table, letter case aside), or "" when it names
// nothing (a link to nothing is named: its own path). Nothing is opened, so a FIFO there is not
// waited on. For a tool that asks the host what an entry is when the file services refuse it.
std::string hostPathOf(const std::u16string& path);

// Replaces the installed machine. False (machine unchanged) when the system is not consistent.
bool installSystem(const cVirtualSystem& system, std::string* error = nullptr);
void installEmptySystem();
// Reads a file and installs it; on failure the machine is unchanged.
bool installSystemFile(const std::string& path, tLoadError& error);
// Goes back to the state of a fresh process: the empty machine, with KRJEXFU_SYSTEM read again
// when the next service needs the machine. For tests.
void resetToEnvironment();
// Releases the process-wide state of the virtual system: the installed machine, the counters,
// the armed failures, the handles and mutexes still open. The unload of the shared library calls
// it; a later service starts again from the state of a fresh process. No other thread may be in
// a service meanwhile.
void releaseProcessState();
// A copy of the installed machine (to change and install again).
cVirtualSystem installedSystem();
// The PCI domain of the installed machine, read without copying it.
uint32_t installedPciDomain();
// A copy of the installed machine's function behind a bridge-access handle (for its link and
// class): 0, or kBafInvalidHandle when the handle names no function. Neither counted nor hit by
// faults: the finders never ask for these facts.
int32_t installedPciFunction(uint32_t handle, tPciFunction& function);

// A scope that installs a machine and restores the previous one (with counters reset and armed
// failures cleared on both ends). For tests.
class cScopedSystem {
public:
   explicit cScopedSystem(const cVirtualSystem& system);
   ~cScopedSystem();
   cScopedSystem(const cScopedSystem&) = delete;
   cScopedSystem& operator=(const cScopedSystem&) = delete;
   bool installed() const { return installed_; }

private:
   cVirtualSystem previous_;
   bool installed_ = false;
};

} // namespace nVirtual
} // namespace nKRJEX_3_0
