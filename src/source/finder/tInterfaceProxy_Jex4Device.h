// The requests of the fourth-generation Jex link board driver: two link statistics, each asked
// with one buffered control request that carries a status word in and a statistic and the
// driver's status word out.
#pragma once

#include <cstdint>

#include "krapal/protons/driver/windowsU/tDeviceInterfaceProxy.h"

namespace nKRJEX_3_0 {

// Device-interface class that the link board driver registers.
inline constexpr nKRAPAL000::nOs::tGuid kJex4DeviceInterfaceClass = {
    0xDFC32E22, 0x044D, 0x41A4, {0x83, 0x1C, 0xA6, 0x8E, 0x87, 0x40, 0xCC, 0x0B}};

inline constexpr uint32_t kJex4ConnectionStat0Code = 0x80222004;
inline constexpr uint32_t kJex4ConnectionStat1Code = 0x80222008;
inline constexpr uint32_t kJex4RequestInputSize = 4;
inline constexpr uint32_t kJex4RequestOutputSize = 8;

class iInterfaceProxy_Jex4Device {
public:
   virtual ~iInterfaceProxy_Jex4Device() = default;
   // Each sends `statusWord` to the driver and returns the statistic of the reply; the reply's
   // status word replaces `statusWord`. When the request fails in the operating system the
   // result is 0 and `statusWord` stays as it was.
   virtual uint32_t getConnectionStat0(int32_t& statusWord) = 0;
   virtual uint32_t getConnectionStat1(int32_t& statusWord) = 0;
};

class tInterfaceProxy_Jex4Device : public nKRAPAL000::tDeviceInterfaceProxy,
                                   public iInterfaceProxy_Jex4Device {
public:
   KR_PLATFORM_ALLOCATED

   tInterfaceProxy_Jex4Device() noexcept = default;
   ~tInterfaceProxy_Jex4Device() override = default;

   uint32_t getConnectionStat0(int32_t& statusWord) override;
   uint32_t getConnectionStat1(int32_t& statusWord) override;

private:
   uint32_t askStatistic(uint32_t controlCode, int32_t& statusWord);
};

} // namespace nKRJEX_3_0
