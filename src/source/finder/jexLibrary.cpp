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

KrJexFinderHandle handleOf(const void* finder) noexcept {
   return reinterpret_cast<KrJexFinderHandle>(const_cast<void*>(finder));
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

template <class tFinder>
void initializeFamily(tFinder*& finder, uint32_t& references, KrJexFinderHandle* handle,
                      int32_t* status) noexcept {
   tLockScope lock;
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
      finder = new (gLoadStatus) tFinder();
      if (gLoadStatus.code < 0) {
         *status = gLoadStatus.code;
         delete finder;
         finder = nullptr;
         if (--gBridgeAccessUsers == 0) {
            finalizeBridgeAccess();
         }
         return;
      }
   }
   *handle = handleOf(finder);
   ++references;
}

template <class tFinder>
void finalizeFamily(tFinder*& finder, uint32_t& references) noexcept {
   tLockScope lock;
   // A Finalize without a matching Initialize of its family changes nothing, so it cannot take
   // the other family's use of the bridge access away.
   if (references == 0) {
      return;
   }
   if (--references == 0) {
      delete finder;
      finder = nullptr;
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
      initializeFamily(gControllerFinder, gControllerReferences, handle, status);
   } else if (family == kUpstreamFamily) {
      initializeFamily(gUpstreamFinder, gUpstreamReferences, handle, status);
   }
}

void finalizeFinderFamily(tFinderFamily family) noexcept {
   if (gLockHolder == nullptr) {
      return;
   }
   if (family == kControllerFamily) {
      finalizeFamily(gControllerFinder, gControllerReferences);
   } else if (family == kUpstreamFamily) {
      finalizeFamily(gUpstreamFinder, gUpstreamReferences);
   }
}

tLibraryStateView libraryState() noexcept {
   return tLibraryStateView{&gLoadStatus,
                            gLockHolder != nullptr,
                            cPxiPsDeviceDbManager::instancePointer() != nullptr,
                            gControllerFinder,
                            gControllerReferences,
                            gUpstreamFinder,
                            gUpstreamReferences,
                            gBridgeAccessUsers};
}

// ---- The call frame ---------------------------------------------------------------------------

tFinderCallFrame::tFinderCallFrame(KrJexFinderHandle handle, int32_t* status,
                                   tFinderFamily accepted, const char* sourceUnit,
                                   uint32_t line) noexcept
    : status_(status), sourceUnit_(sourceUnit) {
   if (status == nullptr || *status < 0) {
      return;
   }
   if (gLockHolder == nullptr) {
      *status = missingLockCode();
      return;
   }
   gLockHolder->acquire();
   locked_ = true;
   if (handle != nullptr) {
      if ((accepted & kControllerFamily) != 0 && gControllerFinder != nullptr &&
          handle == handleOf(gControllerFinder)) {
         controllerFinder_ = gControllerFinder;
         finder_ = gControllerFinder;
      } else if ((accepted & kUpstreamFamily) != 0 && gUpstreamFinder != nullptr &&
                 handle == handleOf(gUpstreamFinder)) {
         upstreamFinder_ = gUpstreamFinder;
         finder_ = gUpstreamFinder;
      }
   }
   if (finder_ == nullptr) {
      *status = kStatusNotALiveHandle;
      gLockHolder->release();
      locked_ = false;
      return;
   }
   nKRAPAL000::setCode(record_, *status, nKRAPAL000::kComponent, sourceUnit, line);
   open_ = true;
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
