// The reader of folders shaped like Linux's /sys/bus/pci/devices: one entry per function, named
// by its location, with the function's configuration space in the file "config".
#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <system_error>

#include "krapal/os/virtual/pciSources/pciSources.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

namespace {

// "DDDD:BB:DD.F" (4 to 8 domain digits), hexadecimal in either case; nothing else.
std::optional<tSourcePlace> entryName(const std::string& name) {
   const size_t firstColon = name.find(':');
   // "0000:3a:00.0" has its first colon at 4 and 12 characters in all. A name without a colon
   // gives npos and fails the bound of 8. The length is tested before the two separators, so their
   // indexes lie inside the name.
   if (firstColon < 4 || firstColon > 8 || name.size() != firstColon + 8 ||
       name[firstColon + 3] != ':' || name[firstColon + 6] != '.') {
      return std::nullopt;
   }
   uint64_t domain = 0, bus = 0, device = 0, function = 0;
   const std::string_view text(name);
   // Two digits cannot exceed bus ff, but they can exceed device 1f and one digit can exceed
   // function 7, so those are checked: "0000:00:20.0" is no function.
   if (!parseHex(text.substr(0, firstColon), domain) ||
       !parseHex(text.substr(firstColon + 1, 2), bus) ||
       !parseHex(text.substr(firstColon + 4, 2), device) ||
       !parseHex(text.substr(firstColon + 7, 1), function) || domain > UINT32_MAX ||
       device > 0x1F || function > 7) {
      return std::nullopt;
   }
   return sourcePlace(domain, bus, device, function);
}

// A decimal width as the kernel writes it ("4\n"): 0 to 63.
std::optional<uint8_t> sysfsWidth(const std::string& text) {
   size_t i = 0;
   unsigned value = 0;
   // Stopping once the value passes 63 keeps a long run of digits from overflowing: "640" stops at
   // 64 with the last digit unread, and is refused below.
   while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value <= 63) {
      value = value * 10 + unsigned(text[i] - '0');
      ++i;
   }
   while (i < text.size() && (text[i] == '\n' || text[i] == ' ')) {
      ++i;
   }
   if (i == 0 || i != text.size() || value > 63) {
      return std::nullopt;
   }
   return uint8_t(value);
}

} // namespace

uint8_t sysfsLinkSpeedCode(std::string_view text) {
   const size_t end = text.find(" GT/s");
   if (end == std::string_view::npos) {
      return 0;
   }
   std::string_view number = text.substr(0, end);
   // "8.0 GT/s PCIe" is cut to "8.0" and then to "8", which is code 3; "2.5" keeps its fraction.
   if (number.size() > 2 && number.substr(number.size() - 2) == ".0") {
      number.remove_suffix(2);
   }
   constexpr std::string_view kSpeeds[] = {"2.5", "5", "8", "16", "32", "64"};
   for (uint8_t code = 1; code <= 6; ++code) {
      if (number == kSpeeds[code - 1]) {
         return code;
      }
   }
   return 0;
}

std::optional<tPciLink> readSysfsLink(const std::string& entry) {
   std::string current, currentWidth, max, maxWidth, reason;
   constexpr size_t kLimit = 64;
   // The first file that fails ends the reads. Its reason is dropped because a missing link file
   // is no error: readSysfsFolder then keeps the link decoded from the configuration space.
   if (!readWholeFile(entry + "/current_link_speed", kLimit, current, reason) ||
       !readWholeFile(entry + "/current_link_width", kLimit, currentWidth, reason) ||
       !readWholeFile(entry + "/max_link_speed", kLimit, max, reason) ||
       !readWholeFile(entry + "/max_link_width", kLimit, maxWidth, reason)) {
      return std::nullopt;
   }
   const std::optional<uint8_t> width = sysfsWidth(currentWidth);
   const std::optional<uint8_t> capableWidth = sysfsWidth(maxWidth);
   if (!width || !capableWidth) {
      return std::nullopt;
   }
   // An unrecognised speed becomes code 0 and keeps the link, while a bad width drops it. The port
   // type is not in these files and is left to the caller.
   tPciLink link;
   link.speed = sysfsLinkSpeedCode(current);
   link.width = *width;
   link.capableSpeed = sysfsLinkSpeedCode(max);
   link.capableWidth = *capableWidth;
   return link;
}

// Functions gather in a local map and reach `out` only after the whole folder has been accepted,
// so a refusal at any entry leaves `out` empty.
bool readSysfsFolder(const std::string& folder, uint32_t domain, std::vector<tPciFunction>& out,
                     std::string& error) {
   out.clear();
   error.clear();
   try {
      namespace fs = std::filesystem;
      std::error_code ec;
      fs::directory_iterator it(fs::path(folder), ec);
      if (ec) {
         error = folder + ": cannot read the folder (" + ec.message() + ")";
         return false;
      }
      // Ordered by bus, device and function; the key is the low 16 bits of a handle.
      std::map<uint32_t, std::pair<std::string, tPciFunction>> functions;
      std::set<uint32_t> otherDomains;
      // A failed increment sets ec and makes the iterator the end, so the loop stops as if the
      // folder were finished; the check of ec after it tells the two apart.
      for (; it != fs::directory_iterator(); it.increment(ec)) {
         const std::string name = it->path().filename().string();
         const std::optional<tSourcePlace> e = entryName(name);
         if (!e) {
            continue;
         }
         // Entries of other domains are noted for the message only. Their config files are not
         // opened, so a bad one there does not refuse the folder.
         if (e->domain != domain) {
            otherDomains.insert(e->domain);
            continue;
         }
         const std::string where = folder + "/" + name;
         // Bus 03, device 02, function 1 gives 0x0300 | 0x10 | 1 = 0x0311. The domain can be left
         // out, since only the one asked for gets here.
         const uint32_t key =
             uint32_t(e->at.bus) << 8 | uint32_t(e->at.device) << 3 | e->at.function;
         // Different names can mean one location: "0000:3a:00.0" and "0000:3A:00.0", or
         // "00000:3a:00.0" with an extra zero.
         if (auto other = functions.find(key); other != functions.end()) {
            error = where + ": the same function as " + folder + "/" + other->second.first;
            return false;
         }
         std::string config;
         std::string reason;
         if (!readWholeFile(where + "/config", kConfigSpaceMaxSize, config, reason)) {
            error = where + ": cannot read the file config (" + reason + ")";
            return false;
         }
         if (config.size() < kConfigHeaderSize) {
            error = where + ": the file config has " + std::to_string(config.size()) +
                    " bytes (a configuration space has at least 64)";
            return false;
         }
         tPciFunction f = decodeConfigSpace(e->at, reinterpret_cast<const uint8_t*>(config.data()),
                                            config.size());
         // The sysfs link replaces the decoded one, so the port type must be copied from f.link
         // before the assignment. With only 64 bytes of config no capability is found, and the
         // port type stays empty.
         if (std::optional<tPciLink> link = readSysfsLink(where)) {
            link->portType = f.link ? f.link->portType : std::nullopt;
            f.link = link;
         }
         functions.emplace(key, std::make_pair(name, std::move(f)));
      }
      if (ec) {
         error = folder + ": cannot read the folder (" + ec.message() + ")";
         return false;
      }
      if (functions.empty() && otherDomains.empty()) {
         // /sys/bus/pci or one device's folder rather than the folder of devices.
         error =
             folder +
             ": holds no PCI function (no entry named DDDD:BB:DD.F, as in /sys/bus/pci/devices)";
         return false;
      }
      if (functions.empty()) {
         // The set hands over the domains in ascending order and without duplicates, as
         // domainNotHeld expects them.
         error = domainNotHeld(folder, domain, {otherDomains.begin(), otherDomains.end()});
         return false;
      }
      out.reserve(functions.size());
      // The map iterates by key, which gives the order by bus, device and function whatever order
      // the folder listed.
      for (auto& [key, entry] : functions) {
         out.push_back(entry.second);
      }
      return true;
   } catch (const std::bad_alloc&) {
      // Memory can run out while `out` is being filled, so it is cleared again here.
      out.clear();
      error = folder + ": out of memory while reading the folder";
      return false;
   }
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
