#include "pci/linkHealth.h"

#include <algorithm>

namespace nKrjexfuTool {

namespace {

bool namedSpeed(uint8_t code) {
   return code >= 1 && code <= 6;
}

// The bridge the walk reached `bus` through; null for a root bus.
const tPciFunctionFacts* bridgeAbove(const tPciHierarchy& h, uint8_t bus) {
   for (const tPciBusFacts& b : h.buses) {
      for (const tPciFunctionFacts& f : b.functions) {
         if (f.childBus && h.buses[*f.childBus].number == bus) {
            return &f;
         }
      }
   }
   return nullptr;
}

// Whether the function's link leads down to the buses behind it (a root or downstream port, a
// PCI-to-PCI Express bridge) rather than up. Without a port type from its capability: a bridge
// on a root bus is a root port, a function that is no bridge an endpoint, and a bridge below
// another faces the other way from the bridge above it (an upstream port below a downstream
// port, a downstream port below an upstream port).
bool facesDown(const tPciHierarchy& h, const tPciFunctionFacts& f, unsigned depth = 0) {
   if (f.link && f.link->portType) {
      const uint8_t type = *f.link->portType;
      return type == 4 || type == 6 || type == 8;
   }
   if (!f.secondaryBus) {
      return false;
   }
   const tPciFunctionFacts* above = bridgeAbove(h, f.bus);
   if (above == nullptr || depth > 256) {
      return true;
   }
   return !facesDown(h, *above, depth + 1);
}

} // namespace

const tPciFunctionFacts* functionAt(const tPciHierarchy& h, uint8_t bus, uint8_t device,
                                    uint8_t function) {
   for (const tPciBusFacts& b : h.buses) {
      if (b.number != bus) {
         continue;
      }
      for (const tPciFunctionFacts& f : b.functions) {
         if (f.device == device && f.function == function) {
            return &f;
         }
      }
   }
   return nullptr;
}

const char* linkSpeedText(uint8_t code) {
   static const char* const kSpeeds[] = {"2.5GT/s", "5GT/s", "8GT/s", "16GT/s", "32GT/s", "64GT/s"};
   return namedSpeed(code) ? kSpeeds[code - 1] : "unknown";
}

std::string linkText(uint8_t speed, uint8_t width) {
   return std::string(linkSpeedText(speed)) + " x" + std::to_string(width);
}

tLinkVerdict judgeLink(const tPciLinkFacts& self, const tPciLinkFacts* other) {
   tLinkVerdict v;
   v.otherEndRead = other != nullptr;
   uint8_t capableWidth = self.capableWidth;
   uint8_t capableSpeed = self.capableSpeed;
   bool speedsNamed = namedSpeed(self.speed) && namedSpeed(self.capableSpeed);
   if (other != nullptr) {
      capableWidth = std::min(capableWidth, other->capableWidth);
      capableSpeed = std::min(capableSpeed, other->capableSpeed);
      speedsNamed = speedsNamed && namedSpeed(other->capableSpeed);
   }
   v.speedBelow = speedsNamed && self.speed < capableSpeed;
   v.widthBelow = self.width < capableWidth;
   return v;
}

std::optional<tLinkHealth> linkHealthAt(const tPciHierarchy& h, uint8_t bus, uint8_t device,
                                        uint8_t function) {
   const tPciFunctionFacts* f = functionAt(h, bus, device, function);
   if (f == nullptr || !f->link) {
      return std::nullopt;
   }
   tLinkHealth health;
   health.link = *f->link;
   const tPciFunctionFacts* other = nullptr;
   if (facesDown(h, *f)) {
      other = f->secondaryBus ? functionAt(h, *f->secondaryBus, 0, 0) : nullptr;
   } else {
      other = bridgeAbove(h, f->bus);
   }
   if (other != nullptr && other->link) {
      health.otherEnd = *other->link;
      health.otherBus = other->bus;
      health.otherDevice = other->device;
      health.otherFunction = other->function;
   }
   health.verdict = judgeLink(health.link, health.otherEnd ? &*health.otherEnd : nullptr);
   return health;
}

std::optional<tLinkHealth> linkFromAbove(const tPciHierarchy& h, const tPciFunctionFacts& f) {
   const tPciFunctionFacts* above = bridgeAbove(h, f.bus);
   if (above == nullptr) {
      return std::nullopt;
   }
   if (f.link && !facesDown(h, f)) {
      return linkHealthAt(h, f.bus, f.device, f.function);
   }
   if (above->link && facesDown(h, *above) && f.device == 0 && f.function == 0) {
      return linkHealthAt(h, above->bus, above->device, above->function);
   }
   return std::nullopt;
}

std::string linkHealthText(const tLinkHealth& health) {
   const tPciLinkFacts& l = health.link;
   std::string text =
       linkText(l.speed, l.width) + " (capable " + linkText(l.capableSpeed, l.capableWidth);
   if (health.otherEnd && (health.otherEnd->capableSpeed < l.capableSpeed ||
                           health.otherEnd->capableWidth < l.capableWidth)) {
      text +=
          ", other end " + linkText(health.otherEnd->capableSpeed, health.otherEnd->capableWidth);
   }
   if (health.verdict.degraded()) {
      text += ": degraded";
   }
   if (!health.verdict.otherEndRead) {
      text += "; other end not read";
   }
   return text + ")";
}

} // namespace nKrjexfuTool
