// The library's one channel to a device driver: an open handle to one device interface and
// control requests over it, one at a time. A proxy shares nothing with another, so proxies of
// several threads may send their requests at the same time. The handle is opened for overlapped
// I/O, so a driver may leave a request pending: the proxy then waits for it a bounded time and
// cancels it when it has not completed, so that a request never outlives its call.
#pragma once

#include <cstdint>

#include "krapal/os/os.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

inline constexpr const char* kDeviceInterfaceProxyFile =
    "krapal/protons/driver/windowsU/tDeviceInterfaceProxy";

// How long a request that the driver left pending may take before it is cancelled.
inline constexpr uint32_t kPendingRequestTimeoutMs = 1000;

class tDeviceInterfaceProxy {
public:
   KR_PLATFORM_ALLOCATED

   tDeviceInterfaceProxy() noexcept;
   virtual ~tDeviceInterfaceProxy();

   tDeviceInterfaceProxy(const tDeviceInterfaceProxy&) = delete;
   tDeviceInterfaceProxy& operator=(const tDeviceInterfaceProxy&) = delete;

   // Opens the device interface at `devicePath` (the narrow path of a device-interface detail)
   // for reading and writing, shared, overlapped. On failure the proxy stays closed and the
   // converted system error is in the status. A proxy that is already open is closed first.
   void open(const char* devicePath, tStatus& status);

   // Sends one control request and returns the number of bytes the driver wrote to `out`.
   // Returns 0 without calling the driver when the status holds an error on entry; a failed
   // request leaves its converted system error in the status and `out` undefined.
   // A request that the driver leaves pending is waited for up to kPendingRequestTimeoutMs,
   // then cancelled; the call returns only once the driver is done with the request. One that
   // was cancelled is a failed request with the code -52007 (time-out). Should the driver keep
   // the request even so, the process halts with an assertion report: its buffers cannot be
   // given back while the driver may write into them.
   uint32_t request(uint32_t controlCode, void* in, uint32_t inSize, void* out, uint32_t outSize,
                    tStatus& status);

   // Closes the device handle when one is open; the proxy can be opened again afterwards.
   void close() noexcept;

   bool isOpen() const noexcept { return handle_ != nOs::invalidHandleValue(); }
   nOs::tHandle handle() const noexcept { return handle_; }

private:
   uint32_t awaitPendingRequest(nOs::tOverlapped& overlapped, tStatus& status);

   nOs::tHandle handle_;
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
