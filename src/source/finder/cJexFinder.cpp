#include "source/finder/cJexFinder.h"

#include <cstring>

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

} // namespace nKRJEX_3_0
