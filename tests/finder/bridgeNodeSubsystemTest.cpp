// A bridge node of a description that gives subsystem codes matches a PCI bridge only when
// both of its subsystem identifiers are the node's.
#include <gtest/gtest.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "source/finder/cPxi1ControllerFinder.h"

using namespace nKRJEX_3_0;

namespace {

// Builds a machine with one PCI bridge at 00:1c.0 and a single description node, then calls the
// finder's node matching directly, with no description file and no discovery pass. The rows vary
// the bridge's subsystem identifiers and whether the node carries codes. Vendor, model and
// position agree in each row, so the subsystem comparison alone decides the result.
class tBridgeMatcher : public cPxi1ControllerFinder {
public:
   using cJexFinder::matchNodes;
};

struct tSubsystemCase {
   const char* name;
   bool nodeHasCodes;
   uint16_t bridgeSubsystemVendor;
   uint16_t bridgeSubsystemId;
   bool matched;
};

void PrintTo(const tSubsystemCase& c, std::ostream* os) {
   *os << c.name;
}

class BridgeNodeSubsystem : public ::testing::TestWithParam<tSubsystemCase> {};

TEST_P(BridgeNodeSubsystem, MatchesOnlyWithBothIdentifiers) {
   const tSubsystemCase& c = GetParam();
   nVirtual::tPciFunction bridgeFunction;
   bridgeFunction.at = {0x00, 0x1c, 0x0};
   bridgeFunction.vendorId = 0x10b5;
   bridgeFunction.deviceId = 0x8112;
   bridgeFunction.subsystemVendorId = c.bridgeSubsystemVendor;
   bridgeFunction.subsystemId = c.bridgeSubsystemId;
   bridgeFunction.secondaryBus = 0x0a;
   nVirtual::cVirtualSystem system;
   system.addPciFunction(bridgeFunction);
   nVirtual::cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());

   cJexComponentNode bridge;
   bridge.type = kExternalBridge;
   bridge.function = 0;
   bridge.manufCode = 0x10b5;
   bridge.modelCode = 0x8112;
   bridge.hasSubsystemCodes = c.nodeHasCodes;
   // The node's codes are the same in each row, even with hasSubsystemCodes false. The last row
   // then matches a bridge with 0x1094 and 0x7223, so it is the flag that switches the comparison
   // on.
   bridge.subsystemManufCode = 0x1093;
   bridge.subsystemModelCode = 0x7222;
   tComponentList nodes;
   nodes.push_back(&bridge);
   tBridgeMatcher matcher;
   tJexInstance instance;
   nKRAPAL000::tStatus status;
   // Must equal the device number in bridgeFunction.at; with another value no row could match.
   const uint32_t device = 0x1c;
   EXPECT_EQ(matcher.matchNodes(0, &device, nodes, &instance, status), c.matched);
   EXPECT_EQ(status.code, 0);
   // A match also leaves a slot path in the instance. A mismatch is no error: status stays 0 and
   // the path stays null.
   EXPECT_EQ(instance.slotPath != nullptr, c.matched);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BridgeNodeSubsystem,
    ::testing::Values(tSubsystemCase{"BothEqual", true, 0x1093, 0x7222, true},
                      tSubsystemCase{"SubsystemIdAloneDiffers", true, 0x1093, 0x7223, false},
                      tSubsystemCase{"SubsystemVendorAloneDiffers", true, 0x1094, 0x7222, false},
                      tSubsystemCase{"NodeWithoutCodes", false, 0x1094, 0x7223, true}),
    [](const ::testing::TestParamInfo<tSubsystemCase>& info) { return info.param.name; });

} // namespace
