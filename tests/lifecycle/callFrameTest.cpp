/*
 * Checks what the exported queries have in common, before and apart from their real answers. A
 * table wraps each query in one call form, so the same loops can try wrong handles, a negative
 * status, unknown names and null names on all of them. Outputs start with a fill pattern, which
 * shows whether a refused call wrote anything. The expected results also fix the order of the
 * checks: status first, then the handle, then the name. The last two tests build the call frame
 * directly and check how the caller's status enters its working record and how the record's code
 * goes back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/krjexfu.h"
#include "lifecycleFixtures.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;

namespace {

using nKrLifecycleTest::tNoLinkHardware;

class CallFrame : public nKrLifecycleTest::cInitializedFinders {};

// Every query, called with one handle and a name, its outputs in a small record so a test can see
// whether anything was written.
struct tOutputs {
   char names[2][KRJEXFU_NAME_SIZE];
   // Holds the capacity of names on entry and the number of devices on return.
   uint32_t count = 2;
   char text[64];
   uint32_t size = sizeof(text);
   uint8_t rootBus = 0x5A;
   uint32_t type = 0x5A5A5A5A;
   uint8_t map[KRJEXFU_IDSEL_MAP_SIZE];
   KrJexWChar path[64];
   uint32_t length = 64;
   uint32_t first = 0x5A5A5A5A;
   uint32_t second = 0x5A5A5A5A;
   // The same 0x5A pattern fills arrays and single values; a 0 would not do, as a query could well
   // write that.
   tOutputs() {
      std::memset(names, 0x5A, sizeof(names));
      std::memset(text, 0x5A, sizeof(text));
      std::memset(map, 0x5A, sizeof(map));
      std::memset(path, 0x5A, sizeof(path));
   }
   // Compares with a newly made record. count, size and length are left out, because a list query
   // may rightly set its count to 0 while it writes no entry; tests that care check them
   // separately.
   bool untouched() const {
      tOutputs fresh;
      return std::memcmp(names, fresh.names, sizeof(names)) == 0 &&
             std::memcmp(text, fresh.text, sizeof(text)) == 0 && rootBus == 0x5A &&
             type == 0x5A5A5A5A && std::memcmp(map, fresh.map, sizeof(map)) == 0 &&
             std::memcmp(path, fresh.path, sizeof(path)) == 0 && first == 0x5A5A5A5A &&
             second == 0x5A5A5A5A;
   }
};

// One row of the table: the query, the handles it takes and a wrapper that picks the outputs it
// needs from the record.
struct tQuery {
   const char* name;
   // Which families' handles it accepts: 1 controller, 2 upstream, 3 both.
   uint32_t accepts;
   // False for the two list queries, which ignore the name; the tests about names skip them.
   bool takesName;
   std::function<void(KrJexFinderHandle, const char*, tOutputs&, int32_t*)> call;
};

const std::vector<tQuery>& queries() {
   // Built on the first call and kept for the whole run, so the references the tests take from it
   // stay valid.
   static const std::vector<tQuery> all = {
       {"GetControllerList", 1, false,
        [](KrJexFinderHandle h, const char*, tOutputs& o, int32_t* s) {
           KrPxiControllerFinder_GetControllerList(h, o.names, &o.count, s);
        }},
       {"GetControllerSlotPath", 3, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           // Accepts both families' handles, since the upstream query for the slot path further
           // down is the very same function; vendor and model name work alike.
           KrPxiControllerFinder_GetControllerSlotPath(h, n, &o.rootBus, o.text, &o.size, s);
        }},
       {"GetControllerVendorName", 3, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiControllerFinder_GetControllerVendorName(h, n, o.text, &o.size, s);
        }},
       {"GetControllerModelName", 3, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiControllerFinder_GetControllerModelName(h, n, o.text, &o.size, s);
        }},
       {"GetControllerType", 1, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiControllerFinder_GetControllerType(h, n, &o.type, s);
        }},
       {"GetControllerIDSELMap", 1, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiControllerFinder_GetControllerIDSELMap(h, n, o.map, s);
        }},
       {"GetControllerIniFile", 1, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiControllerFinder_GetControllerIniFile(h, n, o.path, &o.length, s);
        }},
       {"GetConnectionStats", 1, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiControllerFinder_GetConnectionStats(h, n, &o.first, &o.second, s);
        }},
       {"GetUpstreamJexList", 2, false,
        [](KrJexFinderHandle h, const char*, tOutputs& o, int32_t* s) {
           KrPxiUpstreamJexFinder_GetUpstreamJexList(h, o.names, &o.count, s);
        }},
       {"GetUpstreamJexSerialNumber", 2, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(h, n, o.text, &o.size, s);
        }},
       {"GetUpstreamJexSlotPath", 3, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(h, n, &o.rootBus, o.text, &o.size, s);
        }},
       {"GetUpstreamJexVendorName", 3, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiUpstreamJexFinder_GetUpstreamJexVendorName(h, n, o.text, &o.size, s);
        }},
       {"GetUpstreamJexModelName", 3, true,
        [](KrJexFinderHandle h, const char* n, tOutputs& o, int32_t* s) {
           KrPxiUpstreamJexFinder_GetUpstreamJexModelName(h, n, o.text, &o.size, s);
        }},
   };
   return all;
}

TEST_F(CallFrame, AHandleOfAFamilyThatIsNotAcceptedYieldsMinus3) {
   // The address of a local gives a handle that is not null and yet belongs to no finder.
   int local = 0;
   const KrJexFinderHandle foreign = reinterpret_cast<KrJexFinderHandle>(&local);
   for (const tQuery& q : queries()) {
      for (KrJexFinderHandle handle : {controller, upstream, KrJexFinderHandle(nullptr), foreign}) {
         // Null and the foreign handle get 0, which no mask contains, so they are tried on each
         // query. A query that accepts 1 skips the controller handle and is tried with the
         // upstream one.
         const uint32_t family = handle == controller ? 1 : handle == upstream ? 2 : 0;
         if ((q.accepts & family) != 0) {
            continue;
         }
         tOutputs out;
         // A warning does not stop the call, and the -3 then displaces it.
         int32_t status = 5;
         // No found device has this name: with an accepted handle it yields -2. Getting -3 here
         // shows that the handle is checked before the name.
         q.call(handle, "Korvath PXI-JEX-4 0a/00/0", out, &status);
         EXPECT_EQ(status, -3) << q.name;
         EXPECT_TRUE(out.untouched()) << q.name;
      }
   }
}

TEST_F(CallFrame, ANegativeStatusOnEntryReturnsAtOnce) {
   for (const tQuery& q : queries()) {
      tOutputs out;
      // The record and the status are shared by the three calls. The -7 also stays with the null
      // handle, where -3 would be due, so the status is looked at first.
      int32_t status = -7;
      q.call(controller, "name", out, &status);
      q.call(upstream, "name", out, &status);
      q.call(nullptr, "name", out, &status);
      EXPECT_EQ(status, -7) << q.name;
      EXPECT_TRUE(out.untouched()) << q.name;
      // untouched leaves the counts and sizes out, so they are checked here.
      EXPECT_EQ(out.count, 2u);
      EXPECT_EQ(out.size, sizeof(out.text));
   }
}

TEST_F(CallFrame, ANameThatNoFoundDeviceHasYieldsMinus2AndNothingWritten) {
   for (const tQuery& q : queries()) {
      if (!q.takesName) {
         continue;
      }
      for (KrJexFinderHandle handle : {controller, upstream}) {
         const uint32_t family = handle == controller ? 1 : 2;
         // A handle of the wrong family would end in -3 before the name is looked up.
         if ((q.accepts & family) == 0) {
            continue;
         }
         tOutputs out;
         int32_t status = 5;
         q.call(handle, "Korvath PXI-JEX-4 0a/00/0", out, &status);
         EXPECT_EQ(status, -2) << q.name;
         EXPECT_TRUE(out.untouched()) << q.name;
      }
   }
}

TEST_F(CallFrame, ANullNameIsAnInvalidArgument) {
   for (const tQuery& q : queries()) {
      if (!q.takesName) {
         continue;
      }
      tOutputs out;
      int32_t status = 0;
      // Chooses a handle the query accepts, as the handle check would otherwise answer first. A
      // mask of 1 or 3 leads to the controller handle, a mask of 2 to the upstream one.
      q.call((q.accepts & 1) != 0 ? controller : upstream, nullptr, out, &status);
      EXPECT_EQ(status, -52005) << q.name;
      EXPECT_TRUE(out.untouched()) << q.name;
   }
}

TEST_F(CallFrame, ListsWithNothingFoundReturnCountZeroAndStatusZero) {
   const tNoLinkHardware machine;
   // 2 is the largest capacity possible here, as names has two entries.
   for (uint32_t capacity : {0u, 1u, 2u}) {
      tOutputs out;
      out.count = capacity;
      int32_t status = 0;
      KrPxiControllerFinder_GetControllerList(controller, out.names, &out.count, &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out.count, 0u);
      EXPECT_TRUE(out.untouched());

      // The first list has set the count to 0, so the capacity has to be put back.
      out.count = capacity;
      KrPxiUpstreamJexFinder_GetUpstreamJexList(upstream, out.names, &out.count, &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out.count, 0u);
   }
}

TEST_F(CallFrame, AListKeepsTheWarningThatCameIn) {
   const tNoLinkHardware machine;
   tOutputs out;
   int32_t status = 5;
   KrPxiControllerFinder_GetControllerList(controller, out.names, &out.count, &status);
   // An empty list is no error and reports no code of its own, so the 5 is left in place.
   EXPECT_EQ(status, 5);
   EXPECT_EQ(out.count, 0u);
}

TEST_F(CallFrame, ListsAcceptNoEntriesOnlyWithACountOfZero) {
   const tNoLinkHardware machine;
   uint32_t count = 0;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerList(controller, nullptr, &count, &status);
   EXPECT_EQ(status, 0);
   // Three entries are promised but no array is given; the call is refused and the count stays 3.
   count = 3;
   KrPxiControllerFinder_GetControllerList(controller, nullptr, &count, &status);
   EXPECT_EQ(status, -52005);
   EXPECT_EQ(count, 3u);
   // Needed because the -52005 from the call before would make the next one return at once, and
   // the test would pass without checking anything.
   status = 0;
   KrPxiUpstreamJexFinder_GetUpstreamJexList(upstream, nullptr, nullptr, &status);
   EXPECT_EQ(status, -52005);
}

// This is why the table lets slot path, vendor and model name accept handles of both families
// under either name.
TEST_F(CallFrame, TheSharedEntryPointsAreTheSameFunctions) {
   EXPECT_EQ(reinterpret_cast<void*>(&KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath),
             reinterpret_cast<void*>(&KrPxiControllerFinder_GetControllerSlotPath));
   EXPECT_EQ(reinterpret_cast<void*>(&KrPxiUpstreamJexFinder_GetUpstreamJexVendorName),
             reinterpret_cast<void*>(&KrPxiControllerFinder_GetControllerVendorName));
   EXPECT_EQ(reinterpret_cast<void*>(&KrPxiUpstreamJexFinder_GetUpstreamJexModelName),
             reinterpret_cast<void*>(&KrPxiControllerFinder_GetControllerModelName));
}

TEST(CallFrameFrame, TheWorkingRecordStartsFromTheCallersStatus) {
   libraryEntry(nullptr, 1, nullptr);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   {
      int32_t callerStatus = 5;
      // The 5 enters the record as a code set with the frame's own file and line. The handle is a
      // controller handle, so the frame offers that finder and a null upstream one.
      tFinderCallFrame frame(handle, &callerStatus, kControllerFamily, "source/finder/Unit", 42);
      ASSERT_TRUE(frame.isOpen());
      EXPECT_EQ(frame.record().code, 5);
      EXPECT_STREQ(frame.record().component, "krjexfu");
      EXPECT_STREQ(frame.record().file, "source/finder/Unit");
      EXPECT_EQ(frame.record().line, 42u);
      EXPECT_EQ(frame.controllerFinder(), libraryState().controllerFinder);
      EXPECT_EQ(frame.upstreamFinder(), nullptr);
   }
   {
      int32_t callerStatus = 0;
      // With a status of 0 there is no code to take over, so the record keeps its empty file name
      // although the frame is given one.
      tFinderCallFrame frame(handle, &callerStatus, kEitherFamily, "source/finder/Unit", 42);
      ASSERT_TRUE(frame.isOpen());
      EXPECT_EQ(frame.record().code, 0);
      EXPECT_STREQ(frame.record().file, "");
   }
   KrPxiControllerFinder_Finalize();
   libraryEntry(nullptr, 0, nullptr);
}

TEST(CallFrameFrame, MergingTheRecordIntoTheStatus) {
   // held is the caller's status before the merge, record the frame's code, and result the status
   // expected afterwards.
   struct tCase {
      int32_t held;
      int32_t record;
      int32_t result;
   };
   libraryEntry(nullptr, 1, nullptr);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   // The rule for replacing codes holds here too: 4 fills a 0 but not a 3, while -2 displaces the
   // 3.
   for (const tCase& c :
        {tCase{0, 0, 0}, tCase{0, 4, 4}, tCase{0, -2, -2}, tCase{3, 4, 3}, tCase{3, -2, -2}}) {
      // The frame opens with 0 to leave its record empty. Opened with 3, the record would start at
      // 3 and refuse the 4 that one of the rows puts in.
      int32_t callerStatus = 0;
      tFinderCallFrame frame(handle, &callerStatus, kControllerFamily, "u", 1);
      ASSERT_TRUE(frame.isOpen());
      // Changed behind the open frame, which writes its result through the pointer to this
      // variable.
      callerStatus = c.held;
      nKRAPAL000::setCode(frame.record(), c.record, "krjexfu", "u", 2);
      frame.mergeRecordCode();
      // Read while the frame is still open, so the value is the work of mergeRecordCode and not of
      // the frame's end.
      EXPECT_EQ(callerStatus, c.result) << c.held << " " << c.record;
   }
   KrPxiControllerFinder_Finalize();
   libraryEntry(nullptr, 0, nullptr);
}

} // namespace
