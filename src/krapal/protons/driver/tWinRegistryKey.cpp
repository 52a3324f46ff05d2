/*
 * Reads a registry value in one query and folds the outcome into the status record.
 * readSubkeyValue adds only the opening and closing of a subkey around readValue, and both do
 * nothing when the record already holds an error.
 */
#include "krapal/protons/driver/tWinRegistryKey.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

void tWinRegistryKey::readValue(nOs::tHkey key, const char* valueName, void* buffer,
                                uint32_t bufferSize, uint64_t* outSize, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   uint32_t type = 0;
   // Goes in as the capacity of the buffer and comes back as the size the registry reports.
   uint32_t size = bufferSize;
   const int32_t result =
       nOs::regQueryValueExA(key, valueName, nullptr, &type, static_cast<uint8_t*>(buffer), &size);
   if (outSize != nullptr) {
      *outSize = size;
   }
   if (result == 0) {
      // The registry answers a query without a buffer with success, so the code is set here to
      // match the kErrorMoreData case.
      if (buffer == nullptr) {
         KR_SET_CODE(status, kStatusBufferTooSmall, kWinRegistryKeyFile);
      }
      return;
   }
   if (static_cast<uint32_t>(result) == nOs::kErrorMoreData) {
      KR_SET_CODE(status, kStatusBufferTooSmall, kWinRegistryKeyFile);
      return;
   }
   KR_SET_OS_ERROR(status, static_cast<uint32_t>(result), kWinRegistryKeyFile);
}

void tWinRegistryKey::readSubkeyValue(nOs::tHkey key, const char* subkeyName, const char* valueName,
                                      void* buffer, uint32_t bufferSize, uint64_t* outSize,
                                      tStatus& status) {
   if (status.code < 0) {
      return;
   }
   nOs::tHkey subkey = nullptr;
   const int32_t result = nOs::regOpenKeyExA(key, subkeyName, 0, nOs::kKeyRead, &subkey);
   if (result != 0) {
      KR_SET_OS_ERROR(status, static_cast<uint32_t>(result), kWinRegistryKeyFile);
      return;
   }
   // A failed read only marks the record and returns here, so the subkey is closed either way.
   readValue(subkey, valueName, buffer, bufferSize, outSize, status);
   nOs::regCloseKey(subkey);
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
