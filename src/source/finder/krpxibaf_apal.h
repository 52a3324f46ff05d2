// The library's wrappers of the bridge-access library: each does nothing when the status holds
// an error on entry, calls the operation and offers its result code to the status record with
// component "krjexfu" and file "krpxibaf_apal".
#pragma once

#include <cstdint>

#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {

inline constexpr const char* kKrpxibafApalFile = "krpxibaf_apal";

// Capacity of the handle array of findBridgesById.
inline constexpr uint32_t kMaxBridgesById = 256;

// Starts the use of the bridge-access library; a negative result lands in the status.
void initializeBridgeAccess(nKRAPAL000::tStatus& status);
// Ends it; its result is ignored.
void finalizeBridgeAccess() noexcept;

// The walk operations. Handles name bridges and functions; they are not closed.
void findBridgesById(uint32_t* handles, uint32_t& count, uint16_t vendorId, uint16_t deviceId,
                     nKRAPAL000::tStatus& status);
void getBridgeLocation(uint32_t handle, uint8_t& bus, uint8_t& device, uint8_t& function,
                       nKRAPAL000::tStatus& status);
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

} // namespace nKRJEX_3_0
