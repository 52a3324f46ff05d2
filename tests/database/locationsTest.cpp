/*
 * Checks how cPxiPsDeviceDbManager turns a device kind into a directory: a base text from the Path
 * registry value followed by a subdirectory that depends on the kind. The tests write registry
 * values into the fixture's tMachine, request directories mostly through directoryOf(), and
 * compare the text and the status code. A non-empty base is kept in one cache for the whole
 * process, while failures and an empty value are read anew on the next request.
 * releaseBaseDirectory() drops that cache, so tests that count registry opens or live memory
 * blocks depend on when it is filled and released.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/dbMachine.h"
#include "krapal/os/os.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

const std::string kPlainKey = "SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion";
const std::string kRedirectedKey = "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion";

// Builds raw registry data, low byte first, so 'C' (0x0043) becomes 43 00. With terminated false
// the final NUL is left out, which lets a test store text that the registry value itself does not
// end.
std::vector<uint8_t> utf16Bytes(const std::u16string& text, bool terminated) {
   std::vector<uint8_t> bytes;
   for (char16_t c : text) {
      bytes.push_back(uint8_t(c & 0xFF));
      bytes.push_back(uint8_t(c >> 8));
   }
   if (terminated) {
      bytes.push_back(0);
      bytes.push_back(0);
   }
   return bytes;
}

class Locations : public ::testing::Test {
protected:
   // The directory of a kind, or the status code when it cannot be determined.
   std::u16string directoryOf(tPxiPsDeviceKind kind, int32_t* code = nullptr) {
      // The text is preset so that the failure branch can prove the output is left untouched:
      // after a negative code it must still read "old".
      tWString directory(u"old");
      tStatus status;
      manager.getDescriptionDirectory(kind, directory, status);
      if (code != nullptr) {
         *code = status.code;
      }
      // Failures are checked here for every caller: the error must name the component and source
      // file of the manager. The caller then gets an empty text, so a test that expects a failure
      // compares the code, not the text.
      if (status.code < 0) {
         EXPECT_STREQ(status.component, "krjexfu");
         EXPECT_STREQ(status.file, "pxiHardwareDatabase/cPxiPsDeviceDbManager");
         EXPECT_EQ(std::u16string(directory.view()), u"old");
         return u"";
      }
      return std::u16string(directory.view());
   }

   nDbTest::tMachine machine;
   cPxiPsDeviceDbManager manager;
};

struct tKindDirectoryCase {
   tPxiPsDeviceKind kind;
   const char16_t* directory;
};

class KindDirectory : public Locations, public ::testing::WithParamInterface<tKindDirectoryCase> {};

// Both controller kinds share one subdirectory and the three upstream kinds share another, so five
// kinds lead to two directories.
TEST_P(KindDirectory, AppendsTheKindsSubdirectoryToTheBase) {
   machine.setPathValue(u"C:\\X\\");
   // Starts at a value that is not expected, so the 0 checked below must have come from the
   // request.
   int32_t code = 1;
   EXPECT_EQ(directoryOf(GetParam().kind, &code), std::u16string(GetParam().directory));
   EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindDirectory,
    ::testing::Values(tKindDirectoryCase{kPxi1RemoteControllerUserIdNotRequired,
                                         u"C:\\X\\Hardware Descriptions\\Controllers\\"},
                      tKindDirectoryCase{kPxi1RemoteControllerUserIdRequired,
                                         u"C:\\X\\Hardware Descriptions\\Controllers\\"},
                      tKindDirectoryCase{kUpstreamJexPxi1, u"C:\\X\\UpstreamJEX\\"},
                      tKindDirectoryCase{kUpstreamJexPxie, u"C:\\X\\UpstreamJEX\\"},
                      tKindDirectoryCase{kUpstreamJexOther, u"C:\\X\\UpstreamJEX\\"}));

TEST_F(Locations, ValueWithoutTrailingBackslashIsUsedUnchanged) {
   machine.setPathValue(u"C:\\X");
   EXPECT_EQ(directoryOf(kUpstreamJexPxi1), u"C:\\XUpstreamJEX\\");
}

TEST_F(Locations, TextEndsAtTheFirstNul) {
   // The length 10 is passed explicitly because the literal holds a NUL: five characters of C:\Y\,
   // the NUL, then the four of "junk". Without the length the string would end at the NUL and the
   // test would store no text behind it.
   machine.setRegistryRaw(kRedirectedKey, "Path", nOs::kRegSz,
                          utf16Bytes(std::u16string(u"C:\\Y\\\0junk", 10), true));
   EXPECT_EQ(directoryOf(kUpstreamJexPxie), u"C:\\Y\\UpstreamJEX\\");
}

struct tLengthCase {
   size_t characters;
   bool terminated;
   int32_t code;
   size_t kept; // characters of the base kept when the read succeeds
};

class PathLength : public Locations, public ::testing::WithParamInterface<tLengthCase> {};

TEST_P(PathLength, IsCutAt259CharactersAndFailsBeyond522Bytes) {
   const auto c = GetParam();
   std::u16string base = u"C:\\";
   // The letters cycle with the position, so a cut at a wrong place changes the compared text. The
   // first letter added stands at index 3 and is 'd'; index 258, the last one kept of a long base,
   // is 'y'.
   while (base.size() < c.characters) {
      base.push_back(u'a' + char16_t(base.size() % 26));
   }
   machine.setRegistryRaw(kRedirectedKey, "Path", nOs::kRegSz, utf16Bytes(base, c.terminated));
   int32_t code = 1;
   const std::u16string directory = directoryOf(kUpstreamJexOther, &code);
   EXPECT_EQ(code, c.code);
   // kept has a meaning only for a successful read. The cut base no longer ends in a backslash, so
   // the subdirectory follows its last letter directly.
   if (c.code == 0) {
      EXPECT_EQ(directory, base.substr(0, c.kept) + u"UpstreamJEX\\");
   }
}

INSTANTIATE_TEST_SUITE_P(Cases, PathLength,
                         ::testing::Values(
                             // 259 characters and the NUL: whole.
                             tLengthCase{259, true, 0, 259},
                             // 260 characters and the NUL are 522 bytes: cut to 259.
                             tLengthCase{260, true, 0, 259},
                             // 261 characters without a NUL are 522 bytes: cut to 259.
                             tLengthCase{261, false, 0, 259},
                             // 261 characters and the NUL are 524 bytes: too large.
                             tLengthCase{261, true, -313301, 0},
                             tLengthCase{400, true, -313301, 0}));

// A value that cannot be used although its key exists: either its type is not kRegSz, or Path is
// absent. Both give -313301, whereas a missing key gives -313329.
struct tBadValueCase {
   uint32_t type;
   bool present;
};

class PathValueUnreadable : public Locations,
                            public ::testing::WithParamInterface<tBadValueCase> {};

TEST_P(PathValueUnreadable, Fails) {
   const auto c = GetParam();
   if (c.present) {
      // The bytes are those of a valid path, so the type alone causes the failure.
      machine.setRegistryRaw(kRedirectedKey, "Path", c.type, utf16Bytes(u"C:\\X\\", true));
   } else {
      // Writing another value creates the key without a Path in it, which separates a missing
      // value from a missing key.
      machine.setRegistryRaw(kRedirectedKey, "Other", nOs::kRegSz, utf16Bytes(u"C:\\X\\", true));
   }
   int32_t code = 0;
   directoryOf(kPxi1RemoteControllerUserIdRequired, &code);
   EXPECT_EQ(code, -313301);
}

INSTANTIATE_TEST_SUITE_P(Cases, PathValueUnreadable,
                         ::testing::Values(tBadValueCase{nOs::kRegExpandSz, true},
                                           tBadValueCase{nOs::kRegMultiSz, true},
                                           tBadValueCase{nOs::kRegBinary, true},
                                           tBadValueCase{nOs::kRegSz, false}));

TEST_F(Locations, MissingKeyFailsForEveryKindOnEveryRequest) {
   // The second round shows that a failure is not replaced by some remembered result: each kind
   // reports the same code again.
   for (int round = 0; round < 2; ++round) {
      for (tPxiPsDeviceKind kind :
           {kPxi1RemoteControllerUserIdNotRequired, kPxi1RemoteControllerUserIdRequired,
            kUpstreamJexPxi1, kUpstreamJexPxie, kUpstreamJexOther}) {
         int32_t code = 0;
         directoryOf(kind, &code);
         EXPECT_EQ(code, -313329);
      }
   }
}

// Walks one process through three registry states: no key, a Path of the wrong type, then a good
// Path. Each request must reflect the current state, so neither failure may be cached.
TEST_F(Locations, ReadAgainAfterAFailure) {
   int32_t code = 0;
   directoryOf(kUpstreamJexPxie, &code);
   EXPECT_EQ(code, -313329);
   machine.setRegistryRaw(kRedirectedKey, "Path", nOs::kRegExpandSz, utf16Bytes(u"C:\\E\\", true));
   directoryOf(kUpstreamJexPxie, &code);
   EXPECT_EQ(code, -313301);
   machine.setPathValue(u"C:\\Z\\");
   EXPECT_EQ(directoryOf(kUpstreamJexPxie, &code), u"C:\\Z\\UpstreamJEX\\");
   EXPECT_EQ(code, 0);
}

TEST_F(Locations, NeverReadAgainAfterASuccessUntilUnload) {
   machine.setPathValue(u"C:\\First\\");
   EXPECT_EQ(directoryOf(kUpstreamJexPxie), u"C:\\First\\UpstreamJEX\\");
   machine.setPathValue(u"C:\\Second\\");
   // Counting starts after the first read. The two requests that follow must therefore be answered
   // without opening the registry at all.
   machine.resetCounts();
   EXPECT_EQ(directoryOf(kPxi1RemoteControllerUserIdRequired),
             u"C:\\First\\Hardware Descriptions\\Controllers\\");
   // With the key gone, a fresh read would fail with -313329, so a correct directory here can only
   // come from the cache.
   machine.removeRegistryKey(kRedirectedKey);
   EXPECT_EQ(directoryOf(kUpstreamJexPxi1), u"C:\\First\\UpstreamJEX\\");
   EXPECT_EQ(machine.counts().registryOpens, 0u);
   // The cache belongs to the process, not to a manager: another manager sees it too.
   cPxiPsDeviceDbManager other;
   tWString directory;
   tStatus status;
   other.getDescriptionDirectory(kUpstreamJexOther, directory, status);
   EXPECT_EQ(std::u16string(directory.view()), u"C:\\First\\UpstreamJEX\\");
   // The unload forgets it.
   machine.setPathValue(u"C:\\Second\\");
   // The value was written back first because the key had been removed above. After the release
   // the next request reads it and reports Second instead of First.
   cPxiPsDeviceDbManager::releaseBaseDirectory();
   EXPECT_EQ(directoryOf(kUpstreamJexPxie), u"C:\\Second\\UpstreamJEX\\");
}

// An empty base is a success with code 0, but it is not cached. Two requests cost two registry
// opens, and a value written later is picked up without a release.
TEST_F(Locations, EmptyValueGivesRelativeDirectoriesAndIsReadEveryTime) {
   machine.setPathValue(u"");
   machine.resetCounts();
   EXPECT_EQ(directoryOf(kPxi1RemoteControllerUserIdNotRequired),
             u"Hardware Descriptions\\Controllers\\");
   EXPECT_EQ(directoryOf(kUpstreamJexPxie), u"UpstreamJEX\\");
   EXPECT_EQ(machine.counts().registryOpens, 2u);
   machine.setPathValue(u"C:\\Later\\");
   EXPECT_EQ(directoryOf(kUpstreamJexPxie), u"C:\\Later\\UpstreamJEX\\");
}

// Pairs a Windows version text with the registry view that the read is expected to use.
struct tViewCase {
   const char* version;
   bool redirected; // the value is read through the 32-bit view
};

class RegistryView : public Locations, public ::testing::WithParamInterface<tViewCase> {};

TEST_P(RegistryView, FollowsTheWindowsVersion) {
   const auto c = GetParam();
   machine.setWindowsVersion(c.version);
   // Only the redirected key is written at first, so success or failure of the first request tells
   // which view was read.
   machine.setRegistryString(kRedirectedKey, "Path", u"C:\\Wow\\");
   int32_t code = 1;
   std::u16string directory = directoryOf(kUpstreamJexPxie, &code);
   if (c.redirected) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(directory, u"C:\\Wow\\UpstreamJEX\\");
   } else {
      // The plain view does not see the 32-bit view's key.
      EXPECT_EQ(code, -313329);
      // The first request failed and so left nothing cached, which is why the same test can add
      // the plain key and ask again.
      machine.setRegistryString(kPlainKey, "Path", u"C:\\Plain\\");
      EXPECT_EQ(directoryOf(kUpstreamJexPxie, &code), u"C:\\Plain\\UpstreamJEX\\");
      EXPECT_EQ(code, 0);
   }
}

// Versions 5.0 and 4.0 use the plain view, while 5.1 and above use the 32-bit one. The text "fail"
// is no version number and is expected to behave like the newer versions.
INSTANTIATE_TEST_SUITE_P(Versions, RegistryView,
                         ::testing::Values(tViewCase{"10.0", true}, tViewCase{"6.1", true},
                                           tViewCase{"5.1", true}, tViewCase{"5.2", true},
                                           tViewCase{"fail", true}, tViewCase{"5.0", false},
                                           tViewCase{"4.0", false}));

TEST_F(Locations, NegativeStatusOnEntryReadsNothing) {
   machine.setPathValue(u"C:\\X\\");
   machine.resetCounts();
   tWString directory(u"old");
   tStatus status;
   // A negative code on entry means an earlier step failed. The request must then keep that code
   // and the output text and must not touch the registry.
   setCode(status, -4, "krjexfu", "unit/earlier", 1);
   manager.getDescriptionDirectory(kUpstreamJexPxie, directory, status);
   EXPECT_EQ(status.code, -4);
   EXPECT_EQ(std::u16string(directory.view()), u"old");
   EXPECT_EQ(machine.counts().registryOpens, 0u);
}

// Refuses the first allocation, then the second, and so on, until a request runs through with none
// refused. That last run shows that every allocation of the request had its turn.
TEST_F(Locations, AllocationFailuresAreReportedAndTheNextRequestSucceeds) {
   machine.setPathValue(u"C:\\A long enough base directory\\");
   const std::u16string expected = u"C:\\A long enough base directory\\UpstreamJEX\\";
   const int64_t before = tAllocationHooks::liveBlocks();
   bool sawSuccess = false;
   uint64_t refused = 0;
   for (uint64_t failAt = 1; failAt < 20 && !sawSuccess; ++failAt) {
      // Each round has to read the base again. With a cached base the allocations made while
      // reading it would not be exercised.
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      tWString directory;
      tStatus status;
      // The counter is reset directly before the request, so failAt numbers the request's own
      // allocations and not those of the release or the locals above.
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(failAt);
      manager.getDescriptionDirectory(kUpstreamJexPxie, directory, status);
      tAllocationHooks::setFailure(0);
      refused += tAllocationHooks::failedCount();
      if (status.code == 0) {
         EXPECT_EQ(tAllocationHooks::failedCount(), 0u);
         sawSuccess = true;
         EXPECT_EQ(std::u16string(directory.view()), expected);
         continue;
      }
      EXPECT_EQ(status.code, kStatusAllocationFailed);
      EXPECT_STREQ(status.file, "pxiHardwareDatabase/cPxiPsDeviceDbManager");
      // The failure is disarmed by now, so a plain repeat must succeed: a refused allocation
      // leaves no half-filled cache behind.
      tWString again;
      tStatus next;
      manager.getDescriptionDirectory(kUpstreamJexPxie, again, next);
      EXPECT_EQ(next.code, 0);
      EXPECT_EQ(std::u16string(again.view()), expected);
   }
   EXPECT_TRUE(sawSuccess);
   // More than one refusal proves that the loop did reach several allocation points.
   EXPECT_GT(refused, 1u);
   // The cached base is itself a live block, so it has to be released before the block count can
   // match the one taken at the start.
   cPxiPsDeviceDbManager::releaseBaseDirectory();
   EXPECT_EQ(tAllocationHooks::liveBlocks(), before);
}

} // namespace
