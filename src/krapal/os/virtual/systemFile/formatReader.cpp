// The readers of values that the sections of a virtual system file share: numbers in a range,
// PCI locations, identifier pairs and links.
#include "krapal/os/virtual/systemFile/formatReader.h"

#if defined(KRJEXFU_HAVE_JSON)

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

using namespace nKRAPAL000::nOs;

// Turns JSON nodes into range-checked numbers, PCI locations, packed identifier pairs and link
// descriptions. Each reader returns true once its output is written, or false through fail, which
// records the message and the place of the node. Callers can therefore chain readers with || and
// stop at the first fault, whose message then stands. Apart from the link reader, which fills its
// structure as it goes, outputs stay untouched on failure.
bool cFormatReader::number(const tNode& n, int64_t min, uint64_t max, const std::string& what,
                           uint64_t& out) {
   std::string range;
   {
      // The longest range, from the lowest int64_t to the highest uint64_t, takes 47 characters,
      // so 80 hold it with its NUL.
      char buf[80];
      std::snprintf(buf, sizeof buf, " (%lld to %llu)", static_cast<long long>(min),
                    static_cast<unsigned long long>(max));
      range = buf;
   }
   if (n.kind == tNode::tKind::kUnsigned) {
      if (n.unsignedValue > max) {
         return fail(n.offset, what + " is out of range" + range);
      }
      out = n.unsignedValue;
      return true;
   }
   if (n.kind == tNode::tKind::kInteger) {
      // The sign is tested before the cast, since a permitted -1 would otherwise turn into a huge
      // unsigned number and exceed max.
      if (n.integer < min || (n.integer >= 0 && uint64_t(n.integer) > max)) {
         return fail(n.offset, what + " is out of range" + range);
      }
      // A negative number leaves in two's complement, -1 as 0xFFFFFFFFFFFFFFFF, so a caller with a
      // signed field has to convert it back.
      out = uint64_t(n.integer);
      return true;
   }
   if (n.kind == tNode::tKind::kString) {
      const std::string& s = n.text;
      uint64_t v = 0;
      // Three characters are the least that hold "0x" and one digit. Decimal text such as "12" is
      // refused.
      if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') ||
          !parseHex(std::string_view(s).substr(2), v)) {
         return fail(n.offset, what +
                                   " must be a number or a \"0x...\" hexadecimal string, not \"" +
                                   s + "\"");
      }
      // Hexadecimal text is the bit pattern: for a signed field it may stand for a negative value.
      if (v > max && !(min < 0 && max <= 0x7FFFFFFFu && v <= 0xFFFFFFFFu)) {
         return fail(n.offset, what + " is out of range" + range);
      }
      // Sign-extends a 32-bit pattern so that it equals the same value written as a JSON number:
      // with a max of 2147483647, "0xFFFFFFFF" becomes 0xFFFFFFFFFFFFFFFF, as -1 does.
      if (v > max) {
         v = uint64_t(int64_t(int32_t(uint32_t(v))));
      }
      out = v;
      return true;
   }
   return fail(n.offset, what + " must be a number, not " + std::string(kindName(n.kind)));
}

bool cFormatReader::location(const tNode& n, const std::string& what, tPciLocation& out) {
   if (!expect(n, tNode::tKind::kString, what)) {
      return false;
   }
   // "0000:00:1c.0", as lspci -D prints it, names domain 0 like "00:1c.0".
   std::string s = n.text;
   // A second colon is what tells a domain prefix from a plain location. In "0000:00:1c.0" the
   // first colon is at 4, the domain reads as 0, and dropping five characters leaves "00:1c.0".
   if (const size_t first = s.find(':');
       first != std::string::npos && s.find(':', first + 1) != std::string::npos) {
      uint64_t domain = 0;
      if (first == 0 || first > 4 || !parseHex(std::string_view(s).substr(0, first), domain)) {
         return fail(n.offset,
                     what + " \"" + s +
                         "\" is no location \"[domain:]bus:device.function\" (hexadecimal)");
      }
      if (domain != 0) {
         return fail(n.offset, what + " \"" + s + "\" is in PCI domain " + s.substr(0, first) +
                                   "; the functions listed here are in domain 0000");
      }
      s.erase(0, first + 1);
   }
   const size_t colon = s.find(':');
   // Searching from the colon on keeps the dot behind it, so that dot - colon - 1 below cannot
   // wrap around.
   const size_t dot = s.find('.', colon == std::string::npos ? 0 : colon);
   uint64_t bus = 0, device = 0, function = 0;
   // Bus and device take at most two digits and the function exactly one. For "00:1c.0" the colon
   // is at 2 and the dot at 5, giving lengths 2, 2 and 1.
   if (colon == std::string::npos || dot == std::string::npos ||
       !parseHex(std::string_view(s).substr(0, colon), bus) ||
       !parseHex(std::string_view(s).substr(colon + 1, dot - colon - 1), device) ||
       !parseHex(std::string_view(s).substr(dot + 1), function) || colon > 2 ||
       dot - colon - 1 > 2 || s.size() - dot - 1 != 1) {
      // Quotes n.text rather than `s`, which may have lost its domain prefix by now.
      return fail(n.offset, what + " \"" + n.text +
                                "\" is no location \"[domain:]bus:device.function\" (hexadecimal)");
   }
   // Well-formed digits can still be too large: "00:20.0" passes the syntax check and fails here,
   // as device 0x20 is above 0x1F.
   if (bus > 0xFF || device > 0x1F || function > 7) {
      return fail(n.offset, what + " \"" + n.text +
                                "\" is out of range (bus 00-ff, device 00-1f, function 0-7)");
   }
   out.bus = uint8_t(bus);
   out.device = uint8_t(device);
   out.function = uint8_t(function);
   return true;
}

bool cFormatReader::idPair(const tNode& n, const std::string& what, uint32_t& out) {
   if (!expect(n, tNode::tKind::kString, what)) {
      return false;
   }
   const std::string& s = n.text;
   const size_t colon = s.find(':');
   uint64_t a = 0, b = 0;
   // The missing colon is tested first because the length tests calculate with its position. Four
   // digits a side keep each half within 16 bits.
   if (colon == std::string::npos || colon > 4 || s.size() - colon - 1 > 4 ||
       !parseHex(std::string_view(s).substr(0, colon), a) ||
       !parseHex(std::string_view(s).substr(colon + 1), b)) {
      return fail(n.offset,
                  what + " \"" + s + "\" is no pair \"vvvv:dddd\" of hexadecimal numbers");
   }
   // The first number goes to the upper half: "1234:abcd" gives 0x1234ABCD.
   out = uint32_t(a << 16 | b);
   return true;
}

// "link": { "speed": "2.5GT/s", "width": 1, "capableSpeed": "5GT/s", "capableWidth": 4 }
bool cFormatReader::pciLink(const tNode& n, tPciLink& out) {
   // The kind is checked before the keys, so that a node of another kind is reported as such and
   // not as an object lacking keys.
   if (!expect(n, tNode::tKind::kObject, "\"link\"") ||
       !keysOf(n, {"speed", "width", "capableSpeed", "capableWidth"}, "\"link\"")) {
      return false;
   }
   const tNode* speed = member(n, "speed");
   const tNode* width = member(n, "width");
   const tNode* capableSpeed = member(n, "capableSpeed");
   const tNode* capableWidth = member(n, "capableWidth");
   if (speed == nullptr || width == nullptr || capableSpeed == nullptr || capableWidth == nullptr) {
      return fail(n.offset, "\"link\" needs \"speed\", \"width\", \"capableSpeed\" and "
                            "\"capableWidth\"");
   }
   uint64_t w = 0, cw = 0;
   // The limit of 63 lets the widths narrow to uint8_t without loss. The speeds go straight into
   // `out`, so a fault in a later key leaves them set while the widths are not yet written.
   if (!linkSpeed(*speed, "\"speed\"", out.speed) || !number(*width, 0, 63, "\"width\"", w) ||
       !linkSpeed(*capableSpeed, "\"capableSpeed\"", out.capableSpeed) ||
       !number(*capableWidth, 0, 63, "\"capableWidth\"", cw)) {
      return false;
   }
   out.width = uint8_t(w);
   out.capableWidth = uint8_t(cw);
   return true;
}
bool cFormatReader::linkSpeed(const tNode& n, const std::string& what, uint8_t& out) {
   if (!expect(n, tNode::tKind::kString, what)) {
      return false;
   }
   // The optional keeps an unrecognised text apart from every code, including 0.
   const std::optional<uint8_t> code = pciLinkSpeedCode(n.text);
   if (!code) {
      return fail(n.offset, what + " \"" + n.text +
                                "\" is no link speed (2.5GT/s, 5GT/s, 8GT/s, 16GT/s, 32GT/s, "
                                "64GT/s or unknown)");
   }
   out = *code;
   return true;
}

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0

#endif
