#include "source/finder/cPxi1ControllerFinder.h"

#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::nOs::tGuid;

namespace {
constexpr tGuid kControllerClasses[] = {
    {0xDFC32E22, 0x044D, 0x41A4, {0x83, 0x1C, 0xA6, 0x8E, 0x87, 0x40, 0xCC, 0x0B}},
    {0x0D8FF6E6, 0xA5E6, 0x4624, {0x88, 0xA3, 0x4E, 0xCF, 0x34, 0x1A, 0xC1, 0x8F}},
    {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
};
} // namespace

tJexInstance* cPxi1ControllerFinder::createInstance(iPxiJexIni* description, tStatus& status) {
   (void)description;
   if (status.code < 0) {
      return nullptr;
   }
   return new (status) tJexInstance();
}

const tGuid* cPxi1ControllerFinder::getInterfaceClasses() const {
   return kControllerClasses;
}

void cPxi1ControllerFinder::onDeviceMatched(nKRAPAL000::tDeviceInterfaceIterator& iterator,
                                            tJexInstance* instance, tStatus& status) {
   auto* controller = dynamic_cast<tJex4ControllerInstance*>(instance);
   if (controller == nullptr || status.code < 0) {
      return;
   }
   // A failed read leaves its error, and the reads after it do nothing.
   iterator.getProperty("BusProperties", "pciBusNumber", &controller->busNumber,
                        sizeof(controller->busNumber), nullptr, status);
   iterator.getProperty("BusProperties", "pciDeviceNumber", &controller->deviceNumber,
                        sizeof(controller->deviceNumber), nullptr, status);
   iterator.getProperty("BusProperties", "pciFunctionNumber", &controller->functionNumber,
                        sizeof(controller->functionNumber), nullptr, status);
}

int32_t cPxi1ControllerFinder::getControllerType(const nKRAPAL000::tString& key, tStatus& status) {
   tJexInstance* instance = findInstance(key, status);
   (void)instance;
   return 0;
}

void cPxi1ControllerFinder::getConnectionStats(const nKRAPAL000::tString& key, uint32_t* first,
                                               uint32_t* second, tStatus& status) {
   (void)first;
   (void)second;
   tJexInstance* instance = findInstance(key, status);
   if (instance != nullptr) {
      // Only controllers of the fourth-generation link have statistics.
      KR_SET_CODE(status, kStatusNoSuchData, kPxi1ControllerFinderFile);
   }
}

} // namespace nKRJEX_3_0
