/*
 * Exercises getDeviceList() and getDevice(), the two queries that take a mask of device kinds.
 * Each query visits the known kinds of its mask in a fixed order, refreshes each one from its
 * folder if the folder's time changed, and then answers from the index. The tests add description
 * files to the simulated machine, run queries through list() and device(), and compare keys,
 * object identity, status codes and the number of system calls. The base directory is cached per
 * process, so the counts depend on what an earlier query has already read.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "database/dbFixture.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;
using namespace nDbTest;

namespace {

using tKeys = std::vector<std::pair<std::u16string, std::u16string>>;

// Wraps the two queries so that each call also checks its status code.
class Queries : public tDbFixture {
protected:
   tKeys list(tPxiPsDeviceKind mask, int32_t expectedCode = 0) {
      tPxiPsDeviceKeyList keys;
      tStatus status;
      manager.getDeviceList(mask, keys, status);
      EXPECT_EQ(status.code, expectedCode);
      tKeys result;
      for (const auto& key : keys) {
         // The list holds pointers to texts owned by the manager's index. Copying them into
         // strings lets a test compare contents after further changes.
         result.emplace_back(key.first, key.second);
      }
      return result;
   }

   iPxiDeviceIni* device(tPxiPsDeviceKind mask, const char16_t* vendor, const char16_t* model,
                         int32_t expectedCode = 0) {
      // getDevice() writes its result only on success, so this null is what a caller sees after an
      // expected failure.
      iPxiDeviceIni* result = nullptr;
      tStatus status;
      manager.getDevice(mask, vendor, model, &result, status);
      EXPECT_EQ(status.code, expectedCode);
      if (expectedCode < 0) {
         EXPECT_STREQ(status.file, "pxiHardwareDatabase/cPxiPsDeviceDbManager");
      }
      return result;
   }
};

// The order of kinds outranks the order of keys: No-1 of vendor A comes after Yes-1 of vendor Z,
// because the kind with a required user ID is visited first. Within one kind the keys are sorted.
TEST_F(Queries, ControllersListUserIdRequiredBeforeNotRequired) {
   addController("1.ini", "A", "No-1", "No");
   addController("2.ini", "Z", "Yes-1", "Yes");
   addController("3.ini", "A", "Yes-2", "Yes");
   EXPECT_EQ(list(kPxi1RemoteControllers),
             (tKeys{{u"A", u"Yes-2"}, {u"Z", u"Yes-1"}, {u"A", u"No-1"}}));
}

TEST_F(Queries, UpstreamBoardsListOtherThenPxieThenPxi1) {
   addUpstream("1.ini", "A", "Pxi1", "PXI1");
   addUpstream("2.ini", "A", "Pxie", "PXIe");
   addUpstream("3.ini", "A", "Usb", "USB");
   addUpstream("4.ini", "B", "Pxie", "PXIe");
   EXPECT_EQ(list(kUpstreamJex),
             (tKeys{{u"A", u"Usb"}, {u"A", u"Pxie"}, {u"B", u"Pxie"}, {u"A", u"Pxi1"}}));
   // A single kind of the mask.
   EXPECT_EQ(list(kUpstreamJexPxie), (tKeys{{u"A", u"Pxie"}, {u"B", u"Pxie"}}));
}

// Files are added in unsorted order, so the sorted result comes from the index and not from the
// file names. Vendor "A" precedes "AB" as its prefix, and "B" precedes "b" because 'B' is 0x42 and
// 'b' is 0x62.
TEST_F(Queries, KeysOrderByVendorThenModelWithUpperCaseFirst) {
   addController("1.ini", "b", "A", "Yes");
   addController("2.ini", "B", "Z", "Yes");
   addController("3.ini", "A", "Zz", "Yes");
   addController("4.ini", "B", "A", "Yes");
   addController("5.ini", "AB", "A", "Yes");
   addController("6.ini", "A", "Z", "Yes");
   EXPECT_EQ(
       list(kPxi1RemoteControllerUserIdRequired),
       (tKeys{
           {u"A", u"Z"}, {u"A", u"Zz"}, {u"AB", u"A"}, {u"B", u"A"}, {u"B", u"Z"}, {u"b", u"A"}}));
}

// Repeating the query adds the same device again: one entry present before plus one per call makes
// three. Nothing is cleared and duplicates are not filtered.
TEST_F(Queries, ListIsAppendedToAndHandsOutTheIndexTexts) {
   addController("1.ini", "A", "M", "Yes");
   tPxiPsDeviceKeyList keys;
   ASSERT_TRUE(keys.push_back(tPxiPsDeviceKeyRef(u"kept", u"entry")));
   tStatus status;
   manager.getDeviceList(kPxi1RemoteControllers, keys, status);
   manager.getDeviceList(kPxi1RemoteControllers, keys, status);
   EXPECT_EQ(status.code, 0);
   ASSERT_EQ(keys.size(), 3u);
   EXPECT_EQ(std::u16string(keys[0].first), u"kept");
   // The same texts both times: the index's own, not copies.
   EXPECT_EQ(keys[1].first, keys[2].first);
   EXPECT_EQ(keys[1].second, keys[2].second);
   const auto& set = manager.descriptionIndex().find(kPxi1RemoteControllerUserIdRequired)->second;
   EXPECT_EQ(keys[1].first, set->entries.begin()->first.vendor.c_str());
}

// Each kind has its own set, so one key can lead to two different objects. A mask holding both
// kinds returns the object of the kind visited first, the one with a required user ID.
TEST_F(Queries, KeyInTwoKindsIsListedTwiceAndTheHighestKindWins) {
   addController("1.ini", "K", "M", "Yes");
   addController("2.ini", "K", "M", "No");
   EXPECT_EQ(list(kPxi1RemoteControllers), (tKeys{{u"K", u"M"}, {u"K", u"M"}}));
   iPxiDeviceIni* both = device(kPxi1RemoteControllers, u"K", u"M");
   iPxiDeviceIni* required = device(kPxi1RemoteControllerUserIdRequired, u"K", u"M");
   iPxiDeviceIni* notRequired = device(kPxi1RemoteControllerUserIdNotRequired, u"K", u"M");
   ASSERT_NE(both, nullptr);
   EXPECT_EQ(both, required);
   EXPECT_NE(required, notRequired);
}

TEST_F(Queries, GetDeviceNeedsTheExactKey) {
   addController("1.ini", "Korvath", "KR-8370", "Yes");
   iPxiDeviceIni* found = device(kPxi1RemoteControllers, u"Korvath", u"KR-8370");
   ASSERT_NE(found, nullptr);
   EXPECT_EQ(device(kPxi1RemoteControllers, u"Korvath", u"KR-8370"), found);
   // Near misses in letter case, a model that is only a prefix, and a vendor with a trailing
   // space: none may match.
   for (auto key : {std::pair{u"korvath", u"KR-8370"}, std::pair{u"KORVATH", u"KR-8370"},
                    std::pair{u"Korvath", u"kr-8370"}, std::pair{u"Korvath", u"KR-837"},
                    std::pair{u"Korvath ", u"KR-8370"}}) {
      // A marker address that is only compared. A failed lookup must leave it in place and not
      // write null.
      iPxiDeviceIni* result = reinterpret_cast<iPxiDeviceIni*>(0x1);
      tStatus status;
      manager.getDevice(kPxi1RemoteControllers, key.first, key.second, &result, status);
      EXPECT_EQ(status.code, -313331);
      EXPECT_EQ(result, reinterpret_cast<iPxiDeviceIni*>(0x1)) << "written only on success";
   }
   // Another family's mask does not hold it.
   EXPECT_EQ(device(kUpstreamJex, u"Korvath", u"KR-8370", -313331), nullptr);
}

TEST_F(Queries, MissingPlaceOrNegativeStatusDoesNothing) {
   addController("1.ini", "A", "M", "Yes");
   machine.resetCounts();
   tStatus status;
   // A null result place is not reported as an error: the call returns with code 0, and the
   // counters below show that it did not even look at the folder.
   manager.getDevice(kPxi1RemoteControllers, u"A", u"M", nullptr, status);
   EXPECT_EQ(status.code, 0);
   setCode(status, -3, "krjexfu", "unit/earlier", 1);
   iPxiDeviceIni* result = nullptr;
   tPxiPsDeviceKeyList keys;
   manager.getDevice(kPxi1RemoteControllers, u"A", u"M", &result, status);
   manager.getDeviceList(kPxi1RemoteControllers, keys, status);
   EXPECT_EQ(status.code, -3);
   EXPECT_EQ(result, nullptr);
   EXPECT_TRUE(keys.empty());
   EXPECT_EQ(machine.counts().timeReads, 0u);
   EXPECT_TRUE(manager.descriptionIndex().empty());
}

TEST_F(Queries, RefreshFailureEndsTheQuery) {
   // Without the key no base directory can be determined. The code of that failure reaches the
   // caller unchanged from both queries, with no keys and no object.
   machine.removeRegistryKey("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion");
   EXPECT_TRUE(list(kUpstreamJex, -313329).empty());
   EXPECT_EQ(device(kUpstreamJex, u"A", u"M", -313329), nullptr);
}

// Bits that stand for no kind are skipped without an error and without creating an index entry. In
// 0x0108 the bit 0x0100 is ignored and 0x0008 selects the controllers with a required user ID.
TEST_F(Queries, UnknownBitsOfAMaskAreNotVisited) {
   addController("1.ini", "A", "M", "Yes");
   EXPECT_TRUE(list(0x0001 | 0x0010 | 0x0100).empty());
   EXPECT_TRUE(manager.descriptionIndex().empty());
   EXPECT_EQ(list(0x0108), (tKeys{{u"A", u"M"}}));
}

TEST_F(Queries, DescriptionInstalledWhileRunningIsListedNext) {
   addController("1.ini", "A", "M1", "Yes");
   EXPECT_EQ(list(kPxi1RemoteControllers).size(), 1u);
   addController("2.ini", "A", "M2", "Yes");
   // The new time is what triggers the rescan; with the old time the folder would count as
   // unchanged and M2 would stay unseen.
   machine.setDirectoryTime(kControllers, 1001);
   EXPECT_EQ(list(kPxi1RemoteControllers), (tKeys{{u"A", u"M1"}, {u"A", u"M2"}}));
   EXPECT_NE(device(kPxi1RemoteControllers, u"A", u"M2"), nullptr);
}

// The cost of a query on an unchanged database: one directory-time read per visited kind.
TEST_F(Queries, SecondListCostsOneDirectoryTimeReadPerKind) {
   addController("1.ini", "A", "M1", "Yes");
   addController("2.ini", "A", "M2", "No");
   addUpstream("1.ini", "U", "M", "PXIe");
   // These first lists scan the folders and fill the base directory cache, so the measured lists
   // below run on an unchanged database.
   EXPECT_EQ(list(kPxi1RemoteControllers).size(), 2u);
   EXPECT_EQ(list(kUpstreamJex).size(), 1u);

   struct tMaskCost {
      tPxiPsDeviceKind mask;
      uint64_t kinds;
   };
   // The upstream mask costs three reads although only one of its kinds holds a board: a kind
   // whose scan found nothing is remembered as scanned too.
   for (const auto c : {tMaskCost{kPxi1RemoteControllers, 2}, tMaskCost{kUpstreamJex, 3}}) {
      machine.resetCounts();
      list(c.mask);
      const auto counts = machine.counts();
      EXPECT_EQ(counts.timeReads, c.kinds);
      EXPECT_EQ(counts.fileOpens, c.kinds); // the directory's own open, and no file
      EXPECT_EQ(counts.listings, 0u);
      EXPECT_EQ(counts.registryOpens, 0u);
   }
   // getDevice visits the kinds down to the one that holds the key.
   machine.resetCounts();
   // M2 belongs to the kind visited second, so both kinds are checked. M1 further down is found in
   // the first kind and costs a single read.
   EXPECT_NE(device(kPxi1RemoteControllers, u"A", u"M2"), nullptr);
   EXPECT_EQ(machine.counts().timeReads, 2u);
   EXPECT_EQ(machine.counts().listings, 0u);
   machine.resetCounts();
   EXPECT_NE(device(kPxi1RemoteControllers, u"A", u"M1"), nullptr);
   EXPECT_EQ(machine.counts().timeReads, 1u);
}

TEST_F(Queries, AfterAFileIsAddedTheFolderIsListedAgainAndOnlyTheNewKeyIsAdded) {
   addController("1.ini", "A", "M1", "Yes");
   addController("2.ini", "A", "M2", "No");
   EXPECT_EQ(list(kPxi1RemoteControllers).size(), 2u);
   // The objects are remembered to show that a rescan keeps them: callers may hold these pointers
   // across queries.
   iPxiDeviceIni* m1 = device(kPxi1RemoteControllers, u"A", u"M1");
   iPxiDeviceIni* m2 = device(kPxi1RemoteControllers, u"A", u"M2");

   addController("3.ini", "A", "M3", "Yes");
   machine.setDirectoryTime(kControllers, 1001);
   machine.resetCounts();
   EXPECT_EQ(list(kPxi1RemoteControllers), (tKeys{{u"A", u"M1"}, {u"A", u"M3"}, {u"A", u"M2"}}));
   const auto counts = machine.counts();
   // Each of the two kinds lists the folder once and tries each of its three files again, with
   // the size that listing gave.
   EXPECT_EQ(counts.listings, 2u);
   EXPECT_EQ(counts.timeReads, 2u);
   // Two opens of the folder itself, one per kind, and three files tried by each kind: 2 + 6 = 8.
   EXPECT_EQ(counts.fileOpens, 2u + 2u * 3u);
   EXPECT_EQ(device(kPxi1RemoteControllers, u"A", u"M1"), m1);
   EXPECT_EQ(device(kPxi1RemoteControllers, u"A", u"M2"), m2);
   // And then it is quiet again.
   machine.resetCounts();
   list(kPxi1RemoteControllers);
   EXPECT_EQ(machine.counts().listings, 0u);
   EXPECT_EQ(machine.counts().fileOpens, 2u);
}

// Every allocation of a first list failing in turn: the query reports -52000 or succeeds, and
// destroying the manager frees everything.
TEST_F(Queries, EveryAllocationFailureOfAListLeaksNothing) {
   addController("1.ini", "A", "M1", "Yes");
   addController("2.ini", "B", "M2", "No");
   const int64_t before = tAllocationHooks::liveBlocks();
   bool sawSuccess = false;
   uint64_t refused = 0;
   for (uint64_t failAt = 1; failAt < 5000 && !sawSuccess; ++failAt) {
      {
         // A new manager per round starts with an empty index, so each round repeats the full
         // first scan. The inner block destroys the manager and the list before the live blocks
         // are counted.
         cPxiPsDeviceDbManager fresh;
         tPxiPsDeviceKeyList keys;
         tStatus status;
         tAllocationHooks::resetCounter();
         tAllocationHooks::setFailure(failAt);
         fresh.getDeviceList(kPxi1RemoteControllers, keys, status);
         tAllocationHooks::setFailure(0);
         refused += tAllocationHooks::failedCount();
         if (status.code < 0) {
            // A refused allocation must not show up as some other error, such as a missing
            // directory or device.
            EXPECT_EQ(status.code, kStatusAllocationFailed) << "failing allocation " << failAt;
         } else if (tAllocationHooks::failedCount() == 0) {
            // The loop ends only on a run in which nothing was refused. A success despite a
            // refusal does not count as having passed all allocation points.
            sawSuccess = true;
            EXPECT_EQ(keys.size(), 2u);
         }
      }
      // The base directory outlives the manager, so it is released separately. Otherwise it would
      // appear as a leak and the next round would skip the allocations of reading it.
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before) << "failing allocation " << failAt;
   }
   EXPECT_TRUE(sawSuccess);
   EXPECT_GT(refused, 10u);
}

} // namespace
