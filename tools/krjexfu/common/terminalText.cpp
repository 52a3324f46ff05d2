#include "common/terminalText.h"

#include <cstdint>
#include <cstdio>

namespace nKrjexfuTool {

namespace {

void escape(std::string& out, const char* format, unsigned value) {
   char text[8];
   std::snprintf(text, sizeof text, format, value);
   out += text;
}

// The length of the well-formed UTF-8 sequence that starts `text` (no overlong forms, no
// surrogates, nothing above U+10FFFF) and its code point; 0 when the first byte starts none,
// SIZE_MAX when `text` ends within a sequence that could still be well-formed.
size_t sequence(std::string_view text, uint32_t& codePoint) {
   const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
   const unsigned char lead = byte(0);
   size_t length;
   uint32_t lowest;
   if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      lowest = 0x80;
      codePoint = lead & 0x1Fu;
   } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      lowest = 0x800;
      codePoint = lead & 0x0Fu;
   } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      lowest = 0x10000;
      codePoint = lead & 0x07u;
   } else {
      return 0;
   }
   for (size_t i = 1; i < length; ++i) {
      if (i == text.size()) {
         return SIZE_MAX;
      }
      if ((byte(i) & 0xC0) != 0x80) {
         return 0;
      }
      codePoint = codePoint << 6 | (byte(i) & 0x3Fu);
      // Decide as early as the bytes allow, so that a cut-off sequence is only held back when
      // it can still end well.
      const unsigned shift = unsigned(6 * (length - 1 - i));
      const uint32_t high = codePoint << shift | ((1u << shift) - 1);
      if (high < lowest || (codePoint << shift) > 0x10FFFF ||
          ((codePoint << shift) >= 0xD800 && (codePoint << shift) <= 0xDFFF)) {
         return 0;
      }
   }
   return length;
}

} // namespace

size_t appendTerminalText(std::string& out, std::string_view text, bool keepLineFeeds, bool atEnd) {
   size_t i = 0;
   while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
         if ((b < 0x20 && !(keepLineFeeds && b == '\n')) || b == 0x7F) {
            escape(out, "\\x%02x", b);
         } else {
            out += char(b);
         }
         ++i;
         continue;
      }
      uint32_t codePoint = 0;
      const size_t length = sequence(text.substr(i), codePoint);
      if (length == SIZE_MAX && !atEnd) {
         return i; // the rest of the sequence comes with the next call
      }
      if (length == 0 || length == SIZE_MAX) {
         // A byte of another encoding: 0x80 to 0x9F are the C1 controls of an 8-bit terminal,
         // the rest is text there (Latin-1 names stay readable) and harmless in UTF-8.
         if (b <= 0x9F) {
            escape(out, "\\x%02x", b);
         } else {
            out += char(b);
         }
         ++i;
      } else if (codePoint <= 0x9F) {
         escape(out, "\\u%04x", codePoint);
         i += length;
      } else {
         out.append(text.substr(i, length));
         i += length;
      }
   }
   return i;
}

std::string terminalText(std::string_view text) {
   std::string out;
   out.reserve(text.size());
   appendTerminalText(out, text, false, true);
   return out;
}

} // namespace nKrjexfuTool
