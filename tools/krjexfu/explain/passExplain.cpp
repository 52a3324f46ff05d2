/*
 * Runs the library's discovery pass for remote controllers, upstream boards or both, and turns
 * what the finder reports on the way into plain data that a caller can print. explainPasses loads
 * the chosen system and calls explainFamily for each requested family, which initializes the
 * finder, sets a recorder as its observer and asks for the list of names. The callbacks add steps
 * to the description opened last, so onDescription has to come before them, and finish derives the
 * verdict from those steps. Warnings and files that no kind accepts are gathered after the pass,
 * before the family is finalized.
 */
#include "explain/passExplain.h"

#include "common/utfText.h"

#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "krjexfu/krjexfu.h"
#if !defined(_WIN32)
#include "krapal/os/virtual/liveMachine.h"
#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/virtual_system.h"
#endif
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxiHardwareDatabase/cPxiUpstreamJexIni.h"
#include "pxiHardwareDatabase/iPxiJexIni.h"
#include "pxidrivertools/inifile/cIniFile.h"
#include "pxidrivertools/slotpath/cSlotPath.h"
#include "pxidrivertools/winlap/Filesystem.h"
#include "source/finder/cJexFinder.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/cPxiUpstreamJexFinder.h"
#include "source/finder/iJexFinderObserver.h"
#include "source/finder/jexLibrary.h"

#include <cstdio>
#include <map>
#include <set>

namespace nKrjexfuExplain {

namespace nCore = nKRJEX_3_0;
using nCore::cJexComponentNode;
using nCore::nKRAPAL000::tStatus;
using nCore::nKRAPAL000::tString;
using nCore::nKRAPAL000::tWString;
using nKrjexfuText::toUtf8;

namespace {

tStatusFact fact(const tStatus& status) {
   return {status.code, status.file, status.line};
}

std::string text(const tString& s) {
   return std::string(s.c_str(), s.size());
}

std::string text(const tWString& s) {
   return toUtf8(s.c_str(), s.size());
}

// The text has 38 characters: 32 digits, 4 hyphens and 2 braces. With the terminator that is 39,
// so the buffer of 40 is enough.
std::string guidText(const nCore::nKRAPAL000::nOs::tGuid& g) {
   char buffer[40];
   std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                 unsigned(g.data1), unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1],
                 g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
   return buffer;
}

// These words are also compared elsewhere: the text output looks for "ExternalBridge" before it
// shows a slot path. The switch has no default, so a compiler can warn about a new enumerator; a
// value outside the three gives "?".
const char* typeName(nCore::tComponentType type) {
   switch (type) {
   case nCore::kInternalBridge:
      return "InternalBridge";
   case nCore::kExternalBridge:
      return "ExternalBridge";
   case nCore::kDevice:
      return "Device";
   }
   return "?";
}

tIds wantedIds(const cJexComponentNode& node) {
   return {node.manufCode, node.modelCode, node.hasSubsystemCodes, node.subsystemManufCode,
           node.subsystemModelCode};
}

// Records every decision of the walk as steps of the description being examined.
class cRecorder : public nCore::iJexFinderObserver {
public:
   // Both arguments are kept as references, so the family and the map must outlive the recorder.
   cRecorder(tFamily& family, const std::map<const void*, uint32_t>& kinds)
       : family_(family), kinds_(kinds) {}

   void onDescription(nCore::iPxiJexIni& description, const tString& vendor, const tString& model,
                      const tStatus& status) override {
      // The finder reports the start of a description but this class has no callback for its end,
      // so the start of the next one closes the one before. The last one of a pass is closed by
      // explainFamily.
      finish();
      tDescription d;
      d.vendor = text(vendor);
      d.model = text(model);
      d.file = text(description.widePath());
      auto kind = kinds_.find(&description);
      // The map is keyed by the address of the description as an iPxiJexIni, the same type as the
      // parameter here. A description missing from the map gets kind 0.
      d.kind = kind == kinds_.end() ? 0 : kind->second;
      // The verdict is set at once, and finish leaves a description that already has one alone.
      if (status.code < 0) {
         d.verdict = "unreadable";
         d.status = fact(status);
      }
      family_.descriptions.push_back(std::move(d));
      // The names are keyed by node address, so those of the previous description are dropped
      // before the nodes of this one are named.
      sections_.clear();
      nCore::nKRAPAL000::tList<cJexComponentNode*> nodes;
      tStatus local;
      // A separate status keeps a failure of this extra read out of the pass. Nodes that are not
      // named here show up as "?" in their steps.
      description.getComponents(nodes, local);
      for (const cJexComponentNode* node : nodes) {
         name(*node, "Function" + std::to_string(node->function));
      }
   }

   void onBridgeSearch(const cJexComponentNode& node, uint32_t found,
                       const tStatus& status) override {
      tStep& s = step("bridgeSearch", node);
      // "found" says that the search itself succeeded, even with no bridge; the count tells how
      // many there were. finish depends on this difference to tell "searchFailed" from
      // "noBridgeFound".
      s.outcome = status.code < 0 ? "failed" : "found";
      s.count = found;
      s.status = fact(status);
   }

   void onFoundBridge(const cJexComponentNode& node, uint32_t bus, uint32_t device,
                      uint32_t function, bool isThisNode, const tStatus& status) override {
      if (isThisNode && status.code >= 0) {
         return; // the walk's first step shows the place
      }
      tStep& s = step("foundBridge", node);
      place(s, bus, device, function);
      s.outcome = status.code < 0 ? "failed" : "notThisNode";
      s.status = fact(status);
   }

   void onBridgeNode(const cJexComponentNode& node, const nCore::tBridgeNodeFact& f) override {
      // Indexed by the value of the outcome, so the words must stay in the order of the
      // enumerators. An enumerator inserted in the middle without its word here would shift the
      // meaning of those after it.
      static const char* const kOutcomes[] = {
          "matches",          "functionTooLarge", "nothingAnswers", "identifiersDiffer",
          "subsystemDiffers", "failed",           "noSecondaryBus"};
      tStep& s = step("bridgeNode", node);
      place(s, f.bus, f.device, node.function);
      s.outcome = kOutcomes[size_t(f.outcome)];
      // In these three outcomes the function answered and its identifiers were compared, so they
      // are kept as found; in the others the step has no identifiers to show.
      if (f.outcome == nCore::tBridgeNodeOutcome::kMatches ||
          f.outcome == nCore::tBridgeNodeOutcome::kIdentifiersDiffer ||
          f.outcome == nCore::tBridgeNodeOutcome::kSubsystemDiffers) {
         s.hasFound = true;
         s.found = {f.vendorId, f.deviceId, true, f.subsystemVendorId, f.subsystemId};
      }
      s.secondaryBus = f.secondaryBus;
      s.status = fact(f.status);
#if !defined(_WIN32)
      if (f.outcome == nCore::tBridgeNodeOutcome::kSubsystemDiffers) {
         // The identifiers alone cannot tell a different subsystem from one that was not read, so
         // the machine's own record of the function is asked. A function it does not know counts
         // as fully read.
         const nCore::nVirtual::tPciFunction* function =
             machine_.findFunction({uint8_t(f.bus), uint8_t(f.device), uint8_t(node.function)});
         s.subsystemBeyondConfig = function != nullptr && function->subsystemBeyondConfig;
      }
#endif
      // An index is kept and not a pointer, because the vector of steps may move its elements as
      // it grows. A node examined again replaces its entry, so a slot path goes to the latest
      // step.
      lastBridge_[&node] = steps().size() - 1;
   }

   void onDeviceNode(const cJexComponentNode& node, uint32_t bus, uint32_t device,
                     const nCore::tDeviceSearch& search,
                     nCore::nKRAPAL000::tDeviceInterfaceIterator* matched,
                     const tStatus& status) override {
      tStep& s = step("deviceNode", node);
      place(s, bus, device, node.function);
      // Takes the first classesSearched entries of the family's classes, but no more than exist:
      // of three classes, a count of 2 gives the first two and a count of 5 gives all three. This
      // needs family_.classes to be in the finder's own order.
      s.classes.assign(family_.classes.begin(),
                       family_.classes.begin() +
                           std::min<size_t>(search.classesSearched, family_.classes.size()));
      s.interfacesSeen = search.interfacesSeen;
      s.differing = search.differingAtLocation;
      if (search.differingAtLocation > 0) {
         s.hasFound = true;
         s.found = {search.vendorId, search.deviceId, search.subsystemCompared,
                    search.subsystemVendorId, search.subsystemId};
      }
      s.status = fact(status);
      if (matched != nullptr) {
         s.outcome = "matches";
         nCore::nKRAPAL000::tDevicePath path{};
         tStatus local;
         matched->getDevicePath(path, local);
         // The walk does not need the path: a path the iterator cannot read (one of more than
         // 251 characters) still matches, and the reason stands in its place.
         if (local.code < 0) {
            s.interfacePathStatus = fact(local);
         } else {
            s.interfacePath = path.path;
         }
      } else {
         s.outcome = status.code < 0 ? "failed" : "noInterface";
#if !defined(_WIN32)
         // The driver is looked up only on the live machine and only when no interface matched
         // without an error. The limits are those of a PCI address, 8 bits of bus, 5 of device and
         // 3 of function; without them the casts to uint8_t would wrap, and bus 256 would be
         // looked up as bus 0.
         if (s.outcome == "noInterface" && !family_.liveSettings.empty() && bus <= 0xFF &&
             device <= 0x1F && node.function <= 7) {
            // Set even if the name comes back empty, since an empty name is an answer too: no
            // driver is bound.
            s.hasBoundDriver = true;
            s.boundDriver = nCore::nVirtual::liveBoundDriver(
                machine_.pciDomain(), {uint8_t(bus), uint8_t(device), uint8_t(node.function)});
         }
#endif
      }
   }

   void onSlotPath(const cJexComponentNode& node,
                   const nCore::nKrPxiDriverTools_1_0::cSlotPath* path,
                   const tStatus& status) override {
      // The path has no step of its own; it completes the last bridgeNode step of the same node.
      // If there is no such step, it is dropped.
      auto it = lastBridge_.find(&node);
      if (it == lastBridge_.end() || it->second >= steps().size()) {
         return;
      }
      tStep& s = steps()[it->second];
      // Set for a failed path as well, so that a path that could not be built differs from one
      // that was not reported.
      s.hasSlotPath = true;
      s.slotPathStatus = fact(status);
      if (path != nullptr) {
         tWString wide;
         tStatus local;
         path->toString(wide, local);
         s.slotPath = text(wide);
         s.rootBus = path->getRootBus();
      }
   }

   void onWalkEnd(const cJexComponentNode& node, const nCore::tWalkEnd& end) override {
      // Like the bridge outcomes, these words are picked by enumerator value and must keep its
      // order.
      static const char* const kOutcomes[] = {"found", "keyTaken", "keyTooLong", "notMatched",
                                              "failed"};
      tStep& s = step("walkEnd", node);
      place(s, end.bus, end.device, end.function);
      s.outcome = kOutcomes[size_t(end.outcome)];
      s.key = text(end.key);
      s.status = fact(end.status);
      // One description can be found by several walks, so its keys are a list. Walks that end
      // otherwise keep their key in the step alone, and a non-empty list of keys is what makes the
      // verdict "found".
      if (end.outcome == nCore::tWalkOutcome::kFound) {
         family_.descriptions.back().keys.push_back(s.key);
      }
   }

   // Decides the verdict of the last description.
   void finish() {
      // Does nothing before the first description or when the verdict is already set, so calling
      // it twice changes nothing.
      if (family_.descriptions.empty() || !family_.descriptions.back().verdict.empty()) {
         return;
      }
      tDescription& d = family_.descriptions.back();
      // Ends up as the last search that succeeded, since each one replaces the one before. If the
      // first node finds 2 bridges and the second finds 0, the second decides, and without a key
      // the verdict is "noBridgeFound". The pointer stays valid because no step is added during
      // the loop.
      const tStep* decidingSearch = nullptr;
      bool anySearch = false;
      std::set<std::string> ends;
      bool anotherFunction = false;
      for (const tStep& s : d.steps) {
         if (s.what == "bridgeSearch") {
            anySearch = true;
            if (s.outcome == "found") {
               decidingSearch = &s;
            }
         } else if (s.what == "walkEnd") {
            ends.insert(s.outcome);
         } else if (s.what == "foundBridge" && s.outcome == "notThisNode") {
            anotherFunction = true;
         }
      }
      // The order of the tests sets the precedence. A key beats everything; then come the failures
      // of the search, and then the ends of the walks, with a taken name before one too long and
      // both before a failed walk. So a description with one "keyTaken" and one "failed" walk
      // reads "keyTaken".
      if (!d.keys.empty()) {
         d.verdict = "found";
      } else if (!anySearch) {
         d.verdict = "noBridgeNode";
      } else if (decidingSearch == nullptr) {
         d.verdict = "searchFailed";
      } else if (decidingSearch->count == 0) {
         d.verdict = "noBridgeFound";
      } else if (ends.count("keyTaken") != 0) {
         d.verdict = "keyTaken";
      } else if (ends.count("keyTooLong") != 0) {
         d.verdict = "keyTooLong";
      } else if (ends.count("failed") != 0) {
         d.verdict = "failed";
      } else if (ends.empty() && anotherFunction) {
         d.verdict = "notThisNode";
      } else {
         d.verdict = "noMatch";
      }
   }

private:
   // Needs at least one description, because back() of an empty vector is undefined.
   std::vector<tStep>& steps() {
      return family_.descriptions.back().steps;
   }

   // Adds the step first and returns a reference for the callback to fill in. The reference holds
   // only until the next step is added, which may move the vector's elements.
   tStep& step(const char* what, const cJexComponentNode& node) {
      tStep s;
      s.what = what;
      auto it = sections_.find(&node);
      s.section = it == sections_.end() ? "?" : it->second;
      s.nodeType = typeName(node.type);
      s.wanted = wantedIds(node);
      steps().push_back(std::move(s));
      return steps().back();
   }

   static void place(tStep& s, uint32_t bus, uint32_t device, uint32_t function) {
      s.hasPlace = true;
      s.bus = bus;
      s.device = device;
      s.function = function;
   }

   // The section names of a node and its subtree, as the description file names them.
   void name(const cJexComponentNode& node, const std::string& section) {
      // Goes down the tree and extends the parent's name at each level: below "Function2", a child
      // at device 3, function 0 becomes "Function2Device3Function0".
      sections_[&node] = section;
      for (const cJexComponentNode* child : node.children) {
         name(*child, section + "Device" + std::to_string(child->device) + "Function" +
                          std::to_string(child->function));
      }
   }

   tFamily& family_;
   const std::map<const void*, uint32_t>& kinds_;
   std::map<const cJexComponentNode*, std::string> sections_;
   std::map<const cJexComponentNode*, size_t> lastBridge_;
#if !defined(_WIN32)
   // The machine the pass runs on, for the facts of its functions that the finder has no word
   // for.
   const nCore::nVirtual::cVirtualSystem machine_ = nCore::nVirtual::installedSystem();
#endif
};

// The order matters in describeKinds, where a later kind replaces an earlier one for the same
// description, and in findRejected, where the reasons are listed in this order.
constexpr uint32_t kControllerKinds[] = {nCore::kPxi1RemoteControllerUserIdNotRequired,
                                         nCore::kPxi1RemoteControllerUserIdRequired};
constexpr uint32_t kUpstreamKinds[] = {nCore::kUpstreamJexPxi1, nCore::kUpstreamJexPxie,
                                       nCore::kUpstreamJexOther};

// The kind each description of the family's kinds belongs to (the highest that holds it).
void describeKinds(const uint32_t* kinds, size_t count, std::map<const void*, uint32_t>& out) {
   nCore::cPxiPsDeviceDbManager* manager = nullptr;
   tStatus status;
   nCore::cPxiPsDeviceDbManager::getInstance(manager, status);
   // Without the manager the map stays empty, and the descriptions of the pass get kind 0.
   if (manager == nullptr) {
      return;
   }
   for (size_t k = 0; k < count; ++k) {
      nCore::tPxiPsDeviceKeyList keys;
      // Each kind has its own status, so one kind that cannot be listed does not stop the others.
      tStatus local;
      manager->getDeviceList(nCore::tPxiPsDeviceKind(kinds[k]), keys, local);
      for (const auto& key : keys) {
         nCore::iPxiDeviceIni* d = nullptr;
         tStatus one;
         manager->getDevice(nCore::tPxiPsDeviceKind(kinds[k]), key.first, key.second, &d, one);
         if (d != nullptr) {
            // The cast to iPxiJexIni comes before the one to void, because a base of an object may
            // lie at another address than the object. The recorder looks up the address of an
            // iPxiJexIni, so a key made from the iPxiDeviceIni pointer might not match.
            out[static_cast<const void*>(dynamic_cast<nCore::iPxiJexIni*>(d))] = kinds[k];
         }
      }
   }
}

// The files of the family's folders that none of its kinds accepts, with each kind's reason.
void findRejected(const uint32_t* kinds, size_t count, tFamily& family) {
   nCore::cPxiPsDeviceDbManager* manager = nullptr;
   tStatus status;
   nCore::cPxiPsDeviceDbManager::getInstance(manager, status);
   if (manager == nullptr) {
      return;
   }
   std::set<std::u16string> folders;
   for (size_t k = 0; k < count; ++k) {
      tWString directory;
      tStatus local;
      manager->getDescriptionDirectory(nCore::tPxiPsDeviceKind(kinds[k]), directory, local);
      // Kinds may share a folder, and each folder is searched once, or its files would be listed
      // twice. The name goes into the set before the file pattern is appended to it.
      if (local.code < 0 || !folders.insert(std::u16string(directory.c_str())).second) {
         continue;
      }
      directory.append(u"*.ini");
      nCore::nKrPxiDriverTools_1_0::tPathList paths;
      nCore::nKrPxiDriverTools_1_0::listFiles(directory.c_str(), paths, local);
      for (const tWString& path : paths) {
         tRejectedFile rejected;
         rejected.file = text(path);
         bool accepted = false;
         for (size_t j = 0; j < count && !accepted; ++j) {
            nCore::iPxiDeviceIni* d = nullptr;
            tStatus one;
            // Tries the file as each kind in turn and stops at the first that takes it. The object
            // made for the trial is deleted here, and the reasons collected so far are dropped
            // with the local record.
            manager->createDescription(nCore::tPxiPsDeviceKind(kinds[j]), path.c_str(), &d, one);
            if (d != nullptr) {
               accepted = true;
               delete d;
               break;
            }
            tKindReason reason;
            reason.kind = kinds[j];
            reason.status = fact(one);
            // The place of the read that failed, as the description class noted it; a file
            // that opens failed the kind's own check.
            const bool controller = kinds[j] == nCore::kPxi1RemoteControllerUserIdNotRequired ||
                                    kinds[j] == nCore::kPxi1RemoteControllerUserIdRequired;
            tStatus made;
            // createDescription gave no object, only a status, so the file is opened once more
            // through the description class itself, whose object can name the section and key that
            // failed. The object serves this question alone and is deleted below.
            nCore::iPxiDeviceIni* object = controller ? static_cast<nCore::iPxiDeviceIni*>(new (
                                                            made) nCore::cPxi1RemoteControllerIni())
                                                      : new (made) nCore::cPxiUpstreamJexIni();
            if (object != nullptr) {
               tStatus open;
               object->open(path.c_str(), 0, open);
               if (open.code < 0) {
                  reason.section = object->failedSection();
                  reason.key = object->failedKey();
               } else {
                  // The file opened, so no read failed and the object has no place to name. The
                  // key given instead is the one that the kind's check turns on.
                  reason.section = controller ? "Controller" : "UpstreamJEX";
                  reason.key = controller ? "RequireUserID" : "InterfaceToHost";
               }
               delete object;
            }
            reason.line = nKrjexfuWarnings::placeLine(std::u16string(path.c_str()), reason.section,
                                                      reason.key);
            rejected.kinds.push_back(reason);
         }
         if (!accepted) {
            family.rejected.push_back(std::move(rejected));
         }
      }
   }
}

// The family's list, made as the exported list function makes it. The module calls the core
// behind the exported functions, not those functions, so that it exports nothing of the library.
int32_t listNames(KrJexFinderHandle handle, bool upstream, std::vector<std::string>& names) {
   int32_t status = 0;
   const nCore::tFinderFamily family = upstream ? nCore::kUpstreamFamily : nCore::kControllerFamily;
   // The source unit of the exported list function, so that a status reads as the library's.
   const char* unit =
       upstream ? "source/finder/PxiUpstreamJexFinder" : "source/finder/PxiControllerFinder";
   // The frame is given the address of status, which explains the early return below: a frame that
   // did not open has left its reason there.
   nCore::tFinderCallFrame frame(handle, &status, family, unit, __LINE__);
   if (!frame.isOpen()) {
      return status;
   }
   nCore::tNameList found;
   // This call runs the pass, so the recorder's callbacks come while it is under way and the
   // observer has to be set before it.
   frame.finder()->getNames(upstream ? nCore::kUpstreamJex : nCore::kPxi1RemoteControllers, found,
                            frame.record());
   if (!frame.failed()) {
      for (const auto& name : found) {
         names.push_back(text(name));
      }
   }
   // Has to come before the return, which copies status before the frame is destroyed; a code
   // written later would be lost to the caller.
   frame.writeRecordCode();
   return status;
}

void explainFamily(bool upstream, bool liveMachine, tFamily& family) {
   family.upstream = upstream;
   const nCore::tFinderFamily which = upstream ? nCore::kUpstreamFamily : nCore::kControllerFamily;
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   nCore::initializeFinderFamily(which, &handle, &status);
   family.initializeStatus.code = status;
   // Leaves the family with the failed code and nothing else. finalizeFinderFamily is skipped, as
   // it pairs with an initialization that succeeded.
   if (status < 0) {
      return;
   }
   const nCore::tLibraryStateView state = nCore::libraryState();
   nCore::cJexFinder* finder = upstream ? static_cast<nCore::cJexFinder*>(state.upstreamFinder)
                                        : static_cast<nCore::cJexFinder*>(state.controllerFinder);
   // The list has no count; it ends at a GUID equal to a value-initialized one. The order is kept,
   // as the recorder takes the first entries for the classes a search went through.
   for (const auto* g = finder->getInterfaceClasses(); !(*g == nCore::nKRAPAL000::nOs::tGuid{});
        ++g) {
      family.classes.push_back(guidText(*g));
   }
   const uint32_t* kinds = upstream ? kUpstreamKinds : kControllerKinds;
   const size_t kindCount = upstream ? std::size(kUpstreamKinds) : std::size(kControllerKinds);
   std::map<const void*, uint32_t> kindOf;
   // Filled before the pass, because the recorder looks the kinds up as each description is
   // opened.
   describeKinds(kinds, kindCount, kindOf);

#if !defined(_WIN32)
   const char* named = std::getenv("KRJEXFU_SYSTEM");
   // An environment variable that is set but empty counts as not set. When it names a system,
   // liveSettings stays empty, and that also turns off the recorder's search for bound drivers.
   if (liveMachine && (named == nullptr || *named == '\0')) {
      family.liveSettings = nCore::nVirtual::liveSettingsFile();
   }
#else
   (void)liveMachine; // Windows has no live machine of its own: it is the machine
#endif
   cRecorder recorder(family, kindOf);
   finder->setObserver(&recorder);
   family.listStatus.code = listNames(handle, upstream, family.names);
   // Closes the last description, which no later one does. Then the observer is taken off, because
   // the recorder is a local object and the finder must not keep a pointer to it.
   recorder.finish();
   finder->setObserver(nullptr);
   // After the pass, which they do not touch: the warnings of each description it took.
   for (tDescription& d : family.descriptions) {
      nKrjexfuWarnings::findWarnings(nKrjexfuText::toUtf16(d.file), !upstream, upstream,
                                     d.warnings);
   }
   // Runs before the family is finalized, since it asks the same device manager as the pass for
   // folders and trial objects.
   findRejected(kinds, kindCount, family);
   nCore::finalizeFinderFamily(which);
}

} // namespace

#if !defined(_WIN32)
// The message of this thread's last load, as this module's own loader holds it.
static std::string moduleLoadMessage() {
   char text[4096];
   int32_t asked = 0;
   KrVirtualSystem_GetLoadMessage(text, sizeof text, &asked);
   return text;
}
#endif

// The result is negative when the system could not be loaded, and families then holds nothing. A
// family whose own initialization fails for another reason stays in the list with its status.
// loadMessage may be null and is written only on failure.
int32_t explainPasses(const std::string& system, bool controllers, bool upstream,
                      std::vector<tFamily>& families, std::string* loadMessage) {
   families.clear();
   int32_t status = 0;
   if (!system.empty()) {
#if defined(_WIN32)
      (void)loadMessage; // the machine as it is loads nothing
      return -1;
#else
      KrVirtualSystem_Load(system.c_str(), &status);
      // Returns before the library's load step below, so there is nothing to undo on this path.
      if (status < 0) {
         if (loadMessage != nullptr) {
            *loadMessage = moduleLoadMessage();
         }
         return status;
      }
#endif
   }
   // This module holds its own copy of the library: run its load steps around the passes.
   nCore::libraryEntry(nullptr, 1, nullptr);
   if (controllers) {
      families.emplace_back();
      explainFamily(false, system.empty(), families.back());
   }
   if (upstream) {
      // Adding the second family may move the first in memory. That is allowed because the first
      // call has ended and its recorder, which held a reference to the family, is gone.
      families.emplace_back();
      explainFamily(true, system.empty(), families.back());
   }
   nCore::libraryEntry(nullptr, 0, nullptr);
#if !defined(_WIN32)
   // The machine as it is that cannot be read fails as a file that does not load.
   for (const tFamily& f : families) {
      // Checked only when no system file was named. The list is cleared so that the caller sees
      // one load error and not a family without content.
      if (system.empty() && f.initializeStatus.code == KRJEXFU_LIVE_MACHINE_INVALID) {
         if (loadMessage != nullptr) {
            *loadMessage = moduleLoadMessage();
         }
         families.clear();
         return KRJEXFU_LIVE_MACHINE_INVALID;
      }
   }
#endif
   // Zero, or the status of a load that succeeded, which may be positive.
   return status;
}

} // namespace nKrjexfuExplain
