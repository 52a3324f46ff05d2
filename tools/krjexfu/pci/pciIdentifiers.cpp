/*
 * Decodes a raw string-list property into strings, and picks a class code and a revision out of
 * PCI identifiers. The second step splits each identifier into its fields and offers every
 * well-formed value to one tFound per kind, which keeps the most specific. No state outlives a
 * call.
 */
#include "pci/pciIdentifiers.h"

#include <string_view>

namespace nKrjexfuTool {

namespace {

char upper(char c) {
   return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool sameLetters(std::string_view a, std::string_view b) {
   if (a.size() != b.size()) {
      return false;
   }
   for (size_t i = 0; i < a.size(); ++i) {
      if (upper(a[i]) != upper(b[i])) {
         return false;
      }
   }
   return true;
}

// `digits` hex digits exactly, as a number.
std::optional<uint32_t> hexOf(std::string_view text, size_t digits) {
   // The exact length is what tells "CC_060400" from "CC_0604", and it keeps the value well within
   // 32 bits.
   if (text.size() != digits) {
      return std::nullopt;
   }
   uint32_t value = 0;
   for (char c : text) {
      const char u = upper(c);
      uint32_t digit = 0;
      if (u >= '0' && u <= '9') {
         digit = uint32_t(u - '0');
      } else if (u >= 'A' && u <= 'F') {
         digit = uint32_t(u - 'A' + 10);
      } else {
         return std::nullopt;
      }
      // Each digit shifts the earlier ones up by four bits: "F1" gives 0xF, then 0xF1.
      value = value << 4 | digit;
   }
   return value;
}

// A value found in an identifier, with how specific the identifier is.
struct tFound {
   uint32_t value = 0;
   size_t fields = 0;
   bool found = false;
   // Identifiers come in their order, so a later one wins only with more fields.
   void offer(uint32_t v, size_t identifierFields) {
      // A value from three fields replaces one from a single field, while one with an equal count
      // leaves the earlier value in place.
      if (!found || identifierFields > fields) {
         value = v;
         fields = identifierFields;
         found = true;
      }
   }
};

} // namespace

std::vector<std::string> stringsOfStringList(const uint8_t* bytes, size_t size) {
   std::vector<std::string> strings;
   std::string current;
   for (size_t i = 0; i + 1 < size; i += 2) {
      const uint16_t unit = uint16_t(bytes[i] | bytes[i + 1] << 8);
      if (unit == 0) {
         if (current.empty()) {
            break; // the end of the list
         }
         strings.push_back(std::move(current));
         // A moved-from string has no specified content, and the test for the end of the list
         // relies on `current` being empty here.
         current.clear();
      } else {
         current.push_back(unit < 0x80 ? char(unit) : '?');
      }
   }
   return strings;
}

std::optional<tPciClassFacts> classOfPciIdentifiers(const std::vector<std::string>& identifiers) {
   constexpr std::string_view kEnumerator = "PCI\\";
   tFound code, revision;
   for (const std::string& identifier : identifiers) {
      const std::string_view id(identifier);
      if (id.size() < kEnumerator.size() ||
          !sameLetters(id.substr(0, kEnumerator.size()), kEnumerator)) {
         continue;
      }
      // All fields are split off before any is read, because their number is the rank of each
      // value found: "PCI\VEN_8086&DEV_A110&CC_060400" ranks as 3.
      std::vector<std::string_view> fields;
      for (size_t from = kEnumerator.size();;) {
         const size_t amp = id.find('&', from);
         fields.push_back(id.substr(from, amp == std::string_view::npos ? amp : amp - from));
         if (amp == std::string_view::npos) {
            break;
         }
         from = amp + 1;
      }
      for (std::string_view field : fields) {
         const size_t underscore = field.find('_');
         if (underscore == std::string_view::npos) {
            continue;
         }
         const std::string_view name = field.substr(0, underscore);
         const std::string_view digits = field.substr(underscore + 1);
         if (sameLetters(name, "CC")) {
            if (auto v = hexOf(digits, 6)) {
               code.offer(*v, fields.size());
            }
         } else if (sameLetters(name, "REV")) {
            if (auto v = hexOf(digits, 2)) {
               revision.offer(*v, fields.size());
            }
         }
      }
   }
   // The two values may come from different identifiers, such as the revision from a hardware
   // identifier and the class code from a compatible one.
   if (!code.found || !revision.found) {
      return std::nullopt;
   }
   tPciClassFacts c;
   c.code = code.value;
   c.revision = uint8_t(revision.value);
   return c;
}

} // namespace nKrjexfuTool
