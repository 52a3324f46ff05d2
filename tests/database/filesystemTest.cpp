/*
 * Tests the path, listing and directory-time helpers against a virtual Windows machine. Path
 * cutting is a plain table of inputs and results, while listing and time reading use files and
 * folders created on the machine's drive C:. The tests fix the status contract as well: success
 * keeps an earlier warning, a failure replaces it, and an earlier error stops the call before it
 * reaches the system. The last two tests plan allocation failures and inspect the recorded open
 * call.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/dbMachine.h"
#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/status/stlStatus.h"
#include "pxidrivertools/winlap/Filesystem.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;
using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;

namespace {

// Copies the characters into a standard string, so the result stays valid after the source is gone
// and compares directly with literals.
std::u16string text(const tWString& s) {
   return std::u16string(s.view());
}

struct tDirectoryCase {
   const char16_t* path;
   const char16_t* directory;
};

class GetDirectory : public ::testing::TestWithParam<tDirectoryCase> {};

// Cuts at the last backslash that has a name after it, so a path ending in backslashes loses its
// last folder and not merely the trailing separator.
TEST_P(GetDirectory, DropsTheLastComponentAndKeepsOneBackslash) {
   const auto c = GetParam();
   const tWString result = getDirectory(c.path);
   // An empty result is correct for some rows, so a failed allocation has to be ruled out
   // separately.
   EXPECT_FALSE(result.allocationFailed());
   EXPECT_EQ(text(result), std::u16string(c.directory));
}

INSTANTIATE_TEST_SUITE_P(Cases, GetDirectory,
                         ::testing::Values(tDirectoryCase{u"C:\\A\\B\\*.ini", u"C:\\A\\B\\"},
                                           tDirectoryCase{u"C:\\A\\B\\", u"C:\\A\\"},
                                           tDirectoryCase{u"C:\\A\\B\\\\", u"C:\\A\\"},
                                           tDirectoryCase{u"C:\\A\\B", u"C:\\A\\"},
                                           tDirectoryCase{u"Rel\\x.ini", u"Rel\\"},
                                           tDirectoryCase{u"\\x.ini", u"\\"},
                                           // No directory part: nothing to prepend.
                                           tDirectoryCase{u"x.ini", u""},
                                           tDirectoryCase{u"", u""}));

class Filesystem : public ::testing::Test {
protected:
   nDbTest::tMachine machine;
};

// Results are appended with the directory of the pattern in front of each name. The entry already
// in the list stays first, and notes.txt is left out because it does not match.
TEST_F(Filesystem, ListsTheFullPathOfEveryMatchAfterWhatTheListHeld) {
   machine.writeFile("A/B/x.ini", "[S]\nk=v\n");
   machine.writeFile("A/B/y.ini", "[S]\nk=v\n");
   machine.writeFile("A/B/notes.txt", "text");
   tPathList paths;
   ASSERT_TRUE(paths.push_back(tWString(u"kept")));
   tStatus status;
   listFiles(u"C:\\A\\B\\*.ini", paths, status);
   EXPECT_EQ(status.code, 0);
   ASSERT_EQ(paths.size(), 3u);
   EXPECT_EQ(text(paths[0]), u"kept");
   EXPECT_EQ(text(paths[1]), u"C:\\A\\B\\x.ini");
   EXPECT_EQ(text(paths[2]), u"C:\\A\\B\\y.ini");
}

// Pattern and order both disregard letter case: b.INI matches *.ini and comes after A.ini although
// it was written first. The folder sub.ini is listed too, so a caller that wants only files must
// filter.
TEST_F(Filesystem, KeepsTheSystemOrderAndListsMatchingDirectories) {
   machine.writeFile("D/b.INI", "");
   machine.writeFile("D/A.ini", "");
   machine.makeDirectory("D/sub.ini");
   tPathList paths;
   tStatus status;
   listFiles(u"C:\\D\\*.ini", paths, status);
   EXPECT_EQ(status.code, 0);
   ASSERT_EQ(paths.size(), 3u);
   EXPECT_EQ(text(paths[0]), u"C:\\D\\A.ini");
   EXPECT_EQ(text(paths[1]), u"C:\\D\\b.INI");
   EXPECT_EQ(text(paths[2]), u"C:\\D\\sub.ini");
}

// An empty result is a success, so the warning 5 set beforehand is still there; only a missing
// directory counts as an error.
TEST_F(Filesystem, NoMatchInAnExistingDirectoryIsNoError) {
   machine.writeFile("E/readme.txt", "");
   tPathList paths;
   tStatus status;
   setCode(status, 5, "krjexfu", "unit/earlier", 1);
   listFiles(u"C:\\E\\*.ini", paths, status);
   EXPECT_EQ(status.code, 5);
   EXPECT_TRUE(paths.empty());
}

struct tListFailureCase {
   const char16_t* pattern;
   int32_t code;
};

// Joins the fixture's machine with table parameters, which a class already derived from
// ::testing::Test gets through WithParamInterface.
class ListFilesFailure : public Filesystem,
                         public ::testing::WithParamInterface<tListFailureCase> {};

// Besides the code, checks that the error names the Filesystem unit and that the list stays empty.
TEST_P(ListFilesFailure, ReportsTheCodeOfTheFilesystemUnit) {
   const auto c = GetParam();
   tPathList paths;
   tStatus status;
   setCode(status, 7, "krjexfu", "unit/earlier", 1); // a warning is displaced
   listFiles(c.pattern, paths, status);
   EXPECT_EQ(status.code, c.code);
   EXPECT_STREQ(status.component, "krjexfu");
   EXPECT_STREQ(status.file, "pxidrivertools/winlap/Filesystem");
   EXPECT_TRUE(paths.empty());
}

// A missing folder and a missing drive share one code, while an empty and a null pattern share
// another.
INSTANTIATE_TEST_SUITE_P(Cases, ListFilesFailure,
                         ::testing::Values(tListFailureCase{u"C:\\Missing\\*.ini", -313327},
                                           tListFailureCase{u"Q:\\NoDrive\\*.ini", -313327},
                                           tListFailureCase{u"", -313326},
                                           tListFailureCase{nullptr, -313326}));

// Both spellings of the folder must open the same directory and give the same time.
TEST_F(Filesystem, LastWriteTimeOfADirectoryWithOrWithoutTrailingBackslash) {
   machine.makeDirectory("T/Folder");
   machine.setDirectoryTime("T/Folder", 1700000000);
   // FILETIME: 100 ns units since 1601-01-01.
   const uint64_t expected = (1700000000ull + 11644473600ull) * 10000000ull;
   for (const char16_t* path : {u"C:\\T\\Folder\\", u"C:\\T\\Folder"}) {
      uint64_t time = 0;
      tStatus status;
      getLastWriteTime(path, &time, status);
      EXPECT_EQ(status.code, 0);
      EXPECT_EQ(time, expected);
   }
}

// One second more on the directory must appear as 10000000 units. Both reads share a status, so a
// failure of the first would still show in the check after the second.
TEST_F(Filesystem, LastWriteTimeChangesWithTheDirectory) {
   machine.makeDirectory("T2");
   machine.setDirectoryTime("T2", 1000);
   uint64_t first = 0;
   uint64_t second = 0;
   tStatus status;
   getLastWriteTime(u"C:\\T2\\", &first, status);
   machine.setDirectoryTime("T2", 1001);
   getLastWriteTime(u"C:\\T2\\", &second, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(second - first, 10000000u);
}

// `withPlace` false passes a null pointer for the result.
struct tTimeFailureCase {
   const char16_t* path;
   bool withPlace;
   int32_t code;
};

class LastWriteTimeFailure : public Filesystem,
                             public ::testing::WithParamInterface<tTimeFailureCase> {};

TEST_P(LastWriteTimeFailure, LeavesThePlaceAndReportsTheCode) {
   const auto c = GetParam();
   // An arbitrary non-zero value that shows whether a failing call wrote to the result.
   uint64_t time = 42;
   tStatus status;
   getLastWriteTime(c.path, c.withPlace ? &time : nullptr, status);
   EXPECT_EQ(status.code, c.code);
   EXPECT_STREQ(status.file, "pxidrivertools/winlap/Filesystem");
   EXPECT_EQ(time, 42u);
}

// The last row uses an existing path, which leaves the null result pointer as the only reason for
// its code. A folder that cannot be opened gets a code of its own.
INSTANTIATE_TEST_SUITE_P(Cases, LastWriteTimeFailure,
                         ::testing::Values(tTimeFailureCase{u"C:\\Nowhere\\", true, -313316},
                                           tTimeFailureCase{u"", true, -313325},
                                           tTimeFailureCase{nullptr, true, -313325},
                                           tTimeFailureCase{u"C:\\", false, -313325}));

// Chains both helpers on one failed status, as callers may do without checking in between. The
// folder and file exist, so without the earlier error both calls would have reached the system.
TEST_F(Filesystem, NegativeStatusOnEntryCallsNothing) {
   machine.writeFile("N/x.ini", "");
   // Cleared after the setup, so the counts below belong to the two calls alone.
   machine.resetCounts();
   tStatus status;
   setCode(status, -9, "krjexfu", "unit/earlier", 1);
   tPathList paths;
   uint64_t time = 42;
   listFiles(u"C:\\N\\*.ini", paths, status);
   getLastWriteTime(u"C:\\N\\", &time, status);
   EXPECT_EQ(status.code, -9);
   EXPECT_TRUE(paths.empty());
   EXPECT_EQ(time, 42u);
   const auto counts = machine.counts();
   EXPECT_EQ(counts.listings, 0u);
   EXPECT_EQ(counts.fileOpens, 0u);
   EXPECT_EQ(counts.timeReads, 0u);
}

// Moves a planned allocation failure forward by one per run until the listing succeeds. Two
// matching files make the list grow more than once during the sweep.
TEST_F(Filesystem, FailedGrowthOfTheListIsAnAllocationFailure) {
   machine.writeFile("G/x.ini", "");
   machine.writeFile("G/y.ini", "");
   const int64_t before = tAllocationHooks::liveBlocks();
   bool sawSuccess = false;
   uint64_t refused = 0;
   for (uint64_t failAt = 1; failAt < 50 && !sawSuccess; ++failAt) {
      {
         // The inner block destroys the list and the status before the live blocks are compared;
         // entries still held by the list would otherwise look like a leak.
         tPathList paths;
         tStatus status;
         tAllocationHooks::resetCounter();
         tAllocationHooks::setFailure(failAt);
         listFiles(u"C:\\G\\*.ini", paths, status);
         tAllocationHooks::setFailure(0);
         refused += tAllocationHooks::failedCount();
         if (status.code == 0) {
            EXPECT_EQ(tAllocationHooks::failedCount(), 0u);
            sawSuccess = true;
            EXPECT_EQ(paths.size(), 2u);
         } else {
            EXPECT_EQ(status.code, kStatusAllocationFailed);
            EXPECT_STREQ(status.file, "pxidrivertools/winlap/Filesystem");
            // A failed listing may leave the entries added before the refusal, but it must not
            // look complete.
            EXPECT_LT(paths.size(), 2u);
         }
      }
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before);
   }
   EXPECT_TRUE(sawSuccess);
   // More than one refusal shows that the sweep went past the first allocation of the call.
   EXPECT_GT(refused, 1u);
}

// Windows gives a handle to a directory only when the backup-semantics flag is set, so dropping it
// would break the time read. Asking for no access is enough to read the time.
TEST_F(Filesystem, LastWriteTimeOpensWithoutAccessOrSharingWithBackupSemantics) {
   machine.makeDirectory("O");
   // Cleared so that the single record expected below comes from the call under test.
   nVirtual::resetCallCounts();
   uint64_t time = 0;
   tStatus status;
   getLastWriteTime(u"C:\\O\\", &time, status);
   ASSERT_EQ(status.code, 0);
   const auto opens = nVirtual::openRecords();
   ASSERT_EQ(opens.size(), 1u);
   const nVirtual::tOpenRecord& open = opens[0];
   EXPECT_EQ(open.call, nVirtual::tCall::kCreateFileW);
   // The path reaches the system unchanged, with its trailing backslash.
   EXPECT_EQ(open.name, "C:\\O\\");
   EXPECT_EQ(open.access, 0u);
   EXPECT_EQ(open.share, 0u);
   EXPECT_FALSE(open.securityAttributes);
   EXPECT_EQ(open.disposition, 3u); // OPEN_EXISTING
   EXPECT_EQ(open.flags, 0x02000000u);
   EXPECT_FALSE(open.templateFile);
}

} // namespace
