/*
 * Checks that a slot path turns device and function numbers into one byte per step, prints those
 * bytes as comma-separated hexadecimal text, and copies and resets as a whole. A status runs
 * through the calls: once it holds a negative code, later appends and the text output do nothing,
 * so one check at the end can cover a chain of calls. The failure tests arm the shared allocation
 * hooks just before the call under test and disarm them straight after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "pxidrivertools/slotpath/cSlotPath.h"

using namespace nKRJEX_3_0::nKRAPAL000;
using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;

namespace {

struct tSlotPathCase {
   std::vector<std::pair<uint8_t, uint8_t>> steps;
   const char16_t* text;
};

class SlotPathText : public ::testing::TestWithParam<tSlotPathCase> {};

// The steps share one status, so an error in an append would still be there at the single check
// after toString.
TEST_P(SlotPathText, FormatsEachStepAsTwoUpperCaseDigits) {
   cSlotPath path;
   tStatus status;
   for (const auto& [device, function] : GetParam().steps) {
      path.appendDeviceFunction(device, function, status);
   }
   // The old content shows that toString replaces the text instead of adding to it; the case
   // without steps must leave it empty.
   tWString out(u"previous text");
   path.toString(out, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(out, GetParam().text);
}

// A step is device * 8 + function: 0x0A and 2 give 0x50 + 2 = 0x52. Device 0x21 gives 0x108, of
// which the low byte 08 stays.
INSTANTIATE_TEST_SUITE_P(Steps, SlotPathText,
                         ::testing::Values(tSlotPathCase{{}, u""}, tSlotPathCase{{{3, 1}}, u"19"},
                                           tSlotPathCase{{{0x1C, 0}, {0, 0}, {1, 0}}, u"E0,00,08"},
                                           tSlotPathCase{{{0x1F, 7}, {0x0A, 2}}, u"FF,52"},
                                           // not range-checked: kept to 8 bits
                                           tSlotPathCase{{{0x21, 0}}, u"08"}),
                         [](const ::testing::TestParamInfo<tSlotPathCase>& info) {
                            return "Path" + std::to_string(info.index);
                         });

TEST(SlotPath, AppendStoresTheDevfnEncoding) {
   cSlotPath path;
   tStatus status;
   path.appendDeviceFunction(3, 1, status);
   ASSERT_EQ(path.getEntries().size(), 1u);
   EXPECT_EQ(path.getEntries().front(), 0x19);
   EXPECT_EQ(path.getRootBus(), 0);
}

TEST(SlotPath, AssignCopiesTheStepsAndTheRootBus) {
   cSlotPath source;
   cSlotPath target;
   tStatus status;
   for (uint8_t d = 1; d <= 3; ++d) {
      source.appendDeviceFunction(d, 0, status);
   }
   source.setRootBus(0x40);
   // The target starts with five steps, more than the source's three, so leftovers of the old path
   // would show in the size and the text.
   for (uint8_t d = 10; d < 15; ++d) {
      target.appendDeviceFunction(d, 0, status);
   }
   target.assign(source, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(target.getEntries().size(), 3u);
   EXPECT_EQ(target.getRootBus(), 0x40);
   tWString text;
   target.toString(text, status);
   EXPECT_EQ(text, u"08,10,18");
}

TEST(SlotPath, TheRootBusIsNotPartOfTheText) {
   cSlotPath path;
   tStatus status;
   path.setRootBus(0x80);
   path.appendDeviceFunction(1, 0, status);
   tWString text;
   path.toString(text, status);
   EXPECT_EQ(text, u"08");
}

TEST(SlotPath, NothingHappensOverAnError) {
   cSlotPath path;
   tStatus status;
   setCode(status, -9, "krjexfu", "unit", 1);
   path.appendDeviceFunction(1, 0, status);
   tWString text(u"kept");
   path.toString(text, status);
   EXPECT_TRUE(path.getEntries().empty());
   EXPECT_EQ(text, u"kept");
   EXPECT_EQ(status.code, -9);
}

TEST(SlotPath, AFailedAppendReportsMinus52000AndLeavesThePathAsItWas) {
   cSlotPath path;
   tStatus status;
   path.appendDeviceFunction(1, 0, status);
   // Counting restarts after the first append, so failure 1 hits the first allocation of the
   // second append.
   tAllocationHooks::resetCounter();
   tAllocationHooks::setFailure(1);
   path.appendDeviceFunction(2, 0, status);
   tAllocationHooks::setFailure(0);
   EXPECT_EQ(status.code, -52000);
   EXPECT_EQ(path.getEntries().size(), 1u);

   // The path stays usable.
   tStatus next;
   // A fresh status is needed, because the failed one would turn this append into a no-op.
   path.appendDeviceFunction(2, 0, next);
   tWString text;
   path.toString(text, next);
   EXPECT_EQ(next.code, 0);
   EXPECT_EQ(text, u"08,10");
}

TEST(SlotPath, AFailedAssignKeepsTheTargetWhole) {
   cSlotPath source;
   cSlotPath target;
   tStatus status;
   source.appendDeviceFunction(1, 0, status);
   source.appendDeviceFunction(2, 0, status);
   target.appendDeviceFunction(7, 0, status);
   target.setRootBus(3);
   tAllocationHooks::resetCounter();
   // The first allocation of the copy succeeds and the second fails, so a half-built copy must not
   // reach the target's steps or root bus.
   tAllocationHooks::setFailure(2);
   target.assign(source, status);
   tAllocationHooks::setFailure(0);
   EXPECT_EQ(status.code, -52000);
   EXPECT_EQ(target.getRootBus(), 3);
   ASSERT_EQ(target.getEntries().size(), 1u);
   // The old step is still there: 7 * 8 = 0x38.
   EXPECT_EQ(target.getEntries().front(), 0x38);
}

TEST(SlotPath, ResetEmptiesThePath) {
   cSlotPath path;
   tStatus status;
   path.appendDeviceFunction(1, 0, status);
   path.setRootBus(9);
   path.reset();
   EXPECT_TRUE(path.getEntries().empty());
   EXPECT_EQ(path.getRootBus(), 0);
   EXPECT_EQ(path.getOwnStatus().code, 0);
}

} // namespace
