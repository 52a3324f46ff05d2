// Conversions between UTF-8 and UTF-16 for the command-line tool and its description checker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nKrjexfuText {

// UTF-8 to UTF-16; a malformed or cut-off sequence becomes U+FFFD.
inline std::u16string toUtf16(const std::string& text) {
   std::u16string out;
   for (size_t i = 0; i < text.size();) {
      auto b = static_cast<unsigned char>(text[i]);
      // These values stand for a byte that starts no sequence, such as a lone 0x80: one byte
      // taken, one U+FFFD written.
      uint32_t c = 0xFFFD;
      size_t n = 1;
      if (b < 0x80) {
         c = b;
      } else if ((b & 0xE0) == 0xC0) {
         n = 2;
      } else if ((b & 0xF0) == 0xE0) {
         n = 3;
      } else if ((b & 0xF8) == 0xF0) {
         n = 4;
      }
      if (n > 1) {
         if (i + n > text.size()) {
            // The end cuts the sequence off: the remaining bytes are taken together as one U+FFFD.
            n = text.size() - i;
         } else {
            // The mask keeps the lead byte's payload, 0x1F, 0x0F or 0x07 for n of 2, 3 or 4. E2 82
            // AC gives 0x2, then 0x82, then 0x20AC.
            c = b & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) {
               auto cont = static_cast<unsigned char>(text[i + k]);
               if ((cont & 0xC0) != 0x80) {
                  c = 0xFFFD;
                  // Stops before the offending byte, which is then read afresh: C3 41 gives U+FFFD
                  // and A.
                  n = k;
                  break;
               }
               c = (c << 6) | (cont & 0x3F);
            }
         }
      }
      i += n;
      if (c >= 0x10000 && c <= 0x10FFFF) {
         // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
         c -= 0x10000;
         out += static_cast<char16_t>(0xD800 + (c >> 10));
         out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      } else {
         // Four bytes can hold up to 0x1FFFFF, beyond the last code point.
         out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
      }
   }
   return out;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
inline std::string toUtf8(const char16_t* text, size_t length) {
   std::string out;
   for (size_t i = 0; i < length; ++i) {
      uint32_t c = text[i];
      // The i + 1 test keeps a high surrogate at the end from reading past the text; it falls to
      // the next branch as unpaired.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
         c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
         ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
         c = 0xFFFD;
      }
      if (c < 0x80) {
         out += static_cast<char>(c);
      } else if (c < 0x800) {
         out += static_cast<char>(0xC0 | (c >> 6));
         out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
         out += static_cast<char>(0xE0 | (c >> 12));
         out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
         out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
         out += static_cast<char>(0xF0 | (c >> 18));
         out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
         out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
         out += static_cast<char>(0x80 | (c & 0x3F));
      }
   }
   return out;
}

} // namespace nKrjexfuText
