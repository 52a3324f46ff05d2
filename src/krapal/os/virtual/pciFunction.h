// The PCI hierarchy of the virtual system: a function's location, identifiers and link, the
// bridge-access operations and the faults that can be injected into them. Portable C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nKRJEX_3_0 {
namespace nVirtual {

struct tPciLocation {
   uint8_t bus = 0;
   uint8_t device = 0;   // 0..31
   uint8_t function = 0; // 0..7
   bool operator==(const tPciLocation&) const = default;
};

// A function's PCI Express link as it trained (speed, width) and as this end can train it
// (capable). Speeds are the codes of the Link Capabilities and Link Status registers: 1 to 6 are
// 2.5, 5, 8, 16, 32 and 64 GT/s; any other code is a speed this model does not name.
struct tPciLink {
   uint8_t speed = 0;
   uint8_t width = 0;
   uint8_t capableSpeed = 0;
   uint8_t capableWidth = 0;
   // The device/port type of the PCI Express capability (0 endpoint, 4 root port, 5 upstream
   // port, 6 downstream port, ...), where the configuration space told it.
   std::optional<uint8_t> portType;
   bool operator==(const tPciLink&) const = default;
};

// "2.5GT/s" for 1 up to "64GT/s" for 6, as lspci writes link speeds; "unknown" for any other.
const char* pciLinkSpeedText(uint8_t code);
// The code of a speed written so ("unknown" is 0); none for another text.
std::optional<uint8_t> pciLinkSpeedCode(std::string_view text);

// A function's class code (base class << 16 | subclass << 8 | programming interface) and
// revision, configuration space bytes 0x08-0x0B.
struct tPciClass {
   uint32_t code = 0;
   uint8_t revision = 0;
   bool operator==(const tPciClass&) const = default;
};

struct tPciFunction {
   tPciLocation at;
   uint16_t vendorId = 0;
   uint16_t deviceId = 0;
   uint16_t subsystemVendorId = 0;
   uint16_t subsystemId = 0;
   std::optional<uint8_t> secondaryBus; // set: the function is a bridge
   // A bridge's highest bus behind it, when known (getBridgeProperty 4).
   std::optional<uint8_t> subordinateBus;
   // Set: the function has a PCI Express link (getFunctionLink).
   std::optional<tPciLink> link;
   // Set for a function read from a configuration space; a listed function tells none.
   std::optional<tPciClass> classCode;
   // Read from a real hierarchy (an lspci dump or a sysfs folder): its bridges are data as the
   // hardware holds them, so a secondary bus that loops back is no fault of the file.
   bool fromSource = false;
   // Read from a configuration space that ends before the capability list of this bridge does:
   // its subsystem identifiers (0) may lie beyond what could be read.
   bool subsystemBeyondConfig = false;
};

// The bridge-access operations in their order, each as X(Enumerator, "name"): the one list that
// tBridgeOp, the counted calls (tCall) and their names are made from.
#define KR_VIRTUAL_BRIDGE_OPS(X)                                                                   \
   X(InitializeBridgeAccess, "initializeBridgeAccess")                                             \
   X(FinalizeBridgeAccess, "finalizeBridgeAccess")                                                 \
   X(FindBridgesById, "findBridgesById")                                                           \
   X(GetBridgeLocation, "getBridgeLocation")                                                       \
   X(OpenFunction, "openFunction")                                                                 \
   X(GetFunctionIds, "getFunctionIds")                                                             \
   X(GetBridgeProperty, "getBridgeProperty")                                                       \
   X(GetRootBuses, "getRootBuses")                                                                 \
   X(GetParentBridge, "getParentBridge")
#define KR_VIRTUAL_BRIDGE_OP_ENUMERATOR(enumerator, name) k##enumerator,
#define KR_VIRTUAL_BRIDGE_OP_NAME(enumerator, name) name,
#define KR_VIRTUAL_BRIDGE_OP_ONE(enumerator, name) +1

enum class tBridgeOp : uint8_t { KR_VIRTUAL_BRIDGE_OPS(KR_VIRTUAL_BRIDGE_OP_ENUMERATOR) };
inline constexpr size_t kBridgeOpCount = 0 KR_VIRTUAL_BRIDGE_OPS(KR_VIRTUAL_BRIDGE_OP_ONE);
const char* bridgeOpName(tBridgeOp op);
std::optional<tBridgeOp> bridgeOpFromName(std::string_view name);

// Makes one bridge-access operation return `code` instead of its normal answer. A negative code
// writes no outputs; a code of 0 or above lets the operation answer normally and returns the
// code in place of its success. The optional fields narrow which calls it hits:
//  - id: findBridgesById: the identifiers searched; operations on a handle, openFunction: the
//    identifiers of the function concerned; getParentBridge: the parent bridge found.
//  - at: operations on a handle: the function's location; openFunction: the location asked;
//    getParentBridge: the parent bridge found.
//  - bus: getParentBridge: the bus asked.
// times: how many hits fail (0: every one).
struct tPciFault {
   tBridgeOp op = tBridgeOp::kInitializeBridgeAccess;
   std::optional<uint32_t> id; // vendor << 16 | device
   std::optional<tPciLocation> at;
   std::optional<uint8_t> bus;
   int32_t code = -1;
   uint32_t times = 0;
};

} // namespace nVirtual
} // namespace nKRJEX_3_0
