// The virtual backend's slim locks and condition variables. Their words are read and written
// under one host mutex, and every change wakes every thread waiting on any of them: the process
// lock is the one user, so a wake-up that concerns another lock costs a check, not a fault.
//
// Choices where Windows has no case to copy:
//  - A slim lock's word is null when free and 1 when taken; a condition variable's word counts
//    its wake-ups. A word changed behind the backend's back is not detected.
//  - The shared lock mode flag of SleepConditionVariableSRW is ignored: the lock is always
//    taken back exclusively.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "krapal/os/virtual/osVirtualInternal.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

namespace {

struct tSyncState {
   std::mutex mutex;
   std::condition_variable changed;
};

// Built in static storage on first use and never destroyed: a lock may still be taken while the
// process ends, after the destructors of static objects ran. It owns no memory of the heap, so
// nothing is kept when the library is unloaded.
tSyncState& syncState() {
   alignas(tSyncState) static unsigned char storage[sizeof(tSyncState)];
   static tSyncState* state = new (storage) tSyncState;
   return *state;
}

void* const kTaken = reinterpret_cast<void*>(uintptr_t(1));

uintptr_t wakeUps(const tConditionVariable& variable) {
   return reinterpret_cast<uintptr_t>(variable.Ptr);
}

void takeLocked(tSyncState& s, std::unique_lock<std::mutex>& guard, tSrwLock& lock) {
   s.changed.wait(guard, [&lock] { return lock.Ptr == nullptr; });
   lock.Ptr = kTaken;
}

} // namespace

void initializeSRWLock(tSrwLock* lock) {
   std::lock_guard<std::mutex> guard(syncState().mutex);
   lock->Ptr = nullptr;
}

void acquireSRWLockExclusive(tSrwLock* lock) {
   tSyncState& s = syncState();
   std::unique_lock<std::mutex> guard(s.mutex);
   takeLocked(s, guard, *lock);
}

void releaseSRWLockExclusive(tSrwLock* lock) {
   tSyncState& s = syncState();
   std::lock_guard<std::mutex> guard(s.mutex);
   lock->Ptr = nullptr;
   s.changed.notify_all();
}

void initializeConditionVariable(tConditionVariable* variable) {
   std::lock_guard<std::mutex> guard(syncState().mutex);
   variable->Ptr = nullptr;
}

tBool sleepConditionVariableSRW(tConditionVariable* variable, tSrwLock* lock, uint32_t milliseconds,
                                uint32_t flags) {
   (void)flags;
   tSyncState& s = syncState();
   std::unique_lock<std::mutex> guard(s.mutex);
   const uintptr_t seen = wakeUps(*variable);
   lock->Ptr = nullptr;
   s.changed.notify_all();
   const auto woken = [variable, seen] { return wakeUps(*variable) != seen; };
   bool inTime = true;
   if (milliseconds == kWaitInfinite) {
      s.changed.wait(guard, woken);
   } else {
      inTime = s.changed.wait_for(guard, std::chrono::milliseconds(milliseconds), woken);
   }
   takeLocked(s, guard, *lock);
   if (!inTime) {
      return failWith(kErrorTimeout);
   }
   return 1;
}

void wakeAllConditionVariable(tConditionVariable* variable) {
   tSyncState& s = syncState();
   std::lock_guard<std::mutex> guard(s.mutex);
   variable->Ptr = reinterpret_cast<void*>(wakeUps(*variable) + 1);
   s.changed.notify_all();
}

uint32_t getCurrentThreadId() {
   // Multiples of 4, as Windows hands them out; 0 is never one.
   static std::atomic<uint32_t> issued{0};
   thread_local const uint32_t id = issued.fetch_add(4) + 4;
   return id;
}

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
