// The machine as it is on a Linux host (see liveMachine.h).
//
// The settings file is read by the INI engine, which answers the values; a scan of its lines of
// our own gives each key its line, so that every fault is told as FILE:LINE, and refuses what
// the engine would pass over in silence (a line it cannot read, a section or key of another
// name), since a typo in the settings must not leave the machine without its descriptions.
#include "krapal/os/virtual/liveMachine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>

#include "krapal/os/virtual/pciSources/pciSources.h"
#include "pxidrivertools/inifile/iniEngine.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

namespace {

std::string environmentOr(const char* name, const char* fallback) {
   const char* value = std::getenv(name);
   return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

std::string trim(std::string_view text) {
   const size_t first = text.find_first_not_of(" \t");
   if (first == std::string_view::npos) {
      return {};
   }
   const size_t last = text.find_last_not_of(" \t");
   return std::string(text.substr(first, last - first + 1));
}

// A value without the comment that follows it: the text before the first ";" that begins it or
// follows a blank.
std::string withoutComment(std::string_view value) {
   for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == ';' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t')) {
         return trim(value.substr(0, i));
      }
   }
   return trim(value);
}

std::string folded(std::string_view name) {
   std::string out;
   for (char c : name) {
      if (c != ' ' && c != '\t') {
         out.push_back(c >= 'a' && c <= 'z' ? char(c - 0x20) : c);
      }
   }
   return out;
}

// The lines of the text as the engine splits them: a line ends at LF, CR or a zero byte, and
// CR LF or LF CR is one line end.
std::vector<std::string_view> splitLines(std::string_view text) {
   std::vector<std::string_view> lines;
   size_t start = 0;
   for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '\n' && text[i] != '\r' && text[i] != '\0') {
         continue;
      }
      lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() &&
          ((text[i] == '\r' && text[i + 1] == '\n') || (text[i] == '\n' && text[i + 1] == '\r'))) {
         ++i;
      }
      start = i + 1;
   }
   return lines;
}

struct tScannedKey {
   std::string section; // folded
   std::string key;     // as written, trimmed
   uint32_t line = 0;
};

struct tIniDocumentOwner {
   nKrPxiDriverTools_1_0::IniDocument* document = nullptr;
   ~tIniDocumentOwner() { nKrPxiDriverTools_1_0::iniFree(document); }
};

bool parseNumber(const std::string& text, uint32_t& out) {
   uint64_t v = 0;
   if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      if (!parseHex(std::string_view(text).substr(2), v) || v > UINT32_MAX) {
         return false;
      }
   } else {
      if (text.empty() || text.size() > 10 ||
          text.find_first_not_of("0123456789") != std::string::npos) {
         return false;
      }
      v = std::strtoull(text.c_str(), nullptr, 10);
      if (v > UINT32_MAX) {
         return false;
      }
   }
   out = uint32_t(v);
   return true;
}

std::string entryNameOf(uint32_t domain, const tPciLocation& at) {
   char name[32];
   std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", domain, at.bus, at.device, at.function);
   return name;
}

// The name of the driver bound to the function in `folder`, or "" when none is.
std::string boundDriver(const std::string& folder) {
   std::error_code ec;
   const std::filesystem::path target = std::filesystem::read_symlink(folder + "/driver", ec);
   if (ec) {
      return {};
   }
   return target.filename().string();
}

} // namespace

std::string liveSettingsFile() {
   return environmentOr("KRJEXFU_CONFIG", kDefaultSettingsFile);
}

std::string liveSysfsRoot() {
   return environmentOr("KRJEXFU_SYSFS", kDefaultSysfsRoot);
}

std::string liveBoundDriver(uint32_t domain, const tPciLocation& at) {
   return boundDriver(liveSysfsRoot() + "/bus/pci/devices/" + entryNameOf(domain, at));
}

bool readLiveSettings(const std::string& file, tLiveSettings& out, std::string& error) {
   using namespace nKrPxiDriverTools_1_0;
   out = tLiveSettings();
   error.clear();
   struct stat st;
   if (::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return true;
   }
   out.fileFound = true;
   std::string text;
   std::string reason;
   if (!readWholeFile(file, kMaxSettingsBytes + 1, text, reason)) {
      error = file + ": cannot read the settings file (" + reason + ")";
      return false;
   }
   if (text.size() > kMaxSettingsBytes) {
      error = file + ": the settings file is larger than 1 MB";
      return false;
   }
   auto at = [&file](uint32_t line) { return file + ":" + std::to_string(line) + ": "; };

   // The shape of every line, and the line of every key.
   std::vector<tScannedKey> keys;
   std::string section;
   bool inSection = false;
   std::string_view body(text);
   if (body.substr(0, 3) == "\xEF\xBB\xBF") {
      body.remove_prefix(3);
   }
   const std::vector<std::string_view> lines = splitLines(body);
   for (size_t i = 0; i < lines.size(); ++i) {
      const uint32_t line = uint32_t(i + 1);
      const std::string trimmed = trim(lines[i]);
      if (trimmed.empty() || trimmed[0] == ';') {
         continue;
      }
      if (trimmed[0] == '[') {
         const size_t close = trimmed.find(']');
         const std::string rest = close == std::string::npos ? "" : trim(trimmed.substr(close + 1));
         if (close == std::string::npos || (!rest.empty() && rest[0] != ';')) {
            error = at(line) + "a section header is written [NAME]";
            return false;
         }
         section = folded(trimmed.substr(1, close - 1));
         if (section != "DESCRIPTIONS" && section != "INTERFACES" && section != "PCI") {
            error = at(line) + "unknown section [" + trim(trimmed.substr(1, close - 1)) +
                    "] (the sections are [Descriptions], [Interfaces] and [PCI])";
            return false;
         }
         inSection = true;
         continue;
      }
      const size_t equals = trimmed.find('=');
      if (equals == std::string::npos || trim(trimmed.substr(0, equals)).empty()) {
         error = at(line) + "neither [SECTION], KEY = VALUE, a comment (;) nor blank";
         return false;
      }
      const std::string key = trim(trimmed.substr(0, equals));
      if (!inSection) {
         error = at(line) + "the key " + key + " stands before the first section";
         return false;
      }
      if ((section == "DESCRIPTIONS" && folded(key) != "PATH") ||
          (section == "PCI" && folded(key) != "DOMAIN")) {
         error = at(line) + "unknown key " + key + " (" +
                 (section == "PCI" ? "[PCI] has Domain" : "[Descriptions] has Path") + ")";
         return false;
      }
      keys.push_back(tScannedKey{section, key, line});
   }
   // The line of the last writing of a key: the engine keeps the value written last.
   auto lineOf = [&keys](const std::string& sectionName, const std::string& key) {
      uint32_t line = 0;
      for (const tScannedKey& k : keys) {
         if (k.section == sectionName && folded(k.key) == folded(key)) {
            line = k.line;
         }
      }
      return line;
   };

   tIniDocumentOwner owner;
   owner.document = iniNew();
   if (owner.document == nullptr ||
       iniLoadBuffer(owner.document, text.data(), text.size()) == kIniOutOfMemory) {
      error = file + ": out of memory while reading the settings file";
      return false;
   }
   IniDocument* document = owner.document;
   const char* value = nullptr;
   const int found = iniGetString(document, "Descriptions", "Path", &value);
   if (found == kIniOutOfMemory) {
      error = file + ": out of memory while reading the settings file";
      return false;
   }
   if (found == kIniFound) {
      std::string path = withoutComment(value);
      if (!path.empty()) {
         std::filesystem::path p(path);
         if (p.is_relative()) {
            // Relative to the settings file's folder.
            p = std::filesystem::absolute(std::filesystem::path(file).parent_path() / p);
         }
         path = p.lexically_normal().string();
         if (path.back() != '/') {
            path.push_back('/');
         }
         out.path = path;
      }
   }
   if (iniGetString(document, "PCI", "Domain", &value) == kIniFound) {
      const std::string domain = withoutComment(value);
      if (!domain.empty()) {
         if (!parseNumber(domain, out.domain)) {
            error = at(lineOf("PCI", "Domain")) + "Domain " + domain +
                    " is no number (write the PCI domain, such as 0)";
            return false;
         }
         out.domainGiven = true;
      }
   }
   if (IniSection* map = iniFindSection(document, "Interfaces")) {
      for (size_t i = 0; i < map->entryCount; ++i) {
         const IniEntry& entry = map->entries[i];
         const uint32_t line = lineOf("INTERFACES", entry.name);
         tDriverClasses driver;
         driver.driver = entry.name;
         std::string list = withoutComment(entry.value);
         for (char& c : list) {
            if (c == ',' || c == '\t') {
               c = ' ';
            }
         }
         size_t pos = 0;
         while (pos < list.size()) {
            const size_t end = std::min(list.find(' ', pos), list.size());
            const std::string word = list.substr(pos, end - pos);
            pos = end + 1;
            if (word.empty()) {
               continue;
            }
            const std::optional<tGuid> guid = parseGuid(word);
            if (!guid) {
               error = at(line) + word +
                       " is no interface class (write {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})";
               return false;
            }
            driver.classes.push_back(*guid);
         }
         if (driver.classes.empty()) {
            error = at(line) + "the driver " + driver.driver + " is mapped to no interface class";
            return false;
         }
         out.interfaces.push_back(std::move(driver));
      }
   }
   return true;
}

std::string deviceSerialNumber(const uint8_t* config, size_t size) {
   auto dword = [config](size_t offset) {
      return uint32_t(config[offset]) | uint32_t(config[offset + 1]) << 8 |
             uint32_t(config[offset + 2]) << 16 | uint32_t(config[offset + 3]) << 24;
   };
   // The extended capabilities: a list from 0x100, each header with its identifier in bits 0-15
   // and the next offset in bits 20-31. A loop ends after as many steps as the space has room.
   size_t offset = 0x100;
   for (size_t steps = 0; steps < kConfigSpaceMaxSize / 4 && offset >= 0x100 && offset + 12 <= size;
        ++steps) {
      const uint32_t header = dword(offset);
      if (header == 0 || header == 0xFFFFFFFFu) {
         break;
      }
      if ((header & 0xFFFF) == 0x0003) {
         const uint64_t serial = uint64_t(dword(offset + 8)) << 32 | dword(offset + 4);
         char text[17];
         std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(serial));
         return text;
      }
      offset = (header >> 20) & 0xFFC;
   }
   return {};
}

bool assembleLiveMachine(cVirtualSystem& out, std::string& error) {
   error.clear();
   try {
      out = cVirtualSystem();
      const std::string settingsFile = liveSettingsFile();
      tLiveSettings settings;
      if (!readLiveSettings(settingsFile, settings, error)) {
         return false;
      }
      // Rooted paths name the host's own files; there are no drive letters.
      out.setRootFolder("/");
      if (!settings.path.empty()) {
         out.setRegistryString(kLiveBaseKey, "Path", settings.path);
      }
      out.setPciDomain(settings.domain);

      const std::string devices = liveSysfsRoot() + "/bus/pci/devices";
      std::error_code ec;
      if (!std::filesystem::is_directory(devices, ec)) {
         return true; // no PCI bus
      }
      std::vector<tPciFunction> functions;
      std::string why;
      if (!readSysfsFolder(devices, settings.domain, functions, why)) {
         // An empty folder is a machine without PCI functions; a folder of other domains only
         // needs the domain named.
         bool empty = true;
         for (const auto& entry : std::filesystem::directory_iterator(devices, ec)) {
            (void)entry;
            empty = false;
            break;
         }
         if (empty && !ec) {
            return true;
         }
         error = "the PCI functions: " + why;
         if (why.find("holds no function in PCI domain") != std::string::npos) {
            error += "; write the domain as Domain in the section [PCI] of " + settingsFile;
         }
         return false;
      }
      for (const tPciFunction& f : functions) {
         out.addPciFunction(f);
      }
      // The device interfaces of the functions whose driver the settings map.
      for (const tPciFunction& f : functions) {
         const std::string folder = devices + "/" + entryNameOf(settings.domain, f.at);
         const std::string driver = boundDriver(folder);
         if (driver.empty()) {
            continue;
         }
         const tDriverClasses* mapped = nullptr;
         for (const tDriverClasses& d : settings.interfaces) {
            if (folded(d.driver) == folded(driver)) {
               mapped = &d;
            }
         }
         if (mapped == nullptr) {
            continue;
         }
         std::string config;
         std::string serial;
         std::string unread;
         if (readWholeFile(folder + "/config", kConfigSpaceMaxSize, config, unread)) {
            serial =
                deviceSerialNumber(reinterpret_cast<const uint8_t*>(config.data()), config.size());
         }
         for (const tGuid& cls : mapped->classes) {
            tDeviceInterface i;
            i.classGuid = cls;
            i.path = folder;
            i.function = f.at;
            i.hasHardwareKey = true;
            if (!serial.empty()) {
               i.hardwareKey.setString("DeviceProperties", "serialNumber", serial);
            }
            tDriver d;
            d.openError = kLiveDeviceOpenError;
            i.driver = d;
            out.addInterface(i);
         }
      }
      return true;
   } catch (const std::bad_alloc&) {
      error = "out of memory while reading the machine";
      return false;
   } catch (const std::filesystem::filesystem_error& e) {
      error = e.what();
      return false;
   }
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
