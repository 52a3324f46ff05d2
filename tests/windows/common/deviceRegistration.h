// Registers device interfaces with SetupAPI the way a driver installation would, for the
// Windows tests: a root-enumerated device, one interface of a chosen class on it, the values
// of its hardware key, and the "Linked" flag that makes the interface present.
#pragma once

#include <windows.h>

#include <devpropdef.h>
#include <setupapi.h>

#include <cstdint>
#include <map>
#include <string>

namespace nKrWindowsTest {

// A device-interface class identifier that no other test uses: the template with `serial` in
// its first field.
inline GUID testInterfaceClass(uint32_t serial) {
   return GUID{
       0x4B524A00u + serial, 0x044D, 0x41A4, {0x83, 0x1C, 0xA6, 0x8E, 0x87, 0x40, 0xCC, 0x0B}};
}

inline std::wstring guidText(const GUID& g) {
   wchar_t text[40];
   swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
            static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
            g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
   return text;
}

struct tRegisteredDevice {
   HDEVINFO set = INVALID_HANDLE_VALUE;
   SP_DEVINFO_DATA device{};
   GUID interfaceClass{};
   std::string devicePath; // narrow, as SetupDiGetDeviceInterfaceDetailA reports it
   std::wstring error;     // what failed, empty on success

   bool ok() const { return error.empty(); }
};

struct tHardwareValues {
   std::map<std::wstring, DWORD> busProperties;           // REG_DWORD values of "BusProperties"
   std::map<std::wstring, std::wstring> deviceProperties; // REG_SZ values of "DeviceProperties"
   bool hardwareKey = true;                               // false: the device gets no hardware key
};

inline bool setDword(HKEY key, const std::wstring& name, DWORD value) {
   return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof(value)) == ERROR_SUCCESS;
}

inline bool writeSubkey(HKEY parent, const wchar_t* name,
                        const std::map<std::wstring, DWORD>& dwords,
                        const std::map<std::wstring, std::wstring>& texts) {
   HKEY sub = nullptr;
   if (RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr) !=
       ERROR_SUCCESS) {
      return false;
   }
   bool ok = true;
   for (const auto& [valueName, value] : dwords) {
      ok = ok && setDword(sub, valueName, value);
   }
   for (const auto& [valueName, text] : texts) {
      ok = ok && RegSetValueExW(sub, valueName.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                DWORD((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
   }
   RegCloseKey(sub);
   return ok;
}

// Sets "Linked" = 1 in "#\Control" below every interface key of the class, which is what
// makes an interface present for a DIGCF_PRESENT enumeration.
inline bool linkInterfaces(const GUID& interfaceClass) {
   const std::wstring classKey =
       L"System\\CurrentControlSet\\Control\\DeviceClasses\\" + guidText(interfaceClass);
   HKEY key = nullptr;
   if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
   }
   bool ok = true;
   wchar_t name[512];
   for (DWORD i = 0;; ++i) {
      DWORD length = 512;
      if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
         break;
      }
      const std::wstring control = std::wstring(name) + L"\\#\\Control";
      ok = ok && writeSubkey(key, control.c_str(), {{L"Linked", 1}}, {});
   }
   RegCloseKey(key);
   return ok;
}

// Registers the device ROOT\KRJEXFUTEST\<instance> with one interface of `interfaceClass`.
inline tRegisteredDevice registerDevice(const GUID& interfaceClass, const std::wstring& instance,
                                        const tHardwareValues& values, bool linked = true) {
   tRegisteredDevice r;
   r.interfaceClass = interfaceClass;
   r.set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
   if (r.set == INVALID_HANDLE_VALUE) {
      r.error = L"SetupDiCreateDeviceInfoList";
      return r;
   }
   static const GUID kDeviceSetupClass = {
       0x4B524A99u, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
   r.device.cbSize = sizeof(r.device);
   const std::wstring id = L"ROOT\\KRJEXFUTEST\\" + instance;
   if (!SetupDiCreateDeviceInfoW(r.set, id.c_str(), &kDeviceSetupClass, nullptr, nullptr, 0,
                                 &r.device)) {
      r.error = L"SetupDiCreateDeviceInfoW";
      return r;
   }
   if (!SetupDiRegisterDeviceInfo(r.set, &r.device, 0, nullptr, nullptr, nullptr)) {
      r.error = L"SetupDiRegisterDeviceInfo";
      return r;
   }
   SP_DEVICE_INTERFACE_DATA interfaceData{};
   interfaceData.cbSize = sizeof(interfaceData);
   if (!SetupDiCreateDeviceInterfaceW(r.set, &r.device, &interfaceClass, nullptr, 0,
                                      &interfaceData)) {
      r.error = L"SetupDiCreateDeviceInterfaceW";
      return r;
   }
   if (values.hardwareKey) {
      HKEY hardware = SetupDiCreateDevRegKeyW(r.set, &r.device, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                              nullptr, nullptr);
      if (hardware == INVALID_HANDLE_VALUE) {
         r.error = L"SetupDiCreateDevRegKeyW";
         return r;
      }
      bool ok = writeSubkey(hardware, L"BusProperties", values.busProperties, {});
      if (!values.deviceProperties.empty()) {
         ok = ok && writeSubkey(hardware, L"DeviceProperties", {}, values.deviceProperties);
      }
      RegCloseKey(hardware);
      if (!ok) {
         r.error = L"hardware key values";
         return r;
      }
   }
   char buffer[512];
   auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
   detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
   if (!SetupDiGetDeviceInterfaceDetailA(r.set, &interfaceData, detail, sizeof(buffer), nullptr,
                                         nullptr)) {
      r.error = L"SetupDiGetDeviceInterfaceDetailA";
      return r;
   }
   r.devicePath = detail->DevicePath;
   if (linked && !linkInterfaces(interfaceClass)) {
      r.error = L"Linked";
   }
   return r;
}

// The PCI location and link of a function's device, as the PCI bus driver publishes them:
// DEVPKEY_Device_BusNumber, DEVPKEY_Device_Address (device << 16 | function) and
// DEVPKEY_PciDevice_CurrentLinkSpeed, _CurrentLinkWidth, _MaxLinkSpeed, _MaxLinkWidth (speed
// codes 1-6: 2.5 to 64 GT/s).
// setupapi.dll exports it since Windows Vista; the MinGW-w64 header leaves it out.
extern "C" __declspec(dllimport) BOOL WINAPI
    SetupDiSetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA device, const DEVPROPKEY* key,
                              DEVPROPTYPE type, const BYTE* buffer, DWORD size, DWORD flags);

struct tPciLinkProperties {
   uint32_t bus = 0, device = 0, function = 0;
   uint32_t speed = 0, width = 0, maxSpeed = 0, maxWidth = 0;
};

inline bool setPciLinkProperties(tRegisteredDevice& r, const tPciLinkProperties& p) {
   static const GUID kLocation = {
       0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
   static const GUID kPci = {
       0x3ab22e31, 0x8264, 0x4b4e, {0x9a, 0xf5, 0xa8, 0xd2, 0xd8, 0xe3, 0x3e, 0x62}};
   const struct {
      DEVPROPKEY key;
      uint32_t value;
   } kValues[] = {{{kLocation, 23}, p.bus}, {{kLocation, 30}, p.device << 16 | p.function},
                  {{kPci, 9}, p.speed},     {{kPci, 10}, p.width},
                  {{kPci, 11}, p.maxSpeed}, {{kPci, 12}, p.maxWidth}};
   for (const auto& v : kValues) {
      if (!SetupDiSetDevicePropertyW(r.set, &r.device, &v.key, DEVPROP_TYPE_UINT32,
                                     reinterpret_cast<const BYTE*>(&v.value), sizeof v.value, 0)) {
         r.error = L"SetupDiSetDevicePropertyW";
         return false;
      }
   }
   return true;
}

// Removes the device and the class's interface keys.
inline void unregisterDevice(tRegisteredDevice& r) {
   if (r.set == INVALID_HANDLE_VALUE) {
      return;
   }
   SetupDiRemoveDevice(r.set, &r.device);
   SetupDiDestroyDeviceInfoList(r.set);
   r.set = INVALID_HANDLE_VALUE;
   const std::wstring classKey =
       L"System\\CurrentControlSet\\Control\\DeviceClasses\\" + guidText(r.interfaceClass);
   RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey.c_str());
}

} // namespace nKrWindowsTest
