/*
 * Answers which device interface sits at a PCI location with given identifiers, without walking
 * the system's interfaces again for each question. find goes through the class table in order;
 * classAt enumerates a class on first use and sorts an index of its interfaces by location;
 * readIds then fetches identifiers just for the interfaces at the wanted location. Read failures
 * are stored by keep and referred to by pointer from the class or entry, so a later search meets
 * the same failure at the same point. Each class has one iterator, shared by the reads and handed
 * to the caller on a match, so it must be repositioned before every use.
 */
#include "source/finder/cInterfaceSnapshot.h"

#include <algorithm>

#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::kStatusAllocationFailed;
using nKRAPAL000::tDeviceInterfaceIterator;
using nKRAPAL000::tStatus;

namespace {

constexpr const char* kSnapshotFile = "source/finder/cInterfaceSnapshot";

// The table carries no length, so a missing all-zero entry would let find run past its end.
bool isEndOfTable(const nKRAPAL000::nOs::tGuid& guid) {
   static constexpr nKRAPAL000::nOs::tGuid kZero{};
   return guid == kZero;
}

// One 32-bit value of the current interface's "BusProperties".
void readBusProperty(tDeviceInterfaceIterator& iterator, const char* name, uint32_t& value,
                     tStatus& status) {
   // Cleared first so that a failed read leaves 0 here and not a value from an earlier read.
   value = 0;
   iterator.getProperty("BusProperties", name, &value, sizeof(value), nullptr, status);
}

// Orders by bus, then device, then function: 2/0/1 comes before 2/1/0. The position is left out on
// purpose, so that equal_range in find returns every interface at a location as one run.
template <class tItem>
bool locationLess(const tItem& a, const tItem& b) {
   if (a.bus != b.bus) {
      return a.bus < b.bus;
   }
   if (a.device != b.device) {
      return a.device < b.device;
   }
   return a.function < b.function;
}

} // namespace

cInterfaceSnapshot::cInterfaceSnapshot(const nKRAPAL000::nOs::tGuid* classes) noexcept
    : classes_(classes) {}

// The iterators belong to the snapshot, including those find has returned; a caller must be done
// with them before the snapshot goes.
cInterfaceSnapshot::~cInterfaceSnapshot() {
   for (tClass* c : built_) {
      if (c != nullptr) {
         delete c->iterator;
         delete c;
      }
   }
}

// Classes and entries hold the returned pointer for as long as the snapshot lives, so failures_
// must not move or drop its elements when more are added.
const tStatus* cInterfaceSnapshot::keep(const tStatus& failure, tStatus& status) {
   if (!failures_.push_back(failure)) {
      failures_.clearAllocationFailure();
      KR_SET_CODE(status, kStatusAllocationFailed, kSnapshotFile);
      return nullptr;
   }
   return &failures_.back();
}

cInterfaceSnapshot::tClass* cInterfaceSnapshot::classAt(uint32_t classIndex, tStatus& status) {
   // Slots are added up to classIndex and stay null until their class is built. The container's
   // own failure mark is cleared because the error is reported through status, and a later search
   // may try again.
   if (built_.size() <= classIndex && !built_.resize(classIndex + 1)) {
      built_.clearAllocationFailure();
      KR_SET_CODE(status, kStatusAllocationFailed, kSnapshotFile);
      return nullptr;
   }
   if (built_[classIndex] != nullptr) {
      return built_[classIndex];
   }
   tClass* c = new (status) tClass();
   if (c == nullptr) {
      return nullptr;
   }
   // The enumeration, as a search would walk it: a failure ends it, after the interfaces
   // before it.
   tStatus local;
   // Errors of the enumeration go to a local status: they belong to this class and must not end
   // the search before the interfaces ahead of them have been compared.
   c->iterator = new (local) tDeviceInterfaceIterator(classes_[classIndex], local);
   // The status is tested before the iterator is touched, since it may not have been created.
   // position counts in step with next(), which makes it usable for moveTo later.
   for (uint32_t position = 0; local.code >= 0 && c->iterator->hasInterface();
        ++position, c->iterator->next()) {
      tEntry entry;
      readBusProperty(*c->iterator, "pciBusNumber", entry.bus, local);
      readBusProperty(*c->iterator, "pciDeviceNumber", entry.device, local);
      readBusProperty(*c->iterator, "pciFunctionNumber", entry.function, local);
      // An interface whose location could not be read gets no entry. If the third one fails,
      // entries holds positions 0 and 1, and the failure stands for everything after them.
      if (local.code < 0) {
         break;
      }
      if (!c->entries.push_back(entry) ||
          !c->index.push_back(tIndexItem{entry.bus, entry.device, entry.function, position})) {
         KR_SET_CODE(local, kStatusAllocationFailed, kSnapshotFile);
      }
   }
   if (local.code < 0) {
      // If the failure cannot be stored, the class is thrown away and its slot stays null. Keeping
      // it would make a cut-off enumeration look complete.
      c->failure = keep(local, status);
      if (c->failure == nullptr) {
         delete c->iterator;
         delete c;
         return nullptr;
      }
   }
   // Stable: the interfaces at one location stay in enumeration order.
   std::stable_sort(c->index.begin(), c->index.end(), locationLess<tIndexItem>);
   built_[classIndex] = c;
   return c;
}

// A failed read is kept in the entry and leaves status unchanged, so callers must check both
// status and the entry's failure pointer. status turns negative here when the failure could not be
// kept.
void cInterfaceSnapshot::readIds(tClass& c, uint32_t position, bool subsystem, tStatus& status) {
   tEntry& entry = c.entries[position];
   if (subsystem ? entry.subsystemRead : entry.idsRead) {
      return;
   }
   tStatus local;
   // The class's iterator may stand anywhere after earlier reads or a returned match, so it is
   // moved to the entry before reading.
   c.iterator->moveTo(position);
   const tStatus** failure = subsystem ? &entry.subsystemFailure : &entry.idsFailure;
   if (subsystem) {
      readBusProperty(*c.iterator, "pciSubsystemVendorID", entry.subsystemVendorId, local);
      readBusProperty(*c.iterator, "pciSubsystemID", entry.subsystemId, local);
   } else {
      readBusProperty(*c.iterator, "pciVendorID", entry.vendorId, local);
      readBusProperty(*c.iterator, "pciDeviceID", entry.deviceId, local);
   }
   if (local.code < 0) {
      *failure = keep(local, status);
      if (*failure == nullptr) {
         return; // not kept: read again by the next search
      }
   }
   (subsystem ? entry.subsystemRead : entry.idsRead) = true;
}

tDeviceInterfaceIterator* cInterfaceSnapshot::find(uint32_t bus, uint32_t device,
                                                   const cJexComponentNode& node,
                                                   tDeviceSearch& search, tStatus& status) {
   search = tDeviceSearch{};
   if (status.code < 0 || classes_ == nullptr) {
      return nullptr;
   }
   // The position of 0 is a filler; the comparison ignores it.
   const tIndexItem wanted{bus, device, node.function, 0};
   for (uint32_t k = 0; !isEndOfTable(classes_[k]); ++k) {
      tClass* c = classAt(k, status);
      if (c == nullptr) {
         return nullptr;
      }
      ++search.classesSearched;
      const auto range =
          std::equal_range(c->index.begin(), c->index.end(), wanted, locationLess<tIndexItem>);
      for (auto it = range.first; it != range.second; ++it) {
         const uint32_t position = it->position;
         readIds(*c, position, false, status);
         if (status.code < 0) {
            // Counts as a plain walk would: with 5 interfaces passed in the first class and the
            // search ending at position 2 of the second, the total is 5 + 3 = 8.
            search.interfacesSeen += position + 1;
            return nullptr;
         }
         const tEntry& entry = c->entries[position];
         if (entry.idsFailure != nullptr) {
            nKRAPAL000::mergeStatus(status, *entry.idsFailure);
            search.interfacesSeen += position + 1;
            return nullptr;
         }
         bool matched = entry.vendorId == node.manufCode && entry.deviceId == node.modelCode;
         search.subsystemCompared = false;
         // Subsystem identifiers are read just when vendor and device agree and the node asks for
         // them, so a failing subsystem read cannot end a search that did not need it.
         if (matched && node.hasSubsystemCodes) {
            readIds(*c, position, true, status);
            if (status.code < 0) {
               search.interfacesSeen += position + 1;
               return nullptr;
            }
            if (entry.subsystemFailure != nullptr) {
               nKRAPAL000::mergeStatus(status, *entry.subsystemFailure);
               search.interfacesSeen += position + 1;
               return nullptr;
            }
            matched = entry.subsystemVendorId == node.subsystemManufCode &&
                      entry.subsystemId == node.subsystemModelCode;
            search.subsystemCompared = !matched;
         }
         if (matched) {
            // The identifier reads may have been answered from the entry without moving the
            // iterator, so it is positioned here before it is handed out.
            c->iterator->moveTo(position);
            search.matched = true;
            search.classIndex = k;
            search.interfaceIndex = position;
            search.interfacesSeen += position + 1;
            return c->iterator;
         }
         ++search.differingAtLocation;
         search.vendorId = entry.vendorId;
         search.deviceId = entry.deviceId;
         search.subsystemVendorId = entry.subsystemVendorId;
         search.subsystemId = entry.subsystemId;
      }
      search.interfacesSeen += c->entries.size();
      // Checked after the comparisons, so a match ahead of the failed interface still wins.
      // Without a match the search stops here, because the unread rest of the class might have
      // held it.
      if (c->failure != nullptr) {
         nKRAPAL000::mergeStatus(status, *c->failure);
         return nullptr;
      }
   }
   return nullptr;
}

} // namespace nKRJEX_3_0
