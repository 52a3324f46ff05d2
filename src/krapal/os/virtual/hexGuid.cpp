// Hexadecimal digits and GUIDs. Portable C++.
#include "krapal/os/virtual/hexGuid.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

using namespace nKRAPAL000::nOs;

// Turns hexadecimal text into numbers and GUIDs. parseGuid checks the length and the dashes, then
// hands each group of digits to parseHex, which refuses a character when hexDigit gives -1.
int hexDigit(char c) {
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

bool parseHex(std::string_view digits, uint64_t& out) {
   if (digits.empty() || digits.size() > 16) {
      return false;
   }
   // Cleared only once the length is accepted; a bad digit later leaves the digits before it in
   // out, so "1G" fails with out at 1.
   out = 0;
   for (char c : digits) {
      const int v = hexDigit(c);
      if (v < 0) {
         return false;
      }
      out = out << 4 | uint64_t(v);
   }
   return true;
}

std::optional<tGuid> parseGuid(std::string_view text) {
   // 36 characters plus two braces; a single brace makes 37 and fails the length check below.
   if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
      text = text.substr(1, 36);
   }
   if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
       text[23] != '-') {
      return std::nullopt;
   }
   auto hex = [&](size_t pos, size_t digits, uint64_t& out) {
      return parseHex(text.substr(pos, digits), out);
   };
   tGuid g{};
   uint64_t v = 0;
   if (!hex(0, 8, v)) {
      return std::nullopt;
   }
   g.data1 = uint32_t(v);
   if (!hex(9, 4, v)) {
      return std::nullopt;
   }
   g.data2 = uint16_t(v);
   if (!hex(14, 4, v)) {
      return std::nullopt;
   }
   g.data3 = uint16_t(v);
   // Text offsets of the last eight bytes: two before the dash at 23, six after it.
   const size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
   for (int i = 0; i < 8; ++i) {
      if (!hex(bytePos[i], 2, v)) {
         return std::nullopt;
      }
      g.data4[i] = uint8_t(v);
   }
   return g;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
