// The machine model of the virtual system: registry trees, PCI functions, device interfaces, the
// builder operations and the consistency check. Portable C++.
#include "krapal/os/virtual/virtualSystem.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

namespace nKRJEX_3_0 {
namespace nVirtual {

using namespace nKRAPAL000::nOs;

// ---- Text helpers -------------------------------------------------------------------------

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
            used = k;
            break;
         }
         cp = (cp << 6) | (s[i + k] & 0x3F);
         used = k + 1;
      }
      if (cp >= 0x10000) {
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
      if (oddUpper) {
         return (c % 2 == 0) ? char16_t(c - 1) : c;
      }
      return (c % 2 == 1) ? char16_t(c - 1) : c;
   }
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

namespace {

std::string trimKeyPath(std::string_view path) {
   while (!path.empty() && path.front() == '\\') {
      path.remove_prefix(1);
   }
   while (!path.empty() && path.back() == '\\') {
      path.remove_suffix(1);
   }
   return std::string(path);
}

std::vector<uint8_t> utf16Bytes(std::string_view text, bool withNul) {
   std::u16string wide = utf8ToUtf16(text);
   if (withNul) {
      wide.push_back(0);
   }
   std::vector<uint8_t> bytes;
   bytes.reserve(wide.size() * 2);
   for (char16_t c : wide) {
      bytes.push_back(uint8_t(c & 0xFF));
      bytes.push_back(uint8_t(c >> 8));
   }
   return bytes;
}

} // namespace

// ---- Windows wildcards --------------------------------------------------------------------
// FindFirstFileW turns the pattern into the DOS forms before matching: "?" becomes DOS_QM
// (one character other than a period, or none before a period or at the end), "*" before a "."
// becomes DOS_STAR (any characters, but not the name's last period), a "." before "?", "*" or
// the end becomes DOS_DOT (a period, or nothing at the end). Letters compare after upper-casing.
namespace {
enum : char16_t { kDosStar = 0xF001, kDosQm = 0xF002, kDosDot = 0xF003 };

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
   for (size_t i = pn; i-- > 0;) {
      for (size_t j = nn + 1; j-- > 0;) {
         const char16_t c = p[i];
         bool ok = false;
         if (c == u'*') {
            ok = at(i + 1, j) || (j < nn && at(i, j + 1));
         } else if (c == kDosStar) {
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

// ---- Registry tree ------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> gNameComparisons{0};
} // namespace

bool tCountedNameLess::operator()(std::string_view a, std::string_view b) const {
   gNameComparisons.fetch_add(1, std::memory_order_relaxed);
   return a < b;
}

uint64_t nameComparisons() {
   return gNameComparisons.load(std::memory_order_relaxed);
}

void resetNameComparisons() {
   gNameComparisons.store(0, std::memory_order_relaxed);
}

tRegistryKey& cRegistryTree::key(std::string_view path) {
   const std::string trimmed = trimKeyPath(path);
   // Parents first, so that every prefix of a key exists.
   size_t pos = 0;
   while ((pos = trimmed.find('\\', pos)) != std::string::npos) {
      const std::string parent = trimmed.substr(0, pos);
      auto [it, inserted] = keys_.try_emplace(upperCaseUtf8(parent));
      if (inserted) {
         it->second.path = parent;
      }
      ++pos;
   }
   auto [it, inserted] = keys_.try_emplace(upperCaseUtf8(trimmed));
   if (inserted) {
      it->second.path = trimmed;
   }
   return it->second;
}

const tRegistryKey* cRegistryTree::findKey(std::string_view path) const {
   auto it = keys_.find(upperCaseUtf8(trimKeyPath(path)));
   return it == keys_.end() ? nullptr : &it->second;
}

bool cRegistryTree::removeKey(std::string_view path) {
   const std::string upper = upperCaseUtf8(trimKeyPath(path));
   bool removed = false;
   for (auto it = keys_.begin(); it != keys_.end();) {
      if (it->first == upper || upper.empty() ||
          (it->first.size() > upper.size() && it->first.compare(0, upper.size(), upper) == 0 &&
           it->first[upper.size()] == '\\')) {
         it = keys_.erase(it);
         removed = true;
      } else {
         ++it;
      }
   }
   return removed;
}

void cRegistryTree::setValue(std::string_view keyPath, tRegistryValue value) {
   tRegistryKey& k = key(keyPath);
   auto [at, added] = k.valueIndex.try_emplace(upperCaseUtf8(value.name), k.values.size());
   if (!added) {
      k.values[at->second] = std::move(value);
      return;
   }
   k.values.push_back(std::move(value));
}

void cRegistryTree::setString(std::string_view keyPath, std::string_view name,
                              std::string_view text, uint32_t type) {
   setValue(keyPath, tRegistryValue{std::string(name), type, utf16Bytes(text, true)});
}

void cRegistryTree::setDword(std::string_view keyPath, std::string_view name, uint32_t value) {
   std::vector<uint8_t> bytes(4);
   for (int i = 0; i < 4; ++i) {
      bytes[i] = uint8_t(value >> (8 * i));
   }
   setValue(keyPath, tRegistryValue{std::string(name), kRegDword, std::move(bytes)});
}

void cRegistryTree::setQword(std::string_view keyPath, std::string_view name, uint64_t value) {
   std::vector<uint8_t> bytes(8);
   for (int i = 0; i < 8; ++i) {
      bytes[i] = uint8_t(value >> (8 * i));
   }
   setValue(keyPath, tRegistryValue{std::string(name), kRegQword, std::move(bytes)});
}

void cRegistryTree::setBytes(std::string_view keyPath, std::string_view name, uint32_t type,
                             std::vector<uint8_t> bytes) {
   setValue(keyPath, tRegistryValue{std::string(name), type, std::move(bytes)});
}

void cRegistryTree::setMultiString(std::string_view keyPath, std::string_view name,
                                   const std::vector<std::string>& texts) {
   std::vector<uint8_t> bytes;
   for (const std::string& t : texts) {
      const std::vector<uint8_t> part = utf16Bytes(t, true);
      bytes.insert(bytes.end(), part.begin(), part.end());
   }
   bytes.push_back(0);
   bytes.push_back(0);
   setValue(keyPath, tRegistryValue{std::string(name), kRegMultiSz, std::move(bytes)});
}

bool cRegistryTree::removeValue(std::string_view keyPath, std::string_view name) {
   auto it = keys_.find(upperCaseUtf8(trimKeyPath(keyPath)));
   if (it == keys_.end()) {
      return false;
   }
   tRegistryKey& k = it->second;
   auto found = k.valueIndex.find(upperCaseUtf8(name));
   if (found == k.valueIndex.end()) {
      return false;
   }
   const size_t place = found->second;
   k.valueIndex.erase(found);
   k.values.erase(k.values.begin() + ptrdiff_t(place));
   for (auto& [upper, at] : k.valueIndex) {
      (void)upper;
      at -= at > place ? 1 : 0;
   }
   return true;
}

const tRegistryValue* cRegistryTree::findValue(std::string_view keyPath,
                                               std::string_view name) const {
   const tRegistryKey* k = findKey(keyPath);
   if (k == nullptr) {
      return nullptr;
   }
   auto found = k->valueIndex.find(upperCaseUtf8(name));
   return found == k->valueIndex.end() ? nullptr : &k->values[found->second];
}

// ---- Driver replies -----------------------------------------------------------------------

tDriverReply tDriverReply::words(uint32_t value, uint32_t status) {
   tDriverReply r;
   r.value = value;
   r.status = status;
   return r;
}
tDriverReply tDriverReply::echoed(uint32_t value) {
   tDriverReply r;
   r.value = value;
   r.echo = true;
   return r;
}
tDriverReply tDriverReply::failing(uint32_t error) {
   tDriverReply r;
   r.kind = tKind::kError;
   r.error = error;
   return r;
}
tDriverReply tDriverReply::pending() {
   tDriverReply r;
   r.kind = tKind::kPending;
   return r;
}
tDriverReply tDriverReply::pendingFor(uint32_t afterMs, uint32_t value, uint32_t status) {
   tDriverReply r = words(value, status);
   r.kind = tKind::kPending;
   r.completes = true;
   r.afterMs = afterMs;
   return r;
}

// ---- Bridge operation names ---------------------------------------------------------------

namespace {
constexpr const char* kBridgeOpNames[kBridgeOpCount] = {
    "initializeBridgeAccess", "finalizeBridgeAccess", "findBridgesById",
    "getBridgeLocation",      "openFunction",         "getFunctionIds",
    "getBridgeProperty",      "getRootBuses",         "getParentBridge",
};
}

namespace {
constexpr const char* kLinkSpeeds[] = {"2.5GT/s", "5GT/s", "8GT/s", "16GT/s", "32GT/s", "64GT/s"};
} // namespace

const char* pciLinkSpeedText(uint8_t code) {
   return code >= 1 && code <= 6 ? kLinkSpeeds[code - 1] : "unknown";
}

std::optional<uint8_t> pciLinkSpeedCode(std::string_view text) {
   for (uint8_t code = 1; code <= 6; ++code) {
      if (text == kLinkSpeeds[code - 1]) {
         return code;
      }
   }
   if (text == "unknown") {
      return uint8_t(0);
   }
   return std::nullopt;
}

const char* bridgeOpName(tBridgeOp op) {
   return size_t(op) < kBridgeOpCount ? kBridgeOpNames[size_t(op)] : "?";
}

std::optional<tBridgeOp> bridgeOpFromName(std::string_view name) {
   for (size_t i = 0; i < kBridgeOpCount; ++i) {
      if (name == kBridgeOpNames[i]) {
         return tBridgeOp(i);
      }
   }
   return std::nullopt;
}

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
   const size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
   for (int i = 0; i < 8; ++i) {
      if (!hex(bytePos[i], 2, v)) {
         return std::nullopt;
      }
      g.data4[i] = uint8_t(v);
   }
   return g;
}

// ---- The machine --------------------------------------------------------------------------

namespace {
// The table slot of a location in range (device 0-1f, function 0-7): the low 16 bits of its
// handle. -1 for a location out of range.
int32_t locationSlot(const tPciLocation& at) {
   if (at.device > 31 || at.function > 7) {
      return -1;
   }
   return int32_t(uint32_t(at.bus) << 8 | uint32_t(at.device) << 3 | at.function);
}
} // namespace

cVirtualSystem::cVirtualSystem() {
   parentOfBus_.fill(kNoIndex);
}

void cVirtualSystem::indexFunction(size_t index) {
   const tPciFunction& f = functions_[index];
   const uint32_t i = index < kNoIndex ? uint32_t(index) : kNoIndex - 1;
   busUsed_[f.at.bus] = true;
   const int32_t slot = locationSlot(f.at);
   if (slot >= 0) {
      if (byLocation_.empty()) {
         byLocation_.assign(size_t(1) << 16, kNoIndex);
      }
      if (byLocation_[size_t(slot)] == kNoIndex) {
         byLocation_[size_t(slot)] = i;
      }
   }
   if (f.secondaryBus) {
      if (parentOfBus_[*f.secondaryBus] == kNoIndex) {
         parentOfBus_[*f.secondaryBus] = i;
      }
      bridgesById_[uint32_t(f.vendorId) << 16 | f.deviceId].push_back(i);
   }
}

cVirtualSystem& cVirtualSystem::setWindowsVersion(uint32_t major, uint32_t minor) {
   version_.fails = false;
   version_.major = major;
   version_.minor = minor;
   return *this;
}

cVirtualSystem& cVirtualSystem::setWindowsVersionFails(bool fails) {
   version_.fails = fails;
   return *this;
}

cVirtualSystem& cVirtualSystem::setDrive(char letter, std::string hostFolder) {
   const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 0x20) : letter;
   if (upper < 'A' || upper > 'Z') {
      return *this;
   }
   std::error_code ec;
   std::filesystem::path p(hostFolder);
   if (!hostFolder.empty() && p.is_relative()) {
      p = std::filesystem::absolute(p, ec);
   }
   drives_[size_t(upper - 'A')] = ec ? hostFolder : p.lexically_normal().string();
   return *this;
}

cVirtualSystem& cVirtualSystem::setRootFolder(std::string hostFolder) {
   std::error_code ec;
   std::filesystem::path p(hostFolder);
   if (!hostFolder.empty() && p.is_relative()) {
      p = std::filesystem::absolute(p, ec);
   }
   rootFolder_ = hostFolder.empty() || ec ? hostFolder : p.lexically_normal().string();
   return *this;
}

cVirtualSystem& cVirtualSystem::removeDrive(char letter) {
   const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 0x20) : letter;
   if (upper >= 'A' && upper <= 'Z') {
      drives_[size_t(upper - 'A')].clear();
   }
   return *this;
}

cVirtualSystem& cVirtualSystem::setRegistryString(std::string_view key, std::string_view name,
                                                  std::string_view text, uint32_t type) {
   registry_.setString(key, name, text, type);
   return *this;
}

cVirtualSystem& cVirtualSystem::setRegistryDword(std::string_view key, std::string_view name,
                                                 uint32_t value) {
   registry_.setDword(key, name, value);
   return *this;
}

cVirtualSystem& cVirtualSystem::setRegistryBytes(std::string_view key, std::string_view name,
                                                 uint32_t type, std::vector<uint8_t> bytes) {
   registry_.setBytes(key, name, type, std::move(bytes));
   return *this;
}

cVirtualSystem& cVirtualSystem::addRegistryKey(std::string_view key) {
   registry_.key(key);
   return *this;
}

cVirtualSystem& cVirtualSystem::addPciFunction(tPciLocation at, uint16_t vendorId,
                                               uint16_t deviceId,
                                               std::optional<uint8_t> secondaryBus,
                                               uint16_t subsystemVendorId, uint16_t subsystemId) {
   tPciFunction f;
   f.at = at;
   f.vendorId = vendorId;
   f.deviceId = deviceId;
   f.subsystemVendorId = subsystemVendorId;
   f.subsystemId = subsystemId;
   f.secondaryBus = secondaryBus;
   return addPciFunction(f);
}

cVirtualSystem& cVirtualSystem::addPciFunction(const tPciFunction& function) {
   functions_.push_back(function);
   indexFunction(functions_.size() - 1);
   return *this;
}

cVirtualSystem& cVirtualSystem::setRootBuses(std::vector<uint8_t> buses) {
   rootBuses_ = std::move(buses);
   return *this;
}

cVirtualSystem& cVirtualSystem::setPciDomain(uint32_t domain) {
   pciDomain_ = domain;
   return *this;
}

cVirtualSystem& cVirtualSystem::addPciFault(const tPciFault& fault) {
   faults_.push_back(fault);
   return *this;
}

tDeviceInterface& cVirtualSystem::addInterface(const tGuid& classGuid, std::string path) {
   tDeviceInterface i;
   i.classGuid = classGuid;
   i.path = std::move(path);
   interfaces_.push_back(std::move(i));
   return interfaces_.back();
}

tDeviceInterface& cVirtualSystem::addInterface(const tDeviceInterface& deviceInterface) {
   interfaces_.push_back(deviceInterface);
   return interfaces_.back();
}

std::vector<uint8_t> cVirtualSystem::rootBuses() const {
   if (rootBuses_) {
      return *rootBuses_;
   }
   std::vector<uint8_t> roots;
   for (size_t bus = 0; bus < busUsed_.size(); ++bus) {
      if (busUsed_[bus] && parentOfBus_[bus] == kNoIndex) {
         roots.push_back(uint8_t(bus));
      }
   }
   return roots;
}

const tPciFunction* cVirtualSystem::findFunction(const tPciLocation& at) const {
   const int32_t slot = locationSlot(at);
   if (slot < 0) {
      // Out of range: only a machine that fails validate holds such a function.
      for (const tPciFunction& f : functions_) {
         if (f.at == at) {
            return &f;
         }
      }
      return nullptr;
   }
   if (byLocation_.empty() || byLocation_[size_t(slot)] == kNoIndex) {
      return nullptr;
   }
   return &functions_[byLocation_[size_t(slot)]];
}

const tPciFunction* cVirtualSystem::parentBridgeOf(uint8_t bus) const {
   const uint32_t i = parentOfBus_[bus];
   return i == kNoIndex ? nullptr : &functions_[i];
}

const std::vector<uint32_t>* cVirtualSystem::bridgesWithIds(uint16_t vendorId,
                                                            uint16_t deviceId) const {
   auto it = bridgesById_.find(uint32_t(vendorId) << 16 | deviceId);
   return it == bridgesById_.end() ? nullptr : &it->second;
}

std::shared_ptr<const cRegistryTree> cVirtualSystem::hardwareKeyOf(size_t interfaceIndex) const {
   if (interfaceIndex >= interfaces_.size()) {
      return nullptr;
   }
   const tDeviceInterface& i = interfaces_[interfaceIndex];
   if (!i.hasHardwareKey && !i.function && i.hardwareKey.empty()) {
      return nullptr;
   }
   auto tree = std::make_shared<cRegistryTree>();
   tree->key("");
   if (i.function) {
      const tPciFunction* f = findFunction(*i.function);
      const char* bp = "BusProperties";
      tree->setDword(bp, "pciBusNumber", i.function->bus);
      tree->setDword(bp, "pciDeviceNumber", i.function->device);
      tree->setDword(bp, "pciFunctionNumber", i.function->function);
      if (f != nullptr) {
         tree->setDword(bp, "pciVendorID", f->vendorId);
         tree->setDword(bp, "pciDeviceID", f->deviceId);
         tree->setDword(bp, "pciSubsystemVendorID", f->subsystemVendorId);
         tree->setDword(bp, "pciSubsystemID", f->subsystemId);
      }
   }
   // Explicit keys and values override those of the function.
   for (const auto& [upper, k] : i.hardwareKey.keys()) {
      (void)upper;
      tree->key(k.path);
      for (const tRegistryValue& v : k.values) {
         tree->setValue(k.path, v);
      }
   }
   return tree;
}

bool cVirtualSystem::validate(std::string& error, size_t* index, bool* isInterface) const {
   auto fail = [&](std::string message, size_t at, bool iface) {
      error = std::move(message);
      if (index != nullptr) {
         *index = at;
      }
      if (isInterface != nullptr) {
         *isInterface = iface;
      }
      return false;
   };
   auto loc = [](const tPciLocation& a) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02x:%02x.%x", a.bus, a.device, a.function);
      return std::string(buf);
   };
   // Each function is checked against the first function at its location and the first bridge
   // to its secondary bus: the earlier of the two conflicts is the one reported, the location
   // first when one function is both.
   for (size_t i = 0; i < functions_.size(); ++i) {
      const tPciFunction& f = functions_[i];
      const int32_t slot = locationSlot(f.at);
      if (slot < 0) {
         return fail("the location " + loc(f.at) + " is out of range (device 0-1f, function 0-7)",
                     i, false);
      }
      const uint32_t sameLocation = byLocation_[size_t(slot)];
      const uint32_t sameBus = f.secondaryBus ? parentOfBus_[*f.secondaryBus] : kNoIndex;
      const size_t firstAt = sameLocation < i ? sameLocation : SIZE_MAX;
      const size_t firstBus = sameBus < i ? sameBus : SIZE_MAX;
      if (firstAt != SIZE_MAX && firstAt <= firstBus) {
         return fail("a second function at " + loc(f.at), i, false);
      }
      // Bridges of a real hierarchy may name one secondary bus: that is the hardware's data.
      if (firstBus != SIZE_MAX && !(f.fromSource && functions_[firstBus].fromSource)) {
         char buf[64];
         std::snprintf(buf, sizeof buf, "the secondary bus %02x is already behind ",
                       *f.secondaryBus);
         return fail(buf + loc(functions_[firstBus].at), i, false);
      }
      if (f.secondaryBus && *f.secondaryBus == f.at.bus && !f.fromSource) {
         return fail("the bridge at " + loc(f.at) + " has its own bus as secondary bus", i, false);
      }
   }
   // Every chain of parent bridges must end: no loop of bridges. Decided once per bus, so the
   // check costs at most 256 steps for the whole machine. A chain that reaches a bridge of a real
   // hierarchy ends there: what lies above it is the hardware's.
   enum : uint8_t { kUnknown, kOnPath, kEnds, kLoops };
   std::array<uint8_t, 256> chain{};
   for (size_t start = 0; start < chain.size(); ++start) {
      if (chain[start] != kUnknown) {
         continue;
      }
      std::vector<uint8_t> path;
      size_t bus = start;
      uint8_t outcome = kEnds;
      for (;;) {
         if (chain[bus] == kOnPath) {
            outcome = kLoops;
            break;
         }
         if (chain[bus] != kUnknown) {
            outcome = chain[bus];
            break;
         }
         chain[bus] = kOnPath;
         path.push_back(uint8_t(bus));
         const uint32_t parent = parentOfBus_[bus];
         if (parent == kNoIndex || functions_[parent].fromSource) {
            break;
         }
         bus = functions_[parent].at.bus;
      }
      for (uint8_t b : path) {
         chain[b] = outcome;
      }
   }
   for (size_t i = 0; i < functions_.size(); ++i) {
      if (chain[functions_[i].at.bus] == kLoops) {
         return fail("the bridges above " + loc(functions_[i].at) + " form a loop", i, false);
      }
   }
   for (size_t i = 0; i < interfaces_.size(); ++i) {
      const tDeviceInterface& d = interfaces_[i];
      if (d.function && findFunction(*d.function) == nullptr) {
         return fail("the interface's function " + loc(*d.function) + " is no PCI function", i,
                     true);
      }
   }
   return true;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
