// The process-wide state of the virtual system: the installed machine, the counters, the armed
// failures and the handle table, all under one lock; and the exported KrVirtualSystem_Load.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <string>
#include <unordered_set>

#include "krapal/os/virtual/liveMachine.h"
#include "krapal/os/virtual/osVirtualInternal.h"
#include "krjexfu/virtual_system.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

tInstalled::tInstalled(std::shared_ptr<const cVirtualSystem> s)
    : system(std::move(s)), pci(system) {
   for (size_t i = 0; i < system->interfaces().size(); ++i) {
      hardwareKeys.push_back(system->hardwareKeyOf(i));
   }
}

// The message of the calling thread's last load, as KrVirtualSystem_GetLoadMessage hands it out:
// "FILE:LINE:COLUMN: reason" (or "FILE: reason" when the fault has no place in the text), empty
// after a load that succeeded. A plain array: a thread-local object with a destructor would
// keep the library from ever being unloaded.
constexpr size_t kLoadMessageSize = 4096;
thread_local char gLastLoadMessage[kLoadMessageSize];

void keepLoadMessage(const std::string& text) {
   size_t kept = std::min(text.size(), kLoadMessageSize - 1);
   if (kept < text.size()) {
      while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) {
         --kept; // not inside a UTF-8 sequence
      }
   }
   text.copy(gLastLoadMessage, kept);
   gLastLoadMessage[kept] = '\0';
}

namespace {

struct tArmedFailure {
   tCall call;
   uint32_t remaining;
   uint32_t error;
};

struct tGlobal {
   std::mutex mutex;
   std::shared_ptr<tInstalled> machine =
       std::make_shared<tInstalled>(std::make_shared<const cVirtualSystem>());
   bool environmentRead = false;
   // The status of the last reading of KRJEXFU_SYSTEM: 0, or the loader's code when the file
   // could not be made the machine.
   int32_t environmentStatus = 0;
   std::string environmentReason; // the reason last told for it
   // Counts the machines put in place; the empty machine of a fresh process is generation 0.
   uint64_t generation = 0;
   tCallCounts counts{};
   std::vector<tArmedFailure> failures;
   std::unordered_set<tHandleBase*> handles;
   std::deque<tOpenRecord> opens;
   std::deque<tRequestRecord> requests;
   std::condition_variable wakeUp; // with `mutex`: a request was cancelled or a handle closed
   bool simulatedClock = false;
   bool manualClock = false; // simulated, and only advanceManualClock moves it
   uint32_t deviceWaits = 0; // service calls inside waitUntil
   std::chrono::steady_clock::duration clockOffset{}; // the host clock's lead, from simulated runs
   std::chrono::steady_clock::time_point simulatedNow{}; // stands still but for the waits
};

// Made on first use, on the heap behind a plain pointer, and never destroyed by a static
// destructor: services may still be called while the process ends, after the static objects are
// gone. The unload of the shared library releases it (releaseProcessState); a service called
// after that starts again from the state of a fresh process.
std::atomic<tGlobal*> gGlobal{nullptr};

tGlobal& global() {
   return madeOnFirstUse(gGlobal);
}

void report(const std::string& text) {
   nKRAPAL000::nOs::outputDebugStringA(terminalMessage(text).c_str());
}

// The machine of the environment could not be had: its status and the thread's load message.
// Each Initialize tries again; the same reason is told once.
void environmentFailed(tGlobal& g, int32_t status, const std::string& message, const char* source) {
   g.environmentStatus = status;
   keepLoadMessage(message);
   std::string reason = message + " (" + source + "); the machine stays empty\n";
   if (reason != g.environmentReason) {
      report(reason);
      g.environmentReason = std::move(reason);
   }
}

void installEnvironment(tGlobal& g, std::shared_ptr<cVirtualSystem> system) {
   gLastLoadMessage[0] = '\0';
   g.environmentStatus = 0;
   g.environmentReason.clear();
   g.machine = std::make_shared<tInstalled>(std::move(system));
   ++g.generation;
}

// With no KRJEXFU_SYSTEM: the machine as it is. A broken settings file fails like a broken system
// file: every Initialize tries again, tells the same reason once, and keeps it as the thread's
// load message. The reason starts with the place: "FILE:LINE: ..." for the settings file,
// "FOLDER: ..." for the PCI folder.
void readLiveMachineLocked(tGlobal& g) {
   auto system = std::make_shared<cVirtualSystem>();
   std::string why;
   if (!assembleLiveMachine(*system, why) || !system->validate(why)) {
      environmentFailed(g, KRJEXFU_LIVE_MACHINE_INVALID, why, "the machine as it is");
      return;
   }
   installEnvironment(g, std::move(system));
}

// Reads KRJEXFU_SYSTEM once, before the first service that needs the machine. Lock held.
void readEnvironmentLocked(tGlobal& g) {
   if (g.environmentRead) {
      return;
   }
   g.environmentRead = true;
   const char* path = std::getenv("KRJEXFU_SYSTEM");
   if (path == nullptr || *path == '\0') {
      readLiveMachineLocked(g);
      return;
   }
   auto system = std::make_shared<cVirtualSystem>();
   tLoadError error;
   if (!readSystemFile(path, *system, error)) {
      environmentFailed(
          g, error.unreadable ? KRJEXFU_VIRTUAL_SYSTEM_UNREADABLE : KRJEXFU_VIRTUAL_SYSTEM_INVALID,
          error.located(path), "KRJEXFU_SYSTEM");
      return;
   }
   installEnvironment(g, std::move(system));
}

// `validated`: the system comes from readSystemFile, whose parse already ran validate (so a load
// checks the machine once).
bool installLocked(tGlobal& g, std::shared_ptr<const cVirtualSystem> system, std::string* error,
                   bool validated = false) {
   std::string why;
   if (!validated && !system->validate(why)) {
      if (error != nullptr) {
         *error = why;
      }
      return false;
   }
   g.machine = std::make_shared<tInstalled>(std::move(system));
   ++g.generation;
   g.environmentRead = true; // an explicit machine wins over the environment
   g.environmentStatus = 0;
   g.environmentReason.clear();
   return true;
}

} // namespace

// ---- Service scope ------------------------------------------------------------------------

cServiceScope::cServiceScope(tCall call, bool readsMachine) : lock_(global().mutex) {
   tGlobal& g = global();
   if (readsMachine) {
      readEnvironmentLocked(g);
   }
   ++g.counts[size_t(call)];
   bool fired = false;
   for (auto it = g.failures.begin(); it != g.failures.end();) {
      if (it->call != call) {
         ++it;
         continue;
      }
      if (--it->remaining == 0) {
         if (!fired) {
            injected_ = it->error;
            fired = true;
         }
         it = g.failures.erase(it);
      } else {
         ++it;
      }
   }
}

tInstalled& cServiceScope::machine() {
   return *global().machine;
}

std::shared_ptr<tInstalled> cServiceScope::machinePtr() {
   return global().machine;
}

void cServiceScope::count(tCall call) {
   ++global().counts[size_t(call)];
}

void cServiceScope::addHandle(tHandleBase* handle) {
   global().handles.insert(handle);
}

tHandleBase* cServiceScope::find(void* handle, tHandleKind kind) {
   auto& handles = global().handles;
   auto it = handles.find(static_cast<tHandleBase*>(handle));
   if (it == handles.end() || (*it)->kind != kind) {
      return nullptr;
   }
   return *it;
}

bool cServiceScope::destroyHandle(void* handle, tHandleKind kind) {
   tHandleBase* h = find(handle, kind);
   if (h == nullptr) {
      return false;
   }
   global().handles.erase(h);
   delete h;
   return true;
}

namespace {
template <class T>
void keepLatest(std::deque<T>& records, T record) {
   if (records.size() >= kRecordLimit) {
      records.pop_front();
   }
   records.push_back(std::move(record));
}
} // namespace

void cServiceScope::recordOpen(tOpenRecord record) {
   keepLatest(global().opens, std::move(record));
}

void cServiceScope::recordRequest(tRequestRecord record) {
   keepLatest(global().requests, std::move(record));
}

cServiceScope::tTime cServiceScope::now() const {
   const tGlobal& g = global();
   if (g.simulatedClock) {
      return g.simulatedNow;
   }
   return std::chrono::steady_clock::now() + g.clockOffset;
}

void cServiceScope::waitUntil(std::optional<tTime> until) {
   tGlobal& g = global();
   ++g.deviceWaits;
   if (!until || (g.manualClock && *until > g.simulatedNow)) {
      g.wakeUp.wait(lock_);
   } else if (g.simulatedClock) {
      if (*until > g.simulatedNow) {
         g.simulatedNow = *until;
      }
   } else {
      g.wakeUp.wait_until(lock_, *until - g.clockOffset);
   }
   --g.deviceWaits;
}

void cServiceScope::notifyAll() {
   global().wakeUp.notify_all();
}

// ---- Counters, failures, handles ----------------------------------------------------------

namespace {
constexpr const char* kCallNames[kCallCount] = {
    "GetVersionExW",
    "RegOpenKeyExW",
    "RegQueryValueExW",
    "RegOpenKeyExA",
    "RegQueryValueExA",
    "RegCloseKey",
    "FindFirstFileW",
    "FindNextFileW",
    "FindClose",
    "CreateFileW",
    "GetFileTime",
    "_wfopen",
    "SetupDiGetClassDevsW",
    "SetupDiEnumDeviceInterfaces",
    "SetupDiGetDeviceInterfaceDetailA",
    "SetupDiGetDeviceInterfaceDetailW",
    "SetupDiOpenDevRegKey",
    "SetupDiDestroyDeviceInfoList",
    "CreateFileA",
    "DeviceIoControl",
    "CloseHandle",
    "WaitForSingleObject",
    "GetOverlappedResult",
    "CancelIoEx",
    KR_VIRTUAL_BRIDGE_OPS(KR_VIRTUAL_BRIDGE_OP_NAME) // "initializeBridgeAccess", ...
    "folder time reads",
    "file time reads",
    "host path lookups",
    "folder listings",
    "path spellings",
};
} // namespace

const char* callName(tCall call) {
   return size_t(call) < kCallCount ? kCallNames[size_t(call)] : "?";
}

uint64_t callCount(tCall call) {
   if (size_t(call) >= kCallCount) {
      return 0;
   }
   std::lock_guard<std::mutex> lock(global().mutex);
   return global().counts[size_t(call)];
}

tCallCounts callCounts() {
   std::lock_guard<std::mutex> lock(global().mutex);
   return global().counts;
}

void resetCallCounts() {
   std::lock_guard<std::mutex> lock(global().mutex);
   global().counts.fill(0);
   global().opens.clear();
   global().requests.clear();
}

std::vector<tOpenRecord> openRecords() {
   std::lock_guard<std::mutex> lock(global().mutex);
   return {global().opens.begin(), global().opens.end()};
}

std::vector<tRequestRecord> requestRecords() {
   std::lock_guard<std::mutex> lock(global().mutex);
   return {global().requests.begin(), global().requests.end()};
}

void useSimulatedClock(bool simulated) {
   std::lock_guard<std::mutex> lock(global().mutex);
   tGlobal& g = global();
   if (simulated == g.simulatedClock) {
      return;
   }
   const auto host = std::chrono::steady_clock::now();
   if (simulated) {
      g.simulatedNow = host + g.clockOffset;
   } else if (g.simulatedNow - host > g.clockOffset) {
      // The host clock goes on from where the simulated one stopped, never back.
      g.clockOffset = g.simulatedNow - host;
   }
   g.simulatedClock = simulated;
   g.manualClock = false;
}

void useManualClock(bool manual) {
   useSimulatedClock(manual);
   std::lock_guard<std::mutex> lock(global().mutex);
   global().manualClock = manual;
}

void advanceManualClock(std::chrono::milliseconds by) {
   std::lock_guard<std::mutex> lock(global().mutex);
   tGlobal& g = global();
   if (g.manualClock) {
      g.simulatedNow += by;
      g.wakeUp.notify_all();
   }
}

uint32_t deviceWaits() {
   std::lock_guard<std::mutex> lock(global().mutex);
   return global().deviceWaits;
}

void failCall(tCall call, uint32_t nth, uint32_t error) {
   if (size_t(call) >= kCallCount || nth == 0) {
      return;
   }
   std::lock_guard<std::mutex> lock(global().mutex);
   global().failures.push_back(tArmedFailure{call, nth, error});
}

void clearCallFailures() {
   std::lock_guard<std::mutex> lock(global().mutex);
   global().failures.clear();
}

tOpenHandles openHandles() {
   std::lock_guard<std::mutex> lock(global().mutex);
   tOpenHandles open;
   for (const tHandleBase* h : global().handles) {
      switch (h->kind) {
      case tHandleKind::kRegistryKey:
         ++open.registryKeys;
         break;
      case tHandleKind::kFind:
         ++open.findSearches;
         break;
      case tHandleKind::kFile:
         ++open.files;
         break;
      case tHandleKind::kDevice:
         ++open.devices;
         break;
      case tHandleKind::kDeviceInfoSet:
         ++open.deviceInfoSets;
         break;
      }
   }
   return open;
}

// ---- Installing machines ------------------------------------------------------------------

bool installSystem(const cVirtualSystem& system, std::string* error) {
   auto copy = std::make_shared<const cVirtualSystem>(system);
   std::lock_guard<std::mutex> lock(global().mutex);
   return installLocked(global(), std::move(copy), error);
}

void installEmptySystem() {
   installSystem(cVirtualSystem());
}

bool installSystemFile(const std::string& path, tLoadError& error) {
   auto system = std::make_shared<cVirtualSystem>();
   if (!readSystemFile(path, *system, error)) {
      return false;
   }
   std::string why;
   std::lock_guard<std::mutex> lock(global().mutex);
   if (!installLocked(global(), std::move(system), &why, true)) {
      error.message = why;
      return false;
   }
   return true;
}

void resetToEnvironment() {
   auto empty = std::make_shared<tInstalled>(std::make_shared<const cVirtualSystem>());
   std::lock_guard<std::mutex> lock(global().mutex);
   global().machine = std::move(empty);
   ++global().generation;
   global().environmentRead = false;
   global().environmentStatus = 0;
   global().environmentReason.clear();
}

void releaseProcessState() {
   tGlobal* g = gGlobal.exchange(nullptr, std::memory_order_acq_rel);
   if (g != nullptr) {
      // Handles still open (a finder left alive) hold the machine; the unload ends them all.
      for (tHandleBase* h : g->handles) {
         delete h;
      }
      delete g;
   }
   nKRAPAL000::nOs::releaseVirtualMutexes();
}

cVirtualSystem installedSystem() {
   std::lock_guard<std::mutex> lock(global().mutex);
   readEnvironmentLocked(global());
   return *global().machine->system;
}

uint32_t installedPciDomain() {
   std::lock_guard<std::mutex> lock(global().mutex);
   readEnvironmentLocked(global());
   return global().machine->system->pciDomain();
}

int32_t installedPciFunction(uint32_t handle, tPciFunction& function) {
   if ((handle & 0xFFFF0000u) != 0x00010000u) {
      return kBafInvalidHandle;
   }
   tPciLocation at;
   at.bus = uint8_t(handle >> 8);
   at.device = uint8_t((handle >> 3) & 0x1F);
   at.function = uint8_t(handle & 0x7);
   std::shared_ptr<const cVirtualSystem> system;
   {
      std::lock_guard<std::mutex> lock(global().mutex);
      readEnvironmentLocked(global());
      system = global().machine->system;
   }
   const tPciFunction* f = system->findFunction(at);
   if (f == nullptr) {
      return kBafInvalidHandle;
   }
   function = *f;
   return 0;
}

cScopedSystem::cScopedSystem(const cVirtualSystem& system) : previous_(installedSystem()) {
   clearCallFailures();
   resetCallCounts();
   installed_ = installSystem(system);
}

cScopedSystem::~cScopedSystem() {
   installSystem(previous_);
   clearCallFailures();
   resetCallCounts();
}

} // namespace nVirtual

namespace nKRAPAL000::nOs {

tMachineState machineState() {
   using namespace nVirtual;
   tGlobal& g = global();
   std::lock_guard<std::mutex> lock(g.mutex);
   if (g.environmentStatus < 0) {
      // The file may have been mended since: a failure to load is no verdict for the process.
      g.environmentRead = false;
   }
   readEnvironmentLocked(g);
   return tMachineState{g.environmentStatus, g.generation};
}

} // namespace nKRAPAL000::nOs
} // namespace nKRJEX_3_0

// ---- The exported loader ------------------------------------------------------------------

extern "C" KRJEXFU_API void KrVirtualSystem_Load(const char* path, int32_t* status) {
   using namespace nKRJEX_3_0::nVirtual;
   if (status == nullptr || *status < 0) {
      return;
   }
   gLastLoadMessage[0] = '\0';
   if (path == nullptr) {
      installEmptySystem();
      return;
   }
   auto system = std::make_shared<cVirtualSystem>();
   tLoadError error;
   if (!readSystemFile(path, *system, error)) {
      report(error.located(path) + "\n");
      keepLoadMessage(error.located(path));
      *status =
          error.unreadable ? KRJEXFU_VIRTUAL_SYSTEM_UNREADABLE : KRJEXFU_VIRTUAL_SYSTEM_INVALID;
      return;
   }
   std::string why;
   {
      std::lock_guard<std::mutex> lock(global().mutex);
      if (installLocked(global(), std::move(system), &why, true)) {
         return;
      }
   }
   tLoadError invalid;
   invalid.message = why;
   report(invalid.located(path) + "\n");
   keepLoadMessage(invalid.located(path));
   *status = KRJEXFU_VIRTUAL_SYSTEM_INVALID;
}

extern "C" KRJEXFU_API void KrVirtualSystem_GetLoadMessage(char* message, uint32_t size,
                                                           int32_t* status) {
   if (status == nullptr || *status < 0) {
      return;
   }
   const std::string text = nKRJEX_3_0::nVirtual::gLastLoadMessage;
   if (message != nullptr && size > 0) {
      const size_t copied = std::min<size_t>(text.size(), size - 1);
      text.copy(message, copied);
      message[copied] = '\0';
   }
   if (message == nullptr || size <= text.size()) {
      *status = -1; // the buffer is too small
   }
}
