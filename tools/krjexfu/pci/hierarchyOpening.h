// The opening that pci and draw share: the system they work on, loaded, and its PCI hierarchy
// walked as the library's bridge-access operations show it.
#pragma once

#include "common/systemLoad.h"
#include "pci/pciHierarchy.h"

#include <string>

namespace nKrjexfuTool {

struct tOpenedHierarchy {
   tSystemChoice choice;
   tPciHierarchy hierarchy; // with bus 0 of domain 0 always walked
};

// Chooses the system of `systemOption` (--system, else KRJEXFU_SYSTEM, else the machine as it
// is), loads it and walks its hierarchy. Returns -1 when `opened` is filled, else the exit status
// after the failed load has been said (with `json`, as the run's JSON document).
int openHierarchy(const std::string& systemOption, bool json, tOpenedHierarchy& opened);

// "krjexfu: OPERATION failed (STATUS)" on standard error, for a walk that failed.
void sayWalkFailed(const tPciHierarchy& hierarchy);

} // namespace nKrjexfuTool
