#include "pci/hierarchyOpening.h"

#include "common/statusCodes.h"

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

} // namespace nKrjexfuTool
