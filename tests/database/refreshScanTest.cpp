/*
 * Tests refresh(), which brings the index of one device kind up to date with the description files
 * in its folder. A refresh compares the folder's time with the one recorded for that kind, and
 * when they differ it lists the folder, loads the files and adds keys that the set does not hold
 * yet. Entries already present are neither replaced nor removed. The folder time is kept only
 * after a complete scan, so a scan cut short is repeated by the next refresh. Marker values tell
 * which file an object came from, and counts of live blocks show what a manager still owns.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/dbFixture.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#include "pxidrivertools/inifile/cIniFile.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;
using namespace nDbTest;

namespace {

class RefreshScan : public tDbFixture {
protected:
   // Returns null both when the kind has no set yet and when the set lacks the key, so a test that
   // must tell these apart looks at setOf() itself.
   iPxiDeviceIni* objectOf(tPxiPsDeviceKind kind, const char16_t* vendor, const char16_t* model) {
      const auto* set = setOf(kind);
      if (set == nullptr) {
         return nullptr;
      }
      // The lookup uses a view of the two texts, so no owning key has to be built.
      auto it = set->find(tPxiPsDeviceKeyView{vendor, model});
      return it == set->end() ? nullptr : it->second;
   }

   // The Marker value of a controller description: tells which file an object came from.
   std::string markerOf(iPxiDeviceIni* description) {
      tString marker;
      tStatus status;
      // The cast relies on the indexed descriptions being cIniFile objects. It does not check
      // this, and the pointer must not be null.
      static_cast<nKrPxiDriverTools_1_0::cIniFile*>(description)
          ->getString("Controller", "Marker", marker, status);
      EXPECT_EQ(status.code, 0);
      return std::string(marker.view());
   }
};

// Two files describe the same device. The first one listed keeps the key, and the object made from
// the second must not stay allocated.
TEST_F(RefreshScan, FirstListedFileWinsAKeyTheOtherObjectIsDestroyed) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   addController("b.ini", "Korvath", "KR-1", "Yes", "b");
   {
      tWString directory; // fills the process cache first, so both managers below pay the same
      tStatus status;
      manager.getDescriptionDirectory(kUpstreamJexPxie, directory, status);
      ASSERT_EQ(status.code, 0);
   }
   // Measured after the cache is filled: the base directory is a live block too and would
   // otherwise be charged to the first manager alone.
   const int64_t start = tAllocationHooks::liveBlocks();
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   const int64_t heldWithBoth = tAllocationHooks::liveBlocks() - start;
   ASSERT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 1u);
   EXPECT_EQ(markerOf(objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-1")), "a");

   // A manager that only ever saw a.ini holds exactly as many blocks: b's object is gone.
   machine.removeFile(kControllers + "/b.ini");
   cPxiPsDeviceDbManager single;
   const int64_t startSingle = tAllocationHooks::liveBlocks();
   tStatus status;
   single.refresh(kPxi1RemoteControllerUserIdRequired, status);
   EXPECT_EQ(status.code, 0);
   // Equal block counts mean that the duplicate left nothing behind, neither an object nor a key
   // text.
   EXPECT_EQ(tAllocationHooks::liveBlocks() - startSingle, heldWithBoth);
}

TEST_F(RefreshScan, AddedFileIsFoundAfterTheDirectoryChanged) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   iPxiDeviceIni* first = objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-1");
   ASSERT_NE(first, nullptr);

   addController("b.ini", "Korvath", "KR-2", "Yes", "b");
   machine.setDirectoryTime(kControllers, 1001);
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 2u);
   // The same address as before the rescan: an existing entry is kept, not rebuilt, so pointers
   // handed out earlier remain valid.
   EXPECT_EQ(objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-1"), first);
   EXPECT_NE(objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-2"), nullptr);
}

TEST_F(RefreshScan, UnchangedDirectoryIsNotScannedAgain) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   // The time is pinned to 1000 before the first scan and set to 1000 again after the file is
   // added, so the folder looks unchanged whatever adding the file does to it.
   machine.setDirectoryTime(kControllers, 1000);
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   // Same directory time: the new file stays unseen.
   addController("b.ini", "Korvath", "KR-2", "Yes", "b");
   machine.setDirectoryTime(kControllers, 1000);
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 1u);
}

// A rescan only adds. The device of a deleted file stays in the set, and its values can still be
// read because they were loaded into memory.
TEST_F(RefreshScan, RemovedFileStaysInTheIndex) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   addController("b.ini", "Korvath", "KR-2", "Yes", "b");
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   machine.removeFile(kControllers + "/b.ini");
   machine.setDirectoryTime(kControllers, 1001);
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 2u);
   EXPECT_EQ(markerOf(objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-2")), "b");
}

TEST_F(RefreshScan, FileEditedInPlaceKeepsTheOldDescription) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "old");
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   iPxiDeviceIni* first = objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-1");
   addController("a.ini", "Korvath", "KR-1", "Yes", "new");
   // The changed time forces a rescan, so the old text is kept because the key is already present
   // and not because the folder was skipped.
   machine.setDirectoryTime(kControllers, 1002);
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   EXPECT_EQ(objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-1"), first);
   EXPECT_EQ(markerOf(first), "old");
}

// The broken file is passed over and the scan goes on to the files after it. other.ini loads but
// belongs to the other controller kind, which is why the set holds one entry and not two.
TEST_F(RefreshScan, FileThatFailsToLoadIsSkippedSilently) {
   machine.writeFile(kControllers + "/broken.ini", "[Controller]\nType=Bridge\n");
   addController("good.ini", "Korvath", "KR-1", "Yes", "g");
   addController("other.ini", "Korvath", "KR-0", "No", "o");
   tStatus status;
   manager.refresh(kPxi1RemoteControllerUserIdRequired, status);
   EXPECT_EQ(status.code, 0);
   // The skipped file leaves no trace in the status, not even the place where its error arose.
   EXPECT_STREQ(status.file, "");
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 1u);
}

TEST_F(RefreshScan, SkippedFileKeepsAWarningOnEntry) {
   machine.writeFile(kControllers + "/broken.ini", "[Controller]\nType=Bridge\n");
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   tStatus status;
   // A positive code is a warning and does not stop the refresh. The failure inside the skipped
   // file must not overwrite it or reset it to 0.
   setCode(status, 5, "krjexfu", "unit/earlier", 1);
   manager.refresh(kPxi1RemoteControllerUserIdRequired, status);
   EXPECT_EQ(status.code, 5);
   EXPECT_STREQ(status.file, "unit/earlier");
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 1u);
}

// Both controller kinds read the same folder, but each has its own set and its own recorded time.
// Scanning one kind must not mark the folder as seen for the other.
TEST_F(RefreshScan, KindsSharingADirectoryAreScannedSeparately) {
   addController("yes.ini", "Korvath", "KR-Y", "Yes", "y");
   addController("no.ini", "Korvath", "KR-N", "No", "n");
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdNotRequired), 0);
   // Null and not an empty set: a kind that was not refreshed has no index entry.
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired), nullptr);
   ASSERT_NE(setOf(kPxi1RemoteControllerUserIdNotRequired), nullptr);
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdNotRequired)->size(), 1u);
   EXPECT_NE(objectOf(kPxi1RemoteControllerUserIdNotRequired, u"Korvath", u"KR-N"), nullptr);
   EXPECT_EQ(manager.directoryTimes().size(), 1u);
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   EXPECT_NE(objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-Y"), nullptr);
   EXPECT_EQ(manager.directoryTimes().size(), 2u);
}

TEST_F(RefreshScan, RescanThatStopsWithAnErrorIsTriedAgainByTheNextRefresh) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   addController("b.ini", "Korvath", "KR-2", "Yes", "b");
   machine.setDirectoryTime(kControllers, 1001);
   // The listing fails: the rescan stops with an error.
   tStatus status;
   // Makes the folder listing of the next refresh fail. The refresh after that one succeeds
   // without the failure being cleared here.
   machine.failCall(nDbTest::tOsCall::kListing, 5);
   manager.refresh(kPxi1RemoteControllerUserIdRequired, status);
   EXPECT_EQ(status.code, -313327);
   // The entry from the first scan survives the failed rescan.
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 1u);
   // The directory time of the scan that was cut short is not kept: the next refresh scans
   // again, although the directory did not change since.
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 2u);
   // And once complete, an unchanged directory is not scanned again.
   machine.resetCounts();
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   EXPECT_EQ(machine.counts().listings, 0u);
}

TEST_F(RefreshScan, AFileOverOneMegabyteIsSkippedLikeABrokenFile) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   // A valid description in every other respect, padded past the limit with a comment.
   std::string big = controllerIni("Korvath", "KR-BIG", "RequireUserID=Yes") + ";";
   // The padding brings the file to exactly one byte over the limit: size + (limit - size + 1) =
   // limit + 1. The ';' appended before it makes the padding a comment.
   big += std::string(size_t(kMaxDescriptionFileBytes) - big.size() + 1, 'x');
   machine.writeFile(kControllers + "/big.ini", big);
   addController("c.ini", "Korvath", "KR-3", "Yes", "c");
   machine.resetCounts();
   EXPECT_EQ(refresh(kPxi1RemoteControllerUserIdRequired), 0);
   EXPECT_EQ(setOf(kPxi1RemoteControllerUserIdRequired)->size(), 2u);
   EXPECT_EQ(objectOf(kPxi1RemoteControllerUserIdRequired, u"Korvath", u"KR-BIG"), nullptr);
   // Two files opened for reading (a.ini and c.ini); the big one only looked at in its folder.
   EXPECT_EQ(machine.counts().fileOpens, 1u + 2u);
}

TEST_F(RefreshScan, NegativeStatusOnEntryDoesNothing) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   machine.resetCounts();
   tStatus status;
   setCode(status, -2, "krjexfu", "unit/earlier", 1);
   // The refresh returns before reading the registry or the folder time, so the fixture's manager
   // keeps an empty index and the earlier code stays.
   manager.refresh(kPxi1RemoteControllerUserIdRequired, status);
   EXPECT_EQ(status.code, -2);
   EXPECT_TRUE(manager.descriptionIndex().empty());
   EXPECT_EQ(machine.counts().registryOpens, 0u);
   EXPECT_EQ(machine.counts().timeReads, 0u);
}

// Every allocation of a scan failing in turn: an allocation failure is never a verdict on a
// file, so the refresh either fails with -52000 (a new kind stays absent) or holds every
// description; the next refresh, without any change of the directory, completes it; and
// nothing leaks.
TEST_F(RefreshScan, EveryAllocationFailureDuringAScan) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   addController("b.ini", "Korvath", "KR-2", "Yes", "b");
   // c.ini repeats the key of b.ini, so a complete scan holds two entries from three files. This
   // also puts the path that drops a duplicate under allocation failures.
   addController("c.ini", "Korvath", "KR-2", "Yes", "c");
   const int64_t before = tAllocationHooks::liveBlocks();
   bool sawFullSuccess = false;
   uint64_t refused = 0;
   for (uint64_t failAt = 1; failAt < 5000 && !sawFullSuccess; ++failAt) {
      {
         cPxiPsDeviceDbManager fresh;
         tStatus status;
         tAllocationHooks::resetCounter();
         // failAt counts from the reset just above, so it numbers the allocations of this refresh
         // alone.
         tAllocationHooks::setFailure(failAt);
         fresh.refresh(kPxi1RemoteControllerUserIdRequired, status);
         tAllocationHooks::setFailure(0);
         const bool failed = tAllocationHooks::failedCount() > 0;
         refused += tAllocationHooks::failedCount();
         const auto& index = fresh.descriptionIndex();
         if (status.code < 0) {
            EXPECT_EQ(status.code, kStatusAllocationFailed) << "failing allocation " << failAt;
            // A partly filled set must not be published on a first scan; otherwise later queries
            // would take it for the complete kind.
            EXPECT_TRUE(index.empty()) << "a failed first scan leaves the kind absent";
         } else {
            ASSERT_EQ(index.size(), 1u);
            // A success must hold both devices. If a file were skipped because memory ran out
            // while loading it, the count would be 1 and this check would catch it.
            EXPECT_EQ(index.begin()->second->entries.size(), 2u) << "failing allocation " << failAt;
            sawFullSuccess = !failed;
         }
         tStatus again;
         // The folder time has not been changed since the first attempt. This refresh can complete
         // the set only if the failed scan did not record that time.
         fresh.refresh(kPxi1RemoteControllerUserIdRequired, again);
         EXPECT_EQ(again.code, 0);
         ASSERT_EQ(fresh.descriptionIndex().size(), 1u);
         EXPECT_EQ(fresh.descriptionIndex().begin()->second->entries.size(), 2u);
         const auto& entries = fresh.descriptionIndex().begin()->second->entries;
         auto kr2 = entries.find(tPxiPsDeviceKeyView{u"Korvath", u"KR-2"});
         ASSERT_NE(kr2, entries.end());
         // The order of files also decides after a failure: a retry must not let c.ini take the
         // key.
         EXPECT_EQ(markerOf(kr2->second), "b") << "the first file listed keeps the key";
      }
      // The manager is gone at the end of the block, but the process-wide base directory is not,
      // so it is released before the blocks are compared.
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before) << "failing allocation " << failAt;
   }
   EXPECT_TRUE(sawFullSuccess);
   EXPECT_GT(refused, 10u);
}

// The same for a rescan into a kind that is already present: a rescan cut short by memory keeps
// what the set held, and the next refresh, with the directory unchanged, brings in the rest.
TEST_F(RefreshScan, EveryAllocationFailureDuringARescan) {
   addController("a.ini", "Korvath", "KR-1", "Yes", "a");
   const int64_t before = tAllocationHooks::liveBlocks();
   bool sawFullSuccess = false;
   for (uint64_t failAt = 1; failAt < 5000 && !sawFullSuccess; ++failAt) {
      {
         cPxiPsDeviceDbManager fresh;
         tStatus first;
         // The first scan runs without a failure armed and sees only a.ini, so the set exists with
         // one entry before the rescan is disturbed.
         fresh.refresh(kPxi1RemoteControllerUserIdRequired, first);
         ASSERT_EQ(first.code, 0);
         addController("b.ini", "Korvath", "KR-2", "Yes", "b");
         // Every round gets a time that no earlier round used: 2001, 2002 and so on. With one
         // fixed number a later round could find the folder unchanged, and the rescan under test
         // would not run.
         machine.setDirectoryTime(kControllers, 2000 + int64_t(failAt));
         tStatus status;
         tAllocationHooks::resetCounter();
         tAllocationHooks::setFailure(failAt);
         fresh.refresh(kPxi1RemoteControllerUserIdRequired, status);
         tAllocationHooks::setFailure(0);
         const bool failed = tAllocationHooks::failedCount() > 0;
         // Taken before the repeat below, so it shows what the disturbed rescan itself left in the
         // set.
         const size_t held = fresh.descriptionIndex().begin()->second->entries.size();
         if (status.code < 0) {
            EXPECT_EQ(status.code, kStatusAllocationFailed) << "failing allocation " << failAt;
            // At least the entry of a.ini must remain. b.ini may or may not have been added before
            // the memory ran out.
            EXPECT_GE(held, 1u);
         } else {
            EXPECT_EQ(held, 2u) << "failing allocation " << failAt;
            sawFullSuccess = !failed;
         }
         tStatus again;
         fresh.refresh(kPxi1RemoteControllerUserIdRequired, again);
         EXPECT_EQ(again.code, 0);
         EXPECT_EQ(fresh.descriptionIndex().begin()->second->entries.size(), 2u)
             << "failing allocation " << failAt;
         // Removes the file again so that the first scan of the next round finds a.ini alone.
         machine.removeFile(kControllers + "/b.ini");
      }
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before) << "failing allocation " << failAt;
   }
   EXPECT_TRUE(sawFullSuccess);
}

} // namespace
