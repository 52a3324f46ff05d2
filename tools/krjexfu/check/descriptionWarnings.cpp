#include "check/descriptionWarnings.h"

#include "krapal/os/os.h"
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/cPxiUpstreamJexIni.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#include "pxidrivertools/inifile/cIniFile.h"
#include "pxidrivertools/inifile/iniEngine.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace nKrjexfuWarnings {

using nKRJEX_3_0::nKRAPAL000::tStatus;
using nKrjexfuCheck::tDescriptionWarning;
namespace nIni = nKRJEX_3_0::nKrPxiDriverTools_1_0;
using nIni::tIniReadForm;

namespace {

struct tRead {
   std::string section;
   std::string key;
   tIniReadForm form;
   bool found;
   std::string value;
};

void noteRead(void* context, const char* section, const char* key, tIniReadForm form,
              const char* value) {
   auto& reads = *static_cast<std::vector<tRead>*>(context);
   reads.push_back({section != nullptr ? section : "", key != nullptr ? key : "", form,
                    value != nullptr, value != nullptr ? value : ""});
}

// The reads that the description class makes of the file while it opens and validates it;
// false when it does not validate.
bool readsOf(bool controller, const std::u16string& path, std::vector<tRead>& reads) {
   tStatus status;
   nKRJEX_3_0::iPxiDeviceIni* object =
       controller ? static_cast<nKRJEX_3_0::iPxiDeviceIni*>(
                        new (status) nKRJEX_3_0::cPxi1RemoteControllerIni())
                  : new (status) nKRJEX_3_0::cPxiUpstreamJexIni();
   if (object == nullptr) {
      return false;
   }
   nIni::cIniFile& file = *object;
   file.observeReads(&noteRead, &reads);
   file.open(path.c_str(), 0, status);
   file.observeReads(nullptr, nullptr);
   delete object;
   return status.code >= 0;
}

// ---- Where things stand in the file ---------------------------------------------------------

inline bool isBlank(unsigned char c) {
   return c == ' ' || (c >= '\t' && c <= '\r');
}

// The lines of the sections' first headers and of the keys' last values, found with the text
// engine's own rules of what makes a header and an entry (and with exact names, as the
// description classes read them). Lines are counted as an editor counts them: LF, CR LF and
// a lone CR each end one.
class cLineIndex {
public:
   explicit cLineIndex(const std::u16string& path) {
      std::FILE* stream = nKRJEX_3_0::nKRAPAL000::nOs::wfopen(path.c_str(), u"rb");
      if (stream == nullptr) {
         return;
      }
      std::string text;
      char buffer[8192];
      size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0 &&
             text.size() <= nKRJEX_3_0::kMaxDescriptionFileBytes) {
         text.append(buffer, n);
      }
      std::fclose(stream);
      uint32_t line = 1;
      // The engine reads the text after a UTF-8 byte-order mark.
      size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      for (size_t i = start; i <= text.size(); ++i) {
         const char c = i < text.size() ? text[i] : '\n';
         if (c != '\n' && c != '\r' && c != '\0') {
            continue;
         }
         parse(text.data() + start, i - start, line);
         if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
         }
         if (c != '\0') {
            ++line;
         }
         start = i + 1;
      }
   }

   uint32_t sectionLine(const std::string& section) const {
      auto it = sections_.find(section);
      return it == sections_.end() ? 0 : it->second;
   }

   // The line of the key's value; for a key joined from "<key> Line<n>" entries, the first of
   // them.
   uint32_t keyLine(const std::string& section, const std::string& key) const {
      auto it = keys_.find({section, key});
      if (it != keys_.end()) {
         return it->second;
      }
      uint32_t first = 0;
      const std::string joined = key + " Line";
      // The engine keeps at most kIniJoinedNameMaximum characters of a joined run's name.
      const std::string& prefix = key.size() >= nIni::kIniJoinedNameMaximum ? key : joined;
      for (auto at = keys_.lower_bound({section, prefix});
           at != keys_.end() && at->first.first == section &&
           at->first.second.compare(0, prefix.size(), prefix) == 0;
           ++at) {
         first = first == 0 ? at->second : std::min(first, at->second);
      }
      return first;
   }

private:
   void parse(const char* p, size_t length, uint32_t line) {
      const char* end = p + length;
      while (p < end && isBlank(static_cast<unsigned char>(*p))) {
         ++p;
      }
      if (p == end || *p == ';') {
         return;
      }
      if (*p == '[') {
         ++p;
         while (p < end && isBlank(static_cast<unsigned char>(*p))) {
            ++p;
         }
         const char* close = std::find(p, end, ']');
         if (close == end) {
            return;
         }
         const char* nameEnd = close;
         while (nameEnd > p && isBlank(static_cast<unsigned char>(nameEnd[-1]))) {
            --nameEnd;
         }
         if (nameEnd == p) {
            return;
         }
         current_.assign(p, nameEnd);
         inSection_ = true;
         sections_.emplace(current_, line);
         return;
      }
      const char* equals = std::find(p, end, '=');
      if (equals == end || !inSection_) {
         return;
      }
      const char* keyEnd = equals;
      while (keyEnd > p && isBlank(static_cast<unsigned char>(keyEnd[-1]))) {
         --keyEnd;
      }
      const char* v = equals + 1;
      while (v < end && isBlank(static_cast<unsigned char>(*v))) {
         ++v;
      }
      if (keyEnd == p || v == end) {
         return; // no name or an empty value: the engine keeps no entry
      }
      keys_[{current_, std::string(p, keyEnd)}] = line;
   }

   std::string current_;
   bool inSection_ = false;
   std::map<std::string, uint32_t> sections_;
   std::map<std::pair<std::string, std::string>, uint32_t> keys_;
};

// ---- Numbers read in part -------------------------------------------------------------------

std::string trimmed(const std::string& s) {
   size_t b = 0;
   size_t e = s.size();
   while (b < e && isBlank(static_cast<unsigned char>(s[b]))) {
      ++b;
   }
   while (e > b && isBlank(static_cast<unsigned char>(s[e - 1]))) {
      --e;
   }
   return s.substr(b, e - b);
}

// The library's hexadecimal reading: blanks, a sign, a "0x" prefix (when a digit follows),
// the digits. The end of the digits in `text`, or npos when there is none.
size_t hexEnd(const std::string& text, uint32_t& value) {
   size_t p = 0;
   while (p < text.size() && isBlank(static_cast<unsigned char>(text[p]))) {
      ++p;
   }
   bool negative = false;
   if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
      negative = text[p] == '-';
      ++p;
   }
   auto digit = [&](size_t at) {
      return at < text.size() ? nIni::iniHexDigit(static_cast<unsigned char>(text[at])) : -1;
   };
   if ((text.compare(p, 2, "0x") == 0 || text.compare(p, 2, "0X") == 0) && digit(p + 2) >= 0) {
      p += 2;
   }
   if (digit(p) < 0) {
      return std::string::npos;
   }
   uint64_t magnitude = 0;
   for (; digit(p) >= 0; ++p) {
      magnitude = std::min<uint64_t>(magnitude * 16 + uint64_t(digit(p)), UINT32_MAX);
   }
   value = negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
   return p;
}

// The library's decimal reading of one list part: blanks, a sign, the digits.
size_t decimalEnd(const std::string& part, int64_t& value) {
   size_t p = 0;
   while (p < part.size() && isBlank(static_cast<unsigned char>(part[p]))) {
      ++p;
   }
   bool negative = false;
   if (p < part.size() && (part[p] == '+' || part[p] == '-')) {
      negative = part[p] == '-';
      ++p;
   }
   if (p == part.size() || part[p] < '0' || part[p] > '9') {
      return std::string::npos;
   }
   int64_t magnitude = 0;
   for (; p < part.size() && part[p] >= '0' && part[p] <= '9'; ++p) {
      magnitude = std::min<int64_t>(magnitude * 10 + (part[p] - '0'), int64_t(INT32_MAX) + 1);
   }
   value = std::min<int64_t>(negative ? -magnitude : magnitude, INT32_MAX);
   return p;
}

// A warning when the library leaves part of the number (or of a list's numbers) unread.
bool partialNumber(const tRead& r, tDescriptionWarning& w) {
   w.value = r.value;
   if (r.form == tIniReadForm::kHex) {
      uint32_t value = 0;
      const size_t end = hexEnd(r.value, value);
      if (end == std::string::npos) {
         return false;
      }
      const std::string rest = trimmed(r.value.substr(end));
      if (rest.empty()) {
         return false;
      }
      char text[16];
      std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
      w.read = text;
      w.notRead.push_back(rest);
      return true;
   }
   // A list: the parts between commas; a comma at the very end ends it.
   size_t start = 0;
   while (start < r.value.size()) {
      size_t comma = r.value.find(',', start);
      const std::string part =
          r.value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      int64_t value = 0;
      const size_t end = decimalEnd(part, value);
      if (end == std::string::npos) {
         return false; // the library fails the whole list here
      }
      w.read += (w.read.empty() ? "" : ",") + std::to_string(value);
      const std::string rest = trimmed(part.substr(end));
      if (!rest.empty()) {
         w.notRead.push_back(rest);
      }
      if (comma == std::string::npos) {
         break;
      }
      start = comma + 1;
   }
   return !w.notRead.empty();
}

// ---- Keys that are not read -----------------------------------------------------------------

const std::vector<std::string> kControllerKeys = {
    "Type", "Vendor", "Model", "RequireUserID", "Integrated", "PossibleLinkTypes"};
const std::vector<std::string> kUpstreamKeys = {
    "Vendor",          "Model",         "DownstreamImplicit", "IsController",
    "InterfaceToHost", "TopologyDepth", "PossibleLinkTypes"};
const std::vector<std::string> kNodeKeys = {
    "Type", "ManufCode", "ModelCode", "SubsystemManufCode", "SubsystemModelCode", "DeviceList"};
const std::vector<std::string> kListKeys = {"FunctionList"};

unsigned char upper(char c) {
   return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A')
                                 : static_cast<unsigned char>(c);
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
   return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                             [](char x, char y) { return upper(x) == upper(y); });
}

// Letters changed, added, dropped or swapped with their neighbour, letter case aside.
size_t spellingDistance(const std::string& a, const std::string& b) {
   std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
   for (size_t i = 0; i <= a.size(); ++i) {
      d[i][0] = i;
   }
   for (size_t j = 0; j <= b.size(); ++j) {
      d[0][j] = j;
   }
   for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
         const size_t cost = upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1;
         d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
         if (i > 1 && j > 1 && upper(a[i - 1]) == upper(b[j - 2]) &&
             upper(a[i - 2]) == upper(b[j - 1])) {
            d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
         }
      }
   }
   return d[a.size()][b.size()];
}

// The known key nearest to `key`: the same in other letter case first, then the closest
// spelling within a third of the longer name (at least two letters).
void nearestKey(const std::string& key, const std::set<std::string>& known,
                tDescriptionWarning& w) {
   for (const auto& k : known) {
      if (equalIgnoringCase(k, key)) {
         w.nearest = k;
         w.letterCase = true;
         return;
      }
   }
   if (key.size() > 64) {
      return; // no key read here is anywhere near that long
   }
   size_t best = SIZE_MAX;
   for (const auto& k : known) {
      const size_t distance = spellingDistance(key, k);
      const size_t limit = std::max<size_t>(2, std::max(key.size(), k.size()) / 3);
      if (distance <= limit && distance < best) {
         best = distance;
         w.nearest = k;
      }
   }
}

// `name` as `parent` `word` `number` ("Function0Device3" = "Function0" "Device" 3); false
// when it has no such ending. The number is decimal with an optional "-", as the library
// writes the names of the sections it reads.
bool splitChildName(const std::string& name, const std::string& word, std::string& parent,
                    int64_t& number) {
   size_t digits = name.size();
   while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
      --digits;
   }
   if (digits == name.size() || name.size() - digits > 10) {
      return false;
   }
   size_t wordEnd = digits;
   if (wordEnd > 0 && name[wordEnd - 1] == '-') {
      --wordEnd;
   }
   if (wordEnd < word.size() || name.compare(wordEnd - word.size(), word.size(), word) != 0) {
      return false;
   }
   parent = name.substr(0, wordEnd - word.size());
   number = std::stoll(name.substr(digits));
   if (wordEnd != digits) {
      number = -number;
   }
   return true;
}

// What the reads of one class tell about the sections of the file.
struct tWalk {
   bool controller = false;
   std::vector<tRead> reads;
   std::map<std::string, std::set<std::string>> keysRead; // section: keys read (or tested)
   std::string topSection;                                // "Controller" or "UpstreamJEX"
   std::string topList; // the section of the top-level FunctionList

   bool reached(const std::string& section) const { return keysRead.count(section) != 0; }
   bool read(const std::string& section, const std::string& key) const {
      auto it = keysRead.find(section);
      return it != keysRead.end() && it->second.count(key) != 0;
   }
   bool isNode(const std::string& section) const {
      return section != topSection && read(section, "Type");
   }
   // The keys a class reads in such a section.
   const std::vector<std::string>& known(const std::string& section) const {
      if (section == topSection) {
         return controller ? kControllerKeys : kUpstreamKeys;
      }
      return isNode(section) ? kNodeKeys : kListKeys;
   }
   std::string value(const std::string& section, const std::string& key) const {
      for (const auto& r : reads) {
         if (r.section == section && r.key == key && r.found) {
            return r.value;
         }
      }
      return "";
   }
};

// Why a known key that a class did not read is not read there.
std::string unreadReason(const tWalk& walk, const std::string& section, const std::string& key) {
   if (section == walk.topSection) {
      return !walk.controller && key == "TopologyDepth" ? "onlyWithPxi1" : "";
   }
   if (!walk.isNode(section)) {
      return "";
   }
   // SubsystemManufCode is tested in every node and read when it is there, with its partner.
   if (key == "SubsystemModelCode") {
      return "onlyWithSubsystemManufCode";
   }
   if (key == "DeviceList") {
      return "onlyInternalBridge";
   }
   return "";
}

// What would lead to a section that no class reads, from the sections that are read. When the
// section above it is missing too, what would lead there leads here: the search climbs, as far
// as a component tree can be deep.
void leadTo(const std::vector<tWalk>& walks, const std::string& section, tDescriptionWarning& w) {
   std::string name = section;
   for (uint32_t step = 0; step <= 2 * nKRJEX_3_0::kMaxComponentDepth && !name.empty(); ++step) {
      std::string above;
      for (const auto& walk : walks) {
         if (!walk.controller && name == "Bridge" &&
             walk.value(walk.topSection, "DownstreamImplicit") == "Yes") {
            w.reason = "downstreamImplicit";
            return;
         }
         std::string parent;
         int64_t number = 0;
         if (splitChildName(name, "Function", parent, number)) {
            // A top-level node under the section of the top FunctionList, or a function under
            // a device section.
            const std::string& list = parent.empty() ? walk.topList : parent;
            if (!list.empty() && walk.read(list, "FunctionList")) {
               w.reason = "notNamed";
               w.parent = list;
               w.parentKey = "FunctionList";
               w.number = number;
               return;
            }
         } else if (splitChildName(name, "Device", parent, number) && walk.isNode(parent)) {
            w.parent = parent;
            w.number = number;
            w.parentKey = "DeviceList";
            w.reason = walk.read(parent, "DeviceList") ? "notNamed" : "parentNotBridge";
            return;
         }
         if (!parent.empty() && !walk.reached(parent)) {
            above = parent;
         }
      }
      name = std::move(above);
   }
}

} // namespace

void findWarnings(const std::u16string& path, bool asController, bool asUpstream,
                  std::vector<tDescriptionWarning>& warnings) {
   warnings.clear();
   std::vector<tWalk> walks;
   for (const bool controller : {true, false}) {
      if (controller ? !asController : !asUpstream) {
         continue;
      }
      tWalk walk;
      walk.controller = controller;
      walk.topSection = controller ? "Controller" : "UpstreamJEX";
      if (!readsOf(controller, path, walk.reads)) {
         continue;
      }
      for (const auto& r : walk.reads) {
         walk.keysRead[r.section].insert(r.key);
      }
      // The controller's Type names the section of its function list.
      walk.topList = controller ? walk.value(walk.topSection, "Type") : "Bridge";
      walks.push_back(std::move(walk));
   }
   if (walks.empty()) {
      return;
   }
   const cLineIndex lines(path);

   // Numbers read in part, once for each place.
   std::set<std::pair<std::string, std::string>> told;
   for (const auto& walk : walks) {
      for (const auto& r : walk.reads) {
         if (!r.found || (r.form != tIniReadForm::kHex && r.form != tIniReadForm::kDecimalList) ||
             !told.insert({r.section, r.key}).second) {
            continue;
         }
         tDescriptionWarning w;
         if (partialNumber(r, w)) {
            w.what = "partialNumber";
            w.section = r.section;
            w.key = r.key;
            w.line = lines.keyLine(r.section, r.key);
            warnings.push_back(std::move(w));
         }
      }
   }

   // The file as the classes read it: exact names.
   nIni::IniDocument* document = nIni::iniNew();
   if (document == nullptr) {
      return;
   }
   nIni::iniSetExactNames(document, true);
   if (nIni::iniLoadFile(document, path.c_str()) == 0) {
      for (size_t s = 0; s < document->sectionCount; ++s) {
         nIni::IniSection& section = document->sections[s];
         const std::string name(section.name, section.nameLength);
         std::set<std::string> known;
         bool reached = false;
         for (const auto& walk : walks) {
            if (walk.reached(name)) {
               reached = true;
               known.insert(walk.known(name).begin(), walk.known(name).end());
            }
         }
         if (!reached) {
            tDescriptionWarning w;
            w.what = "unreachedSection";
            w.section = name;
            w.line = lines.sectionLine(name);
            leadTo(walks, name, w);
            warnings.push_back(std::move(w));
            continue;
         }
         for (size_t e = 0; e < section.entryCount; ++e) {
            const std::string key(section.entries[e].name, section.entries[e].nameLength);
            bool read = false;
            std::string reason;
            for (const auto& walk : walks) {
               read = read || walk.read(name, key);
               if (reason.empty() && walk.reached(name)) {
                  reason = unreadReason(walk, name, key);
               }
            }
            if (read) {
               continue;
            }
            tDescriptionWarning w;
            w.what = "unreadKey";
            w.section = name;
            w.key = key;
            w.line = lines.keyLine(name, key);
            if (known.count(key) != 0) {
               w.reason = reason.empty() ? "notReadHere" : reason;
            } else {
               w.reason = "unknown";
               nearestKey(key, known, w);
               w.nearestMissing = !w.nearest.empty() &&
                                  nIni::iniSearchEntry(&section, w.nearest.c_str()) == nullptr;
            }
            warnings.push_back(std::move(w));
         }
      }
   }
   nIni::iniFree(document);
   std::stable_sort(
       warnings.begin(), warnings.end(),
       [](const tDescriptionWarning& a, const tDescriptionWarning& b) { return a.line < b.line; });
}

uint32_t placeLine(const std::u16string& path, const std::string& section, const std::string& key) {
   const cLineIndex lines(path);
   const uint32_t line = key.empty() ? 0 : lines.keyLine(section, key);
   return line != 0 ? line : lines.sectionLine(section);
}

} // namespace nKrjexfuWarnings
