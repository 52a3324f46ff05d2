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

// Brings each kind of the mask up to date in visiting order and hands the set of each kind
// that has one to `visit`; stops at a failed refresh or when `visit` gives true.
template <class F>
void visitKinds(cPxiPsDeviceDbManager& manager, tPxiPsDeviceKind mask, tStatus& status, F&& visit) {
   for (const tPxiPsDeviceKind kind : kVisitOrder) {
      if ((mask & kind) == 0) {
         continue;
      }
      manager.refresh(kind, status);
      if (status.code < 0) {
         return;
      }
      const auto& index = manager.descriptionIndex();
      auto set = index.find(kind);
      if (set != index.end() && visit(*set->second)) {
         return;
      }
   }
}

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
   destroyEverything();
}

void cPxiPsDeviceDbManager::forgetEverything() noexcept {
   destroyEverything();
   index_.clearAllocationFailure();
   directoryTimes_.clearAllocationFailure();
   releaseBaseDirectory();
}

void cPxiPsDeviceDbManager::destroyEverything() noexcept {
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
   visitKinds(*this, mask, status, [&](const tDescriptionSet& set) {
      for (const auto& entry : set.entries) {
         // The index's own texts: they keep their addresses until the manager is destroyed.
         if (!keys.push_back(
                 tPxiPsDeviceKeyRef(entry.first.vendor.c_str(), entry.first.model.c_str()))) {
            KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kPxiPsDeviceDbManagerFile);
            return true;
         }
      }
      return false;
   });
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
   bool found = false;
   visitKinds(*this, mask, status, [&](const tDescriptionSet& set) {
      auto entry = set.entries.find(key);
      found = entry != set.entries.end();
      if (found) {
         *device = entry->second;
      }
      return found;
   });
   if (!found && status.code >= 0) {
      KR_SET_CODE(status, kStatusDbUnknownDevice, kPxiPsDeviceDbManagerFile);
   }
}

} // namespace nKRJEX_3_0
