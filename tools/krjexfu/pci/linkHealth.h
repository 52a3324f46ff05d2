// The health of a PCI Express link: how it trained against what both of its ends can do. A link
// is degraded when its speed or its width is below the lesser of the two ends' capabilities; the
// other end of a downstream-facing port is the function at device 0 of its secondary bus, that
// of an upstream port or an endpoint the bridge above it. Where the other end cannot be read,
// the link is measured against this end alone.
#pragma once

#include "pci/pciHierarchy.h"

#include <cstdint>
#include <optional>
#include <string>

namespace nKrjexfuTool {

// "2.5GT/s" ... "64GT/s" for the codes 1 to 6, as lspci writes them; "unknown" otherwise.
const char* linkSpeedText(uint8_t code);
// "2.5GT/s x1"
std::string linkText(uint8_t speed, uint8_t width);

struct tLinkVerdict {
   bool speedBelow = false;
   bool widthBelow = false;
   bool otherEndRead = false;
   bool degraded() const { return speedBelow || widthBelow; }
};

// The verdict on `self`'s link against its own capability and, when given, the other end's.
// A speed without a name (code 0, or above 6) is compared with nothing.
tLinkVerdict judgeLink(const tPciLinkFacts& self, const tPciLinkFacts* other);

struct tLinkHealth {
   tPciLinkFacts link;
   std::optional<tPciLinkFacts> otherEnd;
   uint8_t otherBus = 0, otherDevice = 0, otherFunction = 0; // where otherEnd was read
   tLinkVerdict verdict;
};

// The function at bus:device.function of the walked hierarchy; null when none is there.
const tPciFunctionFacts* functionAt(const tPciHierarchy& h, uint8_t bus, uint8_t device,
                                    uint8_t function);

// The health of the link of the function at bus:device.function of the walked hierarchy; none
// when no function is there or it has no PCI Express link.
std::optional<tLinkHealth> linkHealthAt(const tPciHierarchy& h, uint8_t bus, uint8_t device,
                                        uint8_t function);

// The link between the function and the bridge above it (the edge of the tree that leads to
// it): its own where it leads up, else the bridge's where that is a downstream-facing port and
// the function its device 0, function 0; none where neither has one.
std::optional<tLinkHealth> linkFromAbove(const tPciHierarchy& h, const tPciFunctionFacts& f);

// "2.5GT/s x1 (capable 5GT/s x4: degraded)": the trained link, this end's capability, the
// other end's where it is less, the verdict, and a note where the other end was not read.
std::string linkHealthText(const tLinkHealth& health);

} // namespace nKrjexfuTool
