// The verdict on a link against both of its ends, on small hierarchies built here: whole and
// degraded links, by speed or by width, with the other end read or not, and functions without
// a PCI Express link.
#include "pci/linkHealth.h"

#include <gtest/gtest.h>

using namespace nKrjexfuTool;

namespace {

tPciLinkFacts link(uint8_t speed, uint8_t width, uint8_t capableSpeed, uint8_t capableWidth,
                   std::optional<uint8_t> portType = std::nullopt) {
   tPciLinkFacts l;
   l.speed = speed;
   l.width = width;
   l.capableSpeed = capableSpeed;
   l.capableWidth = capableWidth;
   l.portType = portType;
   return l;
}

tPciFunctionFacts function(uint8_t bus, uint8_t device, std::optional<tPciLinkFacts> l,
                           std::optional<uint8_t> secondaryBus = std::nullopt) {
   tPciFunctionFacts f;
   f.bus = bus;
   f.device = device;
   f.link = l;
   f.secondaryBus = secondaryBus;
   return f;
}

// Root bus 0 with the port 00:1c.0 -> bus 1 holding the function 01:00.0 (a bridge to bus 2
// when `behind` is given, holding it at 02:00.0).
tPciHierarchy chain(std::optional<tPciLinkFacts> port, std::optional<tPciLinkFacts> below,
                    std::optional<tPciLinkFacts> behind = std::nullopt) {
   tPciHierarchy h;
   h.rootBuses = {0};
   h.buses.resize(behind ? 3 : 2);
   h.buses[0].number = 0;
   h.buses[0].functions = {function(0, 0x1c, port, uint8_t(1))};
   h.buses[0].functions[0].childBus = 1;
   h.buses[1].number = 1;
   h.buses[1].functions = {
       function(1, 0, below, behind ? std::optional<uint8_t>(2) : std::nullopt)};
   if (behind) {
      h.buses[1].functions[0].childBus = 2;
      h.buses[2].number = 2;
      h.buses[2].functions = {function(2, 0, behind)};
   }
   h.roots = {0};
   return h;
}

struct tShape {
   const char* name;
   tPciHierarchy h;
   uint8_t bus, device; // the function judged
   bool hasLink;
   bool degraded, otherEndRead;
   const char* text;
};

} // namespace

TEST(LinkHealth, WholeAndDegradedShapes) {
   const tShape kShapes[] = {
       {"whole", chain(link(2, 4, 2, 4), link(2, 4, 2, 4)), 0, 0x1c, true, false, true,
        "5GT/s x4 (capable 5GT/s x4)"},
       {"speed only", chain(link(1, 4, 2, 4), link(1, 4, 2, 4)), 0, 0x1c, true, true, true,
        "2.5GT/s x4 (capable 5GT/s x4: degraded)"},
       {"width only", chain(link(2, 1, 2, 4), link(2, 1, 2, 4)), 0, 0x1c, true, true, true,
        "5GT/s x1 (capable 5GT/s x4: degraded)"},
       {"both", chain(link(1, 1, 2, 4), link(1, 1, 2, 4)), 1, 0, true, true, true,
        "2.5GT/s x1 (capable 5GT/s x4: degraded)"},
       // The other end can do less: trained at what both can do, the link is whole.
       {"the lesser end", chain(link(2, 4, 3, 8), link(2, 4, 2, 4)), 0, 0x1c, true, false, true,
        "5GT/s x4 (capable 8GT/s x8, other end 5GT/s x4)"},
       {"the lesser end from below", chain(link(2, 4, 2, 4), link(2, 4, 3, 8)), 1, 0, true, false,
        true, "5GT/s x4 (capable 8GT/s x8, other end 5GT/s x4)"},
       {"the other end unreadable", chain(link(1, 1, 2, 4), std::nullopt), 0, 0x1c, true, true,
        false, "2.5GT/s x1 (capable 5GT/s x4: degraded; other end not read)"},
       {"unreadable and whole", chain(std::nullopt, link(2, 4, 2, 4)), 1, 0, true, false, false,
        "5GT/s x4 (capable 5GT/s x4; other end not read)"},
       {"no capability", chain(std::nullopt, std::nullopt), 1, 0, false, false, false, ""},
       {"no function there", chain(link(2, 4, 2, 4), link(2, 4, 2, 4)), 1, 1, false, false, false,
        ""},
       // A speed without a name is compared with nothing; the width still is.
       {"unknown speed", chain(link(0, 4, 2, 4), link(0, 4, 2, 4)), 0, 0x1c, true, false, true,
        "unknown x4 (capable 5GT/s x4)"},
       // Without port types: 01:00.0, a bridge below a root port, is an upstream port whose
       // link leads up to 00:1c.0; 02:00.0, no bridge, an endpoint whose link leads up to it.
       {"an upstream port", chain(link(3, 8, 3, 8), link(1, 8, 3, 8), link(3, 2, 3, 4)), 1, 0, true,
        true, true, "2.5GT/s x8 (capable 8GT/s x8: degraded)"},
       {"an endpoint", chain(link(3, 8, 3, 8), link(3, 8, 3, 8), link(3, 2, 3, 4)), 2, 0, true,
        true, true, "8GT/s x2 (capable 8GT/s x4: degraded)"},
       // A port type from the capability decides over the place: 01:00.0 said to be a
       // downstream port has 02:00.0 as its other end.
       {"port type told", chain(link(1, 1, 1, 1), link(2, 4, 3, 8, uint8_t(6)), link(2, 4, 2, 4)),
        1, 0, true, false, true, "5GT/s x4 (capable 8GT/s x8, other end 5GT/s x4)"},
   };
   for (const tShape& s : kShapes) {
      const std::optional<tLinkHealth> health = linkHealthAt(s.h, s.bus, s.device, 0);
      ASSERT_EQ(health.has_value(), s.hasLink) << s.name;
      if (!health) {
         continue;
      }
      EXPECT_EQ(health->verdict.degraded(), s.degraded) << s.name;
      EXPECT_EQ(health->verdict.otherEndRead, s.otherEndRead) << s.name;
      EXPECT_EQ(linkHealthText(*health), s.text) << s.name;
   }
}
