/*
 * Converts texts between UTF-8 and UTF-16 with the system's conversion calls. Both directions
 * allocate a temporary buffer, convert into it with the terminator included, and move the result
 * into the caller's string only after the copy has succeeded. The buffer is freed on success and
 * failure alike.
 */
#include "pxidrivertools/StringUtil.h"

#include <climits>
#include <cstring>
#include <string>

#include "krapal/os/os.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

using nKRAPAL000::tStatus;
namespace nOs = nKRAPAL000::nOs;

namespace {

// Reads the system's last error, so it has to run directly after the failed conversion, before
// freeing the buffer or another call can change that value.
void setConversionFailure(tStatus& status) {
   const uint32_t error = nOs::getLastError();
   if (error == nOs::kErrorNoUnicodeTranslation) {
      KR_SET_CODE(status, kStatusNoUnicodeTranslation, kStringUtilFile);
   } else {
      KR_SET_CODE(status, kStatusConversionFailed, kStringUtilFile);
   }
}

// The buffer sizes handed to the system are ints; a size beyond that range is given as the
// largest int, which only makes the conversion report a want of room.
int32_t clampToInt(uint64_t n) {
   return n > uint64_t(INT_MAX) ? INT_MAX : int32_t(n);
}

// Takes the text up to its first zero, or the whole capacity if there is none, so the scan never
// leaves the buffer.
template <class tChar, class tOut>
void replaceWithText(tOut& out, const tChar* buffer, uint64_t capacity, tStatus& status) {
   size_t length = 0;
   while (length < capacity && buffer[length] != tChar(0)) {
      ++length;
   }
   tOut converted(buffer, length);
   if (nKRAPAL000::mergeAllocationFailure(converted, status)) {
      return;
   }
   out = std::move(converted);
}

} // namespace

void toWide(const char* text, nKRAPAL000::tWString& out, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (text == nullptr) {
      text = "";
   }
   // UTF-16 never needs more units than UTF-8 has bytes: one to three bytes give one unit, four
   // give two. One unit per byte, terminator included, is therefore always enough and no retry is
   // needed.
   const uint64_t n = uint64_t(std::strlen(text)) + 1;
   auto* buffer = static_cast<char16_t*>(nKRAPAL000::newArrayWithStatus(2 * n, status));
   if (buffer == nullptr) {
      return;
   }
   const int32_t converted =
       nOs::multiByteToWideChar(nOs::kCpUtf8, 0, text, -1, buffer, clampToInt(n));
   if (converted != 0) {
      replaceWithText(out, buffer, n, status);
   } else {
      setConversionFailure(status);
   }
   nKRAPAL000::_memDelete(buffer);
}

void toNarrow(const char16_t* text, nKRAPAL000::tString& out, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (text == nullptr) {
      text = u"";
   }
   const uint64_t n = uint64_t(std::char_traits<char16_t>::length(text)) + 1;
   // Tries 2, 4 and then 8 bytes per unit. A unit can need three bytes: ten euro signs give n = 11
   // and a first buffer of 22 bytes, but take 31, so the second round with 44 succeeds.
   for (uint64_t factor = 1;; factor *= 2) {
      const uint64_t bytes = 2 * factor * n;
      auto* buffer = static_cast<char*>(nKRAPAL000::newArrayWithStatus(bytes, status));
      if (buffer == nullptr) {
         return;
      }
      const int32_t converted = nOs::wideCharToMultiByte(nOs::kCpUtf8, 0, text, -1, buffer,
                                                         clampToInt(bytes), nullptr, nullptr);
      // The error is read before the buffer is freed. Only a want of room is worth another round,
      // and the third round reports even that as a failure.
      if (converted == 0 && nOs::getLastError() == nOs::kErrorInsufficientBuffer && factor < 4) {
         nKRAPAL000::_memDelete(buffer);
         continue;
      }
      if (converted != 0) {
         replaceWithText(out, buffer, bytes, status);
      } else {
         setConversionFailure(status);
      }
      nKRAPAL000::_memDelete(buffer);
      return;
   }
}

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
