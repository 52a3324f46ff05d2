// The finder core: the abstract base of the controller and upstream link finders. A discovery
// pass takes every description of the finder's kinds from the description database, finds the
// description's top-level bridges through the bridge-access library and walks its component
// tree down the real PCI hierarchy: bridges through the bridge-access library, devices through
// the device interfaces that their drivers register. A walk that matches the whole tree becomes
// an instance, kept under its key "vendor model bb/dd/f" (at most 255 characters), e.g.
// "Korvath PXI-JEX-4 0a/00/0"; its external bridge gives it a slot path.
//
// A description or bridge that cannot be examined never stops a pass: its failure is replaced by
// the warning 1 and the pass goes on.
#pragma once

#include <cstdint>

#include "krapal/os/os.h"
#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxidrivertools/slotpath/cSlotPath.h"

namespace nKRJEX_3_0 {

class iPxiJexIni;
class cJexComponentNode;
class cInterfaceSnapshot;
class iJexFinderObserver;
enum class tBridgeNodeOutcome : uint8_t;
enum class tWalkOutcome : uint8_t;
namespace nKRAPAL000 {
class tDeviceInterfaceIterator;
}

inline constexpr const char* kJexFinderFile = "source/finder/cJexFinder";

// Codes of the exported interface that the finders set.
inline constexpr int32_t kStatusBufferTooSmall = -1;
inline constexpr int32_t kStatusUnknownName = -2;
inline constexpr int32_t kStatusNotALiveHandle = -3;
inline constexpr int32_t kStatusInvalidRequest = -4;
inline constexpr int32_t kStatusNoSuchData = -5;
inline constexpr int32_t kStatusPassSkippedSomething = 1;

inline constexpr size_t kMaxInstanceKeyLength = 255;

// Codes of the finder core.
inline constexpr int32_t kStatusNoSlotPathToFill = -313000;   // buildSlotPath without a path
inline constexpr int32_t kStatusBridgeChainTooLong = -313310; // over 256 bridges above a bridge
inline constexpr int32_t kStatusUnknownComponentType = -313320;

// The longest chain of bridges, from the one on a root bus down to a bridge, that buildSlotPath
// climbs. A PCI hierarchy has at most 256 buses, so only broken platform data (a parent chain
// that loops) is longer.
inline constexpr uint32_t kMaxBridgeChain = 256;

// One found device.
class tJexInstance {
public:
   KR_PLATFORM_ALLOCATED

   tJexInstance() noexcept = default;
   // Destroys the slot path when there is one.
   virtual ~tJexInstance();

   tJexInstance(const tJexInstance&) = delete;
   tJexInstance& operator=(const tJexInstance&) = delete;

   // The description that matched: owned by the database manager, never by the instance.
   iPxiJexIni* description = nullptr;
   // The place of the external bridge; owned; null until an external bridge matched.
   nKrPxiDriverTools_1_0::cSlotPath* slotPath = nullptr;
   // Filled by the upstream finder.
   nKRAPAL000::tString serialNumber;
};

// Keys compare byte by byte as unsigned bytes; a prefix sorts first.
struct tInstanceKeyLess {
   bool operator()(const nKRAPAL000::tString& a, const nKRAPAL000::tString& b) const noexcept;
};

using tInstanceMap = nKRAPAL000::tMap<nKRAPAL000::tString, tJexInstance*, tInstanceKeyLess>;
using tNameList = nKRAPAL000::tList<nKRAPAL000::tString>;
using tComponentList = nKRAPAL000::tList<cJexComponentNode*>;

class cJexFinder {
public:
   KR_PLATFORM_ALLOCATED

   cJexFinder() noexcept = default;
   // Destroys every instance, then the map.
   virtual ~cJexFinder();

   cJexFinder(const cJexFinder&) = delete;
   cJexFinder& operator=(const cJexFinder&) = delete;

   // A new instance for a matched description, or null.
   virtual tJexInstance* createInstance(iPxiJexIni* description, nKRAPAL000::tStatus& status) = 0;
   // The device-interface classes searched for device nodes, ended by an all-zero identifier.
   virtual const nKRAPAL000::nOs::tGuid* getInterfaceClasses() const = 0;
   // Called for a device node that matched through a device interface. Does nothing here.
   virtual void onDeviceMatched(nKRAPAL000::tDeviceInterfaceIterator& iterator,
                                tJexInstance* instance, nKRAPAL000::tStatus& status);

   // Runs a discovery pass, then appends a copy of every key, in map order, whatever the pass
   // gave.
   void getNames(tPxiPsDeviceKind mask, tNameList& names, nKRAPAL000::tStatus& status);
   // Rebuilds the instance map from the database and the hardware.
   void runDiscovery(tPxiPsDeviceKind mask, nKRAPAL000::tStatus& status);
   // The instance of the key, or null with -2.
   tJexInstance* findInstance(const nKRAPAL000::tString& key, nKRAPAL000::tStatus& status);

   // Queries of one instance; -2 when no instance has the key.
   // The slot path of the instance (-2 when it has none).
   void getSlotPath(const nKRAPAL000::tString& key, nKrPxiDriverTools_1_0::cSlotPath& path,
                    nKRAPAL000::tStatus& status);
   // The description's vendor and model texts, and the wide path of its file (-2 when the
   // instance has no description).
   void getVendorName(const nKRAPAL000::tString& key, nKRAPAL000::tString& out,
                      nKRAPAL000::tStatus& status);
   void getModelName(const nKRAPAL000::tString& key, nKRAPAL000::tString& out,
                     nKRAPAL000::tStatus& status);
   void getDescriptionPath(const nKRAPAL000::tString& key, nKRAPAL000::tWString& out,
                           nKRAPAL000::tStatus& status);

   // Destroys every instance and empties the map.
   void clearInstances() noexcept;
   // True when the key was new and the pair was inserted; false when the key exists (the map is
   // unchanged) or the status is negative. The map owns an inserted instance.
   bool addInstance(const nKRAPAL000::tString& key, tJexInstance* instance,
                    nKRAPAL000::tStatus& status);

   const tInstanceMap& instances() const noexcept { return instances_; }

   // Installs the observer that the walk tells each decision (null: none, as in the product).
   // The finder does not own it.
   void setObserver(iJexFinderObserver* observer) noexcept { observer_ = observer; }

protected:
   // Looks for the hardware of one description: the first top-level bridge node whose search
   // succeeds decides; every bridge it found is walked, and a complete match is stored.
   void matchDescription(iPxiJexIni* description, nKRAPAL000::tStatus& status);
   // Matches every node of the list on `bus`, at the device number `*device` or, when `device`
   // is null, at each node's own.
   bool matchNodes(uint32_t bus, const uint32_t* device, const tComponentList& nodes,
                   tJexInstance* instance, nKRAPAL000::tStatus& status);
   // A bridge node through the bridge-access library, then its children behind it.
   bool matchBridgeNode(uint32_t bus, uint32_t device, const cJexComponentNode& node,
                        tJexInstance* instance, nKRAPAL000::tStatus& status);
   // A device node through the device interfaces of the finder's classes.
   bool matchDeviceNode(uint32_t bus, uint32_t device, const cJexComponentNode& node,
                        tJexInstance* instance, nKRAPAL000::tStatus& status);
   // Fills `path` with the device-and-function steps of every bridge from the one on a root bus
   // down to `bridge`, and sets its root bus. -313000 when there is no path to fill; a chain of
   // more than 256 bridges (looping platform data) fails with -313310.
   void buildSlotPath(uint32_t bridge, nKrPxiDriverTools_1_0::cSlotPath* path,
                      nKRAPAL000::tStatus& status);

   // Replaces a failure by the warning 1: what was being examined is skipped. An allocation
   // failure stays, and ends the pass.
   static void downgrade(nKRAPAL000::tStatus& status);

   // What matchBridgeNode saw of a function: its place, identifiers and secondary bus.
   struct tBridgeSeen {
      uint32_t bus;
      uint32_t device;
      uint16_t ids[4]; // vendor, device, subsystem vendor, subsystem
      uint32_t secondaryBus;
   };
   // Tell the observer, when there is one; without one they do nothing.
   void reportBridgeNode(const cJexComponentNode& node, const tBridgeSeen& seen,
                         tBridgeNodeOutcome outcome, const nKRAPAL000::tStatus& status);
   void reportWalkEnd(const cJexComponentNode& node, uint32_t bus, uint32_t device,
                      uint32_t function, tWalkOutcome outcome, const nKRAPAL000::tString& key,
                      const nKRAPAL000::tStatus& status);

   tInstanceMap instances_;

private:
   // The device interfaces of the pass that runs now; null outside runDiscovery, where each
   // device node's search enumerates the classes on its own.
   cInterfaceSnapshot* snapshot_ = nullptr;
   iJexFinderObserver* observer_ = nullptr;

   // The instance's description, or null with -2.
   iPxiJexIni* findDescription(const nKRAPAL000::tString& key, nKRAPAL000::tStatus& status);
};

} // namespace nKRJEX_3_0
