// The bus walk that gives a bridge its slot path, on virtual machines.
#include <gtest/gtest.h>

#include <string>

#include "krapal/os/virtual/virtualSystem.h"
#include "pxidrivertools/slotpath/cSlotPath.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/krpxibaf_apal.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tStatus;
using nKrPxiDriverTools_1_0::cSlotPath;
using nVirtual::cScopedSystem;
using nVirtual::cVirtualSystem;
using nVirtual::pciHandleOf;

namespace {

class tWalker : public cPxi1ControllerFinder {
public:
   using cJexFinder::buildSlotPath;
};

std::u16string textOf(const cSlotPath& path) {
   tStatus status;
   nKRAPAL000::tWString text;
   path.toString(text, status);
   EXPECT_EQ(status.code, 0);
   return std::u16string(text.view());
}

// Root bus 40 with a root port at 40:03.4, a switch at 41:00.0 and a bridge at 42:01.0; root
// bus 0 with a bridge on it; root bus 80 with a bridge on it.
cVirtualSystem machine() {
   cVirtualSystem system;
   system.addPciFunction({0x00, 0x1c, 0x0}, 0x8086, 0x2448, uint8_t(0x0a));
   system.addPciFunction({0x40, 0x03, 0x4}, 0x8086, 0x3c04, uint8_t(0x41));
   system.addPciFunction({0x41, 0x00, 0x0}, 0x12d8, 0xe110, uint8_t(0x42));
   system.addPciFunction({0x42, 0x01, 0x0}, 0x12d8, 0xe111, uint8_t(0x43));
   system.addPciFunction({0x80, 0x02, 0x0}, 0x8086, 0x1234, uint8_t(0x81));
   return system;
}

struct tWalkCase {
   const char* name;
   nVirtual::tPciLocation bridge;
   const char16_t* text;
   uint8_t rootBus;
};

class SlotPathWalk : public ::testing::TestWithParam<tWalkCase> {};

TEST_P(SlotPathWalk, GivesTheStepsFromTheRootBusDown) {
   const tWalkCase& c = GetParam();
   cScopedSystem scope(machine());
   ASSERT_TRUE(scope.installed());
   tWalker walker;
   cSlotPath path;
   // A path that held something before is filled anew.
   tStatus status;
   path.appendDeviceFunction(7, 7, status);
   path.setRootBus(0x33);
   walker.buildSlotPath(pciHandleOf(c.bridge), &path, status);
   ASSERT_EQ(status.code, 0);
   EXPECT_EQ(textOf(path), c.text);
   EXPECT_EQ(path.getRootBus(), c.rootBus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotPathWalk,
    ::testing::Values(tWalkCase{"OnRootBus0", {0x00, 0x1c, 0x0}, u"E0", 0x00},
                      tWalkCase{"OnRootBus80", {0x80, 0x02, 0x0}, u"10", 0x80},
                      tWalkCase{"RootPort", {0x40, 0x03, 0x4}, u"1C", 0x40},
                      tWalkCase{"TwoBelowARootPort", {0x42, 0x01, 0x0}, u"1C,00,08", 0x40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlotPathWalk, AsksForTheRootBusesAgainWithTheSizeNeeded) {
   cScopedSystem scope(machine()); // three root buses: 00, 40, 80
   tWalker walker;
   cSlotPath path;
   tStatus status;
   walker.buildSlotPath(pciHandleOf({0x80, 0x02, 0x0}), &path, status);
   EXPECT_EQ(status.code, 0);
   // One call with a one-entry array, one with room for all three.
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kGetRootBuses), 2u);
}

TEST(SlotPathWalk, KeepsAWarningThatStoodInTheStatus) {
   cScopedSystem scope(machine());
   tWalker walker;
   cSlotPath path;
   tStatus status;
   nKRAPAL000::setCode(status, 1, "krjexfu", "source/finder/cJexFinder", 10);
   walker.buildSlotPath(pciHandleOf({0x42, 0x01, 0x0}), &path, status);
   EXPECT_EQ(status.code, 1);
   EXPECT_EQ(textOf(path), u"1C,00,08");
}

TEST(SlotPathWalk, WithoutAPathToFill) {
   cScopedSystem scope(machine());
   tWalker walker;
   tStatus status;
   walker.buildSlotPath(pciHandleOf({0x42, 0x01, 0x0}), nullptr, status);
   EXPECT_EQ(status.code, kStatusNoSlotPathToFill);
   EXPECT_STREQ(status.file, kKrpxibafApalFile);
}

TEST(SlotPathWalk, ABridgeAccessFailurePassesOn) {
   cScopedSystem scope(machine());
   nVirtual::failCall(nVirtual::tCall::kGetParentBridge, 2, uint32_t(-313099));
   tWalker walker;
   cSlotPath path;
   tStatus status;
   walker.buildSlotPath(pciHandleOf({0x42, 0x01, 0x0}), &path, status);
   EXPECT_EQ(status.code, -313099);
   EXPECT_STREQ(status.file, kKrpxibafApalFile);
   EXPECT_STREQ(status.component, "krjexfu");
}

TEST(SlotPathWalk, ANegativeStatusOnEntryAsksNothing) {
   cScopedSystem scope(machine());
   tWalker walker;
   cSlotPath path;
   tStatus status;
   nKRAPAL000::setCode(status, -7, "krjexfu", "caller", 1);
   walker.buildSlotPath(pciHandleOf({0x42, 0x01, 0x0}), &path, status);
   EXPECT_EQ(status.code, -7);
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kGetBridgeLocation), 0u);
}

// ---- Looping platform data ---------------------------------------------------------------
uint32_t gParentCalls = 0;

// Every bus's parent is the switch at 41:00.0, which is never on a root bus.
int32_t loopingParent(uint32_t* handle, uint8_t bus) {
   (void)bus;
   ++gParentCalls;
   *handle = pciHandleOf({0x41, 0x00, 0x0});
   return 0;
}

TEST(SlotPathWalk, ALoopingParentChainEndsAfter256Bridges) {
   cScopedSystem scope(machine());
   tWalker walker;
   cSlotPath path;
   tStatus status;
   gParentCalls = 0;
   setParentBridgeOverride(&loopingParent);
   walker.buildSlotPath(pciHandleOf({0x42, 0x01, 0x0}), &path, status);
   setParentBridgeOverride(nullptr);
   EXPECT_EQ(status.code, kStatusBridgeChainTooLong);
   EXPECT_STREQ(status.file, kKrpxibafApalFile);
   EXPECT_STREQ(status.component, "krjexfu");
   // 256 bridges examined, and the parent of the last one: the 257th bridge fails the walk.
   EXPECT_EQ(gParentCalls, kMaxBridgeChain);
   EXPECT_TRUE(path.getEntries().empty());
}

} // namespace
