// UTF-8 and UTF-16 conversion, upper case and Windows wildcards. Portable C++.
#include "krapal/os/virtual/virtualText.h"

#include <cstdint>
#include <vector>

namespace nKRJEX_3_0 {
namespace nVirtual {

// Converts text between UTF-8 and UTF-16 and builds case-blind upper-casing and wildcard matching
// on top. Both converters put U+FFFD in place of malformed input instead of failing, so a result
// need not convert back to the same text. Upper-casing maps one UTF-16 unit to one unit, and the
// string and pattern functions go through that mapping, apart from a shortcut for ASCII. The
// matcher first rewrites the pattern into its DOS forms, then fills a table from the ends of
// pattern and name back to their starts. No state is kept between calls.
std::u16string utf8ToUtf16(std::string_view text) {
   std::u16string out;
   out.reserve(text.size());
   const auto* s = reinterpret_cast<const unsigned char*>(text.data());
   const size_t n = text.size();
   for (size_t i = 0; i < n;) {
      const unsigned char c = s[i];
      char32_t cp = 0xFFFD;
      size_t need = 0;
      unsigned char lo = 0x80, hi = 0xBF;
      if (c < 0x80) {
         cp = c;
      } else if (c >= 0xC2 && c <= 0xDF) {
         need = 1;
         cp = c & 0x1F;
      } else if (c >= 0xE0 && c <= 0xEF) {
         need = 2;
         cp = c & 0x0F;
         // The narrowed range for the second byte rejects overlong forms after E0 and, on the next
         // line, surrogates after ED; E0 80 80 fails here.
         lo = c == 0xE0 ? 0xA0 : 0x80;
         hi = c == 0xED ? 0x9F : 0xBF;
      } else if (c >= 0xF0 && c <= 0xF4) {
         need = 3;
         cp = c & 0x07;
         lo = c == 0xF0 ? 0x90 : 0x80;
         hi = c == 0xF4 ? 0x8F : 0xBF;
      }
      size_t used = 1;
      if (c >= 0x80 && need == 0) {
         cp = 0xFFFD;
      }
      for (size_t k = 1; k <= need; ++k) {
         const unsigned char l = k == 1 ? lo : 0x80;
         const unsigned char h = k == 1 ? hi : 0xBF;
         if (i + k >= n || s[i + k] < l || s[i + k] > h) {
            cp = 0xFFFD;
            // Consumes only the bytes accepted so far, so the offending byte is read again as a
            // new start: E2 41 gives U+FFFD and then "A".
            used = k;
            break;
         }
         cp = (cp << 6) | (s[i + k] & 0x3F);
         used = k + 1;
      }
      if (cp >= 0x10000) {
         // U+1F600 leaves 0xF600 after the subtraction and becomes D83D DE00.
         out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
         out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
         out.push_back(char16_t(cp));
      }
      i += used;
   }
   return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
   std::string out;
   out.reserve(text.size());
   for (size_t i = 0; i < text.size(); ++i) {
      char32_t cp = text[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
         // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
         cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
         ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
         cp = 0xFFFD;
      }
      if (cp < 0x80) {
         out.push_back(char(cp));
      } else if (cp < 0x800) {
         out.push_back(char(0xC0 | (cp >> 6)));
         out.push_back(char(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
         out.push_back(char(0xE0 | (cp >> 12)));
         out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
         out.push_back(char(0x80 | (cp & 0x3F)));
      } else {
         out.push_back(char(0xF0 | (cp >> 18)));
         out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
         out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
         out.push_back(char(0x80 | (cp & 0x3F)));
      }
   }
   return out;
}

// The upper-case form that NTFS and the registry compare names in, for the Latin, Greek and
// Cyrillic letters; every other unit stands for itself.
char16_t upperCase(char16_t c) {
   if (c < 0x80) {
      return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
   }
   // F7 is the division sign; subtracting 0x20 would turn it into the multiplication sign D7.
   if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
      return char16_t(c - 0x20);
   }
   if (c == 0xFF) {
      return 0x178;
   }
   if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
       c != 0x17F) {
      // Latin Extended-A: pairs of upper (even or odd by block) and lower case.
      const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
      // Here the upper case is odd, so 0x13A becomes 0x139; in the rest of the block 0x101 becomes
      // 0x100.
      if (oddUpper) {
         return (c % 2 == 0) ? char16_t(c - 1) : c;
      }
      return (c % 2 == 1) ? char16_t(c - 1) : c;
   }
   // Final sigma 0x3C2 is left alone because 0x3A2 is not a letter.
   if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) {
      return char16_t(c - 0x20);
   }
   if (c >= 0x430 && c <= 0x44F) {
      return char16_t(c - 0x20);
   }
   if (c >= 0x450 && c <= 0x45F) {
      return char16_t(c - 0x50);
   }
   return c;
}

std::u16string upperCase(std::u16string_view text) {
   std::u16string out(text);
   for (char16_t& c : out) {
      c = upperCase(c);
   }
   return out;
}

// Plain ASCII needs no conversion; other text takes the round trip, where each malformed sequence
// comes back as the three bytes of U+FFFD.
std::string upperCaseUtf8(std::string_view text) {
   bool ascii = true;
   for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) {
         ascii = false;
         break;
      }
   }
   if (ascii) {
      std::string out(text);
      for (char& c : out) {
         if (c >= 'a' && c <= 'z') {
            c = char(c - 0x20);
         }
      }
      return out;
   }
   return utf16ToUtf8(upperCase(utf8ToUtf16(text)));
}

// ---- Windows wildcards --------------------------------------------------------------------
// FindFirstFileW turns the pattern into the DOS forms before matching: "?" becomes DOS_QM
// (one character other than a period, or none before a period or at the end), "*" before a "."
// becomes DOS_STAR (any characters, but not the name's last period), a "." before "?", "*" or
// the end becomes DOS_DOT (a period, or nothing at the end). Letters compare after upper-casing.
namespace {
enum : char16_t { kDosStar = 0xF001, kDosQm = 0xF002, kDosDot = 0xF003 };

// Keeps the length, one unit for one unit. "*.*" becomes DOS_STAR, DOS_DOT, "*", which is why it
// also matches a name without a period.
std::u16string dosPattern(std::u16string_view pattern) {
   std::u16string out(pattern);
   for (size_t i = 0; i < out.size(); ++i) {
      const char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : u'\0';
      if (pattern[i] == u'?') {
         out[i] = kDosQm;
      } else if (pattern[i] == u'*' && next == u'.') {
         out[i] = kDosStar;
      } else if (pattern[i] == u'.' && (next == u'?' || next == u'*' || next == u'\0')) {
         out[i] = kDosDot;
      } else {
         out[i] = upperCase(pattern[i]);
      }
   }
   return out;
}
} // namespace

bool matchesWindowsPattern(std::u16string_view pattern, std::u16string_view name) {
   const std::u16string p = dosPattern(pattern);
   const std::u16string n = upperCase(name);
   const size_t pn = p.size(), nn = n.size();
   const size_t lastDot = n.rfind(u'.');
   // can[i][j]: p[i..] matches n[j..].
   std::vector<uint8_t> can((pn + 1) * (nn + 1), 0);
   auto at = [&](size_t i, size_t j) -> uint8_t& { return can[i * (nn + 1) + j]; };
   at(pn, nn) = 1;
   // Row i reads row i + 1 and the cell to its right, so both indexes run downwards from the one
   // cell set beforehand, (pn, nn).
   for (size_t i = pn; i-- > 0;) {
      for (size_t j = nn + 1; j-- > 0;) {
         const char16_t c = p[i];
         bool ok = false;
         if (c == u'*') {
            ok = at(i + 1, j) || (j < nn && at(i, j + 1));
         } else if (c == kDosStar) {
            // For "*.txt" and "a.b.txt" the star passes the first period but stops at the second.
            // Without a period lastDot is npos and nothing stops it.
            ok = at(i + 1, j) || (j < nn && j != lastDot && at(i, j + 1));
         } else if (c == kDosQm) {
            ok = (j < nn && n[j] != u'.') ? at(i + 1, j + 1) : at(i + 1, j);
         } else if (c == kDosDot) {
            ok = (j < nn && n[j] == u'.' && at(i + 1, j + 1)) || (j == nn && at(i + 1, j));
         } else {
            ok = j < nn && n[j] == c && at(i + 1, j + 1);
         }
         at(i, j) = ok ? 1 : 0;
      }
   }
   return at(0, 0) != 0;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
