// A stand-in krpxibaf.dll for machines without the bridge-access library: the nine operations
// that krjexfu imports by ordinal (krpxibaf.def), answered by the PCI model of the virtual system
// in the file that the environment variable KRJEXFU_SYSTEM names. The file is read by the first
// initializeBridgeAccess of the process; without the variable the machine has no PCI functions.
// A file that cannot be read makes initializeBridgeAccess fail, and the reason goes to standard
// error; the next initializeBridgeAccess tries again.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "krapal/os/virtual/virtualSystem.h"
#include "krpxibaf/win32/krpxibafImports.h"

namespace {

using nKRJEX_3_0::nVirtual::cPciModel;
using nKRJEX_3_0::nVirtual::cVirtualSystem;
using nKRJEX_3_0::nVirtual::tLoadError;

// initializeBridgeAccess: the system file cannot be read or does not follow its format.
constexpr int32_t kSystemFileUnusable = -313009;
// Any other operation before a successful initializeBridgeAccess.
constexpr int32_t kNotInitialized = -313008;

std::mutex gMutex;
std::unique_ptr<cPciModel> gModel;

int32_t loadModel() {
   auto system = std::make_shared<cVirtualSystem>();
   const char* path = std::getenv("KRJEXFU_SYSTEM");
   if (path != nullptr && *path != '\0') {
      tLoadError error;
      if (!nKRJEX_3_0::nVirtual::readSystemFile(path, *system, error)) {
         std::fprintf(stderr, "krpxibaf stand-in: %s\n", error.located(path).c_str());
         return kSystemFileUnusable;
      }
   }
   gModel = std::make_unique<cPciModel>(std::move(system));
   return 0;
}

template <class F>
int32_t withModel(F&& f) {
   std::lock_guard<std::mutex> lock(gMutex);
   if (!gModel) {
      return kNotInitialized;
   }
   return f(*gModel);
}

} // namespace

extern "C" {

int32_t krpxibafInitializeBridgeAccess() {
   std::lock_guard<std::mutex> lock(gMutex);
   if (!gModel) {
      const int32_t rc = loadModel();
      if (rc < 0) {
         return rc;
      }
   }
   return gModel->initializeBridgeAccess();
}

int32_t krpxibafFinalizeBridgeAccess() {
   return withModel([](cPciModel& m) { return m.finalizeBridgeAccess(); });
}

int32_t krpxibafFindBridgesById(uint32_t* handles, uint32_t* count, uint16_t vendorId,
                                uint16_t deviceId) {
   return withModel(
       [&](cPciModel& m) { return m.findBridgesById(handles, count, vendorId, deviceId); });
}

int32_t krpxibafGetBridgeLocation(uint32_t handle, uint8_t* bus, uint8_t* device,
                                  uint8_t* function) {
   return withModel(
       [&](cPciModel& m) { return m.getBridgeLocation(handle, bus, device, function); });
}

int32_t krpxibafOpenFunction(uint32_t* handle, uint32_t bus, uint32_t device, uint8_t function) {
   return withModel([&](cPciModel& m) { return m.openFunction(handle, bus, device, function); });
}

int32_t krpxibafGetFunctionIds(uint32_t handle, uint16_t* vendorId, uint16_t* deviceId,
                               uint16_t* subsystemVendorId, uint16_t* subsystemId) {
   return withModel([&](cPciModel& m) {
      return m.getFunctionIds(handle, vendorId, deviceId, subsystemVendorId, subsystemId);
   });
}

int32_t krpxibafGetBridgeProperty(uint32_t handle, uint32_t property, uint32_t* value) {
   return withModel([&](cPciModel& m) { return m.getBridgeProperty(handle, property, value); });
}

int32_t krpxibafGetRootBuses(uint8_t* buses, uint32_t* count) {
   return withModel([&](cPciModel& m) { return m.getRootBuses(buses, count); });
}

int32_t krpxibafGetParentBridge(uint32_t* handle, uint8_t bus) {
   return withModel([&](cPciModel& m) { return m.getParentBridge(handle, bus); });
}

} // extern "C"
