// The device interfaces of a finder's classes as one discovery pass sees them. Each class is
// enumerated once, the first time a device node's search reaches it, with the PCI location that
// every interface's driver publishes ("BusProperties"); the identifiers of an interface are read
// once, the first time a search compares them. A device node's search then looks up its
// location instead of reading every interface again, and so costs the same whatever the number
// of nodes and interfaces.
//
// A search gives exactly the outcome of walking the classes in table order and their interfaces
// in enumeration order: the first interface at the location whose identifiers match wins, and a
// read that failed at an interface before it (or a class that could not be enumerated) ends the
// search with that read's status. Such a failure is kept, so it ends every later search of the
// pass that reaches it as well.
//
// A snapshot lives for one discovery pass, under the process lock: it holds the device sets of
// the classes it enumerated until it is destroyed.
#pragma once

#include <cstdint>

#include "krapal/os/os.h"
#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {

class cJexComponentNode;
namespace nKRAPAL000 {
class tDeviceInterfaceIterator;
}

// What one device node's search met (for an observer of the pass).
struct tDeviceSearch {
   bool matched = false;
   // Matched: the class (index in the finder's table) and the interface's place in its
   // enumeration.
   uint32_t classIndex = 0;
   uint32_t interfaceIndex = 0;
   uint32_t classesSearched = 0; // the classes whose interfaces the search went through
   uint64_t interfacesSeen = 0;  // the interfaces it went through, up to the match or failure
   // Interfaces at the location whose identifiers differed, and those of the last of them.
   uint32_t differingAtLocation = 0;
   uint32_t vendorId = 0;
   uint32_t deviceId = 0;
   bool subsystemCompared = false; // the last one differed only in its subsystem
   uint32_t subsystemVendorId = 0;
   uint32_t subsystemId = 0;
};

class cInterfaceSnapshot {
public:
   KR_PLATFORM_ALLOCATED

   // `classes`: the finder's table, ended by the all-zero identifier; it must outlive the
   // snapshot. Nothing is read until the first search.
   explicit cInterfaceSnapshot(const nKRAPAL000::nOs::tGuid* classes) noexcept;
   ~cInterfaceSnapshot();
   cInterfaceSnapshot(const cInterfaceSnapshot&) = delete;
   cInterfaceSnapshot& operator=(const cInterfaceSnapshot&) = delete;

   // The interface that matches the device node `node` at (bus, device, node's function),
   // positioned on it; null when none does (no error) or the search failed (the status holds
   // the failure). Does nothing when the status is negative on entry.
   nKRAPAL000::tDeviceInterfaceIterator* find(uint32_t bus, uint32_t device,
                                              const cJexComponentNode& node, tDeviceSearch& search,
                                              nKRAPAL000::tStatus& status);

private:
   struct tEntry {
      uint32_t bus = 0;
      uint32_t device = 0;
      uint32_t function = 0;
      bool idsRead = false;
      bool subsystemRead = false;
      const nKRAPAL000::tStatus* idsFailure = nullptr;
      const nKRAPAL000::tStatus* subsystemFailure = nullptr;
      uint32_t vendorId = 0;
      uint32_t deviceId = 0;
      uint32_t subsystemVendorId = 0;
      uint32_t subsystemId = 0;
   };
   // An entry's place in the lookup by location, sorted by location and then by place.
   struct tIndexItem {
      uint32_t bus;
      uint32_t device;
      uint32_t function;
      uint32_t position;
   };
   struct tClass {
      KR_PLATFORM_ALLOCATED
      bool built = false;
      nKRAPAL000::tDeviceInterfaceIterator* iterator = nullptr;
      // The enumeration or the location read that failed, after the entries before it.
      const nKRAPAL000::tStatus* failure = nullptr;
      nKRAPAL000::tVector<tEntry> entries;
      nKRAPAL000::tVector<tIndexItem> index;
   };

   // The class of the table at `classIndex`, enumerated with every interface's location up to
   // the first failure; null (with -52000 in `status`) when the snapshot cannot hold it.
   tClass* classAt(uint32_t classIndex, nKRAPAL000::tStatus& status);
   // Keeps a failure for the rest of the pass; null (with -52000 in `status`) when it cannot.
   const nKRAPAL000::tStatus* keep(const nKRAPAL000::tStatus& failure, nKRAPAL000::tStatus& status);
   // Reads a pair of identifiers of an entry once: vendor and device, or the subsystem's.
   void readIds(tClass& c, uint32_t position, bool subsystem, nKRAPAL000::tStatus& status);

   const nKRAPAL000::nOs::tGuid* classes_;
   nKRAPAL000::tVector<tClass*> built_; // by class index; null until reached
   nKRAPAL000::tList<nKRAPAL000::tStatus> failures_;
};

} // namespace nKRJEX_3_0
