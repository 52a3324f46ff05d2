// The output rules of the exported queries, on instances placed into the live finders by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krjexfu/krjexfu.h"
#include "lifecycleFixtures.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/cPxiUpstreamJexFinder.h"
#include "source/finder/exportedOutputs.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

// The name under which place() files an instance and by which the queries ask for it, so a lookup
// can only miss because of the finder it is sent to.
constexpr const char* kKey = "Korvath PXI-JEX-4 0a/00/0";

// The base fixture leaves both families initialised with live handles, but no device has been
// listed. Each instance a query meets here was therefore put there by place().
class ExportedOutputs : public nKrLifecycleTest::cInitializedFinders {
protected:
   // Places an instance under kKey into a finder.
   tJexInstance* place(cJexFinder* finder, const char* serialNumber = "",
                       std::initializer_list<std::pair<uint8_t, uint8_t>> steps = {},
                       uint8_t rootBus = 0) {
      tStatus status;
      auto* instance = new (status) tJexInstance();
      instance->serialNumber = serialNumber;
      // Without steps no slot path is attached and rootBus is ignored;
      // AnInstanceWithoutSlotPathYieldsMinus2 depends on that state.
      if (steps.size() > 0) {
         instance->slotPath = new (status) nKrPxiDriverTools_1_0::cSlotPath();
         for (const auto& [device, function] : steps) {
            instance->slotPath->appendDeviceFunction(device, function, status);
         }
         instance->slotPath->setRootBus(rootBus);
      }
      // These checks are EXPECT and not ASSERT because an ASSERT cannot be used in a function that
      // returns a value. After a failed check the test still goes on with the instance.
      EXPECT_TRUE(finder->addInstance(tString(kKey), instance, status));
      EXPECT_EQ(status.code, 0);
      return instance;
   }
   cJexFinder* controllerFinder() { return libraryState().controllerFinder; }
   cJexFinder* upstreamFinder() { return libraryState().upstreamFinder; }
};

TEST_F(ExportedOutputs, ASerialNumberOfTenCharactersNeedsASizeOfEleven) {
   place(upstreamFinder(), "01A2B3C4D5");
   char text[16];
   // The fill makes a write by the failing call visible: text[0] must still be 'x' after it.
   std::memset(text, 'x', sizeof(text));
   // Ten characters and the terminator take 11 bytes, so 10 is one too few. The call answers -1
   // and puts the size it needs in place of the size it was given.
   uint32_t size = 10;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(upstream, kKey, text, &size, &status);
   EXPECT_EQ(status, -1);
   EXPECT_EQ(size, 11u);
   EXPECT_EQ(text[0], 'x');

   size = 11;
   status = 5;
   KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(upstream, kKey, text, &size, &status);
   EXPECT_EQ(status, 5) << "the warning that came in";
   EXPECT_EQ(size, 11u);
   EXPECT_STREQ(text, "01A2B3C4D5");
}

TEST_F(ExportedOutputs, ABoardWithoutSerialNumberYieldsMinus5) {
   place(upstreamFinder());
   // Status, size and text all keep their values apart from the -5, so a missing serial number is
   // not reported as an empty one.
   char text[16] = "untouched";
   uint32_t size = sizeof(text);
   int32_t status = 0;
   KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(upstream, kKey, text, &size, &status);
   EXPECT_EQ(status, -5);
   EXPECT_EQ(size, sizeof(text));
   EXPECT_STREQ(text, "untouched");
}

TEST_F(ExportedOutputs, ASlotPathOfEightCharactersNeedsNineAndBringsItsRootBus) {
   // Each step is printed as one hex byte, the device shifted left by 3 plus the function: 0x1C
   // gives E0, 0 gives 00 and 1 gives 08. Three pairs and two commas make 8 characters, 9 with the
   // terminator.
   place(controllerFinder(), "", {{0x1C, 0}, {0, 0}, {1, 0}}, 0x80);
   char text[16];
   std::memset(text, 'x', sizeof(text));
   // A start value other than the 0x80 of the path shows that a text buffer too small also holds
   // back the root bus.
   uint8_t rootBus = 0x11;
   uint32_t size = 8;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerSlotPath(controller, kKey, &rootBus, text, &size, &status);
   EXPECT_EQ(status, -1);
   EXPECT_EQ(size, 9u);
   EXPECT_EQ(rootBus, 0x11);
   EXPECT_EQ(text[0], 'x');

   size = 9;
   status = 0;
   KrPxiControllerFinder_GetControllerSlotPath(controller, kKey, &rootBus, text, &size, &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(size, 9u);
   EXPECT_STREQ(text, "E0,00,08");
   EXPECT_EQ(rootBus, 0x80);

   // The upstream name of the entry point answers the same for the same handle.
   char again[16];
   uint8_t againBus = 0;
   // The call before left 9 in size, so the full capacity has to be set again.
   size = sizeof(again);
   KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(controller, kKey, &againBus, again, &size,
                                                 &status);
   EXPECT_STREQ(again, text);
   EXPECT_EQ(againBus, rootBus);
}

TEST_F(ExportedOutputs, AnInstanceWithoutSlotPathYieldsMinus2) {
   place(upstreamFinder());
   char text[16] = "untouched";
   uint8_t rootBus = 7;
   uint32_t size = sizeof(text);
   int32_t status = 0;
   // The controller entry point is called with the upstream handle on purpose: the handle decides
   // which finder is searched, not the name of the function.
   KrPxiControllerFinder_GetControllerSlotPath(upstream, kKey, &rootBus, text, &size, &status);
   EXPECT_EQ(status, -2);
   EXPECT_EQ(rootBus, 7);
   EXPECT_STREQ(text, "untouched");
}

TEST_F(ExportedOutputs, InstancesOfOneFinderAreUnknownToTheOther) {
   place(upstreamFinder(), "SN");
   uint8_t map[KRJEXFU_IDSEL_MAP_SIZE];
   std::memset(map, 0, sizeof(map));
   int32_t status = 0;
   // The key exists, but only in the upstream finder. The controller handle gets -2, the code that
   // a missing slot path gives as well, and the map stays zeroed.
   KrPxiControllerFinder_GetControllerIDSELMap(controller, kKey, map, &status);
   EXPECT_EQ(status, -2);
   EXPECT_EQ(map[0], 0);
}

TEST_F(ExportedOutputs, TheTypeIsZeroForAnInstanceWithoutDescription) {
   place(controllerFinder());
   // The 77 proves that the zero is written by the call and not left over, while the warning 5
   // passes through.
   uint32_t type = 77;
   int32_t status = 5;
   KrPxiControllerFinder_GetControllerType(controller, kKey, &type, &status);
   EXPECT_EQ(status, 5);
   EXPECT_EQ(type, 0u);
}

TEST_F(ExportedOutputs, TheNameListIsWrittenOnlyWhenItFits) {
   tNameList names;
   names.push_back(tString("A 00/00/0"));
   names.push_back(tString("B 01/00/0"));
   names.push_back(tString("C 02/00/0"));
   struct tCase {
      uint32_t capacity;
      int32_t status;
   };
   // Three names are offered to room for two, for exactly three and for five: one too few, the
   // exact fit and spare room.
   for (const tCase& c : {tCase{2, -1}, tCase{3, 0}, tCase{5, 0}}) {
      char entries[5][KRJEXFU_NAME_SIZE];
      std::memset(entries, 'x', sizeof(entries));
      uint32_t count = c.capacity;
      int32_t status = 0;
      {
         // The inner block ends the frame's life before the status is compared with the expected
         // one.
         tFinderCallFrame frame(controller, &status, kControllerFamily, "u", 1);
         ASSERT_TRUE(frame.isOpen());
         nExported::writeNameList(frame, names, entries, &count);
      }
      EXPECT_EQ(status, c.status);
      // The count comes back as 3 in each case: the number needed when the room was too small, the
      // number written otherwise.
      EXPECT_EQ(count, 3u);
      if (c.status == 0) {
         EXPECT_STREQ(entries[0], "A 00/00/0");
         EXPECT_STREQ(entries[2], "C 02/00/0");
         // "A 00/00/0" has 9 characters, so its terminator sits at index 9 and index 10 is the
         // first byte that must keep its fill.
         EXPECT_EQ(entries[0][10], 'x') << "the rest of an entry is not touched";
         EXPECT_EQ(entries[3][0], 'x');
      } else {
         EXPECT_EQ(entries[0][0], 'x');
      }
   }
}

TEST_F(ExportedOutputs, AFailedPassLeavesCountAndEntriesUntouched) {
   tNameList names;
   names.push_back(tString("A 00/00/0"));
   char entries[2][KRJEXFU_NAME_SIZE] = {};
   uint32_t count = 2;
   int32_t status = 0;
   {
      tFinderCallFrame frame(upstream, &status, kUpstreamFamily, "u", 1);
      // The failure is recorded before the list is written. One name would fit into the two
      // entries, so only the recorded code can hold the output back.
      setCode(frame.record(), -313329, "krjexfu", "pxiHardwareDatabase/cPxiPsDeviceDbManager", 9);
      nExported::writeNameList(frame, names, entries, &count);
   }
   EXPECT_EQ(status, -313329);
   EXPECT_EQ(count, 2u);
   EXPECT_EQ(entries[0][0], 0);
}

TEST_F(ExportedOutputs, EveryFailedAllocationOfAQueryIsReportedAndNothingLeaks) {
   place(controllerFinder(), "", {{1, 0}, {2, 0}}, 0);
   // Round n lets the n-th allocation of the query fail. The loop ends with the first round in
   // which no allocation failed, which means that n has passed the last one and the query must
   // succeed.
   for (uint64_t n = 1;; ++n) {
      const int64_t live = tAllocationHooks::liveBlocks();
      char text[64];
      uint8_t rootBus = 0;
      uint32_t size = sizeof(text);
      int32_t status = 0;
      // Counting restarts here so that n is relative to the query and not to what place() or
      // earlier rounds allocated.
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(n);
      KrPxiControllerFinder_GetControllerSlotPath(controller, kKey, &rootBus, text, &size, &status);
      tAllocationHooks::setFailure(0);
      // Checked in failing and succeeding rounds alike: whatever the query had allocated before
      // the failure must be released again.
      EXPECT_EQ(tAllocationHooks::liveBlocks(), live);
      if (tAllocationHooks::failedCount() == 0) {
         EXPECT_EQ(status, 0);
         EXPECT_STREQ(text, "08,10");
         break;
      }
      EXPECT_EQ(status, -52000) << "allocation " << n;
   }
}

} // namespace
