/*
 * Grants the lock by ticket number: acquire draws the next number and sleeps until it is served,
 * and the outermost release advances the served number.
 */
#include "krapal/quarks/synchronization.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

cProcessLockHolder::cProcessLockHolder(tStatus& status) noexcept {
   (void)status;
   nOs::initializeSRWLock(&guard_);
   nOs::initializeConditionVariable(&turnChanged_);
}

void cProcessLockHolder::acquire() noexcept {
   const uint32_t self = nOs::getCurrentThreadId();
   nOs::acquireSRWLockExclusive(&guard_);
   // Re-entry must be settled before a ticket is drawn, or the holder would wait for its own
   // release.
   if (owner_ == self) {
      ++depth_;
      nOs::releaseSRWLockExclusive(&guard_);
      return;
   }
   const uint64_t ticket = nextTicket_++;
   while (servedTicket_ != ticket || owner_ != 0) {
      (void)nOs::sleepConditionVariableSRW(&turnChanged_, &guard_, nOs::kWaitInfinite, 0);
   }
   owner_ = self;
   depth_ = 1;
   // The observer is copied under guard_ but called after its release, so it can call
   // waitingCallers, which takes guard_ itself.
   const tGrantObserver observer = observer_;
   void* const context = observerContext_;
   nOs::releaseSRWLockExclusive(&guard_);
   if (observer != nullptr) {
      observer(context);
   }
}

void cProcessLockHolder::release() noexcept {
   const uint32_t self = nOs::getCurrentThreadId();
   nOs::acquireSRWLockExclusive(&guard_);
   if (owner_ == self && --depth_ == 0) {
      owner_ = 0;
      ++servedTicket_;
      // All sleepers share one condition variable, so waking just one could pick a thread whose
      // ticket is not next.
      nOs::wakeAllConditionVariable(&turnChanged_);
   }
   nOs::releaseSRWLockExclusive(&guard_);
}

uint32_t cProcessLockHolder::waitingCallers() const noexcept {
   nOs::acquireSRWLockExclusive(&guard_);
   // With next ticket 5, served ticket 2 and a holder, 5 - 2 - 1 = 2 callers wait.
   const uint64_t waiting = nextTicket_ - servedTicket_ - (owner_ != 0 ? 1 : 0);
   nOs::releaseSRWLockExclusive(&guard_);
   return static_cast<uint32_t>(waiting);
}

void cProcessLockHolder::setGrantObserver(tGrantObserver observer, void* context) noexcept {
   nOs::acquireSRWLockExclusive(&guard_);
   observer_ = observer;
   observerContext_ = context;
   nOs::releaseSRWLockExclusive(&guard_);
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
