/*
 * Decides whether an offered code replaces the one a record holds, and stores the texts that go
 * with it. setFromOsError and mergeStatus both end in setCode, so takes alone settles what is
 * kept. A record whose size field is below 208 is treated as having just a size and a code; clear,
 * setCode and mergeStatus test for that before touching later fields.
 */
#include "krapal/protons/status/stlStatus.h"

#include <cstring>

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

void clear(tStatus& status) {
   status.code = 0;
   if (status.size < kStatusRecordSize) {
      return;
   }
   status.component[0] = '\0';
   status.file[0] = '\0';
   status.line = 0;
   // A zero ends the extra list, so zeroing entry 0 empties it; the later entries keep their old
   // values.
   status.extra[0] = 0;
}

namespace {

bool takes(int32_t held, int32_t offered) {
   if (offered == 0) {
      return false;
   }
   if (held == 0) {
      return true;
   }
   // A held warning 52011 gives way to -52006, but a held -52006 stays when -52019 or 52011 is
   // offered.
   return held > 0 && offered < 0;
}

// Copies at most `size` bytes of text, stopping at its end, zero-fills the rest and forces the
// last byte to zero.
void copyField(char* field, size_t size, const char* text) {
   size_t n = 0;
   if (text != nullptr) {
      while (n < size && text[n] != '\0') {
         field[n] = text[n];
         ++n;
      }
   }
   std::memset(field + n, 0, size - n);
   // A text that fills the field left no room for a terminator, so its last character is given up:
   // the 10-byte component keeps 9 characters.
   field[size - 1] = '\0';
}

} // namespace

bool setCode(tStatus& status, int32_t code, const char* component, const char* file,
             uint32_t line) {
   if (!takes(status.code, code)) {
      return false;
   }
   status.code = code;
   if (status.size < kStatusRecordSize) {
      return true;
   }
   copyField(status.component, kStatusComponentSize, component);
   copyField(status.file, kStatusFileSize, file);
   const size_t fileLength = file == nullptr ? 0 : std::strlen(file);
   if (fileLength > kStatusFileSize - 1) {
      // First 49 characters, "..", last 49 characters.
      status.file[49] = '.';
      status.file[50] = '.';
      // For a path of 120 characters this copies from offset 71: 49 characters and the NUL,
      // filling bytes 51 to 100 of the field.
      std::memcpy(status.file + 51, file + fileLength - 49, 50);
   }
   status.extra[0] = 0;
   status.line = line;
   return true;
}

bool mergeStatus(tStatus& status, const tStatus& other) {
   const bool otherFull = other.size >= kStatusRecordSize;
   // A short record has no texts to read, so its code is offered with empty ones.
   const bool taken = otherFull
                          ? setCode(status, other.code, other.component, other.file, other.line)
                          : setCode(status, other.code, "", "", 0);
   if (!taken) {
      return false;
   }
   if (otherFull && status.size >= kStatusRecordSize) {
      for (size_t i = 0; i < kStatusExtraCount; ++i) {
         status.extra[i] = other.extra[i];
         if (other.extra[i] == 0) {
            break;
         }
      }
   }
   return true;
}

namespace {

struct tOsErrorRow {
   uint32_t osError;
   int32_t code;
};

// Row 0 maps success; the others are searched in this order.
constexpr tOsErrorRow kOsErrorTable[20] = {
    {0, 0},
    {997, kStatusIoPending},
    {8, kStatusAllocationFailed},
    {1450, kStatusAllocationFailed},
    {50, kStatusNotSupported},
    {1, kStatusNotSupported},
    {31, kStatusDeviceFailure},
    {1117, kStatusDeviceFailure},
    {87, kStatusInvalidParameter},
    {2, kStatusNotFound},
    {121, kStatusTimeout},
    {1359, kStatusInternalError},
    {5, kStatusAccessDenied},
    {21, kStatusDeviceNotReady},
    {1617, kStatusDeviceRemoved},
    {38, kStatusEndOfFile},
    {122, kStatusBufferTooSmall},
    {639, kStatusInsufficientPower},
    {183, kStatusAlreadyExists},
    {0xE0000204u, kStatusNotFound},
};

} // namespace

int32_t osErrorToCode(uint32_t osError) {
   if (osError == 0) {
      return 0;
   }
   for (size_t i = 1; i < sizeof(kOsErrorTable) / sizeof(kOsErrorTable[0]); ++i) {
      if (kOsErrorTable[i].osError == osError) {
         return kOsErrorTable[i].code;
      }
   }
   // A number without a row, such as 3, still becomes an error, -52003.
   return kStatusDeviceFailure;
}

bool setFromOsError(uint32_t osError, tStatus& status, const char* file, uint32_t line) {
   return setCode(status, osErrorToCode(osError), kComponent, file, line);
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
