/*
 * Collects the functions of each bus by trying every device and function location, then descends
 * through the bridges found, and fills one tPciHierarchy with the result. On Windows, thin
 * forwarders carry the names of the Linux operations, so the walker itself is the same code on
 * both systems. walkPciHierarchy initialises the access, fetches the root buses, hands them to a
 * cWalker and finalises. The walker writes into the caller's hierarchy, and its table of claimed
 * buses keeps loops and shared buses from being walked again.
 */
#include "pci/pciHierarchy.h"

#if defined(_WIN32)
// krjexfu.dll exports no bridge-access entries: krjexfu_check.dll walks through the library's
// own seam over krpxibaf.dll, under the names the Linux library exports.
#include "krpxibaf/krpxibaf.h"
#define KRJEXFU_BRIDGE_SECONDARY_BUS nKRJEX_3_0::nKrPxiBaf::kBridgePropertySecondaryBus
#define KRJEXFU_BRIDGE_SUBORDINATE_BUS nKRJEX_3_0::nKrPxiBaf::kBridgePropertySubordinateBus
#else
#include <krjexfu/bridge_access.h>
#endif

#include <algorithm>
#include <array>
#include <tuple>

namespace nKrjexfuTool {

namespace {

#if defined(_WIN32)
int32_t KrBridgeAccess_Initialize() {
   return nKRJEX_3_0::nKrPxiBaf::initializeBridgeAccess();
}
int32_t KrBridgeAccess_Finalize() {
   return nKRJEX_3_0::nKrPxiBaf::finalizeBridgeAccess();
}
int32_t KrBridgeAccess_GetRootBuses(uint8_t* buses, uint32_t* count) {
   return nKRJEX_3_0::nKrPxiBaf::getRootBuses(buses, count);
}
int32_t KrBridgeAccess_OpenFunction(uint32_t* handle, uint32_t bus, uint32_t device,
                                    uint8_t function) {
   return nKRJEX_3_0::nKrPxiBaf::openFunction(handle, bus, device, function);
}
int32_t KrBridgeAccess_GetFunctionIds(uint32_t handle, uint16_t* vendorId, uint16_t* deviceId,
                                      uint16_t* subsystemVendorId, uint16_t* subsystemId) {
   return nKRJEX_3_0::nKrPxiBaf::getFunctionIds(handle, vendorId, deviceId, subsystemVendorId,
                                                subsystemId);
}
int32_t KrBridgeAccess_GetBridgeProperty(uint32_t handle, uint32_t property, uint32_t* value) {
   return nKRJEX_3_0::nKrPxiBaf::getBridgeProperty(handle, property, value);
}
// The Windows bridge access knows PCI domain 0 only.
int32_t KrBridgeAccess_GetDomain(uint32_t* domain) {
   *domain = 0;
   return 0;
}
#endif

#if defined(_WIN32)
// The Windows readers find the function by its location and ignore the handle; their counterparts
// below use the handle and ignore the location. The common signature lets cWalker::read pass both.
std::optional<tPciClassFacts> readClass(uint32_t, uint8_t bus, uint8_t device, uint8_t function) {
   return readWindowsFunctionClass(bus, device, function);
}

std::optional<tPciLinkFacts> readLink(uint32_t, uint8_t bus, uint8_t device, uint8_t function) {
   return readWindowsFunctionLink(bus, device, function);
}
#else
std::optional<tPciClassFacts> readClass(uint32_t handle, uint8_t, uint8_t, uint8_t) {
   tPciClassFacts c;
   // Only a result of 1 counts as an answer; 0 is treated like a failure and gives none.
   if (KrBridgeAccess_GetFunctionClass(handle, &c.code, &c.revision) != 1) {
      return std::nullopt;
   }
   return c;
}

std::optional<tPciLinkFacts> readLink(uint32_t handle, uint8_t, uint8_t, uint8_t) {
   tPciLinkFacts link;
   // 0xFF marks a port type that the call did not tell, so the link is still returned, with
   // portType left unset.
   uint8_t portType = 0xFF;
   if (KrBridgeAccess_GetFunctionLink(handle, &link.speed, &link.width, &link.capableSpeed,
                                      &link.capableWidth, &portType) != 1) {
      return std::nullopt;
   }
   if (portType != 0xFF) {
      link.portType = portType;
   }
   return link;
}
#endif

constexpr int32_t kNoFunction = -313003;
constexpr int32_t kArrayTooSmall = -313002;
constexpr int32_t kNotABridge = -313006;

class cWalker {
public:
   explicit cWalker(tPciHierarchy& h) : h_(h) {}

   // Reads one bus and, depth first, the buses behind its bridges that are not claimed yet.
   size_t walk(uint8_t bus) {
      // The bus is kept by index, not by reference, because the recursive walks append to h_.buses
      // and may move its elements.
      const size_t index = h_.buses.size();
      h_.buses.push_back({});
      h_.buses[index].number = bus;
      // Held locally until the buses below are done, so the entry in h_.buses has no functions
      // while the recursion runs.
      std::vector<tPciFunctionFacts> functions;
      for (uint32_t device = 0; device < 32; ++device) {
         for (uint8_t function = 0; function < 8; ++function) {
            uint32_t handle = 0;
            const int32_t open = KrBridgeAccess_OpenFunction(&handle, bus, device, function);
            if (open == kNoFunction) {
               continue;
            }
            if (open < 0) {
               h_.failedOpens.push_back({bus, uint8_t(device), function, open});
               continue;
            }
            functions.push_back(read(handle, bus, uint8_t(device), function));
         }
      }
      // The whole bus is read before any bridge is followed, and bridges are followed in device
      // and function order. If two bridges name bus 5, the first gets the childBus and the second
      // has none.
      for (tPciFunctionFacts& f : functions) {
         if (f.secondaryBus && !claimed_[*f.secondaryBus]) {
            // Claimed before the descent, so that a bridge further down which points back to this
            // bus does not start the walk again.
            claimed_[*f.secondaryBus] = true;
            f.childBus = walk(*f.secondaryBus);
         }
         // This has to come after the descent: the fallback value is computed from the child bus,
         // whose functions are stored only when its walk returns.
         if (f.secondaryBus && !f.subordinateBus) {
            f.subordinateBus = highestBelow(f);
         }
      }
      h_.buses[index].functions = std::move(functions);
      return index;
   }

   void claim(uint8_t bus) { claimed_[bus] = true; }
   bool claimed(uint8_t bus) const { return claimed_[bus]; }

private:
   tPciFunctionFacts read(uint32_t handle, uint8_t bus, uint8_t device, uint8_t function) {
      tPciFunctionFacts f;
      f.bus = bus;
      f.device = device;
      f.function = function;
      f.idsStatus = KrBridgeAccess_GetFunctionIds(handle, &f.vendorId, &f.deviceId,
                                                  &f.subsystemVendorId, &f.subsystemId);
      if (f.idsStatus < 0) {
         // Clears whatever the failed call may have written, so that identifiers are never half
         // filled.
         f.vendorId = f.deviceId = f.subsystemVendorId = f.subsystemId = 0;
      }
      uint32_t value = 0;
      const int32_t secondary =
          KrBridgeAccess_GetBridgeProperty(handle, KRJEXFU_BRIDGE_SECONDARY_BUS, &value);
      // A bridge counts as one only with a secondary bus that fits in a byte. A failure to read
      // the subordinate bus does not undo that; walk fills the gap later. The "not a bridge"
      // status is an ordinary answer and leaves bridgeStatus at 0.
      if (secondary >= 0 && value <= 0xFF) {
         f.secondaryBus = uint8_t(value);
         if (KrBridgeAccess_GetBridgeProperty(handle, KRJEXFU_BRIDGE_SUBORDINATE_BUS, &value) >=
                 0 &&
             value <= 0xFF) {
            f.subordinateBus = uint8_t(value);
         }
      } else if (secondary < 0 && secondary != kNotABridge) {
         f.bridgeStatus = secondary;
      }
      f.link = readLink(handle, bus, device, function);
      f.classCode = readClass(handle, bus, device, function);
      return f;
   }

   // The highest bus walked below a bridge whose operations do not tell its subordinate bus.
   uint8_t highestBelow(const tPciFunctionFacts& bridge) const {
      uint8_t highest = *bridge.secondaryBus;
      if (!bridge.childBus) {
         return highest;
      }
      const tPciBusFacts& bus = h_.buses[*bridge.childBus];
      for (const tPciFunctionFacts& f : bus.functions) {
         // One level is enough, as the bridges on the child bus already hold their own highest
         // bus. With secondary bus 2 and a bridge on bus 2 whose subordinate bus is 5, the result
         // is 5. Bridges that were not followed are left out, so a loop back does not widen the
         // range.
         if (f.childBus && f.subordinateBus) {
            highest = std::max(highest, *f.subordinateBus);
         }
      }
      return highest;
   }

   tPciHierarchy& h_;
   // One entry for each value of a uint8_t, so no bus number can index outside it.
   std::array<bool, 256> claimed_{};
};

} // namespace

std::vector<const tPciFunctionFacts*> tPciHierarchy::functionsInBusOrder() const {
   // The pointers refer into `buses`, so they hold only while the hierarchy lives and its vectors
   // are unchanged.
   std::vector<const tPciFunctionFacts*> all;
   for (const tPciBusFacts& b : buses) {
      for (const tPciFunctionFacts& f : b.functions) {
         all.push_back(&f);
      }
   }
   // Needed because the buses are stored in walk order: a first bridge leading to bus 5 and a
   // second to bus 2 store 5 before 2.
   std::stable_sort(all.begin(), all.end(), [](const auto* a, const auto* b) {
      return std::tie(a->bus, a->device, a->function) < std::tie(b->bus, b->device, b->function);
   });
   return all;
}

tPciHierarchy walkPciHierarchy(bool withBusZeroOfDomainZero) {
   tPciHierarchy h;
   h.status = KrBridgeAccess_Initialize();
   if (h.status < 0) {
      h.failedOperation = "initializeBridgeAccess";
      return h;
   }
   KrBridgeAccess_GetDomain(&h.domain);
   std::vector<uint8_t> roots(256);
   // Goes in as the capacity of the array and is read back as the number of buses, or as the size
   // needed when the array is too small.
   uint32_t count = uint32_t(roots.size());
   int32_t status = KrBridgeAccess_GetRootBuses(roots.data(), &count);
   if (status == kArrayTooSmall && count > roots.size()) {
      roots.resize(count);
      status = KrBridgeAccess_GetRootBuses(roots.data(), &count);
   }
   if (status < 0) {
      h.status = status;
      h.failedOperation = "getRootBuses";
      KrBridgeAccess_Finalize();
      return h;
   }
   // The smaller of the two, so that a larger reported count cannot add zero entries that would
   // read as bus 0.
   roots.resize(std::min<size_t>(count, roots.size()));
   // Keeps the list as the library gave it, without the bus 0 that may be added to `all` below.
   h.rootBuses = roots;
   std::vector<uint8_t> all = roots;
   if (withBusZeroOfDomainZero && h.domain == 0) {
      all.push_back(0);
   }
   // Sorting puts an added bus 0 first, so it is walked before the true root buses, and a bridge
   // that leads to it gets no childBus.
   std::sort(all.begin(), all.end());
   // Root buses are walked below without looking at their claim, so a duplicate here would be
   // walked twice.
   all.erase(std::unique(all.begin(), all.end()), all.end());
   cWalker walker(h);
   // All true root buses are claimed before the first walk; otherwise a bridge on an earlier one
   // could take a later one as its child.
   for (uint8_t bus : all) {
      const bool extra = std::find(roots.begin(), roots.end(), bus) == roots.end();
      if (!extra) {
         walker.claim(bus);
      }
   }
   for (uint8_t bus : all) {
      const bool extra = std::find(roots.begin(), roots.end(), bus) == roots.end();
      if (extra) {
         if (walker.claimed(bus)) {
            continue; // a bridge reached it
         }
         walker.claim(bus);
      }
      h.roots.push_back(walker.walk(bus));
   }
   std::sort(h.roots.begin(), h.roots.end(),
             [&](size_t a, size_t b) { return h.buses[a].number < h.buses[b].number; });
   KrBridgeAccess_Finalize();
   return h;
}

} // namespace nKrjexfuTool
