#include "source/finder/cPxi1ControllerFinder.h"

#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxidrivertools/StringUtil.h"
#include "source/finder/tInterfaceProxy_Jex4Device.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tDeviceInterfaceIterator;
using nKRAPAL000::tDevicePath;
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
   if (status.code < 0 || description == nullptr) {
      return nullptr;
   }
   nKRAPAL000::tWString wideVendor;
   nKRAPAL000::tWString wideModel;
   description->getVendor(wideVendor, status);
   description->getModel(wideModel, status);
   nKRAPAL000::tString vendor;
   nKRAPAL000::tString model;
   nKrPxiDriverTools_1_0::toNarrow(wideVendor.c_str(), vendor, status);
   nKrPxiDriverTools_1_0::toNarrow(wideModel.c_str(), model, status);
   if (status.code < 0) {
      return nullptr;
   }
   // Exactly this vendor and model, letter case included.
   if (vendor == "Korvath" && model == "PXI-JEX-4") {
      return new (status) tJex4ControllerInstance();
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
   if (instance == nullptr) {
      return 0;
   }
   const auto* controller = dynamic_cast<const cPxi1RemoteControllerIni*>(instance->description);
   if (controller != nullptr && status.code >= 0) {
      return controller->controllerType;
   }
   return 0;
}

// The link statistics of a fourth-generation link controller: the link board driver of its link
// device is found among the present interfaces of the driver's class by the PCI location recorded
// when the controller was found, opened, and asked for the two statistics. Nothing is cached.
namespace {

// Moves the iterator to the first interface whose "BusProperties" hold the location recorded for
// the controller's link device; false when none does or a read failed (the failure stays in the
// status and ends the search).
bool findLinkDevice(tDeviceInterfaceIterator& iterator, const tJex4ControllerInstance& controller,
                    tStatus& status) {
   for (; status.code >= 0 && iterator.hasInterface(); iterator.next()) {
      uint32_t bus = 0;
      uint32_t device = 0;
      uint32_t function = 0;
      iterator.getProperty("BusProperties", "pciBusNumber", &bus, sizeof bus, nullptr, status);
      iterator.getProperty("BusProperties", "pciDeviceNumber", &device, sizeof device, nullptr,
                           status);
      iterator.getProperty("BusProperties", "pciFunctionNumber", &function, sizeof function,
                           nullptr, status);
      if (status.code >= 0 && bus == controller.busNumber && device == controller.deviceNumber &&
          function == controller.functionNumber) {
         return true;
      }
   }
   return false;
}

} // namespace

bool cPxi1ControllerFinder::findLinkDevicePath(const nKRAPAL000::tString& key, tDevicePath& path,
                                               tStatus& status) {
   if (status.code < 0) {
      return false;
   }
   tJexInstance* instance = findInstance(key, status);
   if (instance == nullptr) {
      return false;
   }
   const auto* controller = dynamic_cast<const tJex4ControllerInstance*>(instance);
   if (controller == nullptr) {
      // Only controllers of the fourth-generation link have statistics.
      KR_SET_CODE(status, kStatusNoSuchData, kPxi1ControllerFinderFile);
      return false;
   }

   tDeviceInterfaceIterator iterator(kJex4DeviceInterfaceClass, status);
   if (!findLinkDevice(iterator, *controller, status)) {
      if (status.code >= 0) {
         KR_SET_CODE(status, kStatusUnknownName, kPxi1ControllerFinderFile);
      }
      return false;
   }
   iterator.getDevicePath(path, status);
   return true;
}

void cPxi1ControllerFinder::askConnectionStats(const tDevicePath& path, uint32_t& first,
                                               uint32_t& second, tStatus& status) {
   tInterfaceProxy_Jex4Device proxy;
   proxy.open(path.path, status);

   // When the device could not be opened the requests fail in the system and give 0.
   int32_t statusWord = 0;
   first = proxy.getConnectionStat0(statusWord);
   second = proxy.getConnectionStat1(statusWord);
   if (statusWord < 0) {
      KR_SET_CODE(status, statusWord, kPxi1ControllerFinderFile);
   }
   proxy.close();
}

void cPxi1ControllerFinder::getConnectionStats(const nKRAPAL000::tString& key, uint32_t* first,
                                               uint32_t* second, tStatus& status) {
   tDevicePath path{};
   if (findLinkDevicePath(key, path, status)) {
      askConnectionStats(path, *first, *second, status);
   }
}

} // namespace nKRJEX_3_0
