// The library's own units over the Win32 backend: the device-interface iterator and its
// property reads over interfaces registered here, and the file-system helpers over a temporary
// folder, with the status codes their callers rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/deviceRegistration.h"
#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "krapal/protons/status/stlStatus.h"
#include "pxidrivertools/StringUtil.h"
#include "pxidrivertools/winlap/Filesystem.h"

namespace {

using namespace nKrWindowsTest;
using nKRJEX_3_0::nKRAPAL000::tDeviceInterfaceIterator;
using nKRJEX_3_0::nKRAPAL000::tDevicePath;
using nKRJEX_3_0::nKRAPAL000::tStatus;
namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;
namespace nTools = nKRJEX_3_0::nKrPxiDriverTools_1_0;

// Copies the bytes between two separate types, which must agree in size and field order. A copy
// avoids reading one type through a pointer to the other.
nOs::tGuid seamGuid(const GUID& g) {
   nOs::tGuid r;
   std::memcpy(&r, &g, sizeof(r));
   return r;
}

// Registers one device with known properties under an interface class, so that the iterator has
// exactly these values to find. TearDown also runs when the assertion in SetUp fails, so
// unregisterDevice may be given a device whose registration failed.
class IteratorOverSetupApi : public ::testing::Test {
protected:
   void SetUp() override {
      tHardwareValues values;
      values.busProperties = {
          {L"pciBusNumber", 0x0B}, {L"pciDeviceNumber", 0}, {L"pciFunctionNumber", 0}};
      values.deviceProperties = {{L"serialNumber", L"01A2B3C4"}};
      device_ = registerDevice(cls_, L"0101", values);
      ASSERT_TRUE(device_.ok());
   }
   void TearDown() override { unregisterDevice(device_); }

   // The number differs from the 0x102 of the empty-class test below, which must not find this
   // device.
   const GUID cls_ = testInterfaceClass(0x101);
   tRegisteredDevice device_;
};

TEST_F(IteratorOverSetupApi, ReadsPathAndPropertiesOfThePresentInterface) {
   tStatus status;
   // The constructor already stands on the first interface; next() is needed only to move past it.
   tDeviceInterfaceIterator iterator(seamGuid(cls_), status);
   ASSERT_EQ(status.code, 0);
   ASSERT_TRUE(iterator.hasInterface());

   tDevicePath path{};
   iterator.getDevicePath(path, status);
   ASSERT_EQ(status.code, 0);
   EXPECT_EQ(std::string(path.path), device_.devicePath);
   // The length counts the closing NUL, which the string's size does not.
   EXPECT_EQ(path.length, device_.devicePath.size() + 1);

   uint32_t bus = 0;
   uint64_t size = 0;
   iterator.getProperty("BusProperties", "pciBusNumber", &bus, sizeof(bus), &size, status);
   ASSERT_EQ(status.code, 0);
   EXPECT_EQ(bus, 0x0Bu);
   EXPECT_EQ(size, 4u);

   // Two bytes cannot hold the four-byte value. The call fails but still reports the four bytes
   // needed, so a caller can retry with a larger buffer.
   uint16_t small = 0;
   iterator.getProperty("BusProperties", "pciBusNumber", &small, sizeof(small), &size, status);
   EXPECT_EQ(status.code, -52019);
   EXPECT_EQ(size, 4u) << "the size the value needs";

   // The status still holds the error just checked; clearing it makes sure the next code comes
   // from the next call.
   nKRJEX_3_0::nKRAPAL000::clear(status);
   iterator.getProperty("DeviceProperties", "serialNumber", nullptr, 0, &size, status);
   EXPECT_EQ(status.code, -52019) << "a size query";
   // Eight characters and the NUL, counted in narrow bytes although the value was registered as
   // wide text, where it would take 18.
   EXPECT_EQ(size, 9u);

   nKRJEX_3_0::nKRAPAL000::clear(status);
   // The size pointer may be null when the caller does not need it. A missing value and a missing
   // subkey give the same code, so callers cannot tell them apart by it.
   iterator.getProperty("BusProperties", "pciSubsystemID", &bus, sizeof(bus), nullptr, status);
   EXPECT_EQ(status.code, -52006) << "a value the driver did not publish";
   nKRJEX_3_0::nKRAPAL000::clear(status);
   iterator.getProperty("Missing", "pciBusNumber", &bus, sizeof(bus), nullptr, status);
   EXPECT_EQ(status.code, -52006) << "a subkey the driver did not create";

   nKRJEX_3_0::nKRAPAL000::clear(status);
   // Moving past the last interface is no error: a loop ends by hasInterface, not by the status.
   iterator.next();
   EXPECT_FALSE(iterator.hasInterface());
   EXPECT_EQ(status.code, 0);
}

// Finding nothing leaves the status at 0, so only hasInterface tells a caller that there is no
// path or property to read.
TEST(IteratorOverSetupApiEmpty, AClassWithoutInterfacesHasNoneAtOnce) {
   tStatus status;
   tDeviceInterfaceIterator iterator(seamGuid(testInterfaceClass(0x102)), status);
   EXPECT_EQ(status.code, 0);
   EXPECT_FALSE(iterator.hasInterface());
}

// The folder name holds the process id but no counter, so the tests share one path in turn. Each
// relies on the TearDown before it having removed the folder, or CreateDirectoryW fails.
class FilesystemOverWin32 : public ::testing::Test {
protected:
   void SetUp() override {
      wchar_t temp[MAX_PATH];
      ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
      folder_ =
          std::wstring(temp) + L"krjexfu-fs-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
      ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
      // "y.ini" is made before "x.ini", so a listing in order of creation would not pass the test
      // below.
      for (const wchar_t* name : {L"y.ini", L"x.ini", L"readme.txt"}) {
         HANDLE f = CreateFileW((folder_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                                nullptr);
         ASSERT_NE(f, INVALID_HANDLE_VALUE);
         CloseHandle(f);
      }
   }
   // RemoveDirectoryW removes only an empty folder, so these names must stay the same as those in
   // SetUp.
   void TearDown() override {
      for (const wchar_t* name : {L"y.ini", L"x.ini", L"readme.txt"}) {
         DeleteFileW((folder_ + name).c_str());
      }
      RemoveDirectoryW(folder_.c_str());
   }
   // Copies unit by unit, which keeps the text intact because both character types hold UTF-16
   // units on Windows.
   std::u16string at(const std::wstring& rest) const {
      const std::wstring w = folder_ + rest;
      return std::u16string(w.begin(), w.end());
   }
   std::wstring folder_;
};

TEST_F(FilesystemOverWin32, ListsTheMatchingFilesWithTheirFullPaths) {
   tStatus status;
   nTools::tPathList paths;
   nTools::listFiles(at(L"*.ini").c_str(), paths, status);
   ASSERT_EQ(status.code, 0);
   ASSERT_EQ(paths.size(), 2u);
   EXPECT_EQ(std::u16string(paths[0].c_str()), at(L"x.ini"));
   EXPECT_EQ(std::u16string(paths[1].c_str()), at(L"y.ini"));

   // The list still holds the two paths of the first call: a listing without a match does not
   // clear it.
   nTools::listFiles(at(L"*.xml").c_str(), paths, status);
   EXPECT_EQ(status.code, 0) << "no match is no error";
   EXPECT_EQ(paths.size(), 2u);

   // A missing folder is an error, unlike a folder without a match.
   nTools::listFiles(at(L"missing\\*.ini").c_str(), paths, status);
   EXPECT_EQ(status.code, -313327);
}

TEST_F(FilesystemOverWin32, LastWriteTimeOfTheFolder) {
   tStatus status;
   uint64_t time = 0;
   // An empty rest gives the folder itself, with its closing backslash.
   nTools::getLastWriteTime(at(L"").c_str(), &time, status);
   ASSERT_EQ(status.code, 0);
   WIN32_FILE_ATTRIBUTE_DATA data{};
   ASSERT_TRUE(GetFileAttributesExW(folder_.c_str(), GetFileExInfoStandard, &data));
   EXPECT_EQ(time, (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                       data.ftLastWriteTime.dwLowDateTime);

   // This code for a missing folder differs from the one listFiles gives.
   nTools::getLastWriteTime(at(L"missing\\").c_str(), &time, status);
   EXPECT_EQ(status.code, -313316);
}

// Each of the three characters is one UTF-16 unit but three UTF-8 bytes, so the text grows from 3
// units to 9 bytes and a buffer sized by the unit count is too small.
TEST(StringUtilOverWin32, ThreeByteCharactersConvertOnTheSecondAttempt) {
   tStatus status;
   nKRJEX_3_0::nKRAPAL000::tString narrow;
   nTools::toNarrow(u"\u6E2C\u8A66\u6E2C", narrow, status);
   ASSERT_EQ(status.code, 0);
   EXPECT_EQ(std::string(narrow.c_str()), "\xE6\xB8\xAC\xE8\xA9\xA6\xE6\xB8\xAC");

   nKRJEX_3_0::nKRAPAL000::tWString wide;
   // The literal is split before the "e" because that letter is a hex digit and would be read as
   // part of the escape. The seven bytes become five UTF-16 units.
   nTools::toWide("Gr\xC3\xB6\xC3\x9F"
                  "e",
                  wide, status);
   ASSERT_EQ(status.code, 0);
   EXPECT_EQ(std::u16string(wide.c_str()), u"Gr\u00F6\u00DFe");
}

} // namespace
