// The file services of the virtual system over host folders: drive mapping, wildcard matching
// and NTFS order, folder times, CreateFileW with backup semantics, _wfopen.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "krapal/os/virtual/virtualSystem.h"

using namespace nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKRJEX_3_0::nVirtual;
namespace fs = std::filesystem;

namespace {

// A scratch folder for one test, removed afterwards.
class cScratch {
public:
   // Must run while a test is running, since the folder is named after the current test:
   // current_test_info() is null outside one.
   cScratch() {
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      // A parameterised test's name holds a '/': kept, it would make a folder inside a folder
      // that outlives the test.
      std::string name = info->name();
      std::replace(name.begin(), name.end(), '/', '_');
      // The process id keeps test programs that run at the same time out of each other's folders.
      root_ = fs::temp_directory_path() /
              ("krjexfu-virtual-" + std::to_string(::getpid()) + "-" + name);
      // A run that was killed may have left a folder of this name, and its files would show up in
      // the listings.
      fs::remove_all(root_);
      fs::create_directories(root_);
   }
   ~cScratch() {
      std::error_code ec;
      // The overload with an error code does not throw on a file system error, which would end the
      // program if it left a destructor.
      fs::remove_all(root_, ec);
   }
   const fs::path& root() const { return root_; }
   void file(const std::string& relative, const std::string& text = "x") const {
      const fs::path p = root_ / relative;
      fs::create_directories(p.parent_path());
      // Binary mode keeps the length equal to the text's, and the temporary stream has closed the
      // file by the end of the statement.
      std::ofstream(p, std::ios::binary) << text;
   }

private:
   fs::path root_;
};

class Files : public ::testing::Test {
protected:
   // Builds the host tree and maps C: to the scratch folder, so C:\KR is the folder KR in it. The
   // names in Controllers differ in case, extension and first character to put matching and sort
   // order to the test.
   Files() {
      scratch_.file("KR/Hardware Descriptions/Controllers/b.ini");
      scratch_.file("KR/Hardware Descriptions/Controllers/A.INI");
      scratch_.file("KR/Hardware Descriptions/Controllers/c.txt");
      scratch_.file("KR/Hardware Descriptions/Controllers/_x.ini");
      scratch_.file("KR/Hardware Descriptions/Controllers/a.ini.bak");
      // 17 bytes, 8 for the first line and 9 for the second; the size and read tests count on it.
      scratch_.file("KR/UpstreamJEX/one.ini", "[Board]\nVendor=K\n");
      system_.setDrive('C', scratch_.root().string());
      scope_.emplace(system_);
   }
   // The body runs before any member is destroyed, so the handles are counted while the machine is
   // still installed. This makes every test of the fixture a leak check too.
   ~Files() override { EXPECT_EQ(openHandles().total(), 0u) << "a handle was left open"; }

   // The names a listing delivers, in order.
   std::vector<std::string> list(const std::u16string& pattern, uint32_t* error = nullptr) {
      std::vector<std::string> names;
      tWin32FindDataW data;
      tHandle h = findFirstFileW(pattern.c_str(), &data);
      if (h == invalidHandleValue()) {
         // On failure the list is empty and the error goes to the caller if asked for. A completed
         // listing reports 0 instead.
         if (error != nullptr) {
            *error = getLastError();
         }
         return names;
      }
      // findFirstFileW has already delivered the first entry, so it is stored before the next one
      // is fetched.
      do {
         names.push_back(utf16ToUtf8(data.cFileName));
      } while (findNextFileW(h, &data));
      // Read before findClose, which could change the last error. This code tells the normal end
      // of a listing from a failure.
      EXPECT_EQ(getLastError(), kErrorNoMoreFiles);
      EXPECT_EQ(findClose(h), 1);
      if (error != nullptr) {
         *error = 0;
      }
      return names;
   }

   // Members are destroyed in reverse order: the machine is uninstalled first, and the folder its
   // drive points to is deleted last.
   cScratch scratch_;
   cVirtualSystem system_;
   std::optional<cScopedSystem> scope_;
};

TEST_F(Files, ListsMatchesInNtfsOrder) {
   // Starts at a value that no outcome here gives, so the 0 checked below was set by the listing.
   uint32_t error = 99;
   // Names sort as if in upper case: A, then B, then the underscore, whose code 0x5F lies above B
   // at 0x42. Sorted as lower case, _x.ini would come first, as 0x5F lies below 0x61.
   EXPECT_EQ(list(u"C:\\KR\\Hardware Descriptions\\Controllers\\*.ini", &error),
             (std::vector<std::string>{"A.INI", "b.ini", "_x.ini"}));
   EXPECT_EQ(error, 0u);
   // Every entry of a folder, with "." and ".." first.
   EXPECT_EQ(list(u"c:\\kr\\*"),
             (std::vector<std::string>{".", "..", "Hardware Descriptions", "UpstreamJEX"}));
   // A drive's folder has no "." and "..".
   EXPECT_EQ(list(u"C:\\*"), (std::vector<std::string>{"KR"}));
}

TEST_F(Files, MissingMatchesAndFolders) {
   uint32_t error = 0;
   // An existing folder without a match gives "file not found". A missing folder, an unmapped
   // drive or a file used as a folder gives "path not found".
   EXPECT_TRUE(list(u"C:\\KR\\UpstreamJEX\\*.dll", &error).empty());
   EXPECT_EQ(error, kErrorFileNotFound);
   EXPECT_TRUE(list(u"C:\\KR\\Nowhere\\*.ini", &error).empty());
   EXPECT_EQ(error, kErrorPathNotFound);
   EXPECT_TRUE(list(u"D:\\*.ini", &error).empty());
   EXPECT_EQ(error, kErrorPathNotFound);
   EXPECT_TRUE(list(u"C:\\KR\\UpstreamJEX\\one.ini\\*", &error).empty());
   EXPECT_EQ(error, kErrorPathNotFound);
}

TEST_F(Files, AFileAddedWhileRunningIsSeen) {
   EXPECT_EQ(list(u"C:\\KR\\UpstreamJEX\\*.ini").size(), 1u);
   // Written on the host after the machine was installed: each search reads the folder anew, so no
   // reinstall is needed.
   scratch_.file("KR/UpstreamJEX/two.ini");
   EXPECT_EQ(list(u"C:\\KR\\UpstreamJEX\\*.ini"), (std::vector<std::string>{"one.ini", "two.ini"}));
}

TEST_F(Files, ComponentsAreFoundWithoutRegardToCase) {
   // The result carries the spelling stored on the host, not the one asked for.
   EXPECT_EQ(list(u"C:\\kr\\upstreamjex\\ONE.INI"), (std::vector<std::string>{"one.ini"}));
   EXPECT_EQ(list(u"C:/KR/UpstreamJEX/one.ini"), (std::vector<std::string>{"one.ini"}));
   // ".." does not leave the drive's folder.
   EXPECT_EQ(list(u"C:\\..\\..\\KR\\UpstreamJEX\\*.ini"), (std::vector<std::string>{"one.ini"}));
}

// A name without wildcards is looked up, not matched against the folder's listing: the same
// entries as a search, without reading the folder when the spelling exists.
TEST_F(Files, APlainNameIsLookedUpWithoutListingTheFolder) {
   const std::u16string folder = u"C:\\KR\\Hardware Descriptions\\Controllers\\";
   struct tCase {
      std::u16string name;
      std::vector<std::string> found;
      uint64_t folderListings;
   };
   // The last number is how often the folder may be read. b.ini exists in just that spelling and
   // needs no listing; a.ini exists only as A.INI, which a listing has to find.
   const tCase cases[] = {
       {u"b.ini", {"b.ini"}, 0},  {u"A.INI", {"A.INI"}, 0},
       {u"a.ini", {"A.INI"}, 1},  // another case: the folder is read for it
       {u"b.ini.bak", {}, 1},     // nothing of that name
       {u"a.ini.", {"A.INI"}, 1}, // a final "." matches nothing too: a pattern
       {u"b.in?", {"b.ini"}, 1},
   };
   for (const tCase& c : cases) {
      // Counts add up across calls, so each case starts again from zero.
      resetCallCounts();
      uint32_t error = 0;
      EXPECT_EQ(list(folder + c.name, &error), c.found) << utf16ToUtf8(c.name);
      EXPECT_EQ(error, c.found.empty() ? kErrorFileNotFound : 0u) << utf16ToUtf8(c.name);
      EXPECT_EQ(callCount(tCall::kFolderListings), c.folderListings) << utf16ToUtf8(c.name);
   }
   // A folder of that name is found like a file.
   EXPECT_EQ(list(u"C:\\KR\\upstreamjex"), (std::vector<std::string>{"UpstreamJEX"}));
}

TEST_F(Files, FindDataDescribesTheEntry) {
   tWin32FindDataW data;
   tHandle h = findFirstFileW(u"C:\\KR\\UpstreamJEX\\one.ini", &data);
   ASSERT_NE(h, invalidHandleValue());
   EXPECT_EQ(data.dwFileAttributes & kFileAttributeDirectory, 0u);
   EXPECT_EQ(data.nFileSizeLow, 17u);
   EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
   EXPECT_EQ(findClose(h), 1);
   // The first close ended the handle, so the second is refused with an error instead of passing
   // silently.
   EXPECT_EQ(findClose(h), 0);
   EXPECT_EQ(getLastError(), kErrorInvalidHandle);
   // The pattern matches the folder UpstreamJEX itself; its contents are not listed.
   h = findFirstFileW(u"C:\\KR\\Upstream*", &data);
   ASSERT_NE(h, invalidHandleValue());
   EXPECT_NE(data.dwFileAttributes & kFileAttributeDirectory, 0u);
   EXPECT_EQ(findClose(h), 1);
}

// ---- Wildcards ----------------------------------------------------------------------------

struct tWildcardCase {
   const char16_t* pattern;
   const char16_t* name;
   bool matches;
};

void PrintTo(const tWildcardCase& c, std::ostream* os) {
   *os << utf16ToUtf8(c.pattern) << " ~ " << utf16ToUtf8(c.name);
}

// The "?" cases go by position: at the end of the name or before a dot it may match nothing
// (a?.txt takes a.txt), but in a?c it needs a character, and a dot will not do. *.* also takes
// names without a dot, while *. takes only those. The last case has many stars and no final b,
// which would make a matcher that tries every split take extremely long.
const tWildcardCase kWildcardCases[] = {
    {u"*.ini", u"a.ini", true},
    {u"*.ini", u"A.INI", true},
    {u"*.INI", u"x.Ini", true},
    {u"*.ini", u"a.ini.bak", false},
    {u"*.ini", u"a.inix", false},
    {u"*.ini", u"ini", false},
    {u"*.ini", u".ini", true},
    {u"*.ini", u"a.b.ini", true},
    {u"*", u"anything.at.all", true},
    {u"*", u"", true},
    {u"*.*", u"noext", true},
    {u"*.*", u"a.b", true},
    {u"*.", u"noext", true},
    {u"*.", u"a.b", false},
    {u"a?c", u"abc", true},
    {u"a?c", u"ac", false},
    {u"a?c", u"a.c", false},
    {u"a?", u"a", true}, // a trailing "?" may match nothing
    {u"a??", u"ab", true},
    {u"a?.txt", u"a.txt", true},
    {u"a?.txt", u"ab.txt", true},
    {u"a?.txt", u"abc.txt", false},
    {u"a*b", u"ab", true},
    {u"a*b", u"axxb", true},
    {u"a*b", u"axxbc", false},
    {u"one.ini", u"ONE.INI", true},
    {u"\u00e9t\u00e9.ini", u"\u00c9T\u00c9.INI", true},
    {u"*a*a*a*a*a*a*b", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     false},
};

class Wildcard : public ::testing::TestWithParam<tWildcardCase> {};

TEST_P(Wildcard, MatchesAsWindowsDoes) {
   const tWildcardCase& c = GetParam();
   EXPECT_EQ(matchesWindowsPattern(c.pattern, c.name), c.matches);
}

// Named by index, because the patterns hold characters that a test name may not contain.
INSTANTIATE_TEST_SUITE_P(Patterns, Wildcard, ::testing::ValuesIn(kWildcardCases),
                         [](const auto& info) { return std::to_string(info.index); });

// ---- Times and opens ----------------------------------------------------------------------

uint64_t lastWrite(const char16_t* path, uint32_t flags = kFileFlagBackupSemantics) {
   // Desired access 0 is enough to read times. Folders open only with the backup flag, hence the
   // default argument.
   tHandle h = createFileW(path, 0, 0, nullptr, kOpenExisting, flags, nullptr);
   // 0 stands for failure, whether of the open or of the time read, so callers need only one
   // check.
   if (h == invalidHandleValue()) {
      return 0;
   }
   tFileTime t{};
   const bool ok = getFileTime(h, nullptr, nullptr, &t) != 0;
   closeHandle(h);
   // The cast comes before the shift: moving a 32-bit value by 32 bits would be undefined.
   return ok ? (uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) : 0;
}

TEST_F(Files, FolderTimeIsTheHostModificationTimeAsFileTime) {
   const fs::path folder = scratch_.root() / "KR" / "UpstreamJEX";
   // 2020-01-01 00:00:00 UTC: 13222656000 seconds after 1601-01-01.
   struct timespec times[2];
   times[0].tv_sec = times[1].tv_sec = 1577836800;
   // FILETIME counts units of 100 ns, so 1234500 ns become the 12345 at the end of the expected
   // value.
   times[0].tv_nsec = times[1].tv_nsec = 1234500;
   ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
   const uint64_t expected = (1577836800ULL + 11644473600ULL) * 10000000ULL + 12345;
   EXPECT_EQ(lastWrite(u"C:\\KR\\UpstreamJEX\\"), expected);
   EXPECT_EQ(lastWrite(u"C:\\KR\\UpstreamJEX"), expected);

   // A file added to the folder changes its time; set it explicitly rather than waiting for
   // the host's clock to move on.
   scratch_.file("KR/UpstreamJEX/two.ini");
   // One second later with the nanoseconds unchanged, which is exactly 10000000 units more.
   times[0].tv_sec = times[1].tv_sec = 1577836801;
   ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
   EXPECT_EQ(lastWrite(u"C:\\KR\\UpstreamJEX\\"), expected + 10000000ULL);
   // One for each lastWrite call above. Folder and file reads have separate counters, so the
   // second one stays at 0.
   EXPECT_EQ(callCount(tCall::kFolderTimeReads), 3u);
   EXPECT_EQ(callCount(tCall::kFileTimeReads), 0u);
}

// Creation and last-write times are told apart: the creation time is the host's status-change
// time, which setting the modification time moves to now.
TEST_F(Files, CreationAndLastWriteTimesDiffer) {
   const fs::path folder = scratch_.root() / "KR" / "UpstreamJEX";
   struct timespec times[2];
   times[0].tv_sec = times[1].tv_sec = 1577836800; // 2020-01-01
   times[0].tv_nsec = times[1].tv_nsec = 0;
   // Sets the modification time to 2020, while the host itself moves the status-change time to
   // now. The two can therefore not be equal below.
   ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
   const uint64_t written = (1577836800ULL + 11644473600ULL) * 10000000ULL;
   tHandle h = createFileW(u"C:\\KR\\UpstreamJEX\\", 0, 0, nullptr, kOpenExisting,
                           kFileFlagBackupSemantics, nullptr);
   ASSERT_NE(h, invalidHandleValue());
   tFileTime creation{};
   tFileTime lastWriteTime{};
   ASSERT_EQ(getFileTime(h, &creation, nullptr, &lastWriteTime), 1);
   closeHandle(h);
   auto value = [](const tFileTime& t) {
      return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
   };
   EXPECT_EQ(value(lastWriteTime), written);
   EXPECT_GT(value(creation), written) << "the status change happened after 2020";
   tWin32FindDataW data;
   h = findFirstFileW(u"C:\\KR\\Upstream*", &data);
   ASSERT_NE(h, invalidHandleValue());
   findClose(h);
   // The find data was copied into the caller's struct, so it stays readable after findClose. Both
   // routes, by handle and by search, must give the same times.
   EXPECT_EQ(value(data.ftLastWriteTime), written);
   EXPECT_EQ(value(data.ftCreationTime), value(creation));
}

TEST_F(Files, CreateFileNeedsBackupSemanticsForFolders) {
   tHandle h = createFileW(u"C:\\KR", 0, 0, nullptr, kOpenExisting, 0, nullptr);
   EXPECT_EQ(h, invalidHandleValue());
   EXPECT_EQ(getLastError(), kErrorAccessDenied);
   // The same flags of 0 are fine for a file.
   EXPECT_NE(lastWrite(u"C:\\KR\\UpstreamJEX\\one.ini", 0), 0u);
   // One, not two: the refused folder never got as far as a time read.
   EXPECT_EQ(callCount(tCall::kFileTimeReads), 1u);
}

struct tOpenCase {
   const char16_t* path;
   uint32_t error;
};

void PrintTo(const tOpenCase& c, std::ostream* os) {
   *os << utf16ToUtf8(c.path);
}

// A missing last component and a missing folder before it give different errors. A final backslash
// is an error after a file name, though the folder time test shows it accepted after a folder.
const tOpenCase kOpenCases[] = {
    {u"C:\\KR\\UpstreamJEX\\missing.ini", kErrorFileNotFound},
    {u"C:\\KR\\Missing\\one.ini", kErrorPathNotFound},
    {u"Q:\\KR", kErrorPathNotFound},
    {u"\\\\server\\share\\x", kErrorPathNotFound},
    {u"", kErrorPathNotFound},
    {u"C:\\KR\\UpstreamJEX\\one.ini\\", 123},
};

// Files already derives from testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base. The fixture's destructor also checks that a failed
// open leaves no handle.
class FileOpen : public Files, public ::testing::WithParamInterface<tOpenCase> {};

TEST_P(FileOpen, FailsWithTheWindowsError) {
   // The backup flag is set so that no path can fail merely for naming a folder.
   tHandle h = createFileW(GetParam().path, 0, 0, nullptr, kOpenExisting, kFileFlagBackupSemantics,
                           nullptr);
   EXPECT_EQ(h, invalidHandleValue());
   EXPECT_EQ(getLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Paths, FileOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(Files, WfopenReadsHostFiles) {
   std::FILE* f = wfopen(u"C:\\KR\\upstreamjex\\one.ini", u"rb");
   ASSERT_NE(f, nullptr);
   // Zeroed and larger than the 17 bytes read, so the text is terminated for the string
   // comparison.
   char buf[32] = {};
   EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 17u);
   EXPECT_STREQ(buf, "[Board]\nVendor=K\n");
   std::fclose(f);
   EXPECT_EQ(wfopen(u"C:\\KR\\UpstreamJEX\\missing.ini", u"rb"), nullptr);
   EXPECT_EQ(wfopen(u"C:\\KR\\UpstreamJEX", u"rb"), nullptr);
   // The file exists, so it is the write mode that is refused. The counter below includes the
   // three failed opens.
   EXPECT_EQ(wfopen(u"C:\\KR\\UpstreamJEX\\one.ini", u"wb"), nullptr);
   EXPECT_EQ(callCount(tCall::kWfopen), 4u);
}

TEST_F(Files, RelativePathsStartAtTheCurrentDirectory) {
   // The current directory belongs to the whole process, so it is put back at the end, before the
   // scratch folder is deleted. The checks in between are EXPECTs, as an ASSERT would return
   // without restoring it.
   const fs::path old = fs::current_path();
   fs::current_path(scratch_.root() / "KR");
   EXPECT_EQ(list(u"UpstreamJEX\\*.ini"), (std::vector<std::string>{"one.ini"}));
   std::FILE* f = wfopen(u"UpstreamJEX\\one.ini", u"r");
   EXPECT_NE(f, nullptr);
   if (f != nullptr) {
      std::fclose(f);
   }
   fs::current_path(old);
}

TEST_F(Files, ArmedFailuresHitTheFileServices) {
   // Armed for the first call only: the same listing succeeds the second time, and both calls are
   // counted.
   failCall(tCall::kFindFirstFileW, 1, kErrorAccessDenied);
   uint32_t error = 0;
   EXPECT_TRUE(list(u"C:\\KR\\UpstreamJEX\\*.ini", &error).empty());
   EXPECT_EQ(error, kErrorAccessDenied);
   EXPECT_EQ(list(u"C:\\KR\\UpstreamJEX\\*.ini").size(), 1u);
   // The open succeeds here and only the time read fails. lastWrite must still close its handle,
   // or the fixture's destructor would report it.
   failCall(tCall::kGetFileTime, 1, kErrorGenFailure);
   EXPECT_EQ(lastWrite(u"C:\\KR"), 0u);
   failCall(tCall::kWfopen, 1, kErrorAccessDenied);
   EXPECT_EQ(wfopen(u"C:\\KR\\UpstreamJEX\\one.ini", u"rb"), nullptr);
   EXPECT_EQ(callCount(tCall::kFindFirstFileW), 2u);
}

} // namespace
