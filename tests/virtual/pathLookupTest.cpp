// How the file services find the host path of a Windows path: spelled as the host spells it,
// with one host call; otherwise by walking the folders without regard to case, to the same
// entry and the same errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "krapal/os/virtual/virtualInstalled.h"
#include "krapal/os/virtual/virtualSystem.h"

#include <sys/stat.h>

using namespace nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKRJEX_3_0::nVirtual;
namespace fs = std::filesystem;

namespace {

class PathLookup : public ::testing::Test {
protected:
   PathLookup() {
      root_ = fs::temp_directory_path() / ("krjexfu-path-lookup-" + std::to_string(::getpid()));
      fs::remove_all(root_);
      fs::create_directories(root_ / "KR" / "UpstreamJEX");
      std::ofstream(root_ / "KR" / "UpstreamJEX" / "one.ini", std::ios::binary) << "[Board]\n";
      fs::create_directory_symlink(root_ / "KR", root_ / "Link");
      fs::create_symlink(root_ / "nowhere", root_ / "KR" / "dangling");
      cVirtualSystem system;
      system.setDrive('C', root_.string());
      scope_.emplace(system);
   }
   ~PathLookup() override {
      scope_.reset();
      std::error_code ec;
      fs::remove_all(root_, ec);
   }

   fs::path root_;
   std::optional<cScopedSystem> scope_;
};

struct tLookupCase {
   const char16_t* path;
   uint32_t error;   // 0: opens
   bool folder;      // what it opens
   bool oneHostCall; // found as written
   // Opens nothing, but names a link to nothing, whose host path is found.
   bool danglingLink = false;
};

void PrintTo(const tLookupCase& c, std::ostream* os) {
   *os << utf16ToUtf8(c.path);
}

const tLookupCase kLookupCases[] = {
    {u"C:\\KR\\UpstreamJEX\\one.ini", 0, false, true},
    {u"C:/KR/UpstreamJEX/", 0, true, true},
    {u"C:\\", 0, true, true},
    {u"C:\\KR\\.\\UpstreamJEX\\..\\UpstreamJEX\\one.ini", 0, false, true},
    {u"C:\\..\\KR\\UpstreamJEX", 0, true, true}, // ".." never leaves the drive's folder
    {u"C:\\Link\\UpstreamJEX\\one.ini", 0, false, true},
    {u"C:\\kr\\upstreamjex\\ONE.INI", 0, false, false},
    {u"C:\\KR\\upstreamJEX", 0, true, false},
    {u"C:\\KR\\UpstreamJEX\\two.ini", kErrorFileNotFound, false, false},
    {u"C:\\KR\\Missing\\one.ini", kErrorPathNotFound, false, false},
    {u"C:\\KR\\UpstreamJEX\\one.ini\\x", kErrorPathNotFound, false, false},
    {u"C:\\KR\\dangling", kErrorFileNotFound, false, false, true},
};

class PathLookupCase : public PathLookup, public ::testing::WithParamInterface<tLookupCase> {};

TEST_P(PathLookupCase, OpensTheSameEntryWithTheCallsItNeeds) {
   const tLookupCase& c = GetParam();
   resetCallCounts();
   tHandle h = createFileW(c.path, 0, 0, nullptr, kOpenExisting, kFileFlagBackupSemantics, nullptr);
   const uint64_t lookups = callCount(tCall::kHostPathLookups);
   if (c.error != 0) {
      EXPECT_EQ(h, invalidHandleValue());
      EXPECT_EQ(getLastError(), c.error);
   } else {
      ASSERT_NE(h, invalidHandleValue());
      tFileTime written{};
      EXPECT_NE(getFileTime(h, nullptr, nullptr, &written), 0);
      EXPECT_EQ(callCount(c.folder ? tCall::kFolderTimeReads : tCall::kFileTimeReads), 1u);
      EXPECT_NE(closeHandle(h), 0);
   }
   if (c.oneHostCall) {
      EXPECT_EQ(lookups, 1u);
   } else {
      EXPECT_GT(lookups, 1u);
   }
   // The host path of the same entry, or none.
   const std::string host = hostPathOf(c.path);
   if (c.danglingLink) {
      EXPECT_EQ(host, (root_ / "KR" / "dangling").string());
   } else if (c.error != 0) {
      EXPECT_EQ(host, "");
   } else {
      std::error_code ec;
      EXPECT_EQ(fs::is_directory(host, ec), c.folder) << host;
      EXPECT_EQ(fs::weakly_canonical(host).string().rfind(fs::canonical(root_).string(), 0), 0u)
          << host;
   }
}

INSTANTIATE_TEST_SUITE_P(Paths, PathLookupCase, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(PathLookup, AFileSpelledInAnotherCaseReadsTheHostFile) {
   resetCallCounts();
   std::FILE* f = wfopen(u"C:\\kr\\UPSTREAMJEX\\One.ini", u"rb");
   ASSERT_NE(f, nullptr);
   char text[16] = {};
   EXPECT_EQ(std::fread(text, 1, sizeof text - 1, f), 8u);
   std::fclose(f);
   EXPECT_STREQ(text, "[Board]\n");
   // The try as written, the drive's folder, then each component looked up and checked.
   EXPECT_GT(callCount(tCall::kHostPathLookups), 3u);
}

// A FIFO is no file to read: _wfopen refuses it without waiting for a writer, and its host
// path is found without opening it, so that a tool can tell what it is.
TEST_F(PathLookup, AFifoIsRefusedAndItsHostPathFound) {
   const fs::path fifo = root_ / "KR" / "UpstreamJEX" / "pipe.ini";
   ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
   errno = 0;
   EXPECT_EQ(wfopen(u"C:\\KR\\UpstreamJEX\\pipe.ini", u"rb"), nullptr);
   EXPECT_EQ(errno, EACCES);
   EXPECT_EQ(hostPathOf(u"C:\\kr\\UPSTREAMJEX\\Pipe.INI"), fifo.string());
   EXPECT_EQ(hostPathOf(u""), "");
}

TEST_F(PathLookup, AListingFindsItsFolderWithOneCall) {
   resetCallCounts();
   tWin32FindDataW data{};
   tHandle find = findFirstFileW(u"C:\\KR\\UpstreamJEX\\*.ini", &data);
   ASSERT_NE(find, invalidHandleValue());
   EXPECT_EQ(utf16ToUtf8(data.cFileName), "one.ini");
   EXPECT_NE(findClose(find), 0);
   EXPECT_EQ(callCount(tCall::kHostPathLookups), 1u);
   // A file where the pattern's folder should be.
   EXPECT_EQ(findFirstFileW(u"C:\\KR\\UpstreamJEX\\one.ini\\*", &data), invalidHandleValue());
   EXPECT_EQ(getLastError(), kErrorPathNotFound);
}

// The spelling a caller is given to open a file again: a rooted path names the host's files, so
// it is given as a host path, spelled as the folders spell it; a drive's path stays as written.
TEST(PathAsOpened, ARootedPathIsGivenAsTheHostSpellsIt) {
   const fs::path root =
       fs::temp_directory_path() / ("krjexfu-path-as-opened-" + std::to_string(::getpid()));
   fs::remove_all(root);
   fs::create_directories(root / "opt" / "Kr" / "Hardware Descriptions" / "Controllers");
   std::ofstream(root / "opt" / "Kr" / "Hardware Descriptions" / "Controllers" / "A.ini") << "";
   {
      cVirtualSystem system;
      system.setRootFolder(root.string()).setDrive('C', root.string());
      cScopedSystem scope(system);
      const struct {
         const char16_t* path;
         const char16_t* answer;
      } cases[] = {
          {u"/opt/kr/Hardware Descriptions\\Controllers\\a.ini",
           u"/opt/Kr/Hardware Descriptions/Controllers/A.ini"},
          {u"//opt", u"//opt"}, // UNC
          {u"\\opt\\kr\\.\\x\\..\\HARDWARE DESCRIPTIONS\\", u"/opt/Kr/Hardware Descriptions"},
          // Nothing there: the parts as written.
          {u"/opt/kr\\gone\\..\\New.ini", u"/opt/kr/New.ini"},
          {u"/", u"/"},
          // Not rooted: as it stands.
          {u"C:\\opt\\kr\\Hardware Descriptions\\Controllers\\a.ini",
           u"C:\\opt\\kr\\Hardware Descriptions\\Controllers\\a.ini"},
      };
      for (const auto& c : cases) {
         const std::u16string want(c.answer);
         char16_t out[128] = {};
         EXPECT_EQ(pathAsOpened(c.path, out, 128), want.size()) << utf16ToUtf8(c.path);
         EXPECT_EQ(std::u16string(out), want) << utf16ToUtf8(c.path);
         // Too small by one: the capacity it needs, nothing copied.
         char16_t small[128] = {u'x', 0};
         EXPECT_EQ(pathAsOpened(c.path, small, uint32_t(want.size())), want.size() + 1);
         EXPECT_EQ(std::u16string(small), u"x");
      }
   }
   // Without a root folder a rooted path names nothing to spell: as it stands.
   {
      cVirtualSystem system;
      system.setDrive('C', root.string());
      cScopedSystem scope(system);
      char16_t out[64] = {};
      EXPECT_EQ(pathAsOpened(u"/opt/kr\\a.ini", out, 64), 13u);
      EXPECT_EQ(std::u16string(out), u"/opt/kr\\a.ini");
   }
   fs::remove_all(root);
}

} // namespace
