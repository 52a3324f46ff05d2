// krjexfu.dll end to end under Wine, through its exported functions only: the descriptions lie
// in a temporary folder that the registry names (32-bit view), the link devices are device
// interfaces registered with SetupAPI, and the stand-in krpxibaf.dll answers the PCI hierarchy
// of a virtual system file named by KRJEXFU_SYSTEM.
//
// The machine: a remote PXI-JEX-4 controller behind the root port 00:1c.0 (its cable bridge at
// 0a:00.0, the link device at 0b:00.0, the bridge into the chassis at 0b:01.0) and a PXI-UPL
// upstream board at 00:02 (its cable bridge at function 0, its link device at function 1).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/deviceRegistration.h"
#include "krjexfu/krjexfu.h"

namespace {

using namespace nKrWindowsTest;

const char* const kControllerIni = R"(; A fourth-generation remote controller.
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

const char* const kUpstreamIni = R"(; A PXI upstream board: the cable bridge and the link device.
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

const char* const kSystem = R"({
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
const GUID kControllerLinkClass = {
    0xDFC32E22, 0x044D, 0x41A4, {0x83, 0x1C, 0xA6, 0x8E, 0x87, 0x40, 0xCC, 0x0B}};
const GUID kUpstreamLinkClass = {
    0x0CF2A7C6, 0xA390, 0x44EF, {0x9F, 0xAC, 0xB9, 0xF4, 0x4A, 0x04, 0xC1, 0x5F}};

constexpr const wchar_t* kRivarKey = L"SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion";

std::wstring gBase; // the base directory of the descriptions, with its trailing backslash

bool writeFile(const std::wstring& path, const char* text) {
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
   }

   void TearDown() override {
      unregisterDevice(controllerLink_);
      unregisterDevice(upstreamLink_);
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
};

const ::testing::Environment* const kMachine =
    ::testing::AddGlobalTestEnvironment(new WindowsMachine);

constexpr const char* kController = "Korvath PXI-JEX-4 0a/00/0";
constexpr const char* kUpstream = "Korvath PXI-UPL 00/02/0";

class ControllerFamily : public ::testing::Test {
protected:
   void SetUp() override {
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle_, &status);
      ASSERT_EQ(status, 0);
      char names[4][KRJEXFU_NAME_SIZE] = {};
      uint32_t count = 4;
      KrPxiControllerFinder_GetControllerList(handle_, names, &count, &status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(count, 1u);
      EXPECT_STREQ(names[0], kController);
   }
   void TearDown() override { KrPxiControllerFinder_Finalize(); }
   KrJexFinderHandle handle_ = nullptr;
};

TEST_F(ControllerFamily, RemoteControllerWithSlotPathVendorModelAndDescriptionFile) {
   int32_t status = 0;
   uint8_t rootBus = 0xFF;
   char text[64] = {};
   uint32_t size = sizeof(text);
   KrPxiControllerFinder_GetControllerSlotPath(handle_, kController, &rootBus, text, &size,
                                               &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "E0,00,08") << "00:1c.0, 0a:00.0, then the chassis bridge 0b:01.0";
   EXPECT_EQ(rootBus, 0);

   size = sizeof(text);
   KrPxiControllerFinder_GetControllerVendorName(handle_, kController, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "Korvath");
   size = sizeof(text);
   KrPxiControllerFinder_GetControllerModelName(handle_, kController, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "PXI-JEX-4");

   KrJexWChar path[MAX_PATH] = {};
   uint32_t length = MAX_PATH;
   KrPxiControllerFinder_GetControllerIniFile(handle_, kController, path, &length, &status);
   ASSERT_EQ(status, 0);
   const std::wstring expected = gBase + L"Hardware Descriptions\\Controllers\\pxi-jex-4.ini";
   EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(path)), expected);
   EXPECT_EQ(length, expected.size() + 1);
}

TEST_F(ControllerFamily, LinkStatisticsOfADeviceThatCannotBeOpened) {
   // The link device's interface is registered, but no driver serves its path: opening it fails
   // with ERROR_FILE_NOT_FOUND, which converts to -52006.
   int32_t status = 0;
   uint32_t first = 0xAAAAAAAAu;
   uint32_t second = 0xAAAAAAAAu;
   KrPxiControllerFinder_GetConnectionStats(handle_, kController, &first, &second, &status);
   EXPECT_EQ(status, -52006);

   status = 0;
   KrPxiControllerFinder_GetConnectionStats(handle_, kUpstream, &first, &second, &status);
   EXPECT_EQ(status, -2) << "no controller has that name";
}

TEST(UpstreamFamily, UpstreamBoardWithItsSerialNumber) {
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   ASSERT_EQ(status, 0);
   char names[4][KRJEXFU_NAME_SIZE] = {};
   uint32_t count = 4;
   KrPxiUpstreamJexFinder_GetUpstreamJexList(handle, names, &count, &status);
   ASSERT_EQ(status, 0);
   ASSERT_EQ(count, 1u);
   EXPECT_STREQ(names[0], kUpstream);

   char text[64] = {};
   uint32_t size = sizeof(text);
   KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(handle, kUpstream, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "01A2B3C4");

   uint8_t rootBus = 0xFF;
   size = sizeof(text);
   KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(handle, kUpstream, &rootBus, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "10");
   EXPECT_EQ(rootBus, 0);
   size = sizeof(text);
   KrPxiUpstreamJexFinder_GetUpstreamJexModelName(handle, kUpstream, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "PXI-UPL");
   KrPxiUpstreamJexFinder_Finalize();
}

TEST(ProcessLock, ConcurrentCallersEachSeeACompletePass) {
   // Every exported call holds the library's mutex for its whole body: threads that initialise,
   // list and finalise at the same time each get the one controller, and the counts return to 0.
   constexpr int kThreads = 4;
   constexpr int kRounds = 25;
   std::vector<int> failures(kThreads, 0);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &failures] {
         for (int i = 0; i < kRounds; ++i) {
            KrJexFinderHandle handle = nullptr;
            int32_t status = 0;
            KrPxiControllerFinder_Initialize(&handle, &status);
            char names[2][KRJEXFU_NAME_SIZE] = {};
            uint32_t count = 2;
            KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
            if (status != 0 || count != 1 || std::strcmp(names[0], kController) != 0) {
               ++failures[t];
            }
            KrPxiControllerFinder_Finalize();
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

   // With the counts back at 0, the one Finalize after this Initialize destroys the finder.
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   ASSERT_EQ(status, 0);
   KrPxiControllerFinder_Finalize();
   char names[2][KRJEXFU_NAME_SIZE] = {};
   uint32_t count = 2;
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   EXPECT_EQ(status, -3);
}

} // namespace
