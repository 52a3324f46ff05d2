// The opening that pci and draw share: the system they work on, loaded, and its PCI hierarchy
// walked as the library's bridge-access operations show it.
#pragma once

#include "common/systemLoad.h"
#include "pci/pciHierarchy.h"

#include <functional>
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

// Says on standard error each location that could not be opened (unless `opensShown`) and each
// read of a function that failed (its identifiers, its secondary bus), in bus order, but for the
// functions that `shownThere` says the output itself shows with their failures. False when
// nothing failed: a view that left a function out, or drew a bridge without the bus behind it,
// never does so without a word.
bool sayFailedReads(const tPciHierarchy& hierarchy,
                    const std::function<bool(const tPciFunctionFacts&)>& shownThere,
                    bool opensShown = false);

} // namespace nKrjexfuTool
