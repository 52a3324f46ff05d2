// The library's one channel to a device driver: an open handle to one device interface and
// synchronous control requests over it. Every request must complete before the driver call
// returns; a driver that leaves one pending breaks the proxy's contract and the process halts.
#pragma once

#include <cstdint>

#include "krapal/os/os.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

inline constexpr const char* kDeviceInterfaceProxyFile =
    "krapal/protons/driver/windowsU/tDeviceInterfaceProxy";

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
   uint32_t request(uint32_t controlCode, void* in, uint32_t inSize, void* out, uint32_t outSize,
                    tStatus& status);

   // Closes the device handle when one is open; the proxy can be opened again afterwards.
   void close() noexcept;

   bool isOpen() const noexcept { return handle_ != nOs::invalidHandleValue(); }
   nOs::tHandle handle() const noexcept { return handle_; }

private:
   nOs::tHandle handle_;
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
