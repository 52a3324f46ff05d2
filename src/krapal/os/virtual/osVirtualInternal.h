// Shared by the units of the virtual backend: the installed machine, the handle table and the
// scope every service runs in.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "krapal/os/os.h"
#include "krapal/os/virtual/virtualSystem.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

// Closes a handle made by createMutexW; false when the handle is no mutex.
bool closeVirtualMutex(tHandle handle);
// Destroys the table of live mutexes, with the mutexes still in it (releaseProcessState).
void releaseVirtualMutexes();
// waitForSingleObject on a handle that is no mutex: a device handle, signalled when a request
// on it completes.
uint32_t waitForVirtualDevice(tHandle handle, uint32_t milliseconds);

// A failed service: sets the thread's last error and gives the failure value of its result.
inline tBool failWith(uint32_t error) {
   setLastError(error);
   return 0;
}

inline tHandle failHandle(uint32_t error) {
   setLastError(error);
   return invalidHandleValue();
}

} // namespace nOs
} // namespace nKRAPAL000

namespace nVirtual {

// The object that `slot` points to, made on first use. It lives on the heap behind a plain
// pointer, never destroyed by a static destructor, so that services still work while the process
// ends, after the static objects are gone; whoever releases it stores null, and a later use
// makes it again. When threads race to make it, the first one stored is kept.
template <class T>
T& madeOnFirstUse(std::atomic<T*>& slot) {
   T* object = slot.load(std::memory_order_acquire);
   if (object != nullptr) {
      return *object;
   }
   auto* made = new T;
   if (slot.compare_exchange_strong(object, made, std::memory_order_acq_rel)) {
      return *made;
   }
   delete made; // another thread made it first
   return *object;
}

// A machine as installed: the description and what the services derive from it.
struct tInstalled {
   explicit tInstalled(std::shared_ptr<const cVirtualSystem> s);
   std::shared_ptr<const cVirtualSystem> system;
   std::vector<std::shared_ptr<const cRegistryTree>> hardwareKeys; // per interface, or null
   cPciModel pci;
};

enum class tHandleKind : uint8_t { kRegistryKey, kFind, kFile, kDevice, kDeviceInfoSet };

// Every handle of the virtual backend keeps the machine it was opened on alive.
struct tHandleBase {
   explicit tHandleBase(tHandleKind k, std::shared_ptr<tInstalled> m)
       : kind(k), machine(std::move(m)) {}
   virtual ~tHandleBase() = default;
   tHandleKind kind;
   std::shared_ptr<tInstalled> machine;
};

// The scope of one service call: holds the process-wide lock of the virtual system, loads the
// machine that KRJEXFU_SYSTEM names on first use, counts the call and hands out the failure that
// failCall armed for it.
class cServiceScope {
public:
   // `readsMachine` false: the call needs no machine (closing a handle), so it does not read
   // KRJEXFU_SYSTEM; the process lock's mutex is closed that way at unload.
   explicit cServiceScope(tCall call, bool readsMachine = true);
   cServiceScope(const cServiceScope&) = delete;
   cServiceScope& operator=(const cServiceScope&) = delete;

   // The Windows error (or bridge-access code) that this call must fail with, if one was armed.
   const std::optional<uint32_t>& injected() const { return injected_; }
   tInstalled& machine();
   std::shared_ptr<tInstalled> machinePtr();
   void count(tCall call); // a further counter

   // The handle table. `find` gives null when `handle` is no live handle of that kind.
   void addHandle(tHandleBase* handle);
   tHandleBase* find(void* handle, tHandleKind kind);
   template <class T>
   T* findAs(void* handle, tHandleKind kind) {
      return static_cast<T*>(find(handle, kind));
   }
   // Removes and destroys a live handle; false when it is none of that kind.
   bool destroyHandle(void* handle, tHandleKind kind);

   void recordOpen(tOpenRecord record);
   void recordRequest(tRequestRecord record);

   // The clock of pending requests (the host's steady clock, or the simulated one).
   using tTime = std::chrono::steady_clock::time_point;
   tTime now() const;
   // Lets the process lock go until `until` (none: until notifyAll), another service call's
   // notifyAll or a spurious wake-up, and takes it again; on the simulated clock, moves the
   // clock on to `until` and returns at once; on the manual clock, waits until the clock has
   // reached `until` (or a notifyAll). Handles may have been closed meanwhile.
   void waitUntil(std::optional<tTime> until);
   // Wakes every waitUntil: a request was cancelled or a handle closed.
   void notifyAll();

private:
   std::unique_lock<std::mutex> lock_;
   std::optional<uint32_t> injected_;
};

} // namespace nVirtual

namespace nKRAPAL000 {
namespace nOs {

// The names of the virtual system that every service unit of the backend uses.
using nVirtual::cServiceScope;
using nVirtual::tCall;
using nVirtual::tHandleBase;
using nVirtual::tHandleKind;
using nVirtual::tInstalled;

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
