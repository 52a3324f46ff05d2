// The bridge-access seam on Windows: each operation is the function of krpxibaf.dll with the
// ordinal of the seam (krpxibaf.def), imported by ordinal.
#include "krpxibaf/krpxibaf.h"
#include "krpxibaf/win32/krpxibafImports.h"

namespace nKRJEX_3_0 {
namespace nKrPxiBaf {

// With binding by ordinal, a changed number would still link but could reach a function with
// different parameters. This pins the constants only; krpxibaf.def is not read here and has to be
// kept in step by hand.
static_assert(kOrdinalOpenFunction == 1002 && kOrdinalFindBridgesById == 1003 &&
                  kOrdinalGetParentBridge == 1006 && kOrdinalGetBridgeLocation == 1009 &&
                  kOrdinalGetFunctionIds == 1011 && kOrdinalGetRootBuses == 1014 &&
                  kOrdinalGetBridgeProperty == 1022 && kOrdinalInitializeBridgeAccess == 1023 &&
                  kOrdinalFinalizeBridgeAccess == 1024,
              "the ordinals of krpxibaf.def");

int32_t initializeBridgeAccess() {
   return krpxibafInitializeBridgeAccess();
}
int32_t finalizeBridgeAccess() {
   return krpxibafFinalizeBridgeAccess();
}
int32_t findBridgesById(uint32_t* handles, uint32_t* count, uint16_t vendorId, uint16_t deviceId) {
   return krpxibafFindBridgesById(handles, count, vendorId, deviceId);
}
int32_t getBridgeLocation(uint32_t handle, uint8_t* bus, uint8_t* device, uint8_t* function) {
   return krpxibafGetBridgeLocation(handle, bus, device, function);
}
int32_t openFunction(uint32_t* handle, uint32_t bus, uint32_t device, uint8_t function) {
   return krpxibafOpenFunction(handle, bus, device, function);
}
int32_t getFunctionIds(uint32_t handle, uint16_t* vendorId, uint16_t* deviceId,
                       uint16_t* subsystemVendorId, uint16_t* subsystemId) {
   return krpxibafGetFunctionIds(handle, vendorId, deviceId, subsystemVendorId, subsystemId);
}
int32_t getBridgeProperty(uint32_t handle, uint32_t property, uint32_t* value) {
   return krpxibafGetBridgeProperty(handle, property, value);
}
int32_t getRootBuses(uint8_t* buses, uint32_t* count) {
   return krpxibafGetRootBuses(buses, count);
}
int32_t getParentBridge(uint32_t* handle, uint8_t bus) {
   return krpxibafGetParentBridge(handle, bus);
}

} // namespace nKrPxiBaf
} // namespace nKRJEX_3_0
