// Folder listing, order and times through the seam against the real file API, in a temporary
// folder of this test.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/folderTree.h"
#include "krapal/os/os.h"

namespace {

namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;

using nKrWindowsTest::removeTree;
using nKrWindowsTest::u16;

// Each test gets a new folder of its own, which TearDown removes with its content. Files and times
// are set through the Win32 API directly and read back through nOs, so a mistake in the seam
// cannot hide itself by being made twice.
class FilesTest : public ::testing::Test {
protected:
   void SetUp() override {
      wchar_t temp[MAX_PATH];
      ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
      // The process id keeps runs at the same time apart and the counter keeps the tests of one
      // run apart. The closing backslash lets the tests append a name directly.
      folder_ = std::wstring(temp) + L"krjexfu-files-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(++counter_) + L"\\";
      ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
   }
   void TearDown() override { removeTree(folder_); }

   // CREATE_NEW refuses a name that exists already, also one that differs only in letter case. The
   // assertion then leaves only this helper, and the calling test goes on.
   void createFile(const std::wstring& name, const char* content = "") {
      HANDLE file = CreateFileW((folder_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(file, content, DWORD(std::strlen(content)), &written, nullptr);
      // The file was opened with share mode 0, so until this close a later open for reading, such
      // as the one through wfopen, would fail with a sharing violation.
      CloseHandle(file);
   }

   // Runs one whole search and returns the names in the order the system delivers them. The error
   // is that of the call that ended the search: the first one when nothing was found, else the
   // last findNextFileW.
   std::vector<std::u16string> list(const std::wstring& pattern, uint32_t* error = nullptr) {
      std::vector<std::u16string> names;
      nOs::tWin32FindDataW data{};
      const std::u16string p = u16(folder_ + pattern);
      nOs::tHandle find = nOs::findFirstFileW(p.c_str(), &data);
      if (find == nOs::invalidHandleValue()) {
         if (error != nullptr) {
            *error = nOs::getLastError();
         }
         return names;
      }
      // findFirstFileW has already filled in the first entry, so it is stored before the next one
      // is asked for.
      do {
         names.emplace_back(data.cFileName);
      } while (nOs::findNextFileW(find, &data));
      // Read before findClose, which may change the last error.
      if (error != nullptr) {
         *error = nOs::getLastError();
      }
      EXPECT_EQ(nOs::findClose(find), 1);
      return names;
   }

   std::wstring folder_;
   // The test framework makes a new fixture object for each test, so only a static counter goes on
   // from one to the next.
   static inline int counter_ = 0;
};

// The pattern has to match "C.INI" in spite of its case and the folder "sub.ini" as well as the
// files, and leave out "notes.txt".
TEST_F(FilesTest, WildcardListsMatchingFilesAndFoldersWithoutLetterCase) {
   createFile(L"b.ini");
   createFile(L"A.ini");
   createFile(L"C.INI");
   createFile(L"notes.txt");
   ASSERT_TRUE(CreateDirectoryW((folder_ + L"sub.ini").c_str(), nullptr));

   uint32_t error = 0;
   std::vector<std::u16string> names = list(L"*.ini", &error);
   EXPECT_EQ(error, nOs::kErrorNoMoreFiles) << "the search ends with ERROR_NO_MORE_FILES";
   // Neither the order of creation (b, A, C) nor a plain comparison of character codes, which puts
   // "C.INI" before "b.ini", gives this list.
   std::vector<std::u16string> expected{u"A.ini", u"b.ini", u"C.INI", u"sub.ini"};
   EXPECT_EQ(names, expected) << "entries in the order of the file system (by upper-cased name)";
}

// The pattern "*.ini" does not match the "." and ".." entries, so the very first call fails and
// list returns before its loop.
TEST_F(FilesTest, NoMatchInAnExistingFolderIsFileNotFound) {
   createFile(L"notes.txt");
   uint32_t error = 0;
   EXPECT_TRUE(list(L"*.ini", &error).empty());
   EXPECT_EQ(error, nOs::kErrorFileNotFound);
}

// The folder part of the pattern is what is missing here, and the code differs from that of a
// folder without a match.
TEST_F(FilesTest, MissingFolderIsPathNotFound) {
   uint32_t error = 0;
   EXPECT_TRUE(list(L"missing\\*.ini", &error).empty());
   EXPECT_EQ(error, nOs::kErrorPathNotFound);
}

// The time is written once and read in two ways: from a handle on the folder, and from the entry
// that a search in its parent returns.
TEST_F(FilesTest, LastWriteTimeOfAFolderThroughBackupSemantics) {
   ASSERT_TRUE(CreateDirectoryW((folder_ + L"Controllers").c_str(), nullptr));
   const std::wstring dir = folder_ + L"Controllers\\";

   // A fixed time: 2024-05-06 07:08:09.1234567 UTC.
   SYSTEMTIME st{2024, 5, 1, 6, 7, 8, 9, 123};
   FILETIME fixed{};
   ASSERT_TRUE(SystemTimeToFileTime(&st, &fixed));
   // A FILETIME counts steps of 100 ns while SYSTEMTIME ends at milliseconds: 4567 steps are
   // 0.4567 ms, which turns .123 into .1234567. A read that rounds to milliseconds would fail
   // below.
   fixed.dwLowDateTime += 4567;
   // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and SetFileTime needs the
   // right to write attributes.
   HANDLE writer = CreateFileW(dir.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
   ASSERT_NE(writer, INVALID_HANDLE_VALUE);
   ASSERT_TRUE(SetFileTime(writer, nullptr, nullptr, &fixed));
   CloseHandle(writer);

   const std::u16string path = u16(dir);
   // Access 0 is enough to query the times and asks for no right to read the content.
   nOs::tHandle handle = nOs::createFileW(path.c_str(), 0, 0, nullptr, nOs::kOpenExisting,
                                          nOs::kFileFlagBackupSemantics, nullptr);
   ASSERT_NE(handle, nOs::invalidHandleValue());
   nOs::tFileTime lastWrite{};
   ASSERT_EQ(nOs::getFileTime(handle, nullptr, nullptr, &lastWrite), 1);
   EXPECT_EQ(lastWrite.dwLowDateTime, fixed.dwLowDateTime);
   EXPECT_EQ(lastWrite.dwHighDateTime, fixed.dwHighDateTime);
   EXPECT_EQ(nOs::closeHandle(handle), 1);

   std::vector<std::u16string> names;
   nOs::tWin32FindDataW data{};
   // The pattern has no closing backslash, so it matches the folder as an entry of its parent
   // rather than what lies inside it.
   const std::u16string pattern = u16(folder_ + L"Contr*");
   nOs::tHandle find = nOs::findFirstFileW(pattern.c_str(), &data);
   ASSERT_NE(find, nOs::invalidHandleValue());
   EXPECT_EQ(std::u16string(data.cFileName), u"Controllers");
   EXPECT_NE(data.dwFileAttributes & nOs::kFileAttributeDirectory, 0u);
   EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, fixed.dwLowDateTime);
   EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, fixed.dwHighDateTime);
   nOs::findClose(find);
}

TEST_F(FilesTest, AddingAFileChangesTheFolderTime) {
   ASSERT_TRUE(CreateDirectoryW((folder_ + L"UpstreamJEX").c_str(), nullptr));
   const std::u16string path = u16(folder_ + L"UpstreamJEX\\");
   // Opens the folder afresh on each call. The checks are EXPECT ones because an ASSERT returns
   // without a value, which a lambda with a result cannot do.
   auto folderTime = [&] {
      nOs::tHandle handle = nOs::createFileW(path.c_str(), 0, 0, nullptr, nOs::kOpenExisting,
                                             nOs::kFileFlagBackupSemantics, nullptr);
      EXPECT_NE(handle, nOs::invalidHandleValue());
      nOs::tFileTime t{};
      EXPECT_EQ(nOs::getFileTime(handle, nullptr, nullptr, &t), 1);
      nOs::closeHandle(handle);
      // The high half is widened before the shift, since shifting 32 bits by 32 is undefined. The
      // time set below becomes 0x01D0000010000000.
      return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
   };
   // Without this step, making the folder and making the file could fall into the same clock tick
   // and leave the two times equal.
   FILETIME old{0x10000000u, 0x01D00000u}; // an early time, so any change is later
   HANDLE writer =
       CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), FILE_WRITE_ATTRIBUTES,
                   FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
   ASSERT_NE(writer, INVALID_HANDLE_VALUE);
   ASSERT_TRUE(SetFileTime(writer, nullptr, nullptr, &old));
   CloseHandle(writer);
   const uint64_t before = folderTime();
   createFile(L"UpstreamJEX\\board.ini");
   EXPECT_GT(folderTime(), before);
}

// Only the last part of the path is missing, so the code is that of a missing file, unlike the
// search above, where a folder in the middle is missing.
TEST_F(FilesTest, OpeningAMissingPathFails) {
   const std::u16string path = u16(folder_ + L"missing\\");
   EXPECT_EQ(nOs::createFileW(path.c_str(), 0, 0, nullptr, nOs::kOpenExisting,
                              nOs::kFileFlagBackupSemantics, nullptr),
             nOs::invalidHandleValue());
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorFileNotFound);
}

TEST_F(FilesTest, WfopenReadsAFileWithAWidePath) {
   // No single Western code page holds all of these characters, so a path narrowed to one on the
   // way would not find the file.
   createFile(L"Gr\u00F6\u00DFe \u6E2C.ini", "[Section]\nkey=value\n");
   const std::u16string path = u16(folder_ + L"Gr\u00F6\u00DFe \u6E2C.ini");
   std::FILE* file = nOs::wfopen(path.c_str(), u"rb");
   ASSERT_NE(file, nullptr);
   char buffer[64] = {};
   // Mode "rb" keeps the line ends as written, and the string is built from the count read, so the
   // comparison also checks the length of 20 bytes.
   const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
   std::fclose(file);
   EXPECT_EQ(std::string(buffer, n), "[Section]\nkey=value\n");

   const std::u16string missing = u16(folder_ + L"missing.ini");
   EXPECT_EQ(nOs::wfopen(missing.c_str(), u"rb"), nullptr);
}

} // namespace
