// Reads of values below an open registry key, through the narrow registry calls. A value whose
// size is unknown is read twice: first with no buffer (which reports -52019 and the size), then,
// after the caller clears the record, into a buffer of that size.
#pragma once

#include <cstdint>

#include "krapal/os/os.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

inline constexpr const char* kWinRegistryKeyFile = "krapal/protons/driver/tWinRegistryKey";

class tWinRegistryKey {
public:
   // Reads `valueName` of `key` into `buffer` (may be null for a size query). `outSize`, when
   // given, receives the size the registry reported: the bytes written or the bytes needed.
   // A size query and a buffer that is too small set -52019; other failures are converted
   // system errors (-52006 for a missing value). The value's registry type is not examined.
   static void readValue(nOs::tHkey key, const char* valueName, void* buffer, uint32_t bufferSize,
                         uint64_t* outSize, tStatus& status);

   // Opens `subkeyName` below `key` for reading (-52006 when it does not exist), reads the value
   // as readValue does and closes the subkey again.
   static void readSubkeyValue(nOs::tHkey key, const char* subkeyName, const char* valueName,
                               void* buffer, uint32_t bufferSize, uint64_t* outSize,
                               tStatus& status);
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
