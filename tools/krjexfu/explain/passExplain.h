// The explanation of a discovery pass: runs the library's own pass of a finder family with an
// observer installed, and hands back, for every description the pass takes (in its order), each
// decision of the walk as facts. The words for people are the tool's.
#pragma once

#include "check/descriptionWarnings.h"
#include "privateCore/moduleExport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nKrjexfuExplain {

struct tStatusFact {
   int32_t code = 0;
   std::string file;
   uint32_t line = 0;
};

struct tIds {
   uint32_t vendor = 0;
   uint32_t device = 0;
   bool hasSubsystem = false;
   uint32_t subsystemVendor = 0;
   uint32_t subsystem = 0;
};

// One decision of the walk.
struct tStep {
   // "bridgeSearch" (a top-level bridge node searched by its identifiers), "foundBridge" (a
   // bridge of that search that is not the node's, or whose place cannot be read),
   // "bridgeNode", "deviceNode", "walkEnd" (the end of the walk from one found bridge).
   std::string what;
   std::string section;  // the node's section, e.g. "Function0Device1Function0"
   std::string nodeType; // "InternalBridge", "ExternalBridge", "Device"
   tIds wanted;          // the node's identifiers
   bool hasPlace = false;
   uint32_t bus = 0;
   uint32_t device = 0;
   uint32_t function = 0;
   // bridgeSearch: "found", "failed"; foundBridge: "notThisNode", "failed"; bridgeNode:
   // "matches", "functionTooLarge", "nothingAnswers", "identifiersDiffer", "subsystemDiffers",
   // "failed", "noSecondaryBus"; deviceNode: "matches", "noInterface", "failed"; walkEnd:
   // "found", "keyTaken", "keyTooLong", "notMatched", "failed".
   std::string outcome;
   bool hasFound = false;
   tIds found;                // the identifiers found at the place
   uint32_t count = 0;        // bridgeSearch: bridges found
   uint32_t secondaryBus = 0; // bridgeNode that matches
   bool hasSlotPath = false;  // an external bridge that matches
   uint32_t rootBus = 0;
   std::string slotPath; // text form; empty with a status when it cannot be built
   tStatusFact slotPathStatus;
   std::vector<std::string> classes; // deviceNode: the classes searched
   uint64_t interfacesSeen = 0;
   uint32_t differing = 0;          // interfaces at the place with other identifiers
   std::string interfacePath;       // deviceNode that matches
   tStatusFact interfacePathStatus; // negative: the matched interface's path cannot be read
   std::string key;                 // walkEnd
   tStatusFact status;
   // bridgeNode "subsystemDiffers": the configuration space read ends before the bridge's
   // capability list does, so its subsystem may lie beyond (Linux lets only root read past 64
   // bytes).
   bool subsystemBeyondConfig = false;
   // deviceNode "noInterface" on a Linux host's live machine: the driver bound to the function
   // at the place ("" none).
   bool hasBoundDriver = false;
   std::string boundDriver;
};

struct tDescription {
   std::string vendor;
   std::string model;
   std::string file; // as the library names it
   uint32_t kind = 0;
   std::vector<tStep> steps;
   std::vector<std::string> keys; // the instances it gave
   // "found", "unreadable", "noBridgeNode", "searchFailed", "noBridgeFound", "notThisNode",
   // "noMatch", "keyTaken", "keyTooLong", "failed".
   std::string verdict;
   tStatusFact status; // unreadable: why
   // What the file says that the library reads otherwise than it is written.
   std::vector<nKrjexfuCheck::tDescriptionWarning> warnings;
};

struct tKindReason {
   uint32_t kind = 0;
   tStatusFact status;
   std::string section;
   std::string key;
   uint32_t line = 0; // of the key, or of its section when the key is missing; 0: neither there
};

// A file in a kind's folder that no kind of the family accepts.
struct tRejectedFile {
   std::string file;
   std::vector<tKindReason> kinds;
};

struct tFamily {
   bool upstream = false;
   tStatusFact initializeStatus;
   tStatusFact listStatus;
   std::vector<std::string> names; // what the list call returned
   std::vector<tDescription> descriptions;
   std::vector<tRejectedFile> rejected;
   std::vector<std::string> classes; // the finder's device-interface classes
   // The settings file of the Linux host's live machine when the pass ran on it, else "".
   std::string liveSettings;
};

// Loads the virtual system `system` (empty: the one KRJEXFU_SYSTEM names, if any) and explains
// one pass of each family asked for. Returns the loader's status (negative: nothing explained,
// and `loadMessage`, when given, says why: "FILE:LINE:COLUMN: reason"), or, for the machine as it
// is (Linux) whose settings file is broken or whose PCI folder cannot be read,
// KRJEXFU_LIVE_MACHINE_INVALID with the library's reason ("FILE:LINE: reason"). On Windows, where
// the pass runs on the machine as it is, only the empty `system` is taken (another answers -1).
KRJEXFU_MODULE_API int32_t explainPasses(const std::string& system, bool controllers, bool upstream,
                                         std::vector<tFamily>& families,
                                         std::string* loadMessage = nullptr);

} // namespace nKrjexfuExplain
