// An observer of the discovery walk: the finder core calls it at each decision of a pass with the
// facts of that decision (the node, the place tried, what was found there, the status). The
// product installs none, and then the walk makes no call and reads nothing more; a diagnostic
// tool installs one to explain why a description matched or did not.
//
// The calls of one description come in walk order: onDescription, then for each top-level bridge
// node searched onBridgeSearch, for each bridge that search found onFoundBridge followed (when
// the bridge is the node's) by the nodes of its walk and onWalkEnd. Statuses are handed over as
// they were before a failure was replaced by the warning 1.
#pragma once

#include <cstdint>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/status/stlStatus.h"
#include "source/finder/cInterfaceSnapshot.h"

namespace nKRJEX_3_0 {

class iPxiJexIni;
class cJexComponentNode;
namespace nKrPxiDriverTools_1_0 {
class cSlotPath;
}

// What the walk met at a bridge node.
enum class tBridgeNodeOutcome : uint8_t {
   kMatches,           // identifiers as described; its children are walked next
   kFunctionTooLarge,  // the node's function number does not fit 8 bits: matches nothing
   kNothingAnswers,    // no PCI function at the place
   kIdentifiersDiffer, // vendor or device identifier
   kSubsystemDiffers,  // the subsystem identifiers
   kFailed,            // the function could not be opened or read (status)
   kNoSecondaryBus,    // its secondary bus could not be read (status; skipped with warning 1)
};

struct tBridgeNodeFact {
   uint32_t bus = 0;
   uint32_t device = 0;
   tBridgeNodeOutcome outcome = tBridgeNodeOutcome::kMatches;
   // Read from the function (kMatches, kIdentifiersDiffer, kSubsystemDiffers).
   uint16_t vendorId = 0;
   uint16_t deviceId = 0;
   uint16_t subsystemVendorId = 0;
   uint16_t subsystemId = 0;
   uint32_t secondaryBus = 0; // kMatches
   nKRAPAL000::tStatus status;
};

// How the walk from one found bridge ended.
enum class tWalkOutcome : uint8_t {
   kFound,      // a new instance under the key
   kKeyTaken,   // the whole tree matched, but an earlier walk had the key: dropped
   kKeyTooLong, // the whole tree matched, but the key is over 255 characters (warning 1)
   kNotMatched, // some node did not match
   kFailed,     // the walk could not be completed (status; warning 1)
};

struct tWalkEnd {
   uint32_t bus = 0;
   uint32_t device = 0;
   uint32_t function = 0;
   tWalkOutcome outcome = tWalkOutcome::kNotMatched;
   nKRAPAL000::tString key; // kFound, kKeyTaken, kKeyTooLong
   nKRAPAL000::tStatus status;
};

class iJexFinderObserver {
public:
   virtual ~iJexFinderObserver() = default;

   // A description is examined; `status` is negative when its tree or names cannot be read (it
   // is then skipped with the warning 1).
   virtual void onDescription(iPxiJexIni& description, const nKRAPAL000::tString& vendor,
                              const nKRAPAL000::tString& model, const nKRAPAL000::tStatus& status);
   // The search of a top-level bridge node by its identifiers: the number of bridges found, or a
   // negative status (the next bridge node is tried).
   virtual void onBridgeSearch(const cJexComponentNode& node, uint32_t found,
                               const nKRAPAL000::tStatus& status);
   // One bridge of that search; `isThisNode` is false when it sits at another function than the
   // node's (it then gives no instance). A negative status: its location could not be read.
   virtual void onFoundBridge(const cJexComponentNode& node, uint32_t bus, uint32_t device,
                              uint32_t function, bool isThisNode,
                              const nKRAPAL000::tStatus& status);
   virtual void onBridgeNode(const cJexComponentNode& node, const tBridgeNodeFact& fact);
   // The search of a device node; `matched` is the interface it matched (null for none), on
   // which the observer may read.
   virtual void onDeviceNode(const cJexComponentNode& node, uint32_t bus, uint32_t device,
                             const tDeviceSearch& search,
                             nKRAPAL000::tDeviceInterfaceIterator* matched,
                             const nKRAPAL000::tStatus& status);
   // An external bridge whose subtree matched, with the slot path built for it (null, and a
   // negative status, when it could not be built).
   virtual void onSlotPath(const cJexComponentNode& node,
                           const nKrPxiDriverTools_1_0::cSlotPath* path,
                           const nKRAPAL000::tStatus& status);
   virtual void onWalkEnd(const cJexComponentNode& node, const tWalkEnd& end);
};

} // namespace nKRJEX_3_0
