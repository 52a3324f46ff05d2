#include "source/finder/krpxibaf_apal.h"

#include <atomic>

#include "krpxibaf/krpxibaf.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;

namespace {

std::atomic<tParentBridgeOverride> gParentBridgeOverride{nullptr};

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
   offer(nKrPxiBaf::findBridgesById(handles, &count, vendorId, deviceId), status, __LINE__);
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

} // namespace nKRJEX_3_0
