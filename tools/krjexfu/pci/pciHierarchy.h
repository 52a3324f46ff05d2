// The PCI hierarchy as the library's bridge-access operations show it: the root buses, then each
// bus's functions with their identifiers, found by opening every location of the bus, and below
// each bridge the bus behind it. Every bus is walked once, so a bridge whose secondary bus loops
// back (real machines have them) ends the walk there. Shared by the views of the tool.
#pragma once

#include "privateCore/moduleExport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nKrjexfuTool {

// A function's PCI Express link, trained and capable (speed codes 1-6: 2.5 to 64 GT/s), and the
// device/port type of its PCI Express capability where it is known.
struct tPciLinkFacts {
   uint8_t speed = 0, width = 0, capableSpeed = 0, capableWidth = 0;
   std::optional<uint8_t> portType;
};

// A function's class code (base class << 16 | subclass << 8 | programming interface) and its
// revision, as its configuration space holds them at 0x08-0x0B.
struct tPciClassFacts {
   uint32_t code = 0;
   uint8_t revision = 0;
};

struct tPciFunctionFacts {
   uint8_t bus = 0, device = 0, function = 0;
   int32_t idsStatus = 0; // getFunctionIds; the identifiers are 0 when it failed
   uint16_t vendorId = 0, deviceId = 0, subsystemVendorId = 0, subsystemId = 0;
   int32_t bridgeStatus = 0; // getBridgeProperty 3, when it failed otherwise than "no bridge"
   std::optional<uint8_t> secondaryBus;   // set: a bridge
   std::optional<uint8_t> subordinateBus; // as the operations tell it, or the highest bus walked
                                          // below the bridge
   // The index in tPciHierarchy::buses of the bus behind this bridge when the walk went there
   // from here; none for a bridge whose bus was walked already (a loop, or a second bridge to
   // one bus).
   std::optional<size_t> childBus;
   std::optional<tPciLinkFacts> link;       // set: a PCI Express function
   std::optional<tPciClassFacts> classCode; // set where the machine tells it
};

struct tPciBusFacts {
   uint8_t number = 0;
   std::vector<tPciFunctionFacts> functions; // by device and function
};

struct KRJEXFU_PCI_WALK_API tPciHierarchy {
   int32_t status = 0; // the first failure of initializeBridgeAccess or getRootBuses
   std::string failedOperation;
   uint32_t domain = 0;
   std::vector<uint8_t> rootBuses;
   std::vector<size_t> roots;       // indices in `buses` of the root buses, ascending
   std::vector<tPciBusFacts> buses; // in walk order: each root bus, then depth first
   // A location that could not be opened for another reason than "no function there".
   struct tFailedOpen {
      uint8_t bus = 0, device = 0, function = 0;
      int32_t status = 0;
   };
   std::vector<tFailedOpen> failedOpens;
   bool failed() const { return status < 0; }
   // Every function, ordered by bus, device and function.
   std::vector<const tPciFunctionFacts*> functionsInBusOrder() const;
};

#if defined(_WIN32)
// The link of the function's device from its Windows device properties (the current and the
// maximum link speed and width); none where the function's device or its properties are not
// found.
std::optional<tPciLinkFacts> readWindowsFunctionLink(uint8_t bus, uint8_t device, uint8_t function);
// The class code and revision of the function's device, from its Windows hardware and
// compatible identifiers; none where they are not found.
std::optional<tPciClassFacts> readWindowsFunctionClass(uint8_t bus, uint8_t device,
                                                       uint8_t function);
#endif

// Walks the hierarchy through the exported bridge-access operations, between an initialise and
// a finalise. With `withBusZeroOfDomainZero`, bus 0 of domain 0 is walked as a root bus even
// when it is none (empty, or behind a bridge), as lspci always shows it.
KRJEXFU_PCI_WALK_API tPciHierarchy walkPciHierarchy(bool withBusZeroOfDomainZero = false);

} // namespace nKrjexfuTool
