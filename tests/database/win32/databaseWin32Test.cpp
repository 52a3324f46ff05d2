// The description database over the real Win32 services: the KR-RIVAR registry value through
// the 32-bit view, the description folders and files in a temporary folder of this test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#include "pxidrivertools/winlap/Filesystem.h"
#include "windows/common/folderTree.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;
using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;

namespace {

// Relative to the 32-bit view: setPath opens it with KEY_WOW64_32KEY, which Windows redirects
// below WOW6432Node.
const wchar_t* kRivarKey = L"SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion";
// The same place spelled out with WOW6432Node, because RegDeleteTreeW is given no view flag here.
// It is one level above CurrentVersion, so the delete takes the whole KR-RIVAR branch with it.
const wchar_t* kRivarTree = L"SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR";

using nKrWindowsTest::removeTree;
using nKrWindowsTest::u16;

using tKeys = std::vector<std::pair<std::u16string, std::u16string>>;

// Gives each test its own folder tree and a registry value that points to it. The tests write
// below HKEY_LOCAL_MACHINE, so the process needs the rights for that, and whatever stood under
// kRivarTree before is not kept.
class DatabaseWin32 : public ::testing::Test {
protected:
   void SetUp() override {
      wchar_t temp[MAX_PATH];
      ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
      // The process id separates test programs that run at the same time, and the counter
      // separates the tests within one process, so CreateDirectoryW does not meet an existing
      // folder.
      base_ = std::wstring(temp) + L"krjexfu-db-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter_) + L"\\";
      ASSERT_TRUE(CreateDirectoryW(base_.c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryW((base_ + L"Hardware Descriptions").c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryW(controllers().c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryW(upstream().c_str(), nullptr));
      // The branch is removed first so that Path is its only content. The base directory is
      // released last: one kept from an earlier test would still name that test's folder.
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRivarTree);
      setPath(base_);
      cPxiPsDeviceDbManager::releaseBaseDirectory();
   }
   void TearDown() override {
      // The base directory is shared by all managers, so it is dropped here before the folder it
      // names disappears.
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRivarTree);
      removeTree(base_);
   }

   // Both paths end in a backslash, so callers append a file name or a pattern directly.
   std::wstring controllers() const { return base_ + L"Hardware Descriptions\\Controllers\\"; }
   std::wstring upstream() const { return base_ + L"UpstreamJEX\\"; }

   static void setPath(const std::wstring& path) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRivarKey, 0, nullptr, 0,
                                KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      // The size of a REG_SZ value is given in bytes and includes the terminating null: a path of
      // 10 characters is stored as 22 bytes.
      ASSERT_EQ(RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                               DWORD((path.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
      RegCloseKey(key);
   }

   static void writeFile(const std::wstring& path, const std::string& content) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      // A failed or short write shows in the written count. It is compared only after the handle
      // is closed, so a failing assertion leaves no open file behind.
      WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
      CloseHandle(file);
      ASSERT_EQ(written, content.size());
   }

   // Sets a folder's last-write time explicitly (FILETIME units).
   static void setFolderTime(const std::wstring& folder, uint64_t time) {
      // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and FILE_WRITE_ATTRIBUTES
      // is the access that SetFileTime needs.
      HANDLE handle =
          CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      // FILETIME holds the 64-bit time as two halves, the low 32 bits first.
      FILETIME written{DWORD(time & 0xFFFFFFFFu), DWORD(time >> 32)};
      EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &written));
      CloseHandle(handle);
   }

   // Builds a small complete controller: FunctionList=0 leads to [Function0], and an external
   // bridge ends the tree there. RequireUserID decides which of the two controller kinds the file
   // belongs to.
   static std::string controllerIni(const std::string& vendor, const std::string& model,
                                    const std::string& requireUserId) {
      return "[Controller]\r\nType=Bridge\r\nVendor=" + vendor + "\r\nModel=" + model +
             "\r\nRequireUserID=" + requireUserId +
             "\r\nPossibleLinkTypes=Copper\r\n\r\n[Bridge]\r\nFunctionList=0\r\n\r\n"
             "[Function0]\r\nType=ExternalBridge\r\nManufCode=10B5\r\nModelCode=8111\r\n";
   }
   // DownstreamImplicit=Yes makes a bridge section unnecessary. InterfaceToHost decides the kind:
   // PXIe gives one, Cabled falls into the other.
   static std::string upstreamIni(const std::string& vendor, const std::string& model,
                                  const std::string& interfaceToHost) {
      return "[UpstreamJEX]\r\nVendor=" + vendor + "\r\nModel=" + model +
             "\r\nInterfaceToHost=" + interfaceToHost +
             "\r\nDownstreamImplicit=Yes\r\nPossibleLinkTypes=Copper\r\n";
   }

   // Returns the vendor and model pairs in the order the manager delivers them, so that callers
   // can compare order as well as content.
   tKeys list(cPxiPsDeviceDbManager& manager, tPxiPsDeviceKind mask) {
      tPxiPsDeviceKeyList keys;
      tStatus status;
      manager.getDeviceList(mask, keys, status);
      EXPECT_EQ(status.code, 0) << status.file << ":" << status.line;
      tKeys result;
      for (const auto& key : keys) {
         result.emplace_back(key.first, key.second);
      }
      return result;
   }

   std::wstring base_;
   static inline int counter_ = 0;
};

TEST_F(DatabaseWin32, DirectoriesComeFromThe32BitViewOfTheRegistry) {
   cPxiPsDeviceDbManager manager;
   tWString directory;
   tStatus status;
   manager.getDescriptionDirectory(kUpstreamJexPxie, directory, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(std::u16string(directory.view()), u16(upstream()));
}

TEST_F(DatabaseWin32, ListFilesAndFolderTimesOverTheFileApi) {
   writeFile(controllers() + L"b.ini", "");
   writeFile(controllers() + L"a.ini", "");
   writeFile(controllers() + L"notes.txt", "");
   tPathList paths;
   tStatus status;
   // The pattern lets the two .ini files through and keeps notes.txt out.
   listFiles(u16(controllers() + L"*.ini").c_str(), paths, status);
   EXPECT_EQ(status.code, 0);
   ASSERT_EQ(paths.size(), 2u);
   // Both entries, in whatever order the system delivers them.
   const std::u16string first(paths[0].view());
   const std::u16string second(paths[1].view());
   EXPECT_TRUE(
       (first == u16(controllers() + L"a.ini") && second == u16(controllers() + L"b.ini")) ||
       (first == u16(controllers() + L"b.ini") && second == u16(controllers() + L"a.ini")));

   listFiles(u16(base_ + L"Missing\\*.ini").c_str(), paths, status);
   EXPECT_EQ(status.code, -313327);

   const uint64_t time = 133000000000000000ull;
   setFolderTime(controllers(), time);
   // The folder is asked for with and without its trailing backslash; both spellings have to give
   // the same time.
   for (const std::wstring& folder :
        {controllers(), controllers().substr(0, controllers().size() - 1)}) {
      uint64_t read = 0;
      tStatus timeStatus;
      getLastWriteTime(u16(folder).c_str(), &read, timeStatus);
      EXPECT_EQ(timeStatus.code, 0);
      EXPECT_EQ(read, time);
   }
   uint64_t read = 0;
   tStatus missing;
   getLastWriteTime(u16(base_ + L"Missing\\").c_str(), &read, missing);
   EXPECT_EQ(missing.code, -313316);
}

TEST_F(DatabaseWin32, ListsAndFindsDescriptionsAndSeesANewFileAfterTheFolderChanged) {
   writeFile(controllers() + L"yes.ini", controllerIni("Korvath", "KR-Y", "Yes"));
   writeFile(controllers() + L"no.ini", controllerIni("Korvath", "KR-N", "No"));
   writeFile(upstream() + L"pxie.ini", upstreamIni("Korvath", "UP-E", "PXIe"));
   writeFile(upstream() + L"other.ini", upstreamIni("Korvath", "UP-O", "Cabled"));
   setFolderTime(controllers(), 133000000000000000ull);
   cPxiPsDeviceDbManager manager;
   // The order follows the kinds first: the controller that requires a user ID comes before the
   // one that does not, and among the upstream boards Cabled comes before PXIe.
   EXPECT_EQ(list(manager, kPxi1RemoteControllers),
             (tKeys{{u"Korvath", u"KR-Y"}, {u"Korvath", u"KR-N"}}));
   EXPECT_EQ(list(manager, kUpstreamJex), (tKeys{{u"Korvath", u"UP-O"}, {u"Korvath", u"UP-E"}}));

   iPxiDeviceIni* device = nullptr;
   tStatus status;
   manager.getDevice(kPxi1RemoteControllers, u"Korvath", u"KR-N", &device, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_NE(device, nullptr);
   // Names are compared with case, so KORVATH does not find the vendor Korvath.
   manager.getDevice(kPxi1RemoteControllers, u"KORVATH", u"KR-N", &device, status);
   EXPECT_EQ(status.code, -313331);

   writeFile(controllers() + L"later.ini", controllerIni("Korvath", "KR-A", "Yes"));
   // Writing the file touches the folder's time as well. Setting a value one tick above the first
   // makes the change certain and independent of the clock.
   setFolderTime(controllers(), 133000000000000001ull);
   // KR-A joins the kind that requires a user ID, so it stands before KR-N, which belongs to the
   // second kind.
   EXPECT_EQ(list(manager, kPxi1RemoteControllers),
             (tKeys{{u"Korvath", u"KR-A"}, {u"Korvath", u"KR-Y"}, {u"Korvath", u"KR-N"}}));
}

} // namespace
