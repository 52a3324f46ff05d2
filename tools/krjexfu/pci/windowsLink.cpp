// The PCI Express link of a function on Windows: the PCI bus driver publishes the current and
// the maximum link speed and width as device properties of the function's device, which is
// found among all devices by its bus number and its address (device << 16 | function). The
// devices are read once per process.
#include "pci/pciHierarchy.h"

#include <windows.h>

#include <devpropdef.h>
#include <setupapi.h>

#include <map>

namespace nKrjexfuTool {

namespace {

constexpr GUID kDeviceLocation = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
constexpr GUID kPciDevice = {
    0x3ab22e31, 0x8264, 0x4b4e, {0x9a, 0xf5, 0xa8, 0xd2, 0xd8, 0xe3, 0x3e, 0x62}};
const DEVPROPKEY kBusNumber = {kDeviceLocation, 23};   // DEVPKEY_Device_BusNumber
const DEVPROPKEY kAddress = {kDeviceLocation, 30};     // DEVPKEY_Device_Address
const DEVPROPKEY kCurrentLinkSpeed = {kPciDevice, 9};  // DEVPKEY_PciDevice_CurrentLinkSpeed
const DEVPROPKEY kCurrentLinkWidth = {kPciDevice, 10}; // ..._CurrentLinkWidth
const DEVPROPKEY kMaxLinkSpeed = {kPciDevice, 11};     // ..._MaxLinkSpeed
const DEVPROPKEY kMaxLinkWidth = {kPciDevice, 12};     // ..._MaxLinkWidth

bool uint32Property(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key, uint32_t& value) {
   DEVPROPTYPE type = 0;
   DWORD size = 0;
   uint32_t v = 0;
   if (!SetupDiGetDevicePropertyW(set, &device, &key, &type, reinterpret_cast<BYTE*>(&v), sizeof v,
                                  &size, 0) ||
       type != DEVPROP_TYPE_UINT32 || size != sizeof v) {
      return false;
   }
   value = v;
   return true;
}

// Every device's link by its bus and address, read once: a walk asks for each function.
std::map<uint64_t, tPciLinkFacts> readAllLinks() {
   std::map<uint64_t, tPciLinkFacts> links;
   HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
   if (set == INVALID_HANDLE_VALUE) {
      return links;
   }
   SP_DEVINFO_DATA info{};
   info.cbSize = sizeof info;
   for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
      uint32_t bus = 0, address = 0, speed = 0, width = 0, maxSpeed = 0, maxWidth = 0;
      if (!uint32Property(set, info, kBusNumber, bus) ||
          !uint32Property(set, info, kAddress, address) ||
          !uint32Property(set, info, kCurrentLinkSpeed, speed) ||
          !uint32Property(set, info, kCurrentLinkWidth, width) ||
          !uint32Property(set, info, kMaxLinkSpeed, maxSpeed) ||
          !uint32Property(set, info, kMaxLinkWidth, maxWidth)) {
         continue;
      }
      tPciLinkFacts l;
      l.speed = uint8_t(speed <= 0xFF ? speed : 0);
      l.width = uint8_t(width <= 63 ? width : 0);
      l.capableSpeed = uint8_t(maxSpeed <= 0xFF ? maxSpeed : 0);
      l.capableWidth = uint8_t(maxWidth <= 63 ? maxWidth : 0);
      links.emplace(uint64_t(bus) << 32 | address, l);
   }
   SetupDiDestroyDeviceInfoList(set);
   return links;
}

} // namespace

std::optional<tPciLinkFacts> readWindowsFunctionLink(uint8_t bus, uint8_t device,
                                                     uint8_t function) {
   static const std::map<uint64_t, tPciLinkFacts> links = readAllLinks();
   const auto found = links.find(uint64_t(bus) << 32 | (uint32_t(device) << 16 | function));
   if (found == links.end()) {
      return std::nullopt;
   }
   return found->second;
}

} // namespace nKrjexfuTool
