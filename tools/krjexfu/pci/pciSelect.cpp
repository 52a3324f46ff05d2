/*
 * Parses the texts that select PCI functions, by slot or by identifiers, and tests functions
 * against them. Both filters cut their text at the separators and pass each piece to parsePart,
 * which leaves an optional unset for "any"; matching then compares only the parts that are set. A
 * failed parse returns false with a message in `error`.
 */
#include "pci/pciSelect.h"

#include <cstdio>
#include <vector>

namespace nKrjexfuTool {

namespace {

// One part of a selection: empty or "*" for any, else a hexadecimal number up to `max` (leading
// zeros allowed, as lspci takes them: "0000:" is bus 0).
bool parsePart(const std::string& text, uint32_t max, const char* what,
               std::optional<uint32_t>& out, std::string& error) {
   // Clears a value from an earlier parse, since an unset part means "any".
   out.reset();
   if (text.empty() || text == "*") {
      return true;
   }
   uint32_t value = 0;
   bool tooLarge = false;
   for (char c : text) {
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) {
         error = std::string(what) + " '" + text + "' is no hexadecimal number";
         return false;
      }
      // Adding digits stops once the limit is passed, so a long text cannot overflow `value`, yet
      // the later characters are still checked. With a limit of 1f, "20" gives 2, then 32, and is
      // out of range.
      if (!tooLarge) {
         value = value * 16 + uint32_t(digit);
         tooLarge = value > max;
      }
   }
   if (tooLarge) {
      char limit[16];
      std::snprintf(limit, sizeof limit, "%x", max);
      error = std::string(what) + " '" + text + "' is out of range (0-" + limit + ")";
      return false;
   }
   out = value;
   return true;
}

bool same(const std::optional<uint32_t>& wanted, uint32_t value) {
   return !wanted || *wanted == value;
}

} // namespace

std::string addressText(const tPciAddress& a) {
   char text[24];
   if (a.domain != 0) {
      std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", a.domain, a.bus, a.device, a.function);
   } else {
      std::snprintf(text, sizeof text, "%02x:%02x.%x", a.bus, a.device, a.function);
   }
   return text;
}

bool tSlotFilter::parse(const std::string& text, std::string& error) {
   std::string rest = text;
   std::string domain;
   std::string bus;
   // The last colon ends the bus, and the first one before it ends the domain: "0000:03:00.1"
   // gives domain 0000, bus 03, device 00 and function 1. Without a colon the text is a device, so
   // "1f" names no bus, and ".1" names a function alone.
   if (size_t colon = rest.rfind(':'); colon != std::string::npos) {
      std::string head = rest.substr(0, colon);
      rest = rest.substr(colon + 1);
      if (size_t first = head.find(':'); first != std::string::npos) {
         domain = head.substr(0, first);
         bus = head.substr(first + 1);
         if (bus.find(':') != std::string::npos) {
            error = "'" + text + "' is no slot [[[DOMAIN:]BUS:]DEVICE][.FUNCTION]";
            return false;
         }
      } else {
         bus = head;
      }
   }
   std::string device = rest;
   std::string function;
   if (size_t dot = rest.find('.'); dot != std::string::npos) {
      device = rest.substr(0, dot);
      function = rest.substr(dot + 1);
   }
   // Stops at the first bad part, so `error` describes that one and the parts after it keep their
   // former values.
   return parsePart(domain, 0xFFFF, "the domain", domain_, error) &&
          parsePart(bus, 0xFF, "the bus", bus_, error) &&
          parsePart(device, 0x1F, "the device", device_, error) &&
          parsePart(function, 7, "the function", function_, error);
}

bool tSlotFilter::matches(const tPciAddress& a) const {
   return same(domain_, a.domain) && same(bus_, a.bus) && same(device_, a.device) &&
          same(function_, a.function);
}

bool tIdFilter::parse(const std::string& text, std::string& error) {
   std::vector<std::string> fields;
   for (size_t from = 0;;) {
      const size_t colon = text.find(':', from);
      // Without a further colon the length is huge, and substr cuts it to the rest of the text.
      // "8086:" gives "8086" and an empty field, which is enough for the two required.
      fields.push_back(text.substr(from, colon - from));
      if (colon == std::string::npos) {
         break;
      }
      from = colon + 1;
   }
   if (fields.size() < 2 || fields.size() > 4) {
      error = "'" + text + "' is no [VENDOR]:[DEVICE][:CLASS[:PROG-IF]]";
      return false;
   }
   // Fields left out become empty and so match anything.
   fields.resize(4);
   return parsePart(fields[0], 0xFFFF, "the vendor", vendor_, error) &&
          parsePart(fields[1], 0xFFFF, "the device", device_, error) &&
          parsePart(fields[2], 0xFFFF, "the class", class_, error) &&
          parsePart(fields[3], 0xFF, "the programming interface", progIf_, error);
}

bool tIdFilter::matches(uint16_t vendorId, uint16_t deviceId,
                        std::optional<uint32_t> classCode) const {
   // An unknown class code cannot satisfy a filter that names a class. The return below depends on
   // this check, as it dereferences classCode when class_ or progIf_ is set.
   if (namesClass() && !classCode) {
      return false;
   }
   // The class is compared without the programming interface: 0x060400 splits into 0x0604 and
   // 0x00.
   return same(vendor_, vendorId) && same(device_, deviceId) &&
          (!class_ || *class_ == *classCode >> 8) && (!progIf_ || *progIf_ == (*classCode & 0xFF));
}

} // namespace nKrjexfuTool
