// The Windows test machine of the end-to-end suites: a remote PXI-JEX-4 controller behind the
// root port 00:1c.0 (its cable bridge at 0a:00.0, the link device at 0b:00.0, the bridge into the
// chassis at 0b:01.0) and a PXI-UPL upstream board at 00:02 (its cable bridge at function 0, its
// link device at function 1).
//
// The descriptions lie in a temporary folder that the registry names (32-bit view), the link
// devices are device interfaces registered with SetupAPI, and the stand-in krpxibaf.dll answers
// the PCI hierarchy of a virtual system file named by KRJEXFU_SYSTEM. A suite installs the
// machine as a GoogleTest environment (WindowsMachine) before its first Initialize.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/deviceRegistration.h"

namespace nKrWindowsTest {

inline const char* const kControllerIni = R"(; A fourth-generation remote controller.
[Controller]
Type = Bridge
Vendor = "Korvath"
Model = "PXI-JEX-4"
RequireUserID = No
Integrated = No
PossibleLinkTypes = x1, x4

[Bridge]
FunctionList = 0

[Function0]
Type = InternalBridge
ManufCode = 10B5
ModelCode = 8111
DeviceList = 0,1

[Function0Device0]
FunctionList = 0

[Function0Device0Function0]
Type = Device
ManufCode = 1093
ModelCode = 7121
SubsystemManufCode = 1093
SubsystemModelCode = 7222

[Function0Device1]
FunctionList = 0

[Function0Device1Function0]
Type = ExternalBridge
ManufCode = 10B5
ModelCode = 8112
)";

inline const char* const kUpstreamIni =
    R"(; A PXI upstream board: the cable bridge and the link device.
[UpstreamJEX]
Vendor = "Korvath"
Model = "PXI-UPL"
InterfaceToHost = PXI1
TopologyDepth = 1
PossibleLinkTypes = x1

[Bridge]
FunctionList = 0,1

[Function0]
Type = ExternalBridge
ManufCode = 10B5
ModelCode = 9050

[Function1]
Type = Device
ManufCode = 1093
ModelCode = 75B1
)";

inline const char* const kSystem = R"({
  "format": 1,
  "pci": {
    "rootBuses": [0],
    "functions": [
      { "at": "00:1c.0", "id": "8086:2448", "secondaryBus": 10 },
      { "at": "0a:00.0", "id": "10b5:8111", "secondaryBus": 11 },
      { "at": "0b:00.0", "id": "1093:7121", "subsystem": "1093:7222" },
      { "at": "0b:01.0", "id": "10b5:8112", "secondaryBus": 12 },
      { "at": "00:02.0", "id": "10b5:9050", "secondaryBus": 48 },
      { "at": "00:02.1", "id": "1093:75b1" }
    ]
  }
}
)";

// The device-interface classes of the link board drivers that the finders search.
inline const GUID kControllerLinkClass = {
    0xDFC32E22, 0x044D, 0x41A4, {0x83, 0x1C, 0xA6, 0x8E, 0x87, 0x40, 0xCC, 0x0B}};
inline const GUID kUpstreamLinkClass = {
    0x0CF2A7C6, 0xA390, 0x44EF, {0x9F, 0xAC, 0xB9, 0xF4, 0x4A, 0x04, 0xC1, 0x5F}};

inline constexpr const wchar_t* kRivarKey = L"SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion";

// The base directory of the descriptions, with its trailing backslash.
inline std::wstring gBase;

inline bool writeFile(const std::wstring& path, const char* text) {
   FILE* f = _wfopen(path.c_str(), L"wb");
   if (f == nullptr) {
      return false;
   }
   const size_t n = std::strlen(text);
   const bool ok = std::fwrite(text, 1, n, f) == n;
   return std::fclose(f) == 0 && ok;
}

// Prepares the machine before the first Initialize: the library reads the base directory once
// per process and the stand-in reads its system file at the first bridge-access initialisation.
class WindowsMachine : public ::testing::Environment {
public:
   void SetUp() override {
      wchar_t temp[MAX_PATH];
      ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
      gBase = std::wstring(temp) + L"krjexfu-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
      for (const wchar_t* dir :
           {L"", L"Hardware Descriptions", L"Hardware Descriptions\\Controllers", L"UpstreamJEX"}) {
         ASSERT_TRUE(CreateDirectoryW((gBase + dir).c_str(), nullptr)) << dir;
      }
      ASSERT_TRUE(
          writeFile(gBase + L"Hardware Descriptions\\Controllers\\pxi-jex-4.ini", kControllerIni));
      ASSERT_TRUE(writeFile(gBase + L"UpstreamJEX\\pxi-upl.ini", kUpstreamIni));
      ASSERT_TRUE(writeFile(gBase + L"system.json", kSystem));
      ASSERT_EQ(_wputenv_s(L"KRJEXFU_SYSTEM", (gBase + L"system.json").c_str()), 0);
      // Also in the process environment, which the programs that a suite starts inherit.
      ASSERT_TRUE(SetEnvironmentVariableW(L"KRJEXFU_SYSTEM", (gBase + L"system.json").c_str()));

      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRivarKey, 0, nullptr, 0,
                                KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      ASSERT_EQ(RegSetValueExW(key, L"Path", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(gBase.c_str()),
                               DWORD((gBase.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
      RegCloseKey(key);

      tHardwareValues link;
      link.busProperties = {{L"pciBusNumber", 0x0B},    {L"pciDeviceNumber", 0},
                            {L"pciFunctionNumber", 0},  {L"pciVendorID", 0x1093},
                            {L"pciDeviceID", 0x7121},   {L"pciSubsystemVendorID", 0x1093},
                            {L"pciSubsystemID", 0x7222}};
      controllerLink_ = registerDevice(kControllerLinkClass, L"E2E1", link);
      ASSERT_TRUE(controllerLink_.ok());

      tHardwareValues upstream;
      upstream.busProperties = {{L"pciBusNumber", 0},
                                {L"pciDeviceNumber", 2},
                                {L"pciFunctionNumber", 1},
                                {L"pciVendorID", 0x1093},
                                {L"pciDeviceID", 0x75B1}};
      upstream.deviceProperties = {{L"serialNumber", L"01A2B3C4"}};
      upstreamLink_ = registerDevice(kUpstreamLinkClass, L"E2E2", upstream);
      ASSERT_TRUE(upstreamLink_.ok());

      // The links of the root port and of the controller's top bridge behind it, which trained
      // at 2.5 GT/s x1 of 5 GT/s x4.
      const struct {
         const wchar_t* instance;
         tPciLinkProperties link;
      } kLinks[] = {{L"LINK0", {0x00, 0x1c, 0, 2, 4, 2, 4}}, {L"LINK1", {0x0a, 0, 0, 1, 1, 2, 4}}};
      for (const auto& l : kLinks) {
         pciFunctions_.push_back(registerDevice(
             testInterfaceClass(0x900 + uint32_t(pciFunctions_.size())), l.instance, {}, false));
         ASSERT_TRUE(pciFunctions_.back().ok());
         ASSERT_TRUE(setPciLinkProperties(pciFunctions_.back(), l.link)) << l.instance;
      }
   }

   void TearDown() override {
      unregisterDevice(controllerLink_);
      unregisterDevice(upstreamLink_);
      for (auto& f : pciFunctions_) {
         unregisterDevice(f);
      }
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kRivarKey, KEY_WOW64_32KEY, 0);
      DeleteFileW((gBase + L"Hardware Descriptions\\Controllers\\pxi-jex-4.ini").c_str());
      DeleteFileW((gBase + L"UpstreamJEX\\pxi-upl.ini").c_str());
      DeleteFileW((gBase + L"system.json").c_str());
      for (const wchar_t* dir :
           {L"Hardware Descriptions\\Controllers", L"Hardware Descriptions", L"UpstreamJEX", L""}) {
         RemoveDirectoryW((gBase + dir).c_str());
      }
   }

private:
   tRegisteredDevice controllerLink_;
   tRegisteredDevice upstreamLink_;
   std::vector<tRegisteredDevice> pciFunctions_;
};

// The names under which the finders report the machine's two devices.
inline constexpr const char* kController = "Korvath PXI-JEX-4 0a/00/0";
inline constexpr const char* kUpstream = "Korvath PXI-UPL 00/02/0";

} // namespace nKrWindowsTest
