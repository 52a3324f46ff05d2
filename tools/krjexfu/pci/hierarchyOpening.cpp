/*
 * Loads the chosen system, walks its PCI hierarchy and puts failures into words on standard error.
 * The load comes first because the walk reads what it has set up. A walk that failed as a whole
 * gets one message, while single failed reads get one each and are summed up in the returned flag.
 */
#include "pci/hierarchyOpening.h"

#include "common/statusCodes.h"

#include <cstdio>
#include <iostream>

namespace nKrjexfuTool {

int openHierarchy(const std::string& systemOption, bool json, tOpenedHierarchy& opened) {
   opened.choice = chooseSystem(systemOption);
   if (int exit = loadSystem(opened.choice, json); exit >= 0) {
      return exit;
   }
   opened.hierarchy = walkPciHierarchy(true);
   return -1;
}

void sayWalkFailed(const tPciHierarchy& hierarchy) {
   std::cerr << "krjexfu: " << hierarchy.failedOperation << " failed ("
             << describeStatus(hierarchy.status) << ")\n";
}

bool sayFailedReads(const tPciHierarchy& hierarchy,
                    const std::function<bool(const tPciFunctionFacts&)>& shownThere,
                    bool opensShown) {
   const auto say = [](const char* operation, uint8_t bus, uint8_t device, uint8_t function,
                       int32_t status) {
      char at[16];
      // The longest text three bytes can give, "ff:ff.ff", takes nine characters with its
      // terminator.
      std::snprintf(at, sizeof at, "%02x:%02x.%x", bus, device, function);
      std::cerr << "krjexfu: " << operation << " " << at << " failed (" << describeStatus(status)
                << ")\n";
   };
   for (const auto& o : hierarchy.failedOpens) {
      if (!opensShown) {
         say("openFunction", o.bus, o.device, o.function, o.status);
      }
   }
   // Counts failed opens even when `opensShown` keeps them quiet.
   bool failed = !hierarchy.failedOpens.empty();
   for (const tPciFunctionFacts* f : hierarchy.functionsInBusOrder()) {
      if (f->idsStatus >= 0 && f->bridgeStatus >= 0) {
         continue;
      }
      // Set before the shownThere test, so a failure that the output shows itself still reaches
      // the caller's exit status.
      failed = true;
      if (shownThere(*f)) {
         continue;
      }
      if (f->idsStatus < 0) {
         say("getFunctionIds", f->bus, f->device, f->function, f->idsStatus);
      }
      if (f->bridgeStatus < 0) {
         say("getBridgeProperty", f->bus, f->device, f->function, f->bridgeStatus);
      }
   }
   return failed;
}

} // namespace nKrjexfuTool
