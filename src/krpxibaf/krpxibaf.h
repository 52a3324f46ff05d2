// The bridge-access seam: the operations of the bridge-access library that the finders use.
// On Windows they are imported by ordinal from krpxibaf.dll; on Linux the virtual system's PCI
// model answers them. Every operation returns a status code (negative: failure).
#pragma once

#include <cstdint>

namespace nKRJEX_3_0 {
namespace nKrPxiBaf {

inline constexpr int32_t kNoFunctionAtLocation = -313003; // openFunction: nothing answers there
inline constexpr int32_t kArrayTooSmall = -313002;        // getRootBuses: count tells the size

inline constexpr uint16_t kOrdinalOpenFunction = 1002;
inline constexpr uint16_t kOrdinalFindBridgesById = 1003;
inline constexpr uint16_t kOrdinalGetParentBridge = 1006;
inline constexpr uint16_t kOrdinalGetBridgeLocation = 1009;
inline constexpr uint16_t kOrdinalGetFunctionIds = 1011;
inline constexpr uint16_t kOrdinalGetRootBuses = 1014;
inline constexpr uint16_t kOrdinalGetBridgeProperty = 1022;
inline constexpr uint16_t kOrdinalInitializeBridgeAccess = 1023;
inline constexpr uint16_t kOrdinalFinalizeBridgeAccess = 1024;

inline constexpr uint32_t kBridgePropertySecondaryBus = 3;
// The highest bus behind a bridge. The finders do not ask for it; the virtual PCI model answers
// it where the configuration space told it, other bridge-access libraries may refuse it.
inline constexpr uint32_t kBridgePropertySubordinateBus = 4;

int32_t initializeBridgeAccess();
int32_t finalizeBridgeAccess();
int32_t findBridgesById(uint32_t* handles, uint32_t* count, uint16_t vendorId, uint16_t deviceId);
int32_t getBridgeLocation(uint32_t handle, uint8_t* bus, uint8_t* device, uint8_t* function);
int32_t openFunction(uint32_t* handle, uint32_t bus, uint32_t device, uint8_t function);
int32_t getFunctionIds(uint32_t handle, uint16_t* vendorId, uint16_t* deviceId,
                       uint16_t* subsystemVendorId, uint16_t* subsystemId);
int32_t getBridgeProperty(uint32_t handle, uint32_t property, uint32_t* value);
int32_t getRootBuses(uint8_t* buses, uint32_t* count);
int32_t getParentBridge(uint32_t* handle, uint8_t bus);

} // namespace nKrPxiBaf
} // namespace nKRJEX_3_0
