// How the exported finder functions hand their results to the caller: names into 256-byte
// entries, texts into sized buffers. Outputs are written only when the whole result fits.
#pragma once

#include <cstdint>
#include <cstring>

#include "krapal/protons/containers/containers.h"
#include "source/finder/cJexFinder.h"
#include "source/finder/jexLibrary.h"

namespace nKRJEX_3_0 {
namespace nExported {

inline uint32_t sizeWithTerminator(size_t length) noexcept {
   return length >= UINT32_MAX ? UINT32_MAX : uint32_t(length + 1);
}

// The list functions, after the pass: the count becomes the number of names; the names and the
// working record's code are written when they fit the entries, else the status becomes -1.
inline void writeNameList(tFinderCallFrame& frame, const tNameList& names,
                          char (*entries)[KRJEXFU_NAME_SIZE], uint32_t* count) noexcept {
   if (frame.failed()) {
      frame.writeRecordCode();
      return;
   }
   const uint32_t capacity = *count;
   const size_t n = names.size();
   *count = n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
   if (n > capacity) {
      frame.writeStatus(kStatusBufferTooSmall);
      return;
   }
   size_t i = 0;
   for (const auto& name : names) {
      // Keys are at most 255 characters; a longer one would be cut, never overrun the entry.
      const size_t length = name.size() < KRJEXFU_NAME_SIZE ? name.size() : KRJEXFU_NAME_SIZE - 1;
      std::memcpy(entries[i], name.data(), length);
      entries[i][length] = '\0';
      ++i;
   }
   frame.writeRecordCode();
}

// A narrow text into a buffer: the size becomes the text's length plus one; true when the
// text fitted and was copied with its NUL (the caller then writes its status as its rules say),
// false after writing -1.
inline bool writeText(tFinderCallFrame& frame, const nKRAPAL000::tString& text, char* buffer,
                      uint32_t* size) noexcept {
   const uint32_t capacity = *size;
   *size = sizeWithTerminator(text.size());
   if (text.size() >= capacity) {
      frame.writeStatus(kStatusBufferTooSmall);
      return false;
   }
   std::memcpy(buffer, text.data(), text.size());
   buffer[text.size()] = '\0';
   return true;
}

// A null pointer where an output or a name is required: -52005 (invalid parameter) in the
// working record and the status.
inline bool rejectNullArgument(tFinderCallFrame& frame, bool isNull, uint32_t line) noexcept {
   if (!isNull) {
      return false;
   }
   frame.setError(nKRAPAL000::kStatusInvalidParameter, line);
   frame.writeRecordCode();
   return true;
}

} // namespace nExported
} // namespace nKRJEX_3_0
