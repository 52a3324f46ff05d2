// The abstract base of the two finders. A finder keeps what its last discovery pass found as
// instances under their keys ("vendor model bb/dd/f", at most 255 characters); the queries of the
// exported functions read them.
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

protected:
   tInstanceMap instances_;
};

} // namespace nKRJEX_3_0
