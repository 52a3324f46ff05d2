#include "source/finder/cJexFinder.h"

#include <cstring>

#include "krpxibaf/krpxibaf.h"
#include "source/finder/krpxibaf_apal.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKRAPAL000::tWString;
using nKrPxiDriverTools_1_0::cSlotPath;

tJexInstance::~tJexInstance() {
   delete slotPath;
   slotPath = nullptr;
}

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

void cJexFinder::onDeviceMatched(nKRAPAL000::tDeviceInterfaceIterator& iterator,
                                 tJexInstance* instance, tStatus& status) {
   (void)iterator;
   (void)instance;
   (void)status;
}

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

void cJexFinder::runDiscovery(tPxiPsDeviceKind mask, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   cPxiPsDeviceDbManager* manager = nullptr;
   cPxiPsDeviceDbManager::getInstance(manager, status);
   if (status.code < 0) {
      return;
   }
   if (mask != kPxi1RemoteControllers && mask != kUpstreamJex) {
      KR_SET_CODE(status, kStatusInvalidRequest, kJexFinderFile);
      return;
   }
   // The pass over the descriptions of the mask and the hardware is not part of this unit yet:
   // the map is rebuilt empty, as for a machine without matching hardware.
   clearInstances();
}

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
   if (instance->slotPath == nullptr) {
      KR_SET_CODE(status, kStatusUnknownName, kJexFinderFile);
      return;
   }
   path.assign(*instance->slotPath, status);
}

void cJexFinder::getVendorName(const tString& key, tString& out, tStatus& status) {
   (void)out;
   tJexInstance* instance = findInstance(key, status);
   if (instance != nullptr && instance->description == nullptr) {
      KR_SET_CODE(status, kStatusUnknownName, kJexFinderFile);
   }
}

void cJexFinder::getModelName(const tString& key, tString& out, tStatus& status) {
   (void)out;
   tJexInstance* instance = findInstance(key, status);
   if (instance != nullptr && instance->description == nullptr) {
      KR_SET_CODE(status, kStatusUnknownName, kJexFinderFile);
   }
}

void cJexFinder::getDescriptionPath(const tString& key, tWString& out, tStatus& status) {
   (void)out;
   tJexInstance* instance = findInstance(key, status);
   if (instance != nullptr && instance->description == nullptr) {
      KR_SET_CODE(status, kStatusUnknownName, kJexFinderFile);
   }
}

void cJexFinder::clearInstances() noexcept {
   for (auto& entry : instances_) {
      delete entry.second;
      entry.second = nullptr;
   }
   instances_.clear();
}

bool cJexFinder::addInstance(const tString& key, tJexInstance* instance, tStatus& status) {
   if (status.code < 0) {
      return false;
   }
   if (instances_.contains(key)) {
      return false;
   }
   const auto inserted = instances_.insert(key, instance);
   if (!inserted.second) {
      nKRAPAL000::mergeAllocationFailure(instances_, status);
      instances_.clearAllocationFailure();
      return false;
   }
   return true;
}

void cJexFinder::downgrade(tStatus& status) {
   nKRAPAL000::clear(status);
   KR_SET_CODE(status, kStatusPassSkippedSomething, kJexFinderFile);
}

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
      if (count > capacity) {
         count = capacity;
      }
      bool onRoot = false;
      if (status.code >= 0) {
         for (uint32_t i = 0; i < count; ++i) {
            onRoot = onRoot || buses[i] == bus;
         }
      }
      nKRAPAL000::_memDelete(allocated);
      if (status.code < 0) {
         return;
      }
      steps[depth++] = tStep{device, function};
      if (onRoot) {
         rootBus = bus;
         break;
      }
      getParentBridge(handle, bus, status);
      if (status.code < 0) {
         return;
      }
   }
   path->setRootBus(rootBus);
   while (depth > 0 && status.code >= 0) {
      --depth;
      path->appendDeviceFunction(steps[depth].device, steps[depth].function, status);
   }
}

} // namespace nKRJEX_3_0
