// Registry reads through the seam against the real registry: values written here with the
// registry API into the 32-bit view, read back wide and narrow, with the results the library's
// callers rely on (sizes, ERROR_MORE_DATA, missing keys and values).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krapal/os/os.h"

namespace {

namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;

// Relative to HKEY_LOCAL_MACHINE and without WOW6432Node, so the view flag at the open decides
// which branch is meant. The Win32 calls take this wchar_t text and the seam takes the char16_t
// text below it. Both must spell the same path, or the tests would read a key that SetUp never
// wrote.
constexpr const wchar_t* kTestKey = L"SOFTWARE\\Korvath\\KrjexfuBackendTest";
constexpr const char16_t* kTestKey16 = u"SOFTWARE\\Korvath\\KrjexfuBackendTest";

// Fixture that builds a fresh key tree with the plain Win32 API before each test and deletes it
// afterwards, so the seam is checked against data it did not write itself. The keys lie below
// HKEY_LOCAL_MACHINE, so the process needs write access there. A failed ASSERT in SetUp keeps the
// test body from running, while TearDown still cleans up.
class RegistryTest : public ::testing::Test {
protected:
   void SetUp() override {
      // Clears what an aborted run may have left. The result is ignored because the key is
      // normally absent. RegDeleteTreeW takes no view flag, so the path names the WOW6432Node
      // branch itself.
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Korvath\\KrjexfuBackendTest");
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0,
                                KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      // sizeof counts the terminator: six characters plus one, two bytes each, make the 14 bytes
      // that the size checks below expect.
      const wchar_t path[] = L"C:\\KR\\";
      ASSERT_EQ(RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                               sizeof(path)),
                ERROR_SUCCESS);
      const DWORD count = 7;
      ASSERT_EQ(RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                               sizeof(count)),
                ERROR_SUCCESS);
      // Stored with the variable unexpanded, so a read that expanded it would return a different
      // text.
      const wchar_t odd[] = L"%ProgramFiles%\\X\\";
      ASSERT_EQ(RegSetValueExW(key, L"Odd", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(odd),
                               sizeof(odd)),
                ERROR_SUCCESS);
      HKEY sub = nullptr;
      // Created relative to `key`, which already lies in the 32-bit branch, so no view flag is
      // needed here.
      ASSERT_EQ(
          RegCreateKeyExW(key, L"BusProperties", 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr),
          ERROR_SUCCESS);
      const DWORD bus = 0x0B;
      ASSERT_EQ(RegSetValueExW(sub, L"pciBusNumber", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&bus), sizeof(bus)),
                ERROR_SUCCESS);
      RegCloseKey(sub);
      RegCloseKey(key);
   }
   void TearDown() override {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Korvath\\KrjexfuBackendTest");
   }

   // Opens the test key in the 32-bit view, and the caller closes it. A function that returns a
   // value cannot use ASSERT, so a failed open is only recorded here and each caller checks the
   // result for null before going on.
   nOs::tHkey open32(uint32_t extra = 0) {
      nOs::tHkey key = nullptr;
      EXPECT_EQ(nOs::regOpenKeyExW(nOs::hkeyLocalMachine(), kTestKey16, 0,
                                   nOs::kKeyRead | nOs::kKeyWow64_32Key | extra, &key),
                0);
      return key;
   }
};

TEST_F(RegistryTest, TheThirtyTwoBitViewIsWowNodeOfTheNativeView) {
   nOs::tHkey key = nullptr;
   // This holds in a 64-bit process, whose default view is the native one. A 32-bit process would
   // be redirected to WOW6432Node and would find the key.
   EXPECT_EQ(nOs::regOpenKeyExW(nOs::hkeyLocalMachine(), kTestKey16, 0, nOs::kKeyRead, &key),
             int32_t(nOs::kErrorFileNotFound))
       << "the 64-bit view does not see the key";
   EXPECT_EQ(nOs::regOpenKeyExW(nOs::hkeyLocalMachine(),
                                u"SOFTWARE\\WOW6432Node\\Korvath\\KrjexfuBackendTest", 0,
                                nOs::kKeyRead, &key),
             0);
   EXPECT_EQ(nOs::regCloseKey(key), 0);
   key = open32();
   ASSERT_NE(key, nullptr);
   EXPECT_EQ(nOs::regCloseKey(key), 0);
}

TEST_F(RegistryTest, WideStringValueComesWithItsTerminator) {
   nOs::tHkey key = open32();
   ASSERT_NE(key, nullptr);
   uint8_t buffer[522];
   // `size` works in both directions: the capacity in bytes goes in, the length of the stored
   // value comes out.
   uint32_t size = sizeof(buffer);
   uint32_t type = 0;
   ASSERT_EQ(nOs::regQueryValueExW(key, u"Path", nullptr, &type, buffer, &size), 0);
   EXPECT_EQ(type, nOs::kRegSz);
   EXPECT_EQ(size, 14u);
   // The string constructor reads up to the first null character, so this comparison also depends
   // on the terminator having come with the value.
   EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"C:\\KR\\");

   // The first read left 14 here. The next text has 17 characters and a terminator, 36 bytes, so
   // without the reset the call would report too little room.
   size = sizeof(buffer);
   ASSERT_EQ(nOs::regQueryValueExW(key, u"odd", nullptr, &type, buffer, &size), 0)
       << "value names compare without letter case";
   EXPECT_EQ(type, nOs::kRegExpandSz);
   EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"%ProgramFiles%\\X\\")
       << "an expandable string is returned as stored";
   nOs::regCloseKey(key);
}

TEST_F(RegistryTest, TooSmallBufferGivesMoreDataAndTheSizeNeeded) {
   nOs::tHkey key = open32();
   ASSERT_NE(key, nullptr);
   // Room for two of the seven characters of "Path", so the read cannot fit.
   uint8_t buffer[4];
   uint32_t size = sizeof(buffer);
   uint32_t type = 0;
   EXPECT_EQ(nOs::regQueryValueExW(key, u"Path", nullptr, &type, buffer, &size),
             int32_t(nOs::kErrorMoreData));
   EXPECT_EQ(size, 14u);

   // With a null buffer the call only asks for the length, so a capacity of 0 gives success and
   // not ERROR_MORE_DATA.
   size = 0;
   EXPECT_EQ(nOs::regQueryValueExW(key, u"Path", nullptr, &type, nullptr, &size), 0)
       << "a size query without a buffer succeeds";
   EXPECT_EQ(size, 14u);
   nOs::regCloseKey(key);
}

TEST_F(RegistryTest, NarrowReadsOfSubkeyValues) {
   nOs::tHkey key = nullptr;
   // Only this first open names the 32-bit view; the subkeys are opened relative to the handle it
   // yields.
   ASSERT_EQ(nOs::regOpenKeyExA(nOs::hkeyLocalMachine(), "SOFTWARE\\Korvath\\KrjexfuBackendTest", 0,
                                nOs::kKeyRead | nOs::kKeyWow64_32Key, &key),
             0);
   nOs::tHkey sub = nullptr;
   ASSERT_EQ(nOs::regOpenKeyExA(key, "BusProperties", 0, nOs::kKeyRead, &sub), 0);

   uint8_t value[4] = {};
   uint32_t size = sizeof(value);
   uint32_t type = 0;
   ASSERT_EQ(nOs::regQueryValueExA(sub, "pciBusNumber", nullptr, &type, value, &size), 0);
   EXPECT_EQ(type, nOs::kRegDword);
   EXPECT_EQ(size, 4u);
   uint32_t bus = 0;
   // Copied rather than cast, because a byte array need not have the alignment of a uint32_t.
   std::memcpy(&bus, value, sizeof(bus));
   EXPECT_EQ(bus, 0x0Bu);

   // Claims two bytes although the array has four, so the four-byte number does not fit, and the
   // size needed has to come back in place of the 2.
   size = 2;
   EXPECT_EQ(nOs::regQueryValueExA(sub, "pciBusNumber", nullptr, &type, value, &size),
             int32_t(nOs::kErrorMoreData));
   EXPECT_EQ(size, 4u);

   size = sizeof(value);
   EXPECT_EQ(nOs::regQueryValueExA(sub, "pciDeviceNumber", nullptr, &type, value, &size),
             int32_t(nOs::kErrorFileNotFound));

   char text[16] = {};
   size = sizeof(text);
   ASSERT_EQ(
       nOs::regQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<uint8_t*>(text), &size),
       0);
   EXPECT_STREQ(text, "C:\\KR\\");
   // The same value takes 14 bytes in the wide read. Here its seven characters, terminator
   // included, take one byte each.
   EXPECT_EQ(size, 7u) << "narrow text with its terminator";

   // SetUp creates "BusProperties" but no "DeviceProperties", so this open fails below a parent
   // that does exist.
   nOs::tHkey missing = nullptr;
   EXPECT_EQ(nOs::regOpenKeyExA(key, "DeviceProperties", 0, nOs::kKeyRead, &missing),
             int32_t(nOs::kErrorFileNotFound));
   EXPECT_EQ(nOs::regCloseKey(sub), 0);
   EXPECT_EQ(nOs::regCloseKey(key), 0);
}

// SetUp has created the "Korvath" parent in this view, so only the last part of the path is
// missing.
TEST_F(RegistryTest, MissingKeyIsFileNotFound) {
   nOs::tHkey key = nullptr;
   EXPECT_EQ(nOs::regOpenKeyExW(nOs::hkeyLocalMachine(), u"SOFTWARE\\Korvath\\NoSuchKey", 0,
                                nOs::kKeyRead | nOs::kKeyWow64_32Key, &key),
             int32_t(nOs::kErrorFileNotFound));
}

// Compares with a native call in the same process instead of fixed numbers, because the version
// Windows reports can depend on the manifest of the program that asks.
TEST(WindowsVersion, ReportsTheVersionWithTheStructureOfTheSeam) {
   nOs::tOsVersionInfoW info{};
   info.dwOSVersionInfoSize = sizeof(info);
   ASSERT_EQ(nOs::getVersionExW(&info), 1);
   OSVERSIONINFOW native{};
   native.dwOSVersionInfoSize = sizeof(native);
   ASSERT_TRUE(GetVersionExW(&native));
   EXPECT_EQ(info.dwMajorVersion, native.dwMajorVersion);
   EXPECT_EQ(info.dwMinorVersion, native.dwMinorVersion);
   EXPECT_EQ(info.dwBuildNumber, native.dwBuildNumber);
   EXPECT_GE(info.dwMajorVersion, 5u);

   // Twelve bytes cover just three 32-bit fields, fewer than the structure has, so the size check
   // has to refuse the call.
   info.dwOSVersionInfoSize = 12;
   EXPECT_EQ(nOs::getVersionExW(&info), 0) << "a structure that is too small is refused";
}

} // namespace
