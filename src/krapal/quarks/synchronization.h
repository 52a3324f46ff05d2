// The process lock of the library: one unnamed mutex, owned by a small heap object that the
// library's load creates and its unload destroys. The mutex belongs to the thread that holds it
// and can be taken again by that thread.
#pragma once

#include "krapal/os/os.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

inline constexpr const char* kSynchronizationFile = "krapal/quarks/synchronization";

class cProcessLockHolder {
public:
   KR_PLATFORM_ALLOCATED

   // Creates the mutex (no security attributes, not owned, no name). When it cannot be created
   // the holder keeps a null handle and -52000 is merged into the status.
   explicit cProcessLockHolder(tStatus& status) noexcept;
   // Closes the mutex handle when there is one.
   ~cProcessLockHolder();

   cProcessLockHolder(const cProcessLockHolder&) = delete;
   cProcessLockHolder& operator=(const cProcessLockHolder&) = delete;

   // Waits without time limit; the result of the wait is not examined.
   void acquire() noexcept;
   void release() noexcept;

   bool hasMutex() const noexcept { return mutex_ != nullptr; }

private:
   nOs::tHandle mutex_ = nullptr;
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
