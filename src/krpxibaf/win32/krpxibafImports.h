// The functions of krpxibaf.dll as krjexfu calls them. Only their ordinals bind (krpxibaf.def):
// the names are those of the import library and of the stand-in DLL, never looked up at run
// time, so another krpxibaf.dll with the same ordinals replaces the stand-in.
#pragma once

#include <cstdint>

extern "C" {
int32_t krpxibafOpenFunction(uint32_t* handle, uint32_t bus, uint32_t device, uint8_t function);
int32_t krpxibafFindBridgesById(uint32_t* handles, uint32_t* count, uint16_t vendorId,
                                uint16_t deviceId);
int32_t krpxibafGetParentBridge(uint32_t* handle, uint8_t bus);
int32_t krpxibafGetBridgeLocation(uint32_t handle, uint8_t* bus, uint8_t* device,
                                  uint8_t* function);
int32_t krpxibafGetFunctionIds(uint32_t handle, uint16_t* vendorId, uint16_t* deviceId,
                               uint16_t* subsystemVendorId, uint16_t* subsystemId);
int32_t krpxibafGetRootBuses(uint8_t* buses, uint32_t* count);
int32_t krpxibafGetBridgeProperty(uint32_t handle, uint32_t property, uint32_t* value);
int32_t krpxibafInitializeBridgeAccess();
int32_t krpxibafFinalizeBridgeAccess();
}
