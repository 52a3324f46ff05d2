#include "krapal/quarks/synchronization.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

cProcessLockHolder::cProcessLockHolder(tStatus& status) noexcept {
   tStatus working;
   mutex_ = nOs::createMutexW(nullptr, 0, nullptr);
   if (mutex_ == nullptr) {
      KR_SET_CODE(working, kStatusAllocationFailed, kSynchronizationFile);
   }
   mergeStatus(status, working);
}

cProcessLockHolder::~cProcessLockHolder() {
   if (mutex_ != nullptr) {
      nOs::closeHandle(mutex_);
      mutex_ = nullptr;
   }
}

void cProcessLockHolder::acquire() noexcept {
   if (mutex_ != nullptr) {
      (void)nOs::waitForSingleObject(mutex_, nOs::kWaitInfinite);
   }
}

void cProcessLockHolder::release() noexcept {
   if (mutex_ != nullptr) {
      nOs::releaseMutex(mutex_);
   }
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
