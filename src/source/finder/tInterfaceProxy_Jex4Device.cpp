#include "source/finder/tInterfaceProxy_Jex4Device.h"

namespace nKRJEX_3_0 {

namespace {

// The words of a request travel little-endian, whatever the host's byte order.
void putWord(uint8_t* bytes, uint32_t word) {
   bytes[0] = static_cast<uint8_t>(word);
   bytes[1] = static_cast<uint8_t>(word >> 8);
   bytes[2] = static_cast<uint8_t>(word >> 16);
   bytes[3] = static_cast<uint8_t>(word >> 24);
}

uint32_t getWord(const uint8_t* bytes) {
   return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
          (uint32_t(bytes[3]) << 24);
}

} // namespace

uint32_t tInterfaceProxy_Jex4Device::getConnectionStat0(int32_t& statusWord) {
   return askStatistic(kJex4ConnectionStat0Code, statusWord);
}

uint32_t tInterfaceProxy_Jex4Device::getConnectionStat1(int32_t& statusWord) {
   return askStatistic(kJex4ConnectionStat1Code, statusWord);
}

uint32_t tInterfaceProxy_Jex4Device::askStatistic(uint32_t controlCode, int32_t& statusWord) {
   uint8_t input[kJex4RequestInputSize];
   // A driver that writes less than the whole reply leaves zeros, not stale stack bytes.
   uint8_t output[kJex4RequestOutputSize] = {};
   putWord(input, static_cast<uint32_t>(statusWord));
   nKRAPAL000::tStatus requestStatus;
   request(controlCode, input, sizeof input, output, sizeof output, requestStatus);
   if (requestStatus.code < 0) {
      return 0;
   }
   statusWord = static_cast<int32_t>(getWord(output + 4));
   return getWord(output);
}

} // namespace nKRJEX_3_0
