#include "source/finder/jexLibrary.h"

#include "krapal/os/os.h"
#include "krapal/quarks/synchronization.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/cPxiUpstreamJexFinder.h"
#include "source/finder/krpxibaf_apal.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::cProcessLockHolder;
using nKRAPAL000::tStatus;

namespace {

// Process-wide state; all of it constant-initialised, so that it is ready before the load
// notification runs, whatever the order of the library's other initialisers.
constinit tStatus gLoadStatus;
constinit cProcessLockHolder* gLockHolder = nullptr;
constinit cPxi1ControllerFinder* gControllerFinder = nullptr;
constinit uint32_t gControllerReferences = 0;
constinit cPxiUpstreamJexFinder* gUpstreamFinder = nullptr;
constinit uint32_t gUpstreamReferences = 0;
constinit uint32_t gBridgeAccessUsers = 0;
// The handles of the live finders. A handle is no address but a value that is never handed out
// twice in the life of the process, so that the handle of a finalised finder stays dead even
// when a later finder of the family gets the same address.
constinit KrJexFinderHandle gControllerHandle = nullptr;
constinit KrJexFinderHandle gUpstreamHandle = nullptr;
constinit uint64_t gHandleSerial = 0;
// The generation of the machine (OS seam) that the description database learnt from.
constinit uint64_t gLearntMachine = 0;

// Handle values: a fixed high pattern, so that small integers and null are never handles, then
// the serial number of the Initialize that created the finder, then the family in the low bits.
constexpr uint64_t kHandlePattern = 0x4B52'0000'0000'0000ull;
constexpr uint64_t kHandleSerialMask = 0x0000'3FFF'FFFF'FFFFull;

KrJexFinderHandle newHandle(tFinderFamily family) noexcept {
   gHandleSerial = (gHandleSerial + 1) & kHandleSerialMask;
   const uint64_t value = kHandlePattern | (gHandleSerial << 2) | uint64_t(family);
   return reinterpret_cast<KrJexFinderHandle>(static_cast<uintptr_t>(value));
}

void destroyDatabaseManager() noexcept {
   cPxiPsDeviceDbManager* manager = cPxiPsDeviceDbManager::instancePointer();
   if (manager != nullptr) {
      delete manager;
      cPxiPsDeviceDbManager::setInstance(nullptr);
   }
}

void destroyLockHolder() noexcept {
   delete gLockHolder;
   gLockHolder = nullptr;
}

void loadSteps() noexcept {
   // 1-3: the lock holder, whose construction creates the mutex.
   gLockHolder = new (gLoadStatus) cProcessLockHolder(gLoadStatus);
   // 4.
   if (gLoadStatus.code < 0) {
      destroyLockHolder();
      return;
   }
   // 5.
   if (cPxiPsDeviceDbManager::instancePointer() == nullptr) {
      cPxiPsDeviceDbManager::setInstance(new (gLoadStatus) cPxiPsDeviceDbManager());
   }
   // 6.
   if (gLoadStatus.code < 0) {
      destroyLockHolder();
      destroyDatabaseManager();
   }
}

// Finders still alive are left as they are, and the bridge access is not finalised. The cached
// base directory of the descriptions is released, so that a new load reads the registry again.
void unloadSteps() noexcept {
   destroyDatabaseManager();
   cPxiPsDeviceDbManager::releaseBaseDirectory();
   destroyLockHolder();
}

class tLockScope {
public:
   tLockScope() noexcept { gLockHolder->acquire(); }
   ~tLockScope() { gLockHolder->release(); }
   tLockScope(const tLockScope&) = delete;
   tLockScope& operator=(const tLockScope&) = delete;
};

// A machine put in place while no finder lives replaces the machine whole: what the database
// learnt from the one before (base directory, descriptions, directory times) is forgotten, as a
// fresh process would start. While a finder lives its instances point into the database, so
// the database is kept until both families are finalised.
void forgetAnEarlierMachine(uint64_t generation) noexcept {
   if (generation == gLearntMachine || gControllerReferences != 0 || gUpstreamReferences != 0) {
      return;
   }
   if (cPxiPsDeviceDbManager* manager = cPxiPsDeviceDbManager::instancePointer()) {
      manager->forgetEverything();
   } else {
      cPxiPsDeviceDbManager::releaseBaseDirectory();
   }
   gLearntMachine = generation;
}

template <class tFinder>
void initializeFamily(tFinder*& finder, uint32_t& references, KrJexFinderHandle& familyHandle,
                      tFinderFamily family, KrJexFinderHandle* handle, int32_t* status) noexcept {
   tLockScope lock;
   // A machine that was named but cannot be loaded fails every Initialize with the loader's
   // status; nothing is counted, and the next Initialize tries the machine again.
   const nKRAPAL000::nOs::tMachineState machine = nKRAPAL000::nOs::machineState();
   if (machine.status < 0) {
      *status = machine.status;
      return;
   }
   forgetAnEarlierMachine(machine.generation);
   if (gBridgeAccessUsers == 0) {
      tStatus local;
      initializeBridgeAccess(local);
      if (local.code < 0) {
         *status = local.code;
         return;
      }
   }
   ++gBridgeAccessUsers;
   if (references == 0) {
      // A record of this call's own: a finder that cannot be made now fails this Initialize
      // only, and the next one tries again.
      tStatus construction;
      finder = new (construction) tFinder();
      if (construction.code < 0) {
         *status = construction.code;
         delete finder;
         finder = nullptr;
         if (--gBridgeAccessUsers == 0) {
            finalizeBridgeAccess();
         }
         return;
      }
      familyHandle = newHandle(family);
   }
   *handle = familyHandle;
   ++references;
}

template <class tFinder>
void finalizeFamily(tFinder*& finder, uint32_t& references,
                    KrJexFinderHandle& familyHandle) noexcept {
   tLockScope lock;
   // A Finalize without a matching Initialize of its family changes nothing, so it cannot take
   // the other family's use of the bridge access away.
   if (references == 0) {
      return;
   }
   if (--references == 0) {
      delete finder;
      finder = nullptr;
      familyHandle = nullptr;
   }
   if (gBridgeAccessUsers > 0 && --gBridgeAccessUsers == 0) {
      finalizeBridgeAccess();
   }
}

} // namespace

int32_t libraryEntry(void* module, uint32_t reason, void* reserved) noexcept {
   (void)reserved;
   if (reason == nKRAPAL000::nOs::kDllProcessAttach) {
      nKRAPAL000::nOs::disableThreadLibraryCalls(module);
      loadSteps();
   } else if (reason == nKRAPAL000::nOs::kDllProcessDetach) {
      unloadSteps();
   }
   return 1;
}

int32_t missingLockCode() noexcept {
   return gLoadStatus.code < 0 ? gLoadStatus.code : nKRAPAL000::kStatusInternalError;
}

void initializeFinderFamily(tFinderFamily family, KrJexFinderHandle* handle,
                            int32_t* status) noexcept {
   if (status == nullptr || *status < 0) {
      return;
   }
   if (handle == nullptr) {
      *status = nKRAPAL000::kStatusInvalidParameter;
      return;
   }
   if (gLockHolder == nullptr) {
      *status = missingLockCode();
      return;
   }
   if (family == kControllerFamily) {
      initializeFamily(gControllerFinder, gControllerReferences, gControllerHandle, family, handle,
                       status);
   } else if (family == kUpstreamFamily) {
      initializeFamily(gUpstreamFinder, gUpstreamReferences, gUpstreamHandle, family, handle,
                       status);
   }
}

void finalizeFinderFamily(tFinderFamily family) noexcept {
   if (gLockHolder == nullptr) {
      return;
   }
   if (family == kControllerFamily) {
      finalizeFamily(gControllerFinder, gControllerReferences, gControllerHandle);
   } else if (family == kUpstreamFamily) {
      finalizeFamily(gUpstreamFinder, gUpstreamReferences, gUpstreamHandle);
   }
}

nKRAPAL000::cProcessLockHolder* processLock() noexcept {
   return gLockHolder;
}

tLibraryStateView libraryState() noexcept {
   return tLibraryStateView{&gLoadStatus,
                            gLockHolder != nullptr,
                            cPxiPsDeviceDbManager::instancePointer() != nullptr,
                            gControllerFinder,
                            gControllerReferences,
                            gUpstreamFinder,
                            gUpstreamReferences,
                            gBridgeAccessUsers,
                            gControllerHandle,
                            gUpstreamHandle};
}

// ---- The call frame ---------------------------------------------------------------------------

tFinderCallFrame::tFinderCallFrame(KrJexFinderHandle handle, int32_t* status,
                                   tFinderFamily accepted, const char* sourceUnit,
                                   uint32_t line) noexcept
    : status_(status), sourceUnit_(sourceUnit), handle_(handle), accepted_(accepted) {
   if (status == nullptr || *status < 0) {
      return;
   }
   if (gLockHolder == nullptr) {
      *status = missingLockCode();
      return;
   }
   gLockHolder->acquire();
   locked_ = true;
   if (!admit(handle, accepted)) {
      *status = kStatusNotALiveHandle;
      gLockHolder->release();
      locked_ = false;
      return;
   }
   nKRAPAL000::setCode(record_, *status, nKRAPAL000::kComponent, sourceUnit, line);
   open_ = true;
}

bool tFinderCallFrame::admit(KrJexFinderHandle handle, tFinderFamily accepted) noexcept {
   finder_ = nullptr;
   controllerFinder_ = nullptr;
   upstreamFinder_ = nullptr;
   if (handle == nullptr) {
      return false;
   }
   if ((accepted & kControllerFamily) != 0 && gControllerFinder != nullptr &&
       handle == gControllerHandle) {
      controllerFinder_ = gControllerFinder;
      finder_ = gControllerFinder;
   } else if ((accepted & kUpstreamFamily) != 0 && gUpstreamFinder != nullptr &&
              handle == gUpstreamHandle) {
      upstreamFinder_ = gUpstreamFinder;
      finder_ = gUpstreamFinder;
   }
   return finder_ != nullptr;
}

void tFinderCallFrame::unlock() noexcept {
   finder_ = nullptr;
   controllerFinder_ = nullptr;
   upstreamFinder_ = nullptr;
   if (locked_ && gLockHolder != nullptr) {
      gLockHolder->release();
   }
   locked_ = false;
}

bool tFinderCallFrame::relock() noexcept {
   if (!open_) {
      return false;
   }
   if (!locked_) {
      if (gLockHolder == nullptr) {
         *status_ = missingLockCode();
         open_ = false;
         return false;
      }
      gLockHolder->acquire();
      locked_ = true;
   }
   if (!admit(handle_, accepted_)) {
      *status_ = kStatusNotALiveHandle;
      open_ = false;
      return false;
   }
   return true;
}

tFinderCallFrame::~tFinderCallFrame() {
   if (locked_ && gLockHolder != nullptr) {
      gLockHolder->release();
   }
}

void tFinderCallFrame::mergeRecordCode() noexcept {
   const int32_t code = record_.code;
   if ((code != 0 && *status_ == 0) || (code < 0 && *status_ >= 0)) {
      *status_ = code;
   }
}

void tFinderCallFrame::setError(int32_t code, uint32_t line) noexcept {
   nKRAPAL000::setCode(record_, code, nKRAPAL000::kComponent, sourceUnit_, line);
}

} // namespace nKRJEX_3_0
