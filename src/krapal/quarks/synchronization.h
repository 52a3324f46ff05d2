// The process lock of the library, owned by a small heap object that the library's load creates
// and its unload destroys. The lock belongs to the thread that holds it and can be taken again
// by that thread. It is handed out in the order it was asked for: each caller draws a ticket and
// waits until its number is served, so no caller can be passed over by others that come later.
#pragma once

#include <cstdint>

#include "krapal/os/os.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

class cProcessLockHolder {
public:
   KR_PLATFORM_ALLOCATED

   // A free lock. Its slim lock and condition variable need no system resource, so the
   // construction cannot fail; `status` is left as it is.
   explicit cProcessLockHolder(tStatus& status) noexcept;
   ~cProcessLockHolder() = default;

   cProcessLockHolder(const cProcessLockHolder&) = delete;
   cProcessLockHolder& operator=(const cProcessLockHolder&) = delete;

   // Waits without time limit, behind every caller that asked before; the holder's own thread
   // takes it again at once.
   void acquire() noexcept;
   // Gives one acquire back; the last one hands the lock to the longest-waiting caller. A thread
   // that does not hold the lock changes nothing.
   void release() noexcept;

   // For tests: the callers that wait for the lock now (the holder is not counted).
   uint32_t waitingCallers() const noexcept;
   // For tests: called in the thread that was handed the lock, while it holds it, each time it
   // takes the lock while not holding it already. Null: none.
   using tGrantObserver = void (*)(void* context);
   void setGrantObserver(tGrantObserver observer, void* context) noexcept;

private:
   // Guards every member below; held only for the few steps of acquire and release.
   mutable nOs::tSrwLock guard_{};
   nOs::tConditionVariable turnChanged_{};
   uint64_t nextTicket_ = 0;
   uint64_t servedTicket_ = 0; // the ticket of the holder, or of the next caller when free
   uint32_t owner_ = 0;        // the holder's thread; 0 while free
   uint32_t depth_ = 0;        // the holder's acquires not yet given back
   tGrantObserver observer_ = nullptr;
   void* observerContext_ = nullptr;
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
