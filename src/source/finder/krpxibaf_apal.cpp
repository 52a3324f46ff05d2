/*
 * Passes bridge and PCI function queries on to the bridge-access library and turns its integer
 * results into status records. An error already in the status skips the call and leaves the
 * outputs as they were, so a caller can chain several queries and test the status once at the end.
 * The bridge search adds a retry loop that grows its handle array. Two process-wide hooks can take
 * the place of the parent lookup and the search by identifiers.
 */
#include "source/finder/krpxibaf_apal.h"

#include <atomic>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krpxibaf/krpxibaf.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;

namespace {

std::atomic<tParentBridgeOverride> gParentBridgeOverride{nullptr};
std::atomic<tBridgeSearchOverride> gBridgeSearchOverride{nullptr};

// The caller passes its own __LINE__, so the record points at the wrapper that failed and not at
// this helper.
void offer(int32_t code, tStatus& status, uint32_t line) {
   nKRAPAL000::setCode(status, code, nKRAPAL000::kComponent, kKrpxibafApalFile, line);
}

} // namespace

void initializeBridgeAccess(tStatus& status) {
   if (status.code < 0) {
      return;
   }
   const int32_t code = nKrPxiBaf::initializeBridgeAccess();
   KR_SET_CODE(status, code, kKrpxibafApalFile);
}

void finalizeBridgeAccess() noexcept {
   (void)nKrPxiBaf::finalizeBridgeAccess();
}

void findBridgesById(uint32_t* handles, uint32_t& count, uint16_t vendorId, uint16_t deviceId,
                     tStatus& status) {
   if (status.code < 0) {
      return;
   }
   // Loaded once into a local, so the null test and the call see the same pointer even if another
   // thread changes the hook in between.
   const tBridgeSearchOverride hook = gBridgeSearchOverride.load();
   const int32_t code = hook != nullptr
                            ? hook(handles, &count, vendorId, deviceId)
                            : nKrPxiBaf::findBridgesById(handles, &count, vendorId, deviceId);
   offer(code, status, __LINE__);
}

// Frees allocated_ and not handles_, which points into the object itself until a search has
// outgrown fixed_.
tFoundBridges::~tFoundBridges() {
   nKRAPAL000::_memDelete(allocated_);
}

void tFoundBridges::search(uint16_t vendorId, uint16_t deviceId, tStatus& status) {
   count_ = 0;
   if (status.code < 0) {
      return;
   }
   // A repeated search may start on an array grown earlier; claiming 256 entries still fits, as a
   // grown array is always larger.
   uint32_t capacity = kMaxBridgesById;
   uint32_t* handles = handles_;
   for (uint32_t call = 1;; ++call) {
      uint32_t count = capacity;
      // A fresh record per call: a "too small" answer kept in status would make the next
      // findBridgesById return at once.
      tStatus local;
      findBridgesById(handles, count, vendorId, deviceId, local);
      // With 300 bridges, the first call offers 256 and learns 300; the second offers 300 and
      // succeeds. A count that did not grow, or the fourth call, falls through to the merge as a
      // failure.
      if (local.code == nKrPxiBaf::kArrayTooSmall && count > capacity &&
          call < kMaxBridgeSearches) {
         auto* larger = static_cast<uint32_t*>(
             nKRAPAL000::newArrayWithStatus(uint64_t(count) * sizeof(uint32_t), status));
         if (larger == nullptr) {
            return;
         }
         // The old array goes only after the new one is obtained, so handles_ stays valid when the
         // allocation fails.
         nKRAPAL000::_memDelete(allocated_);
         allocated_ = larger;
         handles_ = larger;
         handles = larger;
         capacity = count;
         continue;
      }
      nKRAPAL000::mergeStatus(status, local);
      if (status.code >= 0) {
         // An answer of more handles than the array holds keeps those it holds.
         count_ = count < capacity ? count : capacity;
      }
      return;
   }
}

void getBridgeLocation(uint32_t handle, uint8_t& bus, uint8_t& device, uint8_t& function,
                       tStatus& status) {
   if (status.code < 0) {
      return;
   }
   offer(nKrPxiBaf::getBridgeLocation(handle, &bus, &device, &function), status, __LINE__);
}

void openFunction(uint32_t& handle, uint32_t bus, uint32_t device, uint8_t function,
                  tStatus& status) {
   if (status.code < 0) {
      return;
   }
   offer(nKrPxiBaf::openFunction(&handle, bus, device, function), status, __LINE__);
}

void getFunctionIds(uint32_t handle, uint16_t& vendorId, uint16_t& deviceId,
                    uint16_t& subsystemVendorId, uint16_t& subsystemId, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   offer(nKrPxiBaf::getFunctionIds(handle, &vendorId, &deviceId, &subsystemVendorId, &subsystemId),
         status, __LINE__);
}

void getBridgeProperty(uint32_t handle, uint32_t property, uint32_t& value, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   offer(nKrPxiBaf::getBridgeProperty(handle, property, &value), status, __LINE__);
}

void getRootBuses(uint8_t* buses, uint32_t& count, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   offer(nKrPxiBaf::getRootBuses(buses, &count), status, __LINE__);
}

void getParentBridge(uint32_t& handle, uint8_t bus, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   const tParentBridgeOverride hook = gParentBridgeOverride.load();
   const int32_t code =
       hook != nullptr ? hook(&handle, bus) : nKrPxiBaf::getParentBridge(&handle, bus);
   offer(code, status, __LINE__);
}

void setParentBridgeOverride(tParentBridgeOverride hook) noexcept {
   gParentBridgeOverride.store(hook);
}

// A search that has already loaded the previous hook still calls it after this store.
void setBridgeSearchOverride(tBridgeSearchOverride hook) noexcept {
   gBridgeSearchOverride.store(hook);
}

} // namespace nKRJEX_3_0
