// What Windows tells of a PCI function beyond the bridge access: the PCI bus driver publishes
// the current and the maximum link speed and width of a PCI Express function as device
// properties of its device, and spells the class code and revision in the device's hardware and
// compatible identifiers. The function's device is found among all devices by its bus number and
// its address (device << 16 | function). The devices are read once per process.
#include "pci/pciHierarchy.h"
#include "pci/pciIdentifiers.h"

#include <windows.h>

#include <devpropdef.h>
#include <setupapi.h>

#include <map>
#include <string>
#include <vector>

namespace nKrjexfuTool {

namespace {

constexpr GUID kDeviceProperties = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
constexpr GUID kPciDevice = {
    0x3ab22e31, 0x8264, 0x4b4e, {0x9a, 0xf5, 0xa8, 0xd2, 0xd8, 0xe3, 0x3e, 0x62}};
const DEVPROPKEY kBusNumber = {kDeviceProperties, 23};    // DEVPKEY_Device_BusNumber
const DEVPROPKEY kAddress = {kDeviceProperties, 30};      // DEVPKEY_Device_Address
const DEVPROPKEY kCurrentLinkSpeed = {kPciDevice, 9};     // DEVPKEY_PciDevice_CurrentLinkSpeed
const DEVPROPKEY kCurrentLinkWidth = {kPciDevice, 10};    // ..._CurrentLinkWidth
const DEVPROPKEY kMaxLinkSpeed = {kPciDevice, 11};        // ..._MaxLinkSpeed
const DEVPROPKEY kMaxLinkWidth = {kPciDevice, 12};        // ..._MaxLinkWidth
const DEVPROPKEY kHardwareIds = {kDeviceProperties, 3};   // DEVPKEY_Device_HardwareIds
const DEVPROPKEY kCompatibleIds = {kDeviceProperties, 4}; // DEVPKEY_Device_CompatibleIds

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

// The strings of a string-list property, appended to `strings`; none where the device has no
// such property.
void appendStringList(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key,
                      std::vector<std::string>& strings) {
   DEVPROPTYPE type = 0;
   DWORD size = 0;
   if (SetupDiGetDevicePropertyW(set, &device, &key, &type, nullptr, 0, &size, 0) ||
       GetLastError() != ERROR_INSUFFICIENT_BUFFER || type != DEVPROP_TYPE_STRING_LIST ||
       size == 0) {
      return;
   }
   std::vector<BYTE> bytes(size);
   if (!SetupDiGetDevicePropertyW(set, &device, &key, &type, bytes.data(), size, &size, 0) ||
       type != DEVPROP_TYPE_STRING_LIST) {
      return;
   }
   const std::vector<std::string> more = stringsOfStringList(bytes.data(), size);
   strings.insert(strings.end(), more.begin(), more.end());
}

std::optional<tPciLinkFacts> linkOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
   uint32_t speed = 0, width = 0, maxSpeed = 0, maxWidth = 0;
   if (!uint32Property(set, info, kCurrentLinkSpeed, speed) ||
       !uint32Property(set, info, kCurrentLinkWidth, width) ||
       !uint32Property(set, info, kMaxLinkSpeed, maxSpeed) ||
       !uint32Property(set, info, kMaxLinkWidth, maxWidth)) {
      return std::nullopt;
   }
   tPciLinkFacts l;
   l.speed = uint8_t(speed <= 0xFF ? speed : 0);
   l.width = uint8_t(width <= 63 ? width : 0);
   l.capableSpeed = uint8_t(maxSpeed <= 0xFF ? maxSpeed : 0);
   l.capableWidth = uint8_t(maxWidth <= 63 ? maxWidth : 0);
   return l;
}

std::optional<tPciClassFacts> classOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
   std::vector<std::string> identifiers;
   appendStringList(set, info, kHardwareIds, identifiers);
   appendStringList(set, info, kCompatibleIds, identifiers);
   return classOfPciIdentifiers(identifiers);
}

struct tWindowsPciDevice {
   std::optional<tPciLinkFacts> link;
   std::optional<tPciClassFacts> classCode;
};

// Every PCI device by its bus and address, read once: a walk asks for each function. Devices of
// other buses have a bus number and an address as well, but neither the link properties of the
// PCI bus driver nor identifiers of its enumerator; where two devices still share a bus and an
// address, the first one listed tells both facts.
const std::map<uint64_t, tWindowsPciDevice>& allDevices() {
   static const std::map<uint64_t, tWindowsPciDevice> devices = [] {
      std::map<uint64_t, tWindowsPciDevice> found;
      HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
      if (set == INVALID_HANDLE_VALUE) {
         return found;
      }
      SP_DEVINFO_DATA info{};
      info.cbSize = sizeof info;
      for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
         uint32_t bus = 0, address = 0;
         if (!uint32Property(set, info, kBusNumber, bus) ||
             !uint32Property(set, info, kAddress, address)) {
            continue;
         }
         tWindowsPciDevice d{linkOf(set, info), classOf(set, info)};
         if (d.link || d.classCode) {
            found.emplace(uint64_t(bus) << 32 | address, d);
         }
      }
      SetupDiDestroyDeviceInfoList(set);
      return found;
   }();
   return devices;
}

const tWindowsPciDevice* deviceAt(uint8_t bus, uint8_t device, uint8_t function) {
   const auto& devices = allDevices();
   const auto found = devices.find(uint64_t(bus) << 32 | (uint32_t(device) << 16 | function));
   return found == devices.end() ? nullptr : &found->second;
}

} // namespace

std::optional<tPciLinkFacts> readWindowsFunctionLink(uint8_t bus, uint8_t device,
                                                     uint8_t function) {
   const tWindowsPciDevice* d = deviceAt(bus, device, function);
   return d ? d->link : std::nullopt;
}

std::optional<tPciClassFacts> readWindowsFunctionClass(uint8_t bus, uint8_t device,
                                                       uint8_t function) {
   const tWindowsPciDevice* d = deviceAt(bus, device, function);
   return d ? d->classCode : std::nullopt;
}

} // namespace nKrjexfuTool
