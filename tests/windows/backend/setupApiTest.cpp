// Device-interface enumeration and hardware-key reads through the seam, over interfaces that
// the test registers itself with SetupAPI.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/deviceRegistration.h"
#include "krapal/os/os.h"

namespace {

namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKrWindowsTest;

// kDigcfDeviceInterface makes the GUID count as an interface class rather than a setup class, and
// kDigcfPresent leaves out interfaces that are not active.
constexpr uint32_t kPresentInterfaces = nOs::kDigcfPresent | nOs::kDigcfDeviceInterface;

// The seam declares its own GUID type, so the bytes are copied over. This relies on both types
// having the same size and layout.
nOs::tGuid seamGuid(const GUID& g) {
   nOs::tGuid r;
   std::memcpy(&r, &g, sizeof(r));
   return r;
}

// Reads a four-byte value and returns it as a number. A failed query is recorded with the value's
// name and the test goes on, since a function with a result cannot use ASSERT.
uint32_t readDword(nOs::tHkey key, const char* value) {
   uint8_t data[4] = {};
   uint32_t size = sizeof(data);
   uint32_t type = 0;
   EXPECT_EQ(nOs::regQueryValueExA(key, value, nullptr, &type, data, &size), 0) << value;
   uint32_t result = 0;
   std::memcpy(&result, data, sizeof(result));
   return result;
}

// Fixture that keeps every device a test registers and removes them all in TearDown, also when an
// ASSERT has ended the test early. The tests use different class numbers (1, then 2 to 4, then 5),
// so an enumeration in one does not count the interfaces of another.
class SetupApiTest : public ::testing::Test {
protected:
   void TearDown() override {
      // Taken by reference, because unregisterDevice marks the entry's set as invalid once it has
      // destroyed it.
      for (tRegisteredDevice& d : devices_) {
         unregisterDevice(d);
      }
   }
   // Stores the result even if the registration failed part of the way, so that TearDown can
   // remove what was created; the caller has to check ok(). The reference points into the vector,
   // and a later add() may move the elements, so it must not be kept across one.
   const tRegisteredDevice& add(const GUID& cls, const std::wstring& instance,
                                const tHardwareValues& values, bool linked = true) {
      devices_.push_back(registerDevice(cls, instance, values, linked));
      return devices_.back();
   }
   std::vector<tRegisteredDevice> devices_;
};

TEST_F(SetupApiTest, PresentInterfaceWithItsPathAndBusProperties) {
   const GUID cls = testInterfaceClass(1);
   tHardwareValues values;
   values.busProperties = {{L"pciBusNumber", 0x0B},
                           {L"pciDeviceNumber", 0},
                           {L"pciFunctionNumber", 0},
                           {L"pciVendorID", 0x1093},
                           {L"pciDeviceID", 0x7121}};
   values.deviceProperties = {{L"serialNumber", L"01A2B3C4"}};
   const tRegisteredDevice& device = add(cls, L"0001", values);
   // The error text is wide and gtest prints narrow text. Converting character by character is
   // enough, because the registration code sets only ASCII texts.
   ASSERT_TRUE(device.ok()) << std::string(device.error.begin(), device.error.end());

   const nOs::tGuid guid = seamGuid(cls);
   nOs::tHdevinfo set = nOs::setupDiGetClassDevsW(&guid, nullptr, nullptr, kPresentInterfaces);
   ASSERT_NE(set, nOs::invalidHandleValue());

   nOs::tSpDeviceInterfaceData data{};
   // SetupAPI checks cbSize to recognise the structure, so it has to be set before the call.
   data.cbSize = sizeof(data);
   ASSERT_EQ(nOs::setupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data), 1);
   EXPECT_TRUE(data.InterfaceClassGuid == guid);

   // The device path, into the 256-byte buffer of the library.
   alignas(8) uint8_t buffer[256];
   auto* detail = reinterpret_cast<nOs::tSpDeviceInterfaceDetailDataA*>(buffer);
   // This is the size of the structure's fixed part, not of the buffer: a four-byte cbSize and one
   // character, padded to 8 in a 64-bit build. SetupAPI refuses other values.
   detail->cbSize = 8;
   uint32_t required = 0;
   ASSERT_EQ(nOs::setupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof(buffer), &required,
                                                   nullptr),
             1);
   EXPECT_EQ(std::string(detail->DevicePath), device.devicePath);
   // The path starts right behind the four-byte cbSize, and the padding is not counted: a path of
   // 60 characters would need 4 + 60 + 1 = 65 bytes.
   EXPECT_EQ(required, 4 + device.devicePath.size() + 1);

   // The device information through the wide call without a detail buffer, then its hardware
   // key.
   nOs::tSpDevInfoData info{};
   info.cbSize = sizeof(info);
   // The failure is intended: without a detail buffer the call reports insufficient room but still
   // fills `info`, which the next step needs to open the hardware key. The last error is read at
   // once, before another call can replace it.
   EXPECT_EQ(nOs::setupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, nullptr, &info), 0);
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorInsufficientBuffer);
   nOs::tHkey hardware = nOs::setupDiOpenDevRegKey(set, &info, nOs::kDicsFlagGlobal, 0,
                                                   nOs::kDiregDev, nOs::kKeyRead);
   // A failed open is reported as the invalid handle value, not as null, unlike the plain registry
   // calls.
   ASSERT_NE(hardware, nOs::invalidHandleValue());

   nOs::tHkey bus = nullptr;
   ASSERT_EQ(nOs::regOpenKeyExA(hardware, "BusProperties", 0, nOs::kKeyRead, &bus), 0);
   EXPECT_EQ(readDword(bus, "pciBusNumber"), 0x0Bu);
   EXPECT_EQ(readDword(bus, "pciVendorID"), 0x1093u);
   EXPECT_EQ(readDword(bus, "pciDeviceID"), 0x7121u);
   nOs::regCloseKey(bus);

   nOs::tHkey properties = nullptr;
   ASSERT_EQ(nOs::regOpenKeyExA(hardware, "DeviceProperties", 0, nOs::kKeyRead, &properties), 0);
   uint32_t size = 0;
   uint32_t type = 0;
   EXPECT_EQ(nOs::regQueryValueExA(properties, "serialNumber", nullptr, &type, nullptr, &size), 0);
   EXPECT_EQ(type, nOs::kRegSz);
   // Eight characters and the terminator, one byte each.
   EXPECT_EQ(size, 9u);
   char serial[16] = {};
   size = sizeof(serial);
   EXPECT_EQ(nOs::regQueryValueExA(properties, "serialNumber", nullptr, &type,
                                   reinterpret_cast<uint8_t*>(serial), &size),
             0);
   EXPECT_STREQ(serial, "01A2B3C4");
   nOs::regCloseKey(properties);
   nOs::regCloseKey(hardware);

   // One interface was registered, so index 1 is already past the end. The error code tells the
   // regular end of the list from a real failure.
   EXPECT_EQ(nOs::setupDiEnumDeviceInterfaces(set, nullptr, &guid, 1, &data), 0);
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorNoMoreItems);
   EXPECT_EQ(nOs::setupDiDestroyDeviceInfoList(set), 1);
}

TEST_F(SetupApiTest, InterfacesAreEnumeratedPerClassAndOnlyWhenLinked) {
   const GUID cls = testInterfaceClass(2);
   const GUID other = testInterfaceClass(3);
   ASSERT_TRUE(add(cls, L"0002", {{{L"pciBusNumber", 1}}, {}, true}).ok());
   ASSERT_TRUE(add(cls, L"0003", {{{L"pciBusNumber", 2}}, {}, true}).ok());
   // The unlinked interface needs a class of its own: linkInterfaces sets the flag for all
   // interfaces of a class, so in `cls` a linked registration would switch it on too. The `true`
   // in the braces is hardwareKey; the last argument is `linked`.
   ASSERT_TRUE(add(other, L"0004", {{{L"pciBusNumber", 3}}, {}, true}, false).ok());

   // Here `n` is both the next index and the count: with two interfaces, indices 0 and 1 succeed,
   // index 2 fails, and 2 is returned.
   auto count = [](const GUID& g) {
      const nOs::tGuid guid = seamGuid(g);
      nOs::tHdevinfo set = nOs::setupDiGetClassDevsW(&guid, nullptr, nullptr, kPresentInterfaces);
      EXPECT_NE(set, nOs::invalidHandleValue());
      uint32_t n = 0;
      nOs::tSpDeviceInterfaceData data{};
      data.cbSize = sizeof(data);
      while (nOs::setupDiEnumDeviceInterfaces(set, nullptr, &guid, n, &data)) {
         ++n;
      }
      nOs::setupDiDestroyDeviceInfoList(set);
      return n;
   };
   EXPECT_EQ(count(cls), 2u);
   EXPECT_EQ(count(other), 0u) << "an interface without \"Linked\" = 1 is not present";
   // Number 4 is never registered. The set is still valid and merely empty, which the check inside
   // `count` confirms.
   EXPECT_EQ(count(testInterfaceClass(4)), 0u) << "a class nobody registered";
}

TEST_F(SetupApiTest, DeviceWithoutHardwareKey) {
   const GUID cls = testInterfaceClass(5);
   tHardwareValues values;
   // registerDevice then skips SetupDiCreateDevRegKeyW, so the device and its interface exist but
   // there is no key to open.
   values.hardwareKey = false;
   ASSERT_TRUE(add(cls, L"0005", values).ok());

   const nOs::tGuid guid = seamGuid(cls);
   nOs::tHdevinfo set = nOs::setupDiGetClassDevsW(&guid, nullptr, nullptr, kPresentInterfaces);
   ASSERT_NE(set, nOs::invalidHandleValue());
   nOs::tSpDeviceInterfaceData data{};
   data.cbSize = sizeof(data);
   ASSERT_EQ(nOs::setupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data), 1);
   nOs::tSpDevInfoData info{};
   info.cbSize = sizeof(info);
   // Called only to fill `info`; it has no detail buffer, so its result says nothing useful here.
   nOs::setupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, nullptr, &info);
   EXPECT_EQ(nOs::setupDiOpenDevRegKey(set, &info, nOs::kDicsFlagGlobal, 0, nOs::kDiregDev,
                                       nOs::kKeyRead),
             nOs::invalidHandleValue());
   // The exact code matters: it shows that the device was recognised and only its key is missing.
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorKeyDoesNotExist);
   nOs::setupDiDestroyDeviceInfoList(set);
}

// The path has the form of a real interface path, but its class is the test template with number
// 0x63, or 99, which no test here registers, so there is nothing to open.
TEST(DeviceIo, OpeningADevicePathWithoutDeviceFails) {
   nOs::tHandle device = nOs::createFileA(
       "\\\\?\\root#krjexfutest#9999#{4b524a63-044d-41a4-831c-a68e8740cc0b}",
       nOs::kGenericRead | nOs::kGenericWrite, nOs::kFileShareRead | nOs::kFileShareWrite, nullptr,
       nOs::kOpenExisting, nOs::kFileFlagOverlapped, nullptr);
   EXPECT_EQ(device, nOs::invalidHandleValue());
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorFileNotFound);
}

TEST(DeviceIo, AControlRequestThatTheFileDoesNotKnowFails) {
   wchar_t temp[MAX_PATH];
   ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
   // The process id keeps test programs that run at the same time from using the same file.
   std::wstring wpath =
       std::wstring(temp) + L"krjexfu-ioctl-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
   const std::string path(wpath.begin(), wpath.end());
   // Share mode 0 opens the file exclusively, and CREATE_ALWAYS empties one left by an earlier
   // run.
   nOs::tHandle file = nOs::createFileA(path.c_str(), nOs::kGenericRead | nOs::kGenericWrite, 0,
                                        nullptr, 2 /* CREATE_ALWAYS */, 0, nullptr);
   ASSERT_NE(file, nOs::invalidHandleValue());
   uint32_t in[1] = {1};
   uint32_t out[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
   uint32_t returned = 77;
   EXPECT_EQ(nOs::deviceIoControl(file, 0x80222004u, in, sizeof(in), out, sizeof(out), &returned,
                                  nullptr),
             0);
   // Windows answers ERROR_INVALID_FUNCTION, Wine ERROR_NOT_SUPPORTED; both mean -52002.
   const uint32_t error = nOs::getLastError();
   EXPECT_TRUE(error == nOs::kErrorInvalidFunction || error == 50u) << error;
   // Closed before the deletion, because a file opened without delete sharing cannot be deleted
   // while the handle is open.
   EXPECT_EQ(nOs::closeHandle(file), 1);
   DeleteFileW(wpath.c_str());
}

} // namespace
