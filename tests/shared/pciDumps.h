// Real machines' lspci dumps as test data, and lspci (pciutils) as the oracle for them. The
// dumps lie outside the project (../shared/pci-dumps beside the checkout, or the folder named by
// KRJEXFU_PCI_DUMPS); lspci is installed by scripts/bootstrap.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nPciDumps {

inline std::string shellQuote(const std::string& s) {
   std::string q = "'";
   for (char c : s) {
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
   }
   return q + "'";
}

inline std::string dumpFolder() {
   if (const char* env = std::getenv("KRJEXFU_PCI_DUMPS"); env != nullptr && *env != '\0') {
      return env;
   }
   return std::string(KRJEXFU_SOURCE_DIR) + "/../shared/pci-dumps";
}

// Every dump, by file name, sorted; empty when the folder is absent.
inline std::vector<std::string> dumpNames() {
   std::vector<std::string> names;
   std::error_code ec;
   for (const auto& e : std::filesystem::directory_iterator(dumpFolder(), ec)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.find('.') == std::string::npos) {
         names.push_back(name);
      }
   }
   std::sort(names.begin(), names.end());
   return names;
}

inline std::string dumpPath(const std::string& name) {
   return dumpFolder() + "/" + name;
}

inline std::string readText(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// The standard output of a shell command (standard error dropped) and its exit status.
inline std::string run(const std::string& command, int* exitStatus = nullptr) {
   std::string out;
   FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
   if (p == nullptr) {
      return out;
   }
   char buf[4096];
   size_t n = 0;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
   }
   const int status = pclose(p);
   if (exitStatus != nullptr) {
      *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }
   return out;
}

inline bool haveLspci() {
   int status = -1;
   run("lspci --version", &status);
   return status == 0;
}

#define KR_REQUIRE_DUMPS_AND_LSPCI()                                                               \
   do {                                                                                            \
      if (!nPciDumps::haveLspci()) {                                                               \
         FAIL() << "lspci is missing: install pciutils (scripts/bootstrap)";                       \
      }                                                                                            \
      if (nPciDumps::dumpNames().empty()) {                                                        \
         GTEST_SKIP() << "no lspci dumps in " << nPciDumps::dumpFolder();                          \
      }                                                                                            \
   } while (0)

// The functions of this machine as the kernel lists them.
constexpr const char* kThisMachinesSysfs = "/sys/bus/pci/devices";

inline bool haveSysfsFunctions() {
   std::error_code ec;
   return std::filesystem::is_directory(kThisMachinesSysfs, ec) &&
          !std::filesystem::is_empty(kThisMachinesSysfs, ec);
}

#define KR_REQUIRE_SYSFS_AND_LSPCI()                                                               \
   do {                                                                                            \
      if (!nPciDumps::haveSysfsFunctions()) {                                                      \
         GTEST_SKIP() << "this machine has no PCI functions in " << nPciDumps::kThisMachinesSysfs; \
      }                                                                                            \
      if (!nPciDumps::haveLspci()) {                                                               \
         FAIL() << "lspci is missing: install pciutils (scripts/bootstrap)";                       \
      }                                                                                            \
   } while (0)

// A PCI Express link as lspci -vv writes it: LnkSta's speed and width, LnkCap's.
struct tOracleLink {
   std::string speed;
   uint32_t width = 0;
   std::string capableSpeed;
   uint32_t capableWidth = 0;
};

// What lspci -nvvD tells of one function.
struct tOracleFunction {
   uint32_t domain = 0;
   uint32_t bus = 0, device = 0, function = 0;
   uint16_t vendorId = 0, deviceId = 0;
   uint16_t classCode = 0; // base class << 8 | subclass
   uint8_t revision = 0;   // "(rev RR)", shown when not 0
   uint8_t progIf = 0;     // "(prog-if PP ...)", shown when not 0 or named
   std::optional<std::pair<uint16_t, uint16_t>> subsystem;
   std::optional<uint32_t> secondaryBus, subordinateBus;
   std::optional<tOracleLink> link; // from LnkCap and LnkSta; both present
};

inline std::vector<tOracleFunction> parseVerbose(const std::string& text) {
   std::vector<tOracleFunction> out;
   static const std::regex head(
       R"(^([0-9a-f]+):([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ([0-9a-f]{4}): ([0-9a-f]{4}):([0-9a-f]{4}))"
       R"((?: \(rev ([0-9a-f]{2})\))?(?: \(prog-if ([0-9a-f]{2}))?)");
   static const std::regex subsystem(R"(^\tSubsystem: ([0-9a-f]{4}):([0-9a-f]{4}))");
   static const std::regex busLine(
       R"(^\tBus: primary=[0-9a-f]{2}, secondary=([0-9a-f]{2}), subordinate=([0-9a-f]{2}))");
   static const std::regex linkCapabilities(
       R"(^\t\tLnkCap:\tPort #[0-9]+, Speed ([^ ,]+), Width x([0-9]+))");
   static const std::regex linkStatus(R"(^\t\tLnkSta:\tSpeed ([^ ,]+)[^,]*, Width x([0-9]+))");
   std::istringstream in(text);
   std::string line;
   std::smatch m;
   std::optional<tOracleLink> capable; // LnkCap of the current function, until its LnkSta
   while (std::getline(in, line)) {
      if (!out.empty() && std::regex_search(line, m, linkCapabilities)) {
         capable = tOracleLink{};
         capable->capableSpeed = m[1];
         capable->capableWidth = uint32_t(std::stoul(m[2]));
         continue;
      }
      if (!out.empty() && capable && std::regex_search(line, m, linkStatus)) {
         capable->speed = m[1];
         capable->width = uint32_t(std::stoul(m[2]));
         out.back().link = capable;
         capable.reset();
         continue;
      }
      if (std::regex_search(line, m, head)) {
         capable.reset();
         tOracleFunction f;
         f.domain = uint32_t(std::stoul(m[1], nullptr, 16));
         f.bus = uint32_t(std::stoul(m[2], nullptr, 16));
         f.device = uint32_t(std::stoul(m[3], nullptr, 16));
         f.function = uint32_t(std::stoul(m[4], nullptr, 16));
         f.classCode = uint16_t(std::stoul(m[5], nullptr, 16));
         f.vendorId = uint16_t(std::stoul(m[6], nullptr, 16));
         f.deviceId = uint16_t(std::stoul(m[7], nullptr, 16));
         f.revision = m[8].matched ? uint8_t(std::stoul(m[8], nullptr, 16)) : 0;
         f.progIf = m[9].matched ? uint8_t(std::stoul(m[9], nullptr, 16)) : 0;
         out.push_back(f);
      } else if (!out.empty() && std::regex_search(line, m, subsystem)) {
         out.back().subsystem = {uint16_t(std::stoul(m[1], nullptr, 16)),
                                 uint16_t(std::stoul(m[2], nullptr, 16))};
      } else if (!out.empty() && std::regex_search(line, m, busLine)) {
         out.back().secondaryBus = uint32_t(std::stoul(m[1], nullptr, 16));
         out.back().subordinateBus = uint32_t(std::stoul(m[2], nullptr, 16));
      }
   }
   return out;
}

inline std::vector<tOracleFunction> lspciVerbose(const std::string& dump) {
   return parseVerbose(run("lspci -F " + shellQuote(dump) + " -nvvD"));
}

inline std::set<uint32_t> domainsOf(const std::vector<tOracleFunction>& functions) {
   std::set<uint32_t> domains;
   for (const auto& f : functions) {
      domains.insert(f.domain);
   }
   return domains;
}

// The configuration space of each function of a dump, read here independently of the library:
// "[DDDD:]BB:DD.F" lines and "XX: hh ..." rows. Keyed "DDDD:BB:DD.F".
inline std::map<std::string, std::vector<uint8_t>> configSpaces(const std::string& dumpText) {
   std::map<std::string, std::vector<uint8_t>> out;
   static const std::regex head(R"(^(([0-9a-f]{4}):)?([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) )");
   static const std::regex row(R"(^[0-9a-f]{2,3}: ((?:[0-9a-f]{2} ?)+)$)");
   std::istringstream in(dumpText);
   std::string line;
   std::smatch m;
   std::vector<uint8_t>* current = nullptr;
   while (std::getline(in, line)) {
      if (std::regex_search(line, m, head)) {
         const std::string domain = m[2].matched ? m[2].str() : "0000";
         current = &out[domain + ":" + m[3].str()];
      } else if (current != nullptr && std::regex_match(line, m, row)) {
         std::istringstream bytes(m[1].str());
         std::string b;
         while (bytes >> b) {
            current->push_back(uint8_t(std::stoul(b, nullptr, 16)));
         }
      } else if (line.empty()) {
         current = nullptr;
      }
   }
   return out;
}

// A folder shaped like /sys/bus/pci/devices made from a dump: one entry per function with its
// configuration space in "config".
inline void writeFakeSysfs(const std::string& dumpText, const std::filesystem::path& folder) {
   std::filesystem::create_directories(folder);
   for (const auto& [name, bytes] : configSpaces(dumpText)) {
      std::filesystem::create_directories(folder / name);
      std::ofstream(folder / name / "config", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
   }
}

// The lines of one domain in lspci's tree of every domain (`lspci -tn`), drawn as lspci draws a
// tree of only those root buses.
inline std::string treeOfDomain(const std::string& fullTree, uint32_t domain) {
   std::vector<std::string> lines;
   std::istringstream in(fullTree);
   std::string line;
   while (std::getline(in, line)) {
      lines.push_back(line);
   }
   // Top-level entries: "-[DDDD:BB]-..." alone, or "-+-[", " +-[", " \-[" with their
   // continuation lines (" | ", "   "); the body after the 3-character lead (1 when alone).
   std::vector<std::vector<std::string>> blocks;
   std::vector<uint32_t> blockDomains;
   const bool alone = !lines.empty() && lines[0].rfind("-[", 0) == 0;
   const size_t lead = alone ? 1 : 3;
   for (const std::string& l : lines) {
      const bool starts =
          alone ? l.rfind("-[", 0) == 0
                : (l.size() > 3 && l[3] == '[' &&
                   (l.rfind("-+-", 0) == 0 || l.rfind(" +-", 0) == 0 || l.rfind(" \\-", 0) == 0));
      if (starts) {
         blocks.emplace_back();
         blockDomains.push_back(uint32_t(std::stoul(l.substr(lead + 1, 4), nullptr, 16)));
      }
      if (!blocks.empty()) {
         blocks.back().push_back(l.size() >= lead ? l.substr(lead) : std::string());
      }
   }
   std::vector<const std::vector<std::string>*> kept;
   for (size_t i = 0; i < blocks.size(); ++i) {
      if (blockDomains[i] == domain) {
         kept.push_back(&blocks[i]);
      }
   }
   std::string out;
   for (size_t i = 0; i < kept.size(); ++i) {
      for (size_t j = 0; j < kept[i]->size(); ++j) {
         std::string prefix;
         if (kept.size() == 1) {
            prefix = j == 0 ? "-" : " ";
         } else if (j == 0) {
            prefix = i == 0 ? "-+-" : (i + 1 == kept.size() ? " \\-" : " +-");
         } else {
            prefix = i + 1 == kept.size() ? "   " : " | ";
         }
         out += prefix + (*kept[i])[j] + "\n";
      }
   }
   return out;
}

// The configuration space `bytes` (a multiple of 16) of the function at `at`, as lspci -x prints
// it: a head line, rows of 16 bytes, a blank line.
inline std::string dumpedSpace(const std::string& at, const uint8_t* bytes, size_t size) {
   std::string text = at + " Device\n";
   for (size_t row = 0; row < size; row += 16) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02x:", unsigned(row));
      text += buf;
      for (size_t i = row; i < row + 16; ++i) {
         std::snprintf(buf, sizeof buf, " %02x", bytes[i]);
         text += buf;
      }
      text += "\n";
   }
   return text + "\n";
}

// A function as lspci -xxx prints it (the first 64 bytes of its configuration space): header
// type 0, or type 1 with the class of a PCI-to-PCI bridge when `buses` (secondary, subordinate)
// are given.
inline std::string configDump(const std::string& at, uint16_t vendor, uint16_t device,
                              std::optional<std::pair<int, int>> buses = std::nullopt) {
   uint8_t b[64] = {};
   b[0] = uint8_t(vendor);
   b[1] = uint8_t(vendor >> 8);
   b[2] = uint8_t(device);
   b[3] = uint8_t(device >> 8);
   if (buses) {
      b[0x0A] = 0x04; // class 0604: PCI-to-PCI bridge, as lspci wants it
      b[0x0B] = 0x06;
      b[0x0E] = 1;
      b[0x19] = uint8_t(buses->first);
      b[0x1A] = uint8_t(buses->second);
   }
   return dumpedSpace(at, b, sizeof b);
}

// Bridges that loop back: 00:01.0 -> 01, 01:00.0 -> 02, 02:00.0 -> 01 again, 02:01.0 -> 00 (the
// root bus), with the end function 00:02.0.
inline std::string loopingBridgesDump() {
   return configDump("00:01.0", 0x1, 0x1, std::pair(1, 2)) + configDump("00:02.0", 0x1, 0x5) +
          configDump("01:00.0", 0x1, 0x2, std::pair(2, 2)) +
          configDump("02:00.0", 0x1, 0x3, std::pair(1, 1)) +
          configDump("02:01.0", 0x1, 0x4, std::pair(0, 0));
}

// A description of the PCIe switch behind root port 00:03.0 of tree-asus-p6t6 as an upstream
// board: its upstream port 02:00.0 (known by the subsystem in its capability) and the downstream
// port 03:00.0 as the cable port.
inline const char* const kSwitchBoard = R"([UpstreamJEX]
Vendor = Acme
Model = SWITCH-UP
IsController = No
InterfaceToHost = PXIe
PossibleLinkTypes = Jex4

[Bridge]
FunctionList = 0

[Function0]
Type = InternalBridge
ManufCode = 10DE
ModelCode = 05B1
SubsystemManufCode = 10DE
SubsystemModelCode = CB19
DeviceList = 0

[Function0Device0]
FunctionList = 0

[Function0Device0Function0]
Type = ExternalBridge
ManufCode = 10DE
ModelCode = 05B1
)";

} // namespace nPciDumps
