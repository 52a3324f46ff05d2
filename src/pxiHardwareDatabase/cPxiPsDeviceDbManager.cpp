#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;

namespace {

// The process's manager: set by the library's load, null again after its unload.
cPxiPsDeviceDbManager* gManager = nullptr;

// The kinds of a mask are visited from the highest bit down.
constexpr tPxiPsDeviceKind kVisitOrder[] = {kUpstreamJexOther, kUpstreamJexPxie, kUpstreamJexPxi1,
                                            kPxi1RemoteControllerUserIdRequired,
                                            kPxi1RemoteControllerUserIdNotRequired};

} // namespace

bool tPxiPsDeviceKeyLess::operator()(const tPxiPsDeviceKeyView& a,
                                     const tPxiPsDeviceKeyView& b) const noexcept {
   // char16_t is unsigned, so the view comparison is the unsigned code-unit order.
   const int vendor = a.vendor.compare(b.vendor);
   if (vendor != 0) {
      return vendor < 0;
   }
   return a.model.compare(b.model) < 0;
}

cPxiPsDeviceDbManager::cPxiPsDeviceDbManager() noexcept = default;

cPxiPsDeviceDbManager::~cPxiPsDeviceDbManager() {
   for (auto& kind : index_) {
      for (auto& entry : kind.second->entries) {
         destroyDescription(entry.second);
         entry.second = nullptr;
      }
   }
   directoryTimes_.clear();
   for (auto& kind : index_) {
      destroySet(kind.second);
      kind.second = nullptr;
   }
   index_.clear();
}

void cPxiPsDeviceDbManager::getInstance(cPxiPsDeviceDbManager*& manager, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (gManager == nullptr) {
      KR_SET_CODE(status, kStatusDbNoManager, kPxiPsDeviceDbManagerFile);
      return;
   }
   manager = gManager;
}

void cPxiPsDeviceDbManager::setInstance(cPxiPsDeviceDbManager* manager) noexcept {
   gManager = manager;
}

cPxiPsDeviceDbManager* cPxiPsDeviceDbManager::instancePointer() noexcept {
   return gManager;
}

void cPxiPsDeviceDbManager::destroySet(tDescriptionSet* set) noexcept {
   if (set == nullptr) {
      return;
   }
   for (auto& entry : set->entries) {
      destroyDescription(entry.second);
      entry.second = nullptr;
   }
   delete set;
}

void cPxiPsDeviceDbManager::getDeviceList(tPxiPsDeviceKind mask, tPxiPsDeviceKeyList& keys,
                                          tStatus& status) {
   if (status.code < 0) {
      return;
   }
   for (const tPxiPsDeviceKind kind : kVisitOrder) {
      if ((mask & kind) == 0) {
         continue;
      }
      refresh(kind, status);
      if (status.code < 0) {
         return;
      }
      auto set = index_.find(kind);
      if (set == index_.end()) {
         continue;
      }
      for (const auto& entry : set->second->entries) {
         // The index's own texts: they keep their addresses until the manager is destroyed.
         if (!keys.push_back(
                 tPxiPsDeviceKeyRef(entry.first.vendor.c_str(), entry.first.model.c_str()))) {
            KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kPxiPsDeviceDbManagerFile);
            return;
         }
      }
   }
}

void cPxiPsDeviceDbManager::getDevice(tPxiPsDeviceKind mask, const char16_t* vendor,
                                      const char16_t* model, iPxiDeviceIni** device,
                                      tStatus& status) {
   if (status.code < 0 || device == nullptr) {
      return;
   }
   if (vendor == nullptr || model == nullptr) {
      KR_SET_CODE(status, nKRAPAL000::kStatusInvalidParameter, kPxiPsDeviceDbManagerFile);
      return;
   }
   const tPxiPsDeviceKeyView key{vendor, model};
   for (const tPxiPsDeviceKind kind : kVisitOrder) {
      if ((mask & kind) == 0) {
         continue;
      }
      refresh(kind, status);
      if (status.code < 0) {
         return;
      }
      auto set = index_.find(kind);
      if (set == index_.end()) {
         continue;
      }
      auto entry = set->second->entries.find(key);
      if (entry != set->second->entries.end()) {
         *device = entry->second;
         return;
      }
   }
   KR_SET_CODE(status, kStatusDbUnknownDevice, kPxiPsDeviceDbManagerFile);
}

} // namespace nKRJEX_3_0
