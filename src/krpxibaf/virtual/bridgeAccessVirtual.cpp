// The bridge access on Linux: the nine operations answered by the PCI model of the installed
// virtual machine (see cPciModel in virtualSystem.h for the codes), counted, and failing where
// a test armed a failure with failCall (the armed value is the returned code).
#include "krapal/os/virtual/osVirtualInternal.h"
#include "krpxibaf/krpxibaf.h"

namespace nKRJEX_3_0 {
namespace nKrPxiBaf {

using nVirtual::cServiceScope;
using nVirtual::tCall;

#define KR_BRIDGE_CALL(call, expression)                                                           \
   cServiceScope scope(call);                                                                      \
   if (scope.injected()) {                                                                         \
      return int32_t(*scope.injected());                                                           \
   }                                                                                               \
   return scope.machine().pci.expression

int32_t initializeBridgeAccess() {
   KR_BRIDGE_CALL(tCall::kInitializeBridgeAccess, initializeBridgeAccess());
}

int32_t finalizeBridgeAccess() {
   KR_BRIDGE_CALL(tCall::kFinalizeBridgeAccess, finalizeBridgeAccess());
}

int32_t findBridgesById(uint32_t* handles, uint32_t* count, uint16_t vendorId, uint16_t deviceId) {
   KR_BRIDGE_CALL(tCall::kFindBridgesById, findBridgesById(handles, count, vendorId, deviceId));
}

int32_t getBridgeLocation(uint32_t handle, uint8_t* bus, uint8_t* device, uint8_t* function) {
   KR_BRIDGE_CALL(tCall::kGetBridgeLocation, getBridgeLocation(handle, bus, device, function));
}

int32_t openFunction(uint32_t* handle, uint32_t bus, uint32_t device, uint8_t function) {
   KR_BRIDGE_CALL(tCall::kOpenFunction, openFunction(handle, bus, device, function));
}

int32_t getFunctionIds(uint32_t handle, uint16_t* vendorId, uint16_t* deviceId,
                       uint16_t* subsystemVendorId, uint16_t* subsystemId) {
   KR_BRIDGE_CALL(tCall::kGetFunctionIds,
                  getFunctionIds(handle, vendorId, deviceId, subsystemVendorId, subsystemId));
}

int32_t getBridgeProperty(uint32_t handle, uint32_t property, uint32_t* value) {
   KR_BRIDGE_CALL(tCall::kGetBridgeProperty, getBridgeProperty(handle, property, value));
}

int32_t getRootBuses(uint8_t* buses, uint32_t* count) {
   KR_BRIDGE_CALL(tCall::kGetRootBuses, getRootBuses(buses, count));
}

int32_t getParentBridge(uint32_t* handle, uint8_t bus) {
   KR_BRIDGE_CALL(tCall::kGetParentBridge, getParentBridge(handle, bus));
}

#undef KR_BRIDGE_CALL

} // namespace nKrPxiBaf
} // namespace nKRJEX_3_0
