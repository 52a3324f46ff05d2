#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;

namespace {
// The process's manager: set by the library's load, null again after its unload.
cPxiPsDeviceDbManager* gManager = nullptr;
} // namespace

bool tPxiPsDeviceKeyLess::operator()(const tPxiPsDeviceKey& a,
                                     const tPxiPsDeviceKey& b) const noexcept {
   // char16_t is unsigned, so the view comparison is the unsigned code-unit order.
   const int vendor = a.vendor.view().compare(b.vendor.view());
   if (vendor != 0) {
      return vendor < 0;
   }
   return a.model.view().compare(b.model.view()) < 0;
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

} // namespace nKRJEX_3_0
