/*
 * Checks how the database manager refreshes one kind of description: it compares the directory's
 * time with the recorded one and lists the directory again only when the kind is absent from the
 * index or the time has changed. The fixture supplies a simulated machine, so a test can set
 * directory times, make a call fail and count the calls made. A kind that was not scanned has a
 * null set, whereas a scanned empty directory has an empty one. Errors are negative codes and stop
 * a refresh; warnings are positive and let it go on.
 */
#include <gtest/gtest.h>

#include "database/dbFixture.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;
using namespace nDbTest;

namespace {

using Refresh = tDbFixture;

TEST_F(Refresh, EmptyDirectoryEntersTheIndexWithAnEmptySet) {
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   ASSERT_NE(setOf(kPxi1RemoteControllerUserIdRequired), nullptr);
   EXPECT_TRUE(setOf(kPxi1RemoteControllerUserIdRequired)->empty());
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdNotRequired), nullptr);
}

TEST_F(Refresh, MissingDirectoryFailsWithTheListingCode) {
   // The base path now leads to a place without an UpstreamJEX directory, so it is the listing
   // that fails.
   machine.setPathValue(u"C:\\Elsewhere\\");
   tStatus status;
   manager.refresh(kUpstreamJexPxie, status);
   // The warning of the time check is replaced by the listing's error.
   EXPECT_EQ(status.code, -313327);
   EXPECT_STREQ(status.file, "pxidrivertools/winlap/Filesystem");
   EXPECT_EQ(setOf(kUpstreamJexPxie), nullptr);
   EXPECT_TRUE(manager.directoryTimes().empty());
   // Until the directory exists, every refresh scans again.
   machine.makeDirectory("Elsewhere/UpstreamJEX");
   EXPECT_EQ(refresh(kUpstreamJexPxie), 0);
   EXPECT_NE(setOf(kUpstreamJexPxie), nullptr);
}

TEST_F(Refresh, RegistryFailureStopsTheRefreshAndLeavesTheIndex) {
   machine.removeRegistryKey("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion");
   EXPECT_EQ(refresh(kUpstreamJexPxie), -313329);
   EXPECT_TRUE(manager.descriptionIndex().empty());
   EXPECT_TRUE(manager.directoryTimes().empty());
}

TEST_F(Refresh, HasDirectoryChangedRecordsTheTimeBeforeAnswering) {
   const tWString directory(kControllersPath);
   tStatus status;
   EXPECT_TRUE(manager.hasDirectoryChanged(kUpstreamJexPxie, directory, status));
   // The first call has stored the time it read, so a caller that ignores a true answer does not
   // get it a second time.
   EXPECT_FALSE(manager.hasDirectoryChanged(kUpstreamJexPxie, directory, status));
   machine.setDirectoryTime(kControllers, 2000);
   EXPECT_TRUE(manager.hasDirectoryChanged(kUpstreamJexPxie, directory, status));
   EXPECT_FALSE(manager.hasDirectoryChanged(kUpstreamJexPxie, directory, status));
   // Another kind has its own entry.
   EXPECT_TRUE(manager.hasDirectoryChanged(kUpstreamJexOther, directory, status));
   EXPECT_EQ(status.code, 0);
   // The recorded time counts 100 ns ticks since 1601. 11644473600 seconds lie between 1601 and
   // 1970, so second 2000 becomes 116444756000000000.
   const uint64_t expected = (2000ull + 11644473600ull) * 10000000ull;
   EXPECT_EQ(manager.directoryTimes().find(kUpstreamJexPxie)->second, expected);
}

TEST_F(Refresh, UnreadableDirectoryTimeIsAWarningAndCountsAsUnchanged) {
   const tWString missing(u"C:\\Nowhere\\");
   tStatus status;
   // A warning that already stands in the status does not survive: 9 is replaced by 313300.
   setCode(status, 9, "krjexfu", "unit/earlier", 1);
   EXPECT_FALSE(manager.hasDirectoryChanged(kUpstreamJexPxie, missing, status));
   EXPECT_EQ(status.code, 313300);
   EXPECT_STREQ(status.file, "pxiHardwareDatabase/cPxiPsDeviceDbManager");
   EXPECT_TRUE(manager.directoryTimes().empty());
}

TEST_F(Refresh, AbsentKindIsScannedEvenWhenItsDirectoryTimeCannotBeRead) {
   machine.failCall(nDbTest::tOsCall::kFileTime, 5);
   tStatus status;
   manager.refresh(kUpstreamJexPxie, status);
   EXPECT_EQ(status.code, 313300);
   EXPECT_NE(setOf(kUpstreamJexPxie), nullptr);
   EXPECT_TRUE(manager.directoryTimes().empty());
   EXPECT_EQ(machine.counts().listings, 1u);
}

TEST_F(Refresh, WarningOfOneKindDoesNotEndAListQuery) {
   tPxiPsDeviceKeyList keys;
   tStatus first;
   manager.getDeviceList(kUpstreamJex, keys, first);
   ASSERT_EQ(first.code, 0);
   EXPECT_EQ(manager.descriptionIndex().size(), 3u);
   machine.resetCounts();
   // The first kind visited cannot read its directory time; the others still refresh.
   machine.failCall(nDbTest::tOsCall::kFileTime, 5);
   tStatus status;
   manager.getDeviceList(kUpstreamJex, keys, status);
   EXPECT_EQ(status.code, 313300);
   EXPECT_STREQ(status.file, "pxiHardwareDatabase/cPxiPsDeviceDbManager");
   // Three reads show that the failed one did not end the loop over the kinds. No listing follows,
   // because all three kinds are indexed and an unreadable time counts as unchanged.
   EXPECT_EQ(machine.counts().timeReads, 3u);
   EXPECT_EQ(machine.counts().listings, 0u);
}

TEST_F(Refresh, SecondRefreshOfAnUnchangedKindOnlyReadsTheDirectoryTime) {
   EXPECT_EQ(refresh(kUpstreamJexOther), 0);
   machine.resetCounts();
   EXPECT_EQ(refresh(kUpstreamJexOther), 0);
   const auto counts = machine.counts();
   EXPECT_EQ(counts.timeReads, 1u);
   // The one open goes with reading the directory's time; the registry stays untouched because the
   // base directory is already known.
   EXPECT_EQ(counts.fileOpens, 1u);
   EXPECT_EQ(counts.listings, 0u);
   EXPECT_EQ(counts.registryOpens, 0u);
   machine.setDirectoryTime(kUpstream, 1001);
   machine.resetCounts();
   EXPECT_EQ(refresh(kUpstreamJexOther), 0);
   EXPECT_EQ(machine.counts().listings, 1u);
}

} // namespace
