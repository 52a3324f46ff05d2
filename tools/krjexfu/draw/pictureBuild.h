// Turns the PCI hierarchy and the found devices into the picture's tree: a box per root bus and
// per function, the functions of a bridge's secondary bus below it; a group per found device
// over the functions the finder's walk matched for it (or, where that walk is not known, over
// the bridges of its slot path from its top bridge down); a cable from each upstream board to
// the controller on its external bridge. Large hierarchies collapse what holds no device.
#pragma once

#include "draw/picture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nKrjexfuDraw {

// The hierarchy to draw, as the walk of the bridge-access operations found it.
struct tPciFunctionView {
   uint8_t bus = 0, device = 0, function = 0;
   bool idsKnown = true;
   uint16_t vendorId = 0, deviceId = 0;
   // Subsystem vendor 0000 or ffff: none (or a bridge without the capability).
   uint16_t subsystemVendorId = 0, subsystemId = 0;
   std::optional<uint8_t> secondaryBus; // set: a bridge
   std::optional<uint8_t> subordinateBus;
   std::vector<size_t> children; // in `functions`: those of the bus behind the bridge
   // The PCI Express link from the bridge above ("2.5GT/s x1"); empty where none is known.
   std::string link;
   bool linkDegraded = false;
};

struct tPciView {
   uint32_t domain = 0;
   struct tRoot {
      uint8_t bus = 0;
      std::vector<size_t> functions; // in `functions`
   };
   std::vector<tRoot> roots;
   std::vector<tPciFunctionView> functions;
};

struct tPciLocation {
   uint8_t bus = 0, device = 0, function = 0;
};

// A found device, as the exported functions tell it.
struct tDeviceView {
   tDeviceKind kind = tDeviceKind::kController;
   std::string name;
   std::optional<uint8_t> topBus, topDevice, topFunction; // from the name's location
   std::optional<uint8_t> slotRootBus;
   std::string slotPath;           // "E0,00,08"; empty when the query failed
   std::vector<std::string> facts; // further label lines: type, statistics, serial number
   // Where the walk that found the device matched the nodes of its description: its bridges and
   // device functions. Empty when that walk is not known; the slot path then stands for it.
   std::vector<tPciLocation> matched;
};

// Above this many functions, subtrees without a found device collapse into one box per bus.
inline constexpr size_t kCollapseAbove = 2000;

struct tBuildResult {
   tPicture picture;
   size_t functions = 0;           // in the hierarchy
   size_t collapsedFunctions = 0;  // of them, inside collapsed boxes
   std::vector<std::string> notes; // devices that could not be placed, and why
};

tBuildResult buildPicture(const tPciView& pci, const std::vector<tDeviceView>& devices,
                          size_t collapseAbove = kCollapseAbove);

} // namespace nKrjexfuDraw
