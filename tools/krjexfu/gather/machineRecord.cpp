#include "gather/machineRecord.h"

#include "common/utfText.h"

#if !defined(_WIN32)
#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/virtual_system.h"
#endif
#include "krapal/os/os.h"
#include "krapal/protons/driver/windowsU/tDeviceInterfaceProxy.h"
#include "krpxibaf/krpxibaf.h"
#include "pci/pciHierarchy.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/cPxiUpstreamJexFinder.h"
#include "source/finder/tInterfaceProxy_Jex4Device.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace nKrjexfuCheck {

namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;
namespace nBaf = nKRJEX_3_0::nKrPxiBaf;
using nKrjexfuText::toUtf16;
using nKrjexfuText::toUtf8;
using tJson = nlohmann::ordered_json;

namespace {

// The registry key of the description base directory, as the library opens it, and as it is
// stored in each view.
constexpr char16_t kRivarKey[] = u"SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion";
constexpr const char* kRivarKey64 = "SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion";
constexpr const char* kRivarKey32 = "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion";
// What the library's read of "Path" takes at most: 522 bytes, of which 259 characters count.
constexpr uint32_t kPathBufferBytes = 522;
constexpr size_t kPathMaxCharacters = 259;

// The configuration dump of the bridges that a list of functions cannot hold, beside system.json.
constexpr const char* kPciDumpFile = "pci-functions.txt";

constexpr const char16_t* kDescriptionFolders[] = {u"Hardware Descriptions\\Controllers\\",
                                                   u"UpstreamJEX\\"};

// The values below a device's hardware key that the finders and the link statistics read.
struct tSubkeyValues {
   const char* subkey;
   std::vector<const char*> values;
};
const tSubkeyValues kHardwareValues[] = {
    {"BusProperties",
     {"pciBusNumber", "pciDeviceNumber", "pciFunctionNumber", "pciVendorID", "pciDeviceID",
      "pciSubsystemVendorID", "pciSubsystemID"}},
    {"DeviceProperties", {"serialNumber"}},
};

std::string hex2(unsigned v) {
   char t[4];
   std::snprintf(t, sizeof t, "%02x", v & 0xFFu);
   return t;
}

std::string hex4(unsigned v) {
   char t[8];
   std::snprintf(t, sizeof t, "%04x", v & 0xFFFFu);
   return t;
}

std::string hex8(uint32_t v) {
   char t[16];
   std::snprintf(t, sizeof t, "0x%08X", v);
   return t;
}

std::string locationText(unsigned bus, unsigned device, unsigned function) {
   return hex2(bus) + ":" + hex2(device) + "." + std::to_string(function);
}

std::string guidText(const nOs::tGuid& g) {
   char t[48];
   std::snprintf(t, sizeof t, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                 g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                 g.data4[5], g.data4[6], g.data4[7]);
   return t;
}

const char* typeName(uint32_t type) {
   switch (type) {
   case 0:
      return "REG_NONE";
   case 1:
      return "REG_SZ";
   case 2:
      return "REG_EXPAND_SZ";
   case 3:
      return "REG_BINARY";
   case 4:
      return "REG_DWORD";
   case 5:
      return "REG_DWORD_BIG_ENDIAN";
   case 6:
      return "REG_LINK";
   case 7:
      return "REG_MULTI_SZ";
   case 8:
      return "REG_RESOURCE_LIST";
   case 11:
      return "REG_QWORD";
   default:
      return nullptr;
   }
}

std::string errorText(uint32_t error) {
   return "Windows error " + std::to_string(error);
}

std::u16string u16(const char* ascii) {
   return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii));
}

// A registry value as the file writes it: a REG_SZ that is one clean text with its NUL as a
// string, a 4-byte REG_DWORD as a number, anything else as its type and exact bytes.
tJson valueJson(uint32_t type, const std::vector<uint8_t>& data) {
   if (type == nOs::kRegDword && data.size() == 4) {
      return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
             uint32_t(data[3]) << 24;
   }
   if (type == nOs::kRegSz && data.size() >= 2 && data.size() % 2 == 0) {
      std::u16string text(data.size() / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) {
         text[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
      }
      const bool oneText = text.back() == u'\0' && text.find(u'\0') == text.size() - 1;
      std::string narrow = toUtf8(text.data(), text.size() - 1);
      if (oneText && toUtf16(narrow) == text.substr(0, text.size() - 1)) {
         return narrow;
      }
   }
   std::string hex;
   for (uint8_t b : data) {
      hex += (hex.empty() ? "" : " ") + hex2(b);
   }
   tJson v;
   if (const char* name = typeName(type)) {
      v["type"] = name;
   } else {
      v["type"] = type;
   }
   v["hex"] = hex;
   return v;
}

struct tValueRead {
   int32_t result = 0; // 0, or the Windows error of the query
   uint32_t type = 0;
   std::vector<uint8_t> data;
};

// The exact bytes of a value, through the wide query (string types as stored, in UTF-16).
tValueRead readValue(nOs::tHkey key, const char16_t* name) {
   tValueRead r;
   uint32_t size = 256;
   for (int attempt = 0; attempt < 8; ++attempt) {
      r.data.assign(size, 0);
      uint32_t got = size;
      r.result = nOs::regQueryValueExW(key, name, nullptr, &r.type, r.data.data(), &got);
      if (uint32_t(r.result) == nOs::kErrorMoreData && got > size) {
         size = got;
         continue;
      }
      r.data.resize(r.result == 0 ? got : 0);
      return r;
   }
   r.data.clear();
   return r;
}

class cRecorder {
public:
   explicit cRecorder(tMachineRecord& record) : record_(record) {}

   void run() {
      tJson doc;
      doc["format"] = 1;
      recordWindowsVersion(doc);
      tJson registry = tJson::object();
      recordRegistry(registry);
      tJson interfaces = tJson::array();
      recordInterfaces(interfaces);
      tJson pci = tJson::object();
      recordPci(pci);
      recordDescriptions();
      if (!drives_.empty()) {
         tJson drives = tJson::object();
         for (char letter : drives_) {
            drives[std::string(1, letter)] = std::string(1, char(letter | 0x20));
         }
         doc["drives"] = drives;
      }
      if (rootRecorded_) {
         doc["drives"]["/"] = kRootFolder;
      }
      if (!registry.empty()) {
         doc["registry"] = registry;
      }
      doc["pci"] = pci;
      if (!interfaces.empty()) {
         doc["interfaces"] = interfaces;
      }
      record_.document = doc.dump(2, ' ', false, tJson::error_handler_t::replace);
   }

private:
   void problem(const std::string& text) { record_.problems.push_back(text); }

   // ---- Windows version and the registry -----------------------------------------------------
   void recordWindowsVersion(tJson& doc) {
      nOs::tOsVersionInfoW info{};
      info.dwOSVersionInfoSize = sizeof(info);
      versionKnown_ = nOs::getVersionExW(&info) != 0;
      if (!versionKnown_) {
         doc["windowsVersion"] = "fail";
         return;
      }
      major_ = info.dwMajorVersion;
      minor_ = info.dwMinorVersion;
      doc["windowsVersion"] = std::to_string(major_) + "." + std::to_string(minor_);
   }

   // The view the library reads "Path" through: the 32-bit one from Windows XP on.
   bool libraryUses32BitView() const {
      return !versionKnown_ || major_ > 5 || (major_ == 5 && minor_ != 0);
   }

   void recordRegistry(tJson& registry) {
      for (bool view32 : {true, false}) {
         const char* stored = view32 ? kRivarKey32 : kRivarKey64;
         nOs::tHkey key = nullptr;
         const int32_t opened =
             nOs::regOpenKeyExW(nOs::hkeyLocalMachine(), kRivarKey, 0,
                                nOs::kKeyRead | (view32 ? nOs::kKeyWow64_32Key : 0), &key);
         if (opened != 0) {
            if (uint32_t(opened) != nOs::kErrorFileNotFound) {
               problem(std::string("the registry key HKEY_LOCAL_MACHINE\\") + stored +
                       " cannot be opened (" + errorText(uint32_t(opened)) +
                       "): recorded as missing, which the library meets as the same failure");
            }
            continue;
         }
         tJson values = tJson::object();
         tValueRead path = readValue(key, u"Path");
         nOs::regCloseKey(key);
         if (path.result == 0) {
            values["Path"] = valueJson(path.type, path.data);
            if (view32 == libraryUses32BitView()) {
               basePath_ = path;
            }
         } else if (uint32_t(path.result) != nOs::kErrorFileNotFound) {
            problem(std::string("the value Path of HKEY_LOCAL_MACHINE\\") + stored +
                    " cannot be read (" + errorText(uint32_t(path.result)) +
                    "): recorded as missing, which the library meets as the same failure");
         }
         registry[stored] = values;
      }
   }

   // ---- Description files ----------------------------------------------------------------
   // The base directory as the library takes it from the value, or nothing when its read
   // fails there.
   std::optional<std::u16string> baseDirectory() const {
      if (!basePath_ || basePath_->type != nOs::kRegSz ||
          basePath_->data.size() > kPathBufferBytes) {
         return std::nullopt;
      }
      std::u16string text;
      const size_t units = std::min(basePath_->data.size() / 2, kPathMaxCharacters);
      for (size_t i = 0; i < units; ++i) {
         const char16_t c = char16_t(basePath_->data[2 * i] | basePath_->data[2 * i + 1] << 8);
         if (c == 0) {
            break;
         }
         text += c;
      }
      return text;
   }

   // The path below the output folder for a path with a drive letter, resolved as the library's
   // file services resolve it: "\\?\" is skipped, "\" and "/" separate components, empty and
   // "." components are dropped and ".." takes one back, never above the drive's folder (as
   // Windows clamps it at the drive root). "C:\A\..\..\b\" -> "c/b". A rooted path (a Linux
   // host's own files) lies below the folder of "/": "/A/b" -> "root/A/b".
   std::optional<std::string> recordedPath(const std::u16string& path) {
      size_t at = 0;
      if (path.compare(0, 4, u"\\\\?\\") == 0 || path.compare(0, 4, u"//?/") == 0) {
         at = 4;
      }
      const auto separator = [](char16_t c) { return c == u'/' || c == u'\\'; };
      std::string out;
      size_t start = 0;
      if (at == 0 && path.size() >= 2 && separator(path[0]) && !separator(path[1])) {
         rootRecorded_ = true;
         out = kRootFolder;
         start = 1;
      } else {
         if (path.size() < at + 2 || path[at + 1] != u':' ||
             !((path[at] >= u'A' && path[at] <= u'Z') || (path[at] >= u'a' && path[at] <= u'z'))) {
            return std::nullopt;
         }
         const char letter = char(path[at] & ~0x20);
         drives_.insert(letter);
         out = std::string(1, char(letter | 0x20));
         start = at + 2;
      }
      std::vector<std::u16string> parts;
      for (size_t i = start; i <= path.size(); ++i) {
         if (i == path.size() || path[i] == u'\\' || path[i] == u'/') {
            const std::u16string part = path.substr(start, i - start);
            start = i + 1;
            if (part.empty() || part == u".") {
               continue;
            }
            if (part == u"..") {
               if (!parts.empty()) {
                  parts.pop_back();
               }
               continue;
            }
            parts.push_back(part);
         }
      }
      for (const std::u16string& part : parts) {
         out += "/" + toUtf8(part.data(), part.size());
      }
      return out;
   }

   static std::u16string asOpened(const std::u16string& path) {
      std::u16string out(path.size() + 1, u'\0');
      uint32_t n = nOs::pathAsOpened(path.c_str(), out.data(), uint32_t(out.size()));
      if (n >= out.size()) {
         out.assign(n, u'\0');
         n = nOs::pathAsOpened(path.c_str(), out.data(), uint32_t(out.size()));
      }
      out.resize(std::min<size_t>(n, out.size()));
      return out;
   }

   void addFolders(const std::string& path) {
      // Every folder on the way, so that each exists even when it holds no file.
      for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
         addFolder(path.substr(0, at));
      }
      addFolder(path);
   }

   void addFolder(const std::string& path) {
      if (folders_.insert(path).second) {
         record_.files.push_back({path, true, {}});
      }
   }

   void recordDescriptions() {
      const std::optional<std::u16string> base = baseDirectory();
      if (!base) {
         return;
      }
      for (const char16_t* sub : kDescriptionFolders) {
         const std::u16string folder = *base + sub;
         const std::string shown = toUtf8(folder.data(), folder.size());
         // Recorded as the library names the files it opens there (a host's own folder as the
         // host spells it), so that the replay gives the same paths.
         const std::optional<std::string> target = recordedPath(asOpened(folder));
         if (!target) {
            problem("the description folder " + shown +
                    " has no drive letter: its files are not recorded");
            continue;
         }
         // The library first takes the folder's last-write time; a folder it cannot open is
         // one that does not exist for the recording.
         nOs::tHandle handle = nOs::createFileW(folder.c_str(), 0, 0, nullptr, nOs::kOpenExisting,
                                                nOs::kFileFlagBackupSemantics, nullptr);
         if (handle == nOs::invalidHandleValue() || handle == nullptr) {
            const uint32_t error = nOs::getLastError();
            if (error != nOs::kErrorFileNotFound && error != nOs::kErrorPathNotFound) {
               problem("the description folder " + shown + " cannot be opened (" +
                       errorText(error) + "): recorded as missing");
            }
            continue;
         }
         nOs::closeHandle(handle);
         addFolders(*target);
         recordFolderFiles(folder, *target);
      }
   }

   void recordFolderFiles(const std::u16string& folder, const std::string& target) {
      const std::u16string pattern = folder + u"*.ini";
      nOs::tWin32FindDataW data{};
      nOs::tHandle find = nOs::findFirstFileW(pattern.c_str(), &data);
      if (find == nOs::invalidHandleValue() || find == nullptr) {
         const uint32_t error = nOs::getLastError();
         if (error != nOs::kErrorFileNotFound) {
            problem("the description folder " + toUtf8(folder.data(), folder.size()) +
                    " cannot be listed (" + errorText(error) + "): recorded empty");
         }
         return;
      }
      do {
         size_t n = 0;
         while (n < 260 && data.cFileName[n] != 0) {
            ++n;
         }
         const std::u16string name(data.cFileName, n);
         if (name == u"." || name == u"..") {
            continue;
         }
         const std::string path = target + "/" + toUtf8(name.data(), name.size());
         if (data.dwFileAttributes & nOs::kFileAttributeDirectory) {
            addFolder(path);
            continue;
         }
         record_.files.push_back({path, false, readFile(folder + name)});
      } while (nOs::findNextFileW(find, &data) != 0);
      nOs::findClose(find);
   }

   std::string readFile(const std::u16string& path) {
      std::FILE* f = nOs::wfopen(path.c_str(), u"rb");
      std::string bytes;
      const std::string shown = toUtf8(path.data(), path.size());
      if (f == nullptr) {
         problem("the description file " + shown +
                 " cannot be read: recorded empty, which the library rejects as it rejects a file "
                 "it cannot read");
         return bytes;
      }
      char chunk[8192];
      size_t got = 0;
      while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
         bytes.append(chunk, got);
      }
      if (std::ferror(f) != 0) {
         bytes.clear();
         problem("the description file " + shown + " cannot be read to its end: recorded empty");
      }
      std::fclose(f);
      return bytes;
   }

   // ---- Device interfaces -----------------------------------------------------------------
   struct tEnumerated {
      std::string path;
      nOs::tSpDevInfoData device{};
   };

   // Every interface of the class in enumeration order, or nothing (with a problem named).
   std::vector<tEnumerated> enumerate(const nOs::tGuid& cls, uint32_t flags, nOs::tHdevinfo& set) {
      std::vector<tEnumerated> out;
      set = nOs::setupDiGetClassDevsW(&cls, nullptr, nullptr, flags);
      if (set == nOs::invalidHandleValue() || set == nullptr) {
         problem("the device interfaces of " + guidText(cls) + " cannot be listed (" +
                 errorText(nOs::getLastError()) + "): none recorded");
         set = nullptr;
         return out;
      }
      for (uint32_t index = 0;; ++index) {
         nOs::tSpDeviceInterfaceData data{};
         data.cbSize = sizeof(data);
         if (nOs::setupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &data) == 0) {
            break;
         }
         uint32_t required = 0;
         nOs::setupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
         std::vector<uint8_t> buffer(std::max<uint32_t>(required, 8) + 8, 0);
         auto* detail = reinterpret_cast<nOs::tSpDeviceInterfaceDetailDataA*>(buffer.data());
         detail->cbSize = sizeof(nOs::tSpDeviceInterfaceDetailDataA);
         tEnumerated e;
         e.device.cbSize = sizeof(e.device);
         if (nOs::setupDiGetDeviceInterfaceDetailA(set, &data, detail, uint32_t(buffer.size()),
                                                   nullptr, &e.device) == 0) {
            problem("an interface of " + guidText(cls) + " gives no device path (" +
                    errorText(nOs::getLastError()) + "): not recorded");
            continue;
         }
         e.path = detail->DevicePath;
         out.push_back(std::move(e));
      }
      return out;
   }

   void recordInterfaces(tJson& interfaces) {
      nKRJEX_3_0::cPxi1ControllerFinder controllers;
      nKRJEX_3_0::cPxiUpstreamJexFinder upstream;
      std::vector<nOs::tGuid> classes;
      for (const nKRJEX_3_0::cJexFinder* finder :
           {static_cast<const nKRJEX_3_0::cJexFinder*>(&controllers),
            static_cast<const nKRJEX_3_0::cJexFinder*>(&upstream)}) {
         for (const nOs::tGuid* g = finder->getInterfaceClasses(); !(*g == nOs::tGuid{}); ++g) {
            bool seen = false;
            for (const auto& c : classes) {
               seen = seen || c == *g;
            }
            if (!seen) {
               classes.push_back(*g);
            }
         }
      }
      for (const nOs::tGuid& cls : classes) {
         nOs::tHdevinfo presentSet = nullptr;
         std::vector<tEnumerated> present =
             enumerate(cls, nOs::kDigcfPresent | nOs::kDigcfDeviceInterface, presentSet);
         nOs::tHdevinfo allSet = nullptr;
         std::vector<tEnumerated> all = enumerate(cls, nOs::kDigcfDeviceInterface, allSet);
         std::set<std::string> presentPaths;
         for (const auto& p : present) {
            presentPaths.insert(p.path);
         }
         // The present ones in their own order, then those only the full list has.
         std::set<std::string> written;
         for (const auto& p : present) {
            if (written.insert(p.path).second) {
               interfaces.push_back(recordInterface(cls, p, presentSet, true));
            }
         }
         for (const auto& a : all) {
            if (written.insert(a.path).second) {
               interfaces.push_back(recordInterface(cls, a, allSet, false));
            }
         }
         if (presentSet != nullptr) {
            nOs::setupDiDestroyDeviceInfoList(presentSet);
         }
         if (allSet != nullptr) {
            nOs::setupDiDestroyDeviceInfoList(allSet);
         }
      }
   }

   tJson recordInterface(const nOs::tGuid& cls, const tEnumerated& e, nOs::tHdevinfo set,
                         bool present) {
      tJson i;
      i["class"] = guidText(cls);
      i["path"] = e.path;
      if (!present) {
         i["present"] = false;
      }
      nOs::tSpDevInfoData device = e.device;
      nOs::tHkey hardware = nOs::setupDiOpenDevRegKey(set, &device, nOs::kDicsFlagGlobal, 0,
                                                      nOs::kDiregDev, nOs::kKeyRead);
      if (hardware == nOs::invalidHandleValue() || hardware == nullptr) {
         const uint32_t error = nOs::getLastError();
         if (error != nOs::kErrorKeyDoesNotExist) {
            problem("the hardware key of " + e.path + " cannot be opened (" + errorText(error) +
                    "): recorded as a device without one");
         }
      } else {
         tJson key = tJson::object();
         for (const auto& sub : kHardwareValues) {
            nOs::tHkey subkey = nullptr;
            const int32_t opened =
                nOs::regOpenKeyExA(hardware, sub.subkey, 0, nOs::kKeyRead, &subkey);
            if (opened != 0) {
               if (uint32_t(opened) != nOs::kErrorFileNotFound) {
                  problem(std::string("the subkey ") + sub.subkey + " of " + e.path +
                          " cannot be opened (" + errorText(uint32_t(opened)) +
                          "): recorded as missing");
               }
               continue;
            }
            tJson values = tJson::object();
            for (const char* name : sub.values) {
               const std::u16string wide = u16(name);
               tValueRead v = readValue(subkey, wide.c_str());
               if (v.result == 0) {
                  values[name] = valueJson(v.type, v.data);
               } else if (uint32_t(v.result) != nOs::kErrorFileNotFound) {
                  problem(std::string("the value ") + sub.subkey + "\\" + name + " of " + e.path +
                          " cannot be read (" + errorText(uint32_t(v.result)) +
                          "): recorded as missing");
               }
            }
            nOs::regCloseKey(subkey);
            key[sub.subkey] = values;
         }
         nOs::regCloseKey(hardware);
         i["hardwareKey"] = key;
      }
      if (present && cls == nKRJEX_3_0::kJex4DeviceInterfaceClass) {
         i["driver"] = recordDriver(e.path);
      }
      return i;
   }

   // ---- The link driver's two statistics requests ------------------------------------------
   // One request as the library's device proxy sends it, and its reply in the file's words.
   tJson request(nOs::tHandle device, uint32_t code, uint32_t& statusWord) {
      uint32_t in = statusWord;
      uint32_t out[2] = {0, 0};
      uint32_t bytes = 0;
      nOs::tOverlapped overlapped{};
      bool done = nOs::deviceIoControl(device, code, &in, sizeof in, out, sizeof out, &bytes,
                                       &overlapped) != 0;
      uint32_t error = done ? 0 : nOs::getLastError();
      if (!done && error == nOs::kErrorIoPending) {
         const bool inTime =
             nOs::waitForSingleObject(device, nKRJEX_3_0::nKRAPAL000::kPendingRequestTimeoutMs) ==
             nOs::kWaitObject0;
         bool cancelled = false;
         if (!inTime) {
            cancelled = nOs::cancelIoEx(device, &overlapped) != 0;
         }
         done = nOs::getOverlappedResult(device, &overlapped, &bytes, 1) != 0;
         error = done ? 0 : nOs::getLastError();
         if (!done && cancelled && error == nOs::kErrorOperationAborted) {
            return tJson{{"pending", true}};
         }
      }
      if (!done) {
         return tJson{{"error", error}};
      }
      statusWord = out[1];
      return tJson{{"value", out[0]}, {"status", int32_t(out[1])}};
   }

   tJson recordDriver(const std::string& path) {
      tJson driver;
      nOs::tHandle device = nOs::createFileA(path.c_str(), nOs::kGenericRead | nOs::kGenericWrite,
                                             nOs::kFileShareRead | nOs::kFileShareWrite, nullptr,
                                             nOs::kOpenExisting, nOs::kFileFlagOverlapped, nullptr);
      if (device == nOs::invalidHandleValue()) {
         driver["openError"] = nOs::getLastError();
         return driver;
      }
      uint32_t statusWord = 0;
      tJson requests;
      requests[hex8(nKRJEX_3_0::kJex4ConnectionStat0Code)] =
          request(device, nKRJEX_3_0::kJex4ConnectionStat0Code, statusWord);
      requests[hex8(nKRJEX_3_0::kJex4ConnectionStat1Code)] =
          request(device, nKRJEX_3_0::kJex4ConnectionStat1Code, statusWord);
      nOs::closeHandle(device);
      driver["requests"] = requests;
      return driver;
   }

   // ---- The PCI hierarchy -------------------------------------------------------------------
   struct tFunction {
      uint8_t bus = 0, device = 0, function = 0;
      uint16_t ids[4] = {};
      std::optional<uint8_t> secondaryBus;
      std::optional<uint8_t> subordinateBus;
      std::optional<nKrjexfuTool::tPciLinkFacts> link;
      // Known for a function read from a configuration space: only a dump can give it back.
      std::optional<nKrjexfuTool::tPciClassFacts> classCode;
      // The location of the bridge the walk reached this function's bus through; none on a bus
      // where the walk started.
      std::optional<uint32_t> above;
   };

   static const char* linkSpeedText(uint8_t code) {
      static const char* const kSpeeds[] = {"2.5GT/s", "5GT/s",  "8GT/s",
                                            "16GT/s",  "32GT/s", "64GT/s"};
      return code >= 1 && code <= 6 ? kSpeeds[code - 1] : "unknown";
   }

   // The function's link and class as the tool's views read them: the PCI model's on Linux, the
   // properties of the function's device on Windows.
   static void readLinkAndClass(uint32_t handle, tFunction& f) {
#if defined(_WIN32)
      (void)handle;
      f.link = nKrjexfuTool::readWindowsFunctionLink(f.bus, f.device, f.function);
      f.classCode = nKrjexfuTool::readWindowsFunctionClass(f.bus, f.device, f.function);
#else
      nKRJEX_3_0::nVirtual::tPciFunction model;
      if (nKRJEX_3_0::nVirtual::installedPciFunction(handle, model) != 0) {
         return;
      }
      if (model.link) {
         const nKRJEX_3_0::nVirtual::tPciLink& l = *model.link;
         f.link = nKrjexfuTool::tPciLinkFacts{l.speed, l.width, l.capableSpeed, l.capableWidth,
                                              l.portType};
      }
      if (model.classCode) {
         f.classCode =
             nKrjexfuTool::tPciClassFacts{model.classCode->code, model.classCode->revision};
      }
#endif
   }

   void fault(tJson& faults, const char* op, int32_t code, const std::string& key = "",
              const tJson& where = nullptr) {
      tJson f;
      f["op"] = op;
      if (!key.empty()) {
         f[key] = where;
      }
      f["code"] = code;
      faults.push_back(f);
      problem(std::string("the bridge access answers ") + op +
              (key.empty() ? std::string() : " (" + key + " " + where.dump() + ")") + " with " +
              std::to_string(code) + ": recorded as a fault");
   }

   void recordPci(tJson& pci) {
      tJson faults = tJson::array();
      const int32_t started = nBaf::initializeBridgeAccess();
      if (started != 0) {
         fault(faults, "initializeBridgeAccess", started);
      }
      if (started < 0) {
         pci["faults"] = faults;
         return;
      }
      std::vector<uint8_t> roots(1);
      uint32_t count = 1;
      int32_t result = nBaf::getRootBuses(roots.data(), &count);
      if (result == nBaf::kArrayTooSmall) {
         roots.assign(count, 0);
         result = nBaf::getRootBuses(roots.data(), &count);
      }
      if (result < 0) {
         fault(faults, "getRootBuses", result);
         roots.assign(1, 0); // the walk still starts from bus 0
         count = 1;
      } else {
         if (result != 0) {
            fault(faults, "getRootBuses", result);
         }
         roots.resize(count);
         pci["rootBuses"] = roots;
      }

      // The bridge access carries no domain: a machine read from another domain than 0 says so,
      // and its dumped functions carry it, so that the replay reads them from that domain.
      uint32_t domain = 0;
#if !defined(_WIN32)
      domain = nKRJEX_3_0::nVirtual::installedPciDomain();
#endif
      if (domain != 0) {
         pci["domain"] = domain;
      }

      claimedBuses_.insert(roots.begin(), roots.end());
      // Probes every device and function of a bus, then the buses behind its bridges.
      std::vector<tFunction> functions;
      std::set<unsigned> walked;
      // Bus 0 last when no root and no bridge reaches it, as the views of the hierarchy walk it
      // (bridges that loop back may leave a machine without a root bus).
      std::vector<uint8_t> starts(roots.begin(), roots.end());
      starts.push_back(0);
      for (uint8_t start : starts) {
         if (walked.count(start) != 0) {
            continue;
         }
         claimedBuses_.insert(start); // a bridge that names it loops back
         std::vector<uint8_t> pending = {start};
         while (!pending.empty()) {
            const uint8_t bus = pending.back();
            pending.pop_back();
            if (!walked.insert(bus).second) {
               continue;
            }
            std::vector<uint8_t> behind;
            for (uint8_t device = 0; device < 32; ++device) {
               for (uint8_t function = 0; function < 8; ++function) {
                  probe(bus, device, function, functions, faults, behind);
               }
            }
            pending.insert(pending.end(), behind.rbegin(), behind.rend());
         }
      }
      checkBridgeSearches(functions, faults);
      checkParents(functions, roots, faults);

      // Bridges that share a secondary bus (or name their own or a root bus) are refused in a
      // list of functions: they go into a configuration dump beside system.json, which the
      // virtual system reads as a real hierarchy, and the rest stays listed.
      const std::vector<bool> dumped = functionsToDump(functions);
      std::map<uint32_t, size_t> byLocation;
      for (size_t i = 0; i < functions.size(); ++i) {
         byLocation[locationOf(functions[i])] = i;
      }
      std::vector<tFunction> withPortTypes = functions;
      for (size_t i = 0; i < functions.size(); ++i) {
         if (dumped[i] && functions[i].link && !functions[i].link->portType) {
            withPortTypes[i].link->portType = portTypeFacing(functions, byLocation, i);
         }
      }
      std::string dump;
      for (const tFunction& f : sortedByLocation(withPortTypes, dumped)) {
         dump += configDump(f, domain);
      }
      if (!dump.empty()) {
         record_.files.push_back({kPciDumpFile, false, dump, false});
         pci["lspci"] = kPciDumpFile;
      }

      tJson list = tJson::array();
      for (size_t i = 0; i < functions.size(); ++i) {
         const tFunction& f = functions[i];
         if (dumped[i]) {
            continue;
         }
         tJson j;
         j["at"] = locationText(f.bus, f.device, f.function);
         j["id"] = hex4(f.ids[0]) + ":" + hex4(f.ids[1]);
         if (f.ids[2] != 0 || f.ids[3] != 0) {
            j["subsystem"] = hex4(f.ids[2]) + ":" + hex4(f.ids[3]);
         }
         if (f.secondaryBus) {
            j["secondaryBus"] = *f.secondaryBus;
            if (f.subordinateBus && *f.subordinateBus >= *f.secondaryBus) {
               j["subordinateBus"] = *f.subordinateBus;
            }
         }
         if (f.link) {
            j["link"] = {{"speed", linkSpeedText(f.link->speed)},
                         {"width", f.link->width},
                         {"capableSpeed", linkSpeedText(f.link->capableSpeed)},
                         {"capableWidth", f.link->capableWidth}};
         }
         list.push_back(j);
      }
      pci["functions"] = list;
      if (!faults.empty()) {
         pci["faults"] = faults;
      }
      nBaf::finalizeBridgeAccess();
   }

   void probe(uint8_t bus, uint8_t device, uint8_t function, std::vector<tFunction>& functions,
              tJson& faults, std::vector<uint8_t>& behind) {
      const std::string at = locationText(bus, device, function);
      uint32_t handle = 0;
      const int32_t opened = nBaf::openFunction(&handle, bus, device, function);
      if (opened == nBaf::kNoFunctionAtLocation) {
         return;
      }
      if (opened != 0) {
         fault(faults, "openFunction", opened, "at", at);
         if (opened < 0) {
            return;
         }
      }
      tFunction f;
      f.bus = bus;
      f.device = device;
      f.function = function;
      if (const auto claimer = claimedBy_.find(bus); claimer != claimedBy_.end()) {
         f.above = claimer->second;
      }
      const int32_t ids = nBaf::getFunctionIds(handle, &f.ids[0], &f.ids[1], &f.ids[2], &f.ids[3]);
      if (ids != 0) {
         fault(faults, "getFunctionIds", ids, "at", at);
         if (ids < 0) {
            // Identifiers no function has: the fault answers every question about them.
            f.ids[0] = f.ids[1] = 0xFFFF;
            f.ids[2] = f.ids[3] = 0;
         }
      }
      uint32_t secondary = 0;
      const int32_t property =
          nBaf::getBridgeProperty(handle, nBaf::kBridgePropertySecondaryBus, &secondary);
      // -313006: no bridge, the answer for every other function.
      if (property >= 0 && secondary <= 0xFF) {
         f.secondaryBus = uint8_t(secondary);
         // A bus that is already this bridge's own, a root or another bridge's (a bridge not set
         // up, as real hierarchies hold them) is walked once; such bridges are recorded as the
         // configuration space of a real hierarchy, which keeps them (see recordPci).
         if (secondary == bus || !claimedBuses_.insert(secondary).second) {
            sharedBuses_.insert(uint8_t(secondary));
         } else {
            behind.push_back(uint8_t(secondary));
            claimedBy_[uint8_t(secondary)] = locationOf(f);
         }
         if (property != 0) {
            fault(faults, "getBridgeProperty", property, "at", at);
         }
         // The end of the bridge's bus range, where the bridge access knows it (the library
         // itself does not ask; views of the hierarchy show it).
         uint32_t subordinate = 0;
         if (nBaf::getBridgeProperty(handle, nBaf::kBridgePropertySubordinateBus, &subordinate) ==
                 0 &&
             subordinate <= 0xFF) {
            f.subordinateBus = uint8_t(subordinate);
         }
      } else if (property != -313006) {
         fault(faults, "getBridgeProperty", property, "at", at);
      }
      readLinkAndClass(handle, f);
      functions.push_back(f);
   }

   // The library searches bridges by their identifiers: the answer of every identifier pair
   // found, and the order of its bridges, which the file's order of functions gives back.
   void checkBridgeSearches(std::vector<tFunction>& functions, tJson& faults) {
      std::vector<uint32_t> ids;
      for (const tFunction& f : functions) {
         const uint32_t id = uint32_t(f.ids[0]) << 16 | f.ids[1];
         if (f.secondaryBus && std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
         }
      }
      for (uint32_t id : ids) {
         std::vector<uint32_t> handles(256);
         uint32_t count = uint32_t(handles.size());
         int32_t result =
             nBaf::findBridgesById(handles.data(), &count, uint16_t(id >> 16), uint16_t(id));
         if (result == nBaf::kArrayTooSmall && count > handles.size()) {
            handles.assign(count, 0);
            result =
                nBaf::findBridgesById(handles.data(), &count, uint16_t(id >> 16), uint16_t(id));
         }
         const std::string idText = hex4(id >> 16) + ":" + hex4(id & 0xFFFF);
         if (result != 0) {
            fault(faults, "findBridgesById", result, "id", idText);
         }
         if (result < 0) {
            continue;
         }
         // Bring the bridges of this pair into the order of the search, in the places they hold.
         std::vector<size_t> places;
         for (size_t i = 0; i < functions.size(); ++i) {
            const tFunction& f = functions[i];
            if (f.secondaryBus && (uint32_t(f.ids[0]) << 16 | f.ids[1]) == id) {
               places.push_back(i);
            }
         }
         std::vector<tFunction> ordered;
         for (uint32_t k = 0; k < count && k < handles.size(); ++k) {
            uint8_t b = 0, d = 0, fn = 0;
            const int32_t located = nBaf::getBridgeLocation(handles[k], &b, &d, &fn);
            if (located > 0) {
               fault(faults, "getBridgeLocation", located, "at", locationText(b, d, fn));
            } else if (located < 0) {
               problem("a bridge " + idText + " that the search reports cannot be located (" +
                       std::to_string(located) + "): not recorded as a fault");
            }
            for (size_t p : places) {
               const tFunction& f = functions[p];
               if (located >= 0 && f.bus == b && f.device == d && f.function == fn) {
                  ordered.push_back(f);
               }
            }
         }
         if (ordered.size() == places.size()) {
            for (size_t k = 0; k < places.size(); ++k) {
               functions[places[k]] = ordered[k];
            }
         }
      }
   }

   // The bridges to record in the dump: those of a shared bus, then, for each identifier pair,
   // every bridge the search reports before one of them. The dump's functions come first in the
   // replay's search, in the order of their locations, the listed ones after them in file order.
   std::vector<bool> functionsToDump(const std::vector<tFunction>& functions) {
      std::vector<bool> dumped(functions.size(), false);
      for (size_t i = 0; i < functions.size(); ++i) {
         const tFunction& f = functions[i];
         // Also a bus range that ends below its start, and a function's class, which only a
         // dump can give back.
         dumped[i] = f.classCode || (f.secondaryBus &&
                                     (sharedBuses_.count(*f.secondaryBus) != 0 ||
                                      (f.subordinateBus && *f.subordinateBus < *f.secondaryBus)));
      }
      std::set<uint32_t> ids;
      for (size_t i = 0; i < functions.size(); ++i) {
         if (dumped[i] && functions[i].secondaryBus) {
            ids.insert(idOf(functions[i]));
         }
      }
      for (uint32_t id : ids) {
         std::vector<size_t> search; // the bridges of the pair in the order of the search
         for (size_t i = 0; i < functions.size(); ++i) {
            if (functions[i].secondaryBus && idOf(functions[i]) == id) {
               search.push_back(i);
            }
         }
         size_t last = 0;
         for (size_t k = 0; k < search.size(); ++k) {
            last = dumped[search[k]] ? k : last;
         }
         bool inOrder = true;
         for (size_t k = 0; k <= last; ++k) {
            dumped[search[k]] = true;
            inOrder = inOrder && (k == 0 || locationOf(functions[search[k - 1]]) <
                                                locationOf(functions[search[k]]));
         }
         if (!inOrder) {
            problem("the bridges " + hex4(id >> 16) + ":" + hex4(id & 0xFFFF) +
                    " of a shared bus are reported in an order other than that of their "
                    "locations: recorded in the order of their locations");
         }
      }
      for (size_t i = 0; i < functions.size(); ++i) {
         const tFunction& f = functions[i];
         if (dumped[i] && f.secondaryBus && !f.subordinateBus) {
            problem("the bus range of the bridge at " + locationText(f.bus, f.device, f.function) +
                    " is unknown: recorded as its secondary bus alone");
         }
      }
      return dumped;
   }

   static uint32_t idOf(const tFunction& f) {
      return uint32_t(f.ids[0]) << 16 | f.ids[1];
   }
   static uint32_t locationOf(const tFunction& f) {
      return uint32_t(f.bus) << 8 | uint32_t(f.device) << 3 | f.function;
   }

   static std::vector<tFunction> sortedByLocation(const std::vector<tFunction>& functions,
                                                  const std::vector<bool>& chosen) {
      std::vector<tFunction> out;
      for (size_t i = 0; i < functions.size(); ++i) {
         if (chosen[i]) {
            out.push_back(functions[i]);
         }
      }
      std::sort(out.begin(), out.end(), [](const tFunction& a, const tFunction& b) {
         return locationOf(a) < locationOf(b);
      });
      return out;
   }

   // Whether a function's link leads down to the buses behind it, as the views of the hierarchy
   // judge it: by the port type of its PCI Express capability; without one, a function that is
   // no bridge is an endpoint, a bridge on a bus where the walk started a root port, and a bridge
   // below another faces the other way from the bridge above it.
   static bool facesDown(const std::vector<tFunction>& functions,
                         const std::map<uint32_t, size_t>& byLocation, size_t i,
                         unsigned depth = 0) {
      const tFunction& f = functions[i];
      if (f.link && f.link->portType) {
         const uint8_t type = *f.link->portType;
         return type == 4 || type == 6 || type == 8;
      }
      if (!f.secondaryBus) {
         return false;
      }
      const auto above = f.above ? byLocation.find(*f.above) : byLocation.end();
      if (above == byLocation.end() || depth > 256) {
         return true;
      }
      return !facesDown(functions, byLocation, above->second, depth + 1);
   }

   // The port type a dumped link without one is written with, so that the replay judges its
   // direction as the machine's views do: an endpoint, a root port, or a switch's downstream
   // or upstream port.
   static uint8_t portTypeFacing(const std::vector<tFunction>& functions,
                                 const std::map<uint32_t, size_t>& byLocation, size_t i) {
      const tFunction& f = functions[i];
      if (!f.secondaryBus) {
         return 0;
      }
      if (!facesDown(functions, byLocation, i)) {
         return 5;
      }
      return f.above ? 6 : 4;
   }

   // A function's configuration space as `lspci -xxx` prints it, with what the bridge access
   // answered: identifiers, class and revision (a bridge without a known class as a PCI-to-PCI
   // bridge); a bridge with header type 1, its buses and its subsystem in a Subsystem Vendor ID
   // capability; any other function with header type 0 and its subsystem at 0x2C; a link in a
   // PCI Express capability.
   static std::string configDump(const tFunction& f, uint32_t domain) {
      uint8_t b[256] = {};
      auto word = [&b](size_t at, uint16_t v) {
         b[at] = uint8_t(v);
         b[at + 1] = uint8_t(v >> 8);
      };
      word(0x00, f.ids[0]);
      word(0x02, f.ids[1]);
      const uint32_t classCode = f.classCode ? f.classCode->code : f.secondaryBus ? 0x060400 : 0;
      b[0x08] = f.classCode ? f.classCode->revision : 0;
      b[0x09] = uint8_t(classCode);
      word(0x0A, uint16_t(classCode >> 8));
      // The capabilities, chained from 0x34 in the order they are added.
      size_t next = 0x40;
      uint8_t* link = &b[0x34];
      auto capability = [&](uint8_t id, size_t length) {
         word(0x06, 0x0010); // status: a capability list
         *link = uint8_t(next);
         b[next] = id;
         link = &b[next + 1];
         const size_t at = next;
         next += length;
         return at;
      };
      if (f.secondaryBus) {
         b[0x0E] = 1;
         b[0x18] = f.bus;
         b[0x19] = *f.secondaryBus;
         b[0x1A] = f.subordinateBus ? *f.subordinateBus : *f.secondaryBus;
         if (f.ids[2] != 0 || f.ids[3] != 0) {
            const size_t at = capability(0x0D, 8); // Subsystem Vendor ID
            word(at + 4, f.ids[2]);
            word(at + 6, f.ids[3]);
         }
      } else {
         word(0x2C, f.ids[2]);
         word(0x2E, f.ids[3]);
      }
      if (f.link) {
         // Capabilities version 2 and the port type; Link Capabilities and Link Status with
         // speed in bits 3:0 and width in bits 9:4.
         const size_t at = capability(0x10, 0x3C);
         word(at + 2, uint16_t(0x0002 | f.link->portType.value_or(0) << 4));
         word(at + 0x0C, uint16_t(f.link->capableSpeed | f.link->capableWidth << 4));
         word(at + 0x12, uint16_t(f.link->speed | f.link->width << 4));
      }
      char prefix[16] = "";
      if (domain != 0) {
         std::snprintf(prefix, sizeof prefix, "%04x:", unsigned(domain));
      }
      std::string text = prefix + locationText(f.bus, f.device, f.function) + " Device " +
                         hex4(f.ids[0]) + ":" + hex4(f.ids[1]) + "\n";
      for (size_t row = 0; row < sizeof b; row += 16) {
         text += hex2(unsigned(row)) + ":";
         for (size_t i = row; i < row + 16; ++i) {
            text += " " + hex2(b[i]);
         }
         text += "\n";
      }
      return text + "\n";
   }

   // Slot paths climb from a bridge's bus to the root through getParentBridge.
   void checkParents(const std::vector<tFunction>& functions, const std::vector<uint8_t>& roots,
                     tJson& faults) {
      for (const tFunction& f : functions) {
         if (!f.secondaryBus ||
             std::find(roots.begin(), roots.end(), *f.secondaryBus) != roots.end()) {
            continue;
         }
         uint32_t parent = 0;
         const int32_t result = nBaf::getParentBridge(&parent, *f.secondaryBus);
         if (result != 0) {
            fault(faults, "getParentBridge", result, "bus", *f.secondaryBus);
         }
      }
   }

   tMachineRecord& record_;
   bool versionKnown_ = false;
   uint32_t major_ = 0;
   uint32_t minor_ = 0;
   std::optional<tValueRead> basePath_;
   std::set<char> drives_;
   bool rootRecorded_ = false; // a rooted path was recorded below kRootFolder
   static constexpr const char* kRootFolder = "root";
   std::set<std::string> folders_;
   // The location of the bridge that claimed each bus the walk went to.
   std::map<uint8_t, uint32_t> claimedBy_;
   std::set<uint32_t> claimedBuses_;
   // The buses that more than one bridge names, or a bridge its own or a root.
   std::set<uint8_t> sharedBuses_;
};

} // namespace

void recordMachine(const std::string& systemFile, tMachineRecord& record) {
   record = tMachineRecord();
#if !defined(_WIN32)
   if (!systemFile.empty()) {
      int32_t status = 0;
      KrVirtualSystem_Load(systemFile.c_str(), &status);
      record.loadStatus = status;
      if (status < 0) {
         return;
      }
   }
#else
   (void)systemFile;
#endif
   cRecorder(record).run();
#if !defined(_WIN32)
   // The machine as it is is read at the first service; a reason kept for this thread tells
   // that it could not be, and the record would be of the empty machine.
   if (systemFile.empty()) {
      char text[4096];
      int32_t asked = 0;
      KrVirtualSystem_GetLoadMessage(text, sizeof text, &asked);
      if (text[0] != '\0') {
         record = tMachineRecord();
         record.loadStatus = KRJEXFU_LIVE_MACHINE_INVALID;
      }
   }
#endif
}

} // namespace nKrjexfuCheck
