/*
 * Finds boards by comparing the component trees of the hardware descriptions with the bridges and
 * device interfaces present in the system. runDiscovery takes the descriptions from the database
 * and gives each to matchDescription, which searches for a bridge with the identifiers of a bridge
 * node and walks the tree from every place found; matchNodes, matchBridgeNode and matchDeviceNode
 * recurse through the buses. A complete match is stored in instances_ under a key of vendor, model
 * and location, and the getters look it up there. They therefore need an earlier pass, and a new
 * pass replaces what they see. Errors met on one description or bridge are downgraded so that the
 * others are still examined.
 */
#include "source/finder/cJexFinder.h"

#include <cstring>

#include <cstdio>
#include <utility>

#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "krpxibaf/krpxibaf.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "pxiHardwareDatabase/iPxiJexIni.h"
#include "pxidrivertools/StringUtil.h"
#include "source/finder/cInterfaceSnapshot.h"
#include "source/finder/iJexFinderObserver.h"
#include "source/finder/krpxibaf_apal.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKRAPAL000::tWString;
using nKrPxiDriverTools_1_0::cSlotPath;

namespace {

// The wide text of a description accessor, converted to narrow.
void readNarrow(iPxiJexIni& description, void (iPxiDeviceIni::*getter)(tWString&, tStatus&),
                tString& out, tStatus& status) {
   tWString wide;
   (description.*getter)(wide, status);
   if (status.code < 0) {
      return;
   }
   nKrPxiDriverTools_1_0::toNarrow(wide.c_str(), out, status);
}

// The two bridge types are matched alike; matchBridgeNode builds a slot path for the external type
// alone.
bool isBridge(const cJexComponentNode& node) {
   return node.type == kInternalBridge || node.type == kExternalBridge;
}

} // namespace

// The slot path is owned by the instance. The description it points to is not, and is left alone
// here.
tJexInstance::~tJexInstance() {
   delete slotPath;
   slotPath = nullptr;
}

// Compares bytes over the shorter length and lets the shorter key win a tie, so "ab" comes before
// "abc". With a length of zero memcmp is skipped, as it needs valid pointers even then.
bool tInstanceKeyLess::operator()(const tString& a, const tString& b) const noexcept {
   const size_t n = a.size() < b.size() ? a.size() : b.size();
   const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n); // memcmp: unsigned bytes
   if (c != 0) {
      return c < 0;
   }
   return a.size() < b.size();
}

cJexFinder::~cJexFinder() {
   clearInstances();
}

// Default for finders that need nothing from a matched interface. An override must use the
// iterator during the call: it belongs to a snapshot that is destroyed at the end of the pass at
// the latest.
void cJexFinder::onDeviceMatched(nKRAPAL000::tDeviceInterfaceIterator& iterator,
                                 tJexInstance* instance, tStatus& status) {
   (void)iterator;
   (void)instance;
   (void)status;
}

// The names are copied even if discovery failed. They are then the previous pass's boards when the
// failure came before the old ones were cleared, or those found up to the failure when it came
// later; status tells the caller which result is incomplete.
void cJexFinder::getNames(tPxiPsDeviceKind mask, tNameList& names, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   runDiscovery(mask, status);
   for (const auto& entry : instances_) {
      if (!names.push_back(entry.first)) {
         break;
      }
   }
   nKRAPAL000::mergeAllocationFailure(names, status);
}

// Rebuilds instances_ from the descriptions of one kind. A negative status stops the loop over the
// descriptions, while errors that matchDescription downgrades let it go on.
void cJexFinder::runDiscovery(tPxiPsDeviceKind mask, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   cPxiPsDeviceDbManager* manager = nullptr;
   cPxiPsDeviceDbManager::getInstance(manager, status);
   if (status.code < 0 || manager == nullptr) {
      return;
   }
   if (mask != kPxi1RemoteControllers && mask != kUpstreamJex) {
      KR_SET_CODE(status, kStatusInvalidRequest, kJexFinderFile);
      return;
   }
   tPxiPsDeviceKeyList keys;
   manager->getDeviceList(mask, keys, status);
   if (status.code < 0) {
      return; // the instances of the previous pass stay
   }
   // From here on, instance pointers obtained from findInstance before this pass are dangling.
   clearInstances();
   // Every device node of the pass is matched against one enumeration of each class.
   cInterfaceSnapshot snapshot(getInterfaceClasses());
   // matchDeviceNode reads this member to share the snapshot. It points to a local object, so it
   // must be null again before the function returns; the loop is left by break, not return, for
   // that reason.
   snapshot_ = &snapshot;
   for (size_t i = 0; i < keys.size() && status.code >= 0; ++i) {
      iPxiDeviceIni* device = nullptr;
      manager->getDevice(mask, keys[i].first, keys[i].second, &device, status);
      if (status.code < 0) {
         break;
      }
      // A device of another type makes the cast null. matchDescription reports that as an invalid
      // request without downgrading it, and the pass ends.
      matchDescription(dynamic_cast<iPxiJexIni*>(device), status);
   }
   snapshot_ = nullptr;
}

// The returned instance stays owned by the finder. A key that is absent and one without an
// instance give the same kStatusUnknownName.
tJexInstance* cJexFinder::findInstance(const tString& key, tStatus& status) {
   if (status.code < 0) {
      return nullptr;
   }
   auto it = instances_.find(key);
   if (it == instances_.end() || it->second == nullptr) {
      KR_SET_CODE(status, kStatusUnknownName, kJexFinderFile);
      return nullptr;
   }
   return it->second;
}

void cJexFinder::getSlotPath(const tString& key, cSlotPath& path, tStatus& status) {
   tJexInstance* instance = findInstance(key, status);
   if (instance == nullptr) {
      return;
   }
   // A board whose description has no external bridge is matched without ever getting a slot path,
   // so this is a normal case for a known name.
   if (instance->slotPath == nullptr) {
      KR_SET_CODE(status, kStatusUnknownName, kJexFinderFile);
      return;
   }
   path.assign(*instance->slotPath, status);
}

void cJexFinder::getVendorName(const tString& key, tString& out, tStatus& status) {
   iPxiJexIni* description = findDescription(key, status);
   if (description != nullptr) {
      readNarrow(*description, &iPxiDeviceIni::getVendor, out, status);
   }
}

void cJexFinder::getModelName(const tString& key, tString& out, tStatus& status) {
   iPxiJexIni* description = findDescription(key, status);
   if (description != nullptr) {
      readNarrow(*description, &iPxiDeviceIni::getModel, out, status);
   }
}

void cJexFinder::getDescriptionPath(const tString& key, tWString& out, tStatus& status) {
   iPxiJexIni* description = findDescription(key, status);
   if (description == nullptr) {
      return;
   }
   // Built in a copy and moved out after the memory check, so out keeps its old value when the
   // copy fails.
   tWString copy(description->widePath());
   if (nKRAPAL000::mergeAllocationFailure(copy, status)) {
      return;
   }
   out = std::move(copy);
}

// Common step of the vendor, model and path getters. The description is borrowed, so it must
// outlive the instances that refer to it.
iPxiJexIni* cJexFinder::findDescription(const tString& key, tStatus& status) {
   tJexInstance* instance = findInstance(key, status);
   if (instance == nullptr) {
      return nullptr;
   }
   if (instance->description == nullptr) {
      KR_SET_CODE(status, kStatusUnknownName, kJexFinderFile);
      return nullptr;
   }
   return instance->description;
}

// Each pointer is nulled after the delete, so the map holds no dangling one before it is emptied.
void cJexFinder::clearInstances() noexcept {
   for (auto& entry : instances_) {
      delete entry.second;
      entry.second = nullptr;
   }
   instances_.clear();
}

// Takes ownership of the instance when it returns true; otherwise the caller must delete it. A key
// already present returns false with status unchanged, so the first board found under a key stays.
bool cJexFinder::addInstance(const tString& key, tJexInstance* instance, tStatus& status) {
   if (status.code < 0) {
      return false;
   }
   if (instances_.contains(key)) {
      return false;
   }
   const auto inserted = instances_.insert(key, instance);
   // The key was just seen to be absent, so a refused insert is taken as lack of memory. The map's
   // failure mark is cleared once it is in status, so that later inserts are not blamed for it.
   if (!inserted.second) {
      nKRAPAL000::mergeAllocationFailure(instances_, status);
      instances_.clearAllocationFailure();
      return false;
   }
   return true;
}

// Looks for the first bridge node in the top-level list whose search works, then walks the whole
// tree from each bridge that search returned. One description can thus yield several boards, each
// with its own instance and key.
void cJexFinder::matchDescription(iPxiJexIni* description, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (description == nullptr) {
      KR_SET_CODE(status, kStatusInvalidRequest, kJexFinderFile);
      return;
   }
   tComponentList nodes;
   description->getComponents(nodes, status);
   // Steps that run out of memory are gathered into status here and tested once, below, after the
   // observer has seen the outcome.
   nKRAPAL000::mergeAllocationFailure(nodes, status);
   tString vendor;
   tString model;
   readNarrow(*description, &iPxiDeviceIni::getVendor, vendor, status);
   readNarrow(*description, &iPxiDeviceIni::getModel, model, status);
   if (observer_ != nullptr) {
      observer_->onDescription(*description, vendor, model, status);
   }
   if (status.code < 0) {
      // Without its whole tree and both names the description cannot be examined: searching
      // with a partial tree or an empty name could report a device that is not there.
      downgrade(status);
      return;
   }

   for (cJexComponentNode* node : nodes) {
      if (node == nullptr || !isBridge(*node)) {
         continue;
      }
      // Reached with an error just after a failed search that downgrade left in place, such as
      // exhausted memory.
      if (status.code < 0) {
         downgrade(status);
         continue;
      }
      tFoundBridges handles;
      handles.search(node->manufCode, node->modelCode, status);
      const uint32_t count = handles.count();
      if (observer_ != nullptr) {
         observer_->onBridgeSearch(*node, status.code < 0 ? 0 : count, status);
      }
      // A failed search, unlike one that finds nothing, moves on to the next bridge node.
      if (status.code < 0) {
         downgrade(status);
         continue;
      }
      // This node decides the description: every bridge found is walked, and no further node.
      for (uint32_t i = 0; i < count; ++i) {
         uint8_t bus = 0;
         uint8_t device = 0;
         uint8_t function = 0;
         getBridgeLocation(handles[i], bus, device, function, status);
         // With a failed location read the function number means nothing, so the bridge is let
         // through; the status check after createInstance then reports the failure and downgrades
         // it.
         const bool isThisNode = status.code < 0 || function == node->function;
         if (observer_ != nullptr) {
            observer_->onFoundBridge(*node, bus, device, function, isThisNode, status);
         }
         if (!isThisNode) {
            // A bridge with the node's identifiers at another function of its device is not
            // this node: the walk from the node's own function of that device, if it matches,
            // is already the one board.
            continue;
         }
         tJexInstance* instance = createInstance(description, status);
         if (status.code < 0) {
            delete instance;
            reportWalkEnd(*node, bus, device, function, tWalkOutcome::kFailed, tString(), status);
            downgrade(status);
            continue;
         }
         // No instance and no error means that there is nothing to match for this bridge, so it is
         // passed over without a walk report.
         if (instance == nullptr) {
            continue;
         }
         // The description cannot know which device number the board got, so the found one
         // replaces that of all top-level nodes. For a bridge found at 0a/04/0, a top-level node
         // described with device 0 is looked for at device 4.
         const uint32_t topDevice = device;
         bool stored = false;
         tWalkOutcome outcome = tWalkOutcome::kNotMatched;
         tString key;
         if (matchNodes(bus, &topDevice, nodes, instance, status)) {
            // Hexadecimal bus, device and function: bus 10, device 4, function 0 give "0a/04/0".
            // Even three values of 255 take 8 characters and the terminator, which fits in 16.
            char location[16];
            std::snprintf(location, sizeof(location), "%02x/%02x/%01x", unsigned(bus),
                          unsigned(device), unsigned(function));
            key.append(vendor);
            key.append(" ");
            key.append(model);
            key.append(" ");
            key.append(location);
            // An append that ran out of memory leaves a shortened key, so the failure is merged
            // before the length test and the insert.
            nKRAPAL000::mergeAllocationFailure(key, status);
            if (status.code >= 0 && key.size() > kMaxInstanceKeyLength) {
               KR_SET_CODE(status, kStatusInvalidRequest, kJexFinderFile);
               outcome = tWalkOutcome::kKeyTooLong;
            }
            if (status.code >= 0) {
               instance->description = description;
               stored = addInstance(key, instance, status);
               outcome = stored ? tWalkOutcome::kFound : tWalkOutcome::kKeyTaken;
            }
         }
         // Covers a failed match, a key that is too long and one already taken: in each of them
         // the map has not taken the instance over.
         if (!stored) {
            delete instance;
         }
         // A key that is too long also sets a negative status; the extra condition keeps its more
         // precise outcome from becoming kFailed.
         if (status.code < 0 && outcome != tWalkOutcome::kKeyTooLong) {
            outcome = tWalkOutcome::kFailed;
         }
         // Reported before the downgrade, which would replace the original error in status.
         reportWalkEnd(*node, bus, device, function, outcome, key, status);
         if (status.code < 0) {
            downgrade(status);
         }
      }
      // Also reached when the search found no bridge at all: the description then has no board,
      // and its remaining bridge nodes are not searched.
      return;
   }
}

void cJexFinder::reportWalkEnd(const cJexComponentNode& node, uint32_t bus, uint32_t device,
                               uint32_t function, tWalkOutcome outcome, const tString& key,
                               const tStatus& status) {
   if (observer_ == nullptr) {
      return;
   }
   tWalkEnd end;
   end.key = key;
   end.bus = bus;
   end.device = device;
   end.function = function;
   end.outcome = outcome;
   // The observer gets a merged copy, so it cannot change the status that steers the walk.
   nKRAPAL000::mergeStatus(end.status, status);
   observer_->onWalkEnd(node, end);
}

// All nodes of the list must match on the given bus; the first that does not ends the walk. A
// non-null device overrides the nodes' own device numbers, as at the top of the tree, while null
// uses each node's own, as below a bridge. An empty list matches, which is how a bridge without
// children succeeds.
bool cJexFinder::matchNodes(uint32_t bus, const uint32_t* device, const tComponentList& nodes,
                            tJexInstance* instance, tStatus& status) {
   if (status.code < 0) {
      return false;
   }
   for (const cJexComponentNode* node : nodes) {
      if (node == nullptr) {
         KR_SET_CODE(status, kStatusUnknownComponentType, kJexFinderFile);
         return false;
      }
      const uint32_t nodeDevice = device != nullptr ? *device : node->device;
      bool matched = false;
      if (isBridge(*node)) {
         matched = matchBridgeNode(bus, nodeDevice, *node, instance, status);
      } else if (node->type == kDevice) {
         matched = matchDeviceNode(bus, nodeDevice, *node, instance, status);
      } else {
         KR_SET_CODE(status, kStatusUnknownComponentType, kJexFinderFile);
         return false;
      }
      if (!matched) {
         return false;
      }
   }
   // A node may have matched and still left an error, for example from onDeviceMatched, so status
   // has the last word.
   return status.code >= 0;
}

// Checks presence first, then identifiers, then the children on the secondary bus, and builds the
// slot path last. A bridge that is absent or different returns false without adding an error,
// since that just means the board is not here.
bool cJexFinder::matchBridgeNode(uint32_t bus, uint32_t device, const cJexComponentNode& node,
                                 tJexInstance* instance, tStatus& status) {
   if (status.code < 0) {
      return false;
   }
   tBridgeSeen seen{bus, device, {0, 0, 0, 0}, 0};
   // The bridge access takes an 8-bit function number; a larger one names no PCI function and
   // must not be cut down to one that exists.
   if (node.function > 0xFF) {
      reportBridgeNode(node, seen, tBridgeNodeOutcome::kFunctionTooLarge, status);
      return false;
   }
   uint32_t handle = 0;
   {
      // The open uses its own status so that an empty location can be told apart and dropped.
      // Other results are merged, and an error among them is caught by the check after the
      // identifiers are read.
      tStatus local;
      openFunction(handle, bus, device, static_cast<uint8_t>(node.function), local);
      if (local.code == nKrPxiBaf::kNoFunctionAtLocation) {
         reportBridgeNode(node, seen, tBridgeNodeOutcome::kNothingAnswers, status);
         return false;
      }
      nKRAPAL000::mergeStatus(status, local);
   }
   uint16_t vendorId = 0;
   uint16_t deviceId = 0;
   uint16_t subsystemVendorId = 0;
   uint16_t subsystemId = 0;
   getFunctionIds(handle, vendorId, deviceId, subsystemVendorId, subsystemId, status);
   if (status.code < 0) {
      reportBridgeNode(node, seen, tBridgeNodeOutcome::kFailed, status);
      return false;
   }
   seen.ids[0] = vendorId;
   seen.ids[1] = deviceId;
   seen.ids[2] = subsystemVendorId;
   seen.ids[3] = subsystemId;
   if (vendorId != node.manufCode || deviceId != node.modelCode) {
      reportBridgeNode(node, seen, tBridgeNodeOutcome::kIdentifiersDiffer, status);
      return false;
   }
   // A node without subsystem codes accepts a bridge with any subsystem identifiers.
   if (node.hasSubsystemCodes &&
       (subsystemVendorId != node.subsystemManufCode || subsystemId != node.subsystemModelCode)) {
      reportBridgeNode(node, seen, tBridgeNodeOutcome::kSubsystemDiffers, status);
      return false;
   }
   uint32_t secondaryBus = 0;
   getBridgeProperty(handle, nKrPxiBaf::kBridgePropertySecondaryBus, secondaryBus, status);
   if (status.code < 0) {
      reportBridgeNode(node, seen, tBridgeNodeOutcome::kNoSecondaryBus, status);
      // Without the secondary bus number the children cannot be looked for. The walk ends as not
      // matched, and the downgraded status records that something was skipped.
      downgrade(status);
      return false;
   }
   seen.secondaryBus = secondaryBus;
   reportBridgeNode(node, seen, tBridgeNodeOutcome::kMatches, status);
   tComponentList children;
   children = node.children;
   // A copy cut short by lack of memory would have fewer nodes to match and could accept a board
   // that is not complete; the merged failure makes matchNodes refuse it.
   nKRAPAL000::mergeAllocationFailure(children, status);
   if (!matchNodes(secondaryBus, nullptr, children, instance, status)) {
      return false;
   }
   // Done after the children, so for nested external bridges the outer one's path is stored last
   // and is the one kept.
   if (node.type == kExternalBridge) {
      cSlotPath* path = new (status) cSlotPath();
      if (path != nullptr) {
         buildSlotPath(handle, path, status);
      }
      if (observer_ != nullptr) {
         // The path is still owned here and may be deleted right after, so the observer must not
         // hold on to it. It gets null when building failed.
         observer_->onSlotPath(node, status.code < 0 ? nullptr : path, status);
      }
      if (path == nullptr) {
         return false;
      }
      if (status.code < 0) {
         delete path;
         return false;
      }
      // A nested or earlier external bridge may already have set a path, which would leak if it
      // were just overwritten.
      delete instance->slotPath;
      instance->slotPath = path;
   }
   return true;
}

// Called at each decision point of matchBridgeNode. Fields not yet known at that point are still 0
// from the initialisation of seen, for instance the identifiers when nothing answers.
void cJexFinder::reportBridgeNode(const cJexComponentNode& node, const tBridgeSeen& seen,
                                  tBridgeNodeOutcome outcome, const tStatus& status) {
   if (observer_ == nullptr) {
      return;
   }
   tBridgeNodeFact fact;
   fact.bus = seen.bus;
   fact.device = seen.device;
   fact.vendorId = seen.ids[0];
   fact.deviceId = seen.ids[1];
   fact.subsystemVendorId = seen.ids[2];
   fact.subsystemId = seen.ids[3];
   fact.secondaryBus = seen.secondaryBus;
   fact.outcome = outcome;
   nKRAPAL000::mergeStatus(fact.status, status);
   observer_->onBridgeNode(node, fact);
}

// Asks the snapshot for the interface at this location and gives it to onDeviceMatched. A null
// iterator means no match or a failed search; the second shows in status, which matchNodes passes
// up.
bool cJexFinder::matchDeviceNode(uint32_t bus, uint32_t device, const cJexComponentNode& node,
                                 tJexInstance* instance, tStatus& status) {
   const nKRAPAL000::nOs::tGuid* classes = getInterfaceClasses();
   if (status.code < 0 || classes == nullptr) {
      return false;
   }
   // Creating it costs little, as it stores just the table pointer until find is called. When it
   // is used, the iterator dies with it at the end of this function.
   cInterfaceSnapshot own(classes); // read only when no pass is running
   cInterfaceSnapshot& snapshot = snapshot_ != nullptr ? *snapshot_ : own;
   tDeviceSearch search;
   nKRAPAL000::tDeviceInterfaceIterator* iterator =
       snapshot.find(bus, device, node, search, status);
   if (observer_ != nullptr) {
      observer_->onDeviceNode(node, bus, device, search, iterator, status);
      if (iterator != nullptr) {
         iterator->moveTo(search.interfaceIndex); // in case the observer moved it
      }
   }
   if (iterator == nullptr) {
      return false;
   }
   onDeviceMatched(*iterator, instance, status);
   return true;
}

// Replaces an error with kStatusPassSkippedSomething, so the loops that stop on a negative status
// carry on while the caller still learns that the result may be incomplete. Callers report the
// original error to the observer first.
void cJexFinder::downgrade(tStatus& status) {
   if (status.code == nKRAPAL000::kStatusAllocationFailed) {
      // Memory that ran out says nothing about the description or the bridge: skipping it would
      // report a pass that lacks a device as one that merely skipped something. The pass fails.
      return;
   }
   nKRAPAL000::clear(status);
   KR_SET_CODE(status, kStatusPassSkippedSomething, kJexFinderFile);
}

// Records the way from a root bus down to the bridge. For a bridge at 0a/04/0 whose parent is at
// 00/1c/0, with bus 0 a root bus, the climb stores 4/0 and then 1c/0; the path becomes root bus 0,
// then 1c/0, then 4/0.
void cJexFinder::buildSlotPath(uint32_t bridge, cSlotPath* path, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (path == nullptr) {
      KR_SET_CODE(status, kStatusNoSlotPathToFill, kKrpxibafApalFile);
      return;
   }
   // The chain is climbed from the bridge up to the one on a root bus; its steps are then
   // appended top down.
   struct tStep {
      uint8_t device;
      uint8_t function;
   };
   tStep steps[kMaxBridgeChain];
   uint32_t depth = 0;
   uint8_t rootBus = 0;
   uint32_t handle = bridge;
   path->reset();
   for (;;) {
      // Tested before the next step is stored, so steps is not overrun and a chain of parents that
      // does not reach a root bus still ends.
      if (depth == kMaxBridgeChain) {
         KR_SET_CODE(status, kStatusBridgeChainTooLong, kKrpxibafApalFile);
         return;
      }
      uint8_t bus = 0;
      uint8_t device = 0;
      uint8_t function = 0;
      getBridgeLocation(handle, bus, device, function, status);
      // A one-entry array first; when the system has more root buses, one more call with an
      // array of the size it asked for. A warning already in the record is kept.
      uint8_t one = 0;
      uint8_t* buses = &one;
      uint8_t* allocated = nullptr;
      uint32_t capacity = 1;
      uint32_t count = capacity;
      if (status.code >= 0) {
         tStatus local;
         // count goes in as the capacity and comes back as the number of buses. The local status
         // keeps the expected kArrayTooSmall out of the caller's record.
         getRootBuses(buses, count, local);
         if (local.code == nKrPxiBaf::kArrayTooSmall) {
            allocated = static_cast<uint8_t*>(nKRAPAL000::newArrayWithStatus(count, status));
            if (allocated != nullptr) {
               buses = allocated;
               capacity = count;
               getRootBuses(buses, count, status);
            }
         } else {
            nKRAPAL000::mergeStatus(status, local);
         }
      }
      // The call may report more buses than the array holds, as after a failed allocation or if
      // the number grew between the two calls; the loop below must stay within the array.
      if (count > capacity) {
         count = capacity;
      }
      bool onRoot = false;
      if (status.code >= 0) {
         for (uint32_t i = 0; i < count; ++i) {
            onRoot = onRoot || buses[i] == bus;
         }
      }
      // Freed before the status check so that the early return does not leak it. It is null when
      // one entry was enough.
      nKRAPAL000::_memDelete(allocated);
      if (status.code < 0) {
         return;
      }
      // Stored before the root test is acted on, so the bridge on the root bus is part of the path
      // too.
      steps[depth++] = tStep{device, function};
      if (onRoot) {
         rootBus = bus;
         break;
      }
      // Overwrites handle with the parent's, so the next round examines the bridge one level up.
      getParentBridge(handle, bus, status);
      if (status.code < 0) {
         return;
      }
   }
   path->setRootBus(rootBus);
   // Taking the last stored step first turns the climb's order round. An append that fails stops
   // the loop and leaves a partial path, which matchBridgeNode deletes on seeing the status.
   while (depth > 0 && status.code >= 0) {
      --depth;
      path->appendDeviceFunction(steps[depth].device, steps[depth].function, status);
   }
}

} // namespace nKRJEX_3_0
