// The library's wrappers of the bridge-access library: each does nothing when the status holds
// an error on entry, calls the operation and offers its result code to the status record with
// component "krjexfu" and file "krpxibaf_apal".
#pragma once

#include <cstdint>

#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {

inline constexpr const char* kKrpxibafApalFile = "krpxibaf_apal";

// Room of the first findBridgesById of a search; a machine with more bridges of the identifiers
// is asked again with the room it names.
inline constexpr uint32_t kMaxBridgesById = 256;
// findBridgesById calls of one search at most: the first, then one for each time the bridge
// access answers that the array is too small (the count can grow between two calls while bridges
// appear). A search that is still too small after the last one fails with -313002.
inline constexpr uint32_t kMaxBridgeSearches = 4;

// Starts the use of the bridge-access library; a negative result lands in the status.
void initializeBridgeAccess(nKRAPAL000::tStatus& status);
// Ends it; its result is ignored.
void finalizeBridgeAccess() noexcept;

// The walk operations. Handles name bridges and functions; they are not closed.
void findBridgesById(uint32_t* handles, uint32_t& count, uint16_t vendorId, uint16_t deviceId,
                     nKRAPAL000::tStatus& status);
void getBridgeLocation(uint32_t handle, uint8_t& bus, uint8_t& device, uint8_t& function,
                       nKRAPAL000::tStatus& status);
// Every bridge with the identifiers, by findBridgesById: first into an array of kMaxBridgesById
// handles; when the bridge access answers -313002 with a larger count, again into an array of
// that count from the platform allocator (-52000 when it cannot be had), kMaxBridgeSearches calls
// at most. On failure no handle is kept.
class tFoundBridges {
public:
   tFoundBridges() = default;
   tFoundBridges(const tFoundBridges&) = delete;
   tFoundBridges& operator=(const tFoundBridges&) = delete;
   ~tFoundBridges();

   void search(uint16_t vendorId, uint16_t deviceId, nKRAPAL000::tStatus& status);
   uint32_t count() const noexcept { return count_; }
   uint32_t operator[](uint32_t i) const noexcept { return handles_[i]; }

private:
   uint32_t fixed_[kMaxBridgesById] = {};
   uint32_t* allocated_ = nullptr;
   uint32_t* handles_ = fixed_;
   uint32_t count_ = 0;
};

// -313003 when no function answers at the location.
void openFunction(uint32_t& handle, uint32_t bus, uint32_t device, uint8_t function,
                  nKRAPAL000::tStatus& status);
void getFunctionIds(uint32_t handle, uint16_t& vendorId, uint16_t& deviceId,
                    uint16_t& subsystemVendorId, uint16_t& subsystemId,
                    nKRAPAL000::tStatus& status);
void getBridgeProperty(uint32_t handle, uint32_t property, uint32_t& value,
                       nKRAPAL000::tStatus& status);
// -313002 when the array is too small; the count then tells the size needed.
void getRootBuses(uint8_t* buses, uint32_t& count, nKRAPAL000::tStatus& status);
void getParentBridge(uint32_t& handle, uint8_t bus, nKRAPAL000::tStatus& status);

// Test hook: while set, answers getParentBridge in place of the bridge-access library (null
// restores it), so that tests can present parent chains that no consistent machine has, such
// as a loop of bridges.
using tParentBridgeOverride = int32_t (*)(uint32_t* handle, uint8_t bus);
void setParentBridgeOverride(tParentBridgeOverride hook) noexcept;

// Test hook: while set, answers findBridgesById in place of the bridge-access library (null
// restores it), so that tests can present a machine whose bridges appear between two calls.
using tBridgeSearchOverride = int32_t (*)(uint32_t* handles, uint32_t* count, uint16_t vendorId,
                                          uint16_t deviceId);
void setBridgeSearchOverride(tBridgeSearchOverride hook) noexcept;

} // namespace nKRJEX_3_0
