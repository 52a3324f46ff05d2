/*
 * Gathers the facts of one system and prints them in the form asked for. The system is settled
 * first, since a virtual system given by option must be loaded before the facts are collected. The
 * exit status is taken from the facts only after they are printed.
 */
#include "commands.h"
#include "deviceFacts.h"
#include "listOutput.h"
#include "statusCodes.h"
#include "toolOutput.h"

#if !defined(_WIN32)
#include <krjexfu/virtual_system.h>
#endif

#include <cstdlib>
#include <iostream>

namespace nKrjexfuTool {

int runList(const tListOptions& options) {
   tSystemFacts facts;
#if defined(_WIN32)
   facts.system = "the machine as it is";
#else
   if (!options.system.empty()) {
      facts.system = options.system;
      int32_t status = 0;
      KrVirtualSystem_Load(options.system.c_str(), &status);
      facts.loadStatus = status;
      if (status < 0) {
         std::cerr << "krjexfu: cannot load the virtual system " << options.system << " ("
                   << describeStatus(status) << ")\n";
         return kExitLibraryError;
      }
   } else if (const char* env = std::getenv("KRJEXFU_SYSTEM"); env != nullptr && *env != '\0') {
      // This branch sets only the label and loads nothing itself; a variable set to an empty
      // string counts as not set.
      facts.system = std::string(env) + " (from KRJEXFU_SYSTEM)";
   } else {
      facts.system = "the machine as it is";
   }
#endif

   collectFacts(facts);

   if (options.json) {
      printJson(std::cout, toJson(facts));
   } else if (options.tree) {
      printTree(facts, std::cout);
   } else {
      printText(facts, std::cout);
   }
   // A failed enumeration still gets its output.
   return facts.controllers.failed() || facts.upstreamBoards.failed() ? kExitLibraryError
                                                                      : kExitSuccess;
}

} // namespace nKrjexfuTool
