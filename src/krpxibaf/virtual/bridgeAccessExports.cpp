// The exported bridge-access entries of the Linux library (krjexfu/bridge_access.h): the seam's
// operations as the finders call them, counted and with the machine's faults.
#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/bridge_access.h"
#include "krpxibaf/krpxibaf.h"

using namespace nKRJEX_3_0;

// KrBridgeAccess_GetBridgeProperty passes the property number on untranslated, so the public
// constants must equal the seam's. A mismatch stops the build here instead of returning the wrong
// bus number at run time.
static_assert(KRJEXFU_BRIDGE_SECONDARY_BUS == nKrPxiBaf::kBridgePropertySecondaryBus);
static_assert(KRJEXFU_BRIDGE_SUBORDINATE_BUS == nKrPxiBaf::kBridgePropertySubordinateBus);

extern "C" KRJEXFU_API int32_t KrBridgeAccess_Initialize(void) {
   return nKrPxiBaf::initializeBridgeAccess();
}

extern "C" KRJEXFU_API int32_t KrBridgeAccess_Finalize(void) {
   return nKrPxiBaf::finalizeBridgeAccess();
}

// The count is in and out: the caller passes the capacity of buses and gets back the number of
// root buses, also when the array was too small.
extern "C" KRJEXFU_API int32_t KrBridgeAccess_GetRootBuses(uint8_t* buses, uint32_t* count) {
   return nKrPxiBaf::getRootBuses(buses, count);
}

extern "C" KRJEXFU_API int32_t KrBridgeAccess_OpenFunction(uint32_t* handle, uint32_t bus,
                                                           uint32_t device, uint8_t function) {
   return nKrPxiBaf::openFunction(handle, bus, device, function);
}

extern "C" KRJEXFU_API int32_t KrBridgeAccess_GetFunctionIds(uint32_t handle, uint16_t* vendorId,
                                                             uint16_t* deviceId,
                                                             uint16_t* subsystemVendorId,
                                                             uint16_t* subsystemId) {
   return nKrPxiBaf::getFunctionIds(handle, vendorId, deviceId, subsystemVendorId, subsystemId);
}

extern "C" KRJEXFU_API int32_t KrBridgeAccess_GetBridgeProperty(uint32_t handle, uint32_t property,
                                                                uint32_t* value) {
   return nKrPxiBaf::getBridgeProperty(handle, property, value);
}

// This entry takes the link from the function's record in the installed machine rather than
// through nKrPxiBaf. It returns 1 when the outputs were written, 0 when the function has no link,
// and a negative status on failure; in the last two cases the outputs keep their old values, so
// callers must test for 1. A link without a port type reports 0xFF.
extern "C" KRJEXFU_API int32_t KrBridgeAccess_GetFunctionLink(uint32_t handle, uint8_t* speed,
                                                              uint8_t* width, uint8_t* capableSpeed,
                                                              uint8_t* capableWidth,
                                                              uint8_t* portType) {
   // The pointers are tested before the handle, so a null output combined with a bad handle gives
   // kBafNullArgument. getFunctionIds in the PCI model tests in the opposite order.
   if (speed == nullptr || width == nullptr || capableSpeed == nullptr || capableWidth == nullptr ||
       portType == nullptr) {
      return nVirtual::kBafNullArgument;
   }
   nVirtual::tPciFunction f;
   if (const int32_t status = nVirtual::installedPciFunction(handle, f); status < 0) {
      return status;
   }
   if (!f.link) {
      return 0;
   }
   *speed = f.link->speed;
   *width = f.link->width;
   *capableSpeed = f.link->capableSpeed;
   *capableWidth = f.link->capableWidth;
   *portType = f.link->portType.value_or(0xFF);
   return 1;
}

// The result follows the convention of KrBridgeAccess_GetFunctionLink: 1 with both outputs
// written, 0 with neither touched when the record has no class code, negative on failure.
extern "C" KRJEXFU_API int32_t KrBridgeAccess_GetFunctionClass(uint32_t handle, uint32_t* classCode,
                                                               uint8_t* revision) {
   if (classCode == nullptr || revision == nullptr) {
      return nVirtual::kBafNullArgument;
   }
   nVirtual::tPciFunction f;
   if (const int32_t status = nVirtual::installedPciFunction(handle, f); status < 0) {
      return status;
   }
   if (!f.classCode) {
      return 0;
   }
   *classCode = f.classCode->code;
   *revision = f.classCode->revision;
   return 1;
}

// Success is 0 here, not 1 as for the link and the class, because there is no "not known" answer
// to tell apart.
extern "C" KRJEXFU_API int32_t KrBridgeAccess_GetDomain(uint32_t* domain) {
   if (domain == nullptr) {
      return nVirtual::kBafNullArgument;
   }
   *domain = nVirtual::installedPciDomain();
   return 0;
}
