// `krjexfu gather`: a recorded machine replays with the same answers as the machine itself.
#include "gather/gatherPaths.h"
#include "shared/pciDumps.h"
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

using namespace nToolTest;

namespace {

namespace fs = std::filesystem;

// A fresh folder below the temporary folder, removed with all it holds at the end of the test.
class cScratch {
public:
   cScratch() {
      char pattern[] = "/tmp/krjexfu-gather-test-XXXXXX";
      const char* made = mkdtemp(pattern);
      EXPECT_NE(made, nullptr);
      path_ = made != nullptr ? made : "/tmp";
   }
   ~cScratch() {
      std::error_code ec;
      fs::remove_all(path_, ec);
   }
   cScratch(const cScratch&) = delete;
   cScratch& operator=(const cScratch&) = delete;

   std::string operator/(const std::string& name) const { return path_ + "/" + name; }
   const std::string& path() const { return path_; }

private:
   std::string path_;
};

void writeText(const std::string& path, const std::string& text) {
   std::ofstream out(path, std::ios::binary);
   out << text;
}

// The list output without the line or member that names the system file.
std::string withoutSystemLine(const std::string& text) {
   std::string out;
   std::istringstream lines(text);
   std::string line;
   while (std::getline(lines, line)) {
      if (line.rfind("System: ", 0) != 0 && line.find("\"system\": ") == std::string::npos) {
         out += line + "\n";
      }
   }
   return out;
}

// The views of the original machine and of its replay agree, but for the name of the system.
void expectSameViews(const std::string& system, const std::string& replay,
                     const std::vector<std::vector<std::string>>& views) {
   for (const std::vector<std::string>& view : views) {
      std::vector<std::string> original = view, replayed = view;
      original.insert(original.end(), {"--system", system});
      replayed.insert(replayed.end(), {"--system", replay});
      const tRun before = runTool(original);
      const tRun after = runTool(replayed);
      EXPECT_EQ(after.exitCode, before.exitCode) << view[0] << after.err;
      EXPECT_EQ(withoutSystemLine(after.out), withoutSystemLine(before.out))
          << view[0] << " " << view.back();
   }
}

// Every virtual system file of the tests and the examples that loads.
std::vector<std::string> systemFiles() {
   std::vector<std::string> files = {kDemoSystem,
                                     std::string(KRJEXFU_SOURCE_DIR) + "/examples/rig/system.json"};
   std::set<std::string> sorted;
   for (const auto& suite : fs::directory_iterator(KRJEXFU_TEST_DATA_DIR)) {
      const fs::path data = suite.path() / "data";
      std::error_code ec;
      if (!fs::is_directory(data, ec)) {
         continue;
      }
      for (const auto& file : fs::directory_iterator(data)) {
         if (file.path().extension() == ".json") {
            sorted.insert(file.path().string());
         }
      }
   }
   files.insert(files.end(), sorted.begin(), sorted.end());
   return files;
}

TEST(ToolGather, EverySystemReplaysWithTheSameAnswers) {
   cScratch scratch;
   bool demoSeen = false;
   int index = 0;
   for (const std::string& system : systemFiles()) {
      SCOPED_TRACE(system);
      const tRun original = runTool({"list", "--json", "--system", system});
      if (contains(original.err, "cannot load the virtual system")) {
         continue; // the files that test the loader's refusals
      }
      demoSeen = demoSeen || system == kDemoSystem;
      const std::string folder = scratch / std::to_string(++index);
      const tRun gather = runTool({"gather", "-o", folder, "--system", system});
      ASSERT_EQ(gather.exitCode, 0) << gather.out << gather.err;
      const std::string replay = folder + "/system.json";
      // Every query's answer and status (the JSON view), and the tree of slot paths.
      const tRun after = runTool({"list", "--json", "--system", replay});
      EXPECT_EQ(after.exitCode, original.exitCode) << after.err;
      EXPECT_EQ(withoutSystemLine(after.out), withoutSystemLine(original.out));
      // The views: the trees, and the PCI functions with their classes and links.
      expectSameViews(system, replay,
                      {{"list", "--tree"}, {"pci", "--tree"}, {"pci"}, {"pci", "--json"}});
   }
   EXPECT_TRUE(demoSeen);
}

// Real machines' hierarchies (lspci dumps as the virtual system's PCI source) walked through the
// bridge access and recorded: the PCI view is the same, and lspci reads the recorded dump as it
// reads the machine's.
TEST(ToolGather, RealHierarchiesReplayAsTheyWere) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   cScratch scratch;
   int index = 0;
   for (const std::string& name : nPciDumps::dumpNames()) {
      SCOPED_TRACE(name);
      // Domain 0, or the first domain of a dump that has no domain 0: the recording keeps it.
      const auto spaces = nPciDumps::configSpaces(nPciDumps::readText(nPciDumps::dumpPath(name)));
      ASSERT_FALSE(spaces.empty());
      unsigned long domain = 0;
      if (std::none_of(spaces.begin(), spaces.end(),
                       [](const auto& s) { return s.first.rfind("0000:", 0) == 0; })) {
         domain = std::stoul(spaces.begin()->first.substr(0, 4), nullptr, 16);
      }
      const std::string system = scratch / ("dump" + std::to_string(++index) + ".json");
      writeText(system, "{ \"format\": 1, \"pci\": { \"lspci\": " +
                            nlohmann::json(nPciDumps::dumpPath(name)).dump() +
                            ", \"domain\": " + std::to_string(domain) + " } }");
      const std::string folder = scratch / ("recorded" + std::to_string(index));
      const tRun gather = runTool({"gather", "-o", folder, "--system", system});
      ASSERT_EQ(gather.exitCode, 0) << gather.err;
      // The tree, every function's class, identifiers and link, and what the links tell.
      expectSameViews(system, folder + "/system.json",
                      {{"pci", "--tree"}, {"pci"}, {"pci", "--json"}, {"list", "--json"}});
      // Every recorded function as lspci -nD shows it in the machine's dump (which may hold
      // functions that no walk from the root buses reaches).
      const std::string recorded = folder + "/pci-functions.txt";
      ASSERT_TRUE(fs::exists(recorded));
      const std::string shown =
          nPciDumps::run("lspci -nD -F " + nPciDumps::shellQuote(recorded) + " 2>/dev/null");
      const std::string machine = nPciDumps::run(
          "lspci -nD -F " + nPciDumps::shellQuote(nPciDumps::dumpPath(name)) + " 2>/dev/null");
      std::istringstream lines(shown);
      size_t count = 0;
      for (std::string line; std::getline(lines, line); ++count) {
         EXPECT_CONTAINS(machine, line + "\n");
      }
      EXPECT_GT(count, 0u);
   }
}

TEST(ToolGather, RecordsWhatTheLibraryReadsWithAComment) {
   cScratch scratch;
   const std::string folder = scratch / "demo";
   const tRun gather = runTool({"gather", "-o", folder, "--system", kDemoSystem});
   ASSERT_EQ(gather.exitCode, 0) << gather.err;
   EXPECT_EQ(gather.err, "");
   EXPECT_CONTAINS(gather.out, "system.json and 5 description files\n");

   const std::string text = readFile(folder + "/system.json");
   EXPECT_EQ(text.rfind("// Recorded by krjexfu gather " KRJEXFU_TOOL_VERSION_TEXT
                        " (library interface 0x0E00C000)\n// When: 20",
                        0),
             0u)
       << text;
   EXPECT_CONTAINS(text, "\n// Where: ");
   EXPECT_CONTAINS(text, ", the virtual system " + kDemoSystem + "\n");
   EXPECT_CONTAINS(text, "// Every part was read.\n");

   const auto doc = nlohmann::json::parse(text, nullptr, true, true);
   EXPECT_EQ(doc["windowsVersion"], "10.0");
   EXPECT_EQ(doc["drives"], nlohmann::json({{"C", "c"}}));
   EXPECT_EQ(doc["registry"]["SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion"]["Path"],
             "C:\\Korvath\\KR-RIVAR\\");
   EXPECT_EQ(doc["pci"]["rootBuses"], nlohmann::json::array({0}));
   EXPECT_EQ(doc["pci"]["functions"].size(), 13u);
   // The link device: its bus properties as values, and the driver's two answers.
   const auto& link = doc["interfaces"][0];
   EXPECT_EQ(link["class"], "{DFC32E22-044D-41A4-831C-A68E8740CC0B}");
   EXPECT_EQ(link["hardwareKey"]["BusProperties"]["pciBusNumber"], 5);
   EXPECT_EQ(link["hardwareKey"]["BusProperties"]["pciSubsystemID"], 0x7222);
   EXPECT_EQ(link["driver"]["requests"]["0x80222004"],
             nlohmann::json({{"value", 1523}, {"status", 0}}));
   EXPECT_EQ(link["driver"]["requests"]["0x80222008"],
             nlohmann::json({{"value", 2}, {"status", 0}}));
   EXPECT_EQ(doc["interfaces"][1]["hardwareKey"]["DeviceProperties"]["serialNumber"], "01A2B3C4");
   // The description files, byte for byte.
   const std::string controllers = "/c/Korvath/KR-RIVAR/Hardware Descriptions/Controllers";
   for (const auto& file : fs::directory_iterator(kControllers)) {
      const std::string name = file.path().filename().string();
      if (file.path().extension() == ".ini") {
         EXPECT_EQ(readFile(folder + controllers + "/" + name), readFile(file.path().string()))
             << name;
      }
   }
}

TEST(ToolGather, AnExistingFolderIsReplacedOnlyWithForce) {
   cScratch scratch;
   const std::string folder = scratch / "out";
   fs::create_directories(folder);
   writeText(folder + "/keep.txt", "mine");

   const tRun refused = runTool({"gather", "-o", folder, "--system", kDemoSystem});
   EXPECT_EQ(refused.exitCode, 2);
   EXPECT_CONTAINS(refused.err, "krjexfu: " + folder + " exists already; --force replaces it\n");
   EXPECT_EQ(readFile(folder + "/keep.txt"), "mine");

   const tRun forced = runTool({"gather", "-o", folder, "--force", "--system", kDemoSystem});
   EXPECT_EQ(forced.exitCode, 0) << forced.err;
   EXPECT_FALSE(fs::exists(folder + "/keep.txt"));
   EXPECT_TRUE(fs::exists(folder + "/system.json"));
   // Nothing is left beside it: no temporary folder, no old folder.
   std::vector<std::string> names;
   for (const auto& entry : fs::directory_iterator(scratch.path())) {
      names.push_back(entry.path().filename().string());
   }
   EXPECT_EQ(names, std::vector<std::string>{"out"});
}

TEST(ToolGather, FailuresLeaveNoFolder) {
   cScratch scratch;
   writeText(scratch / "file", "a file where a folder should go");
   const tRun blocked = runTool({"gather", "-o", scratch / "file/out", "--system", kDemoSystem});
   EXPECT_EQ(blocked.exitCode, 1);
   EXPECT_CONTAINS(blocked.err, "krjexfu: cannot create ");

   const tRun unloadable =
       runTool({"gather", "-o", scratch / "out", "--system", kData + "/malformed.json"});
   EXPECT_EQ(unloadable.exitCode, 1);
   EXPECT_CONTAINS(unloadable.err, "krjexfu: cannot load the virtual system");
   EXPECT_FALSE(fs::exists(scratch / "out"));

   const tRun noOutput = runTool({"gather", "--system", kDemoSystem});
   EXPECT_EQ(noOutput.exitCode, 2);
   EXPECT_CONTAINS(noOutput.err, "--output");
}

// A part the library cannot read is recorded as what it meets there and named on standard error.
TEST(ToolGather, NamesThePartsItCannotRead) {
   cScratch scratch;
   const tRun faulty =
       runTool({"gather", "-o", scratch / "fault", "--system", kData + "/demo-bridge-fault.json"});
   ASSERT_EQ(faulty.exitCode, 0) << faulty.err;
   EXPECT_CONTAINS(faulty.err, "krjexfu: gather: the bridge access answers findBridgesById");
   EXPECT_CONTAINS(faulty.out, "1 part could not be read");
   const std::string text = readFile(scratch / "fault/system.json");
   EXPECT_CONTAINS(text, "// Parts that could not be read, recorded as what the library meets:\n");
   const auto doc = nlohmann::json::parse(text, nullptr, true, true);
   ASSERT_EQ(doc["pci"]["faults"].size(), 1u);
   EXPECT_EQ(doc["pci"]["faults"][0]["op"], "findBridgesById");

   // A base directory without a drive letter lies wherever the library runs: not recorded.
   writeText(scratch / "relative.json", R"({ "format": 1, "registry": {
      "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion": { "Path": "KR\\" } } })");
   const tRun relative =
       runTool({"gather", "-o", scratch / "relative", "--system", scratch / "relative.json"});
   EXPECT_EQ(relative.exitCode, 0) << relative.err;
   EXPECT_CONTAINS(relative.err,
                   "krjexfu: gather: the description folder KR\\UpstreamJEX\\ has no drive "
                   "letter: its files are not recorded\n");
}

// A registry value that is no plain text keeps its exact bytes.
TEST(ToolGather, KeepsOddRegistryValuesExactly) {
   cScratch scratch;
   writeText(scratch / "odd.json", R"({ "format": 1, "windowsVersion": "5.0", "registry": {
      "SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion": {
         "Path": { "type": "REG_EXPAND_SZ", "data": "C:\\KR\\" } },
      "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion": {
         "Path": { "type": "REG_SZ", "hex": "43 00 3a 00 00 00 58 00 00 00" } } } })");
   const tRun gather = runTool({"gather", "-o", scratch / "odd", "--system", scratch / "odd.json"});
   ASSERT_EQ(gather.exitCode, 0) << gather.err;
   const auto doc =
       nlohmann::json::parse(readFile(scratch / "odd/system.json"), nullptr, true, true);
   EXPECT_EQ(doc["windowsVersion"], "5.0");
   EXPECT_EQ(doc["registry"]["SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion"]["Path"],
             nlohmann::json({{"type", "REG_EXPAND_SZ"},
                             {"hex", "43 00 3a 00 5c 00 4b 00 52 00 5c 00 00 00"}}));
   EXPECT_EQ(doc["registry"]["SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion"]["Path"],
             nlohmann::json({{"type", "REG_SZ"}, {"hex", "43 00 3a 00 00 00 58 00 00 00"}}));
}

// The answers of a machine that the recording must give back: every query (the JSON view), the
// trees of slot paths and of the PCI hierarchy, and the explained pass.
void expectSameAnswers(const std::string& system, const std::string& replay) {
   expectSameViews(system, replay,
                   {{"list", "--json"},
                    {"list", "--tree"},
                    {"pci", "--tree"},
                    {"pci"},
                    {"pci", "--json"},
                    {"explain", "--json"}});
   // The picture, with its links between the functions, but for the name of the system.
   std::string drawBefore = runTool({"draw", "--system", system}).out;
   std::string drawAfter = runTool({"draw", "--system", replay}).out;
   for (auto [text, name] : {std::pair{&drawBefore, system}, std::pair{&drawAfter, replay}}) {
      for (size_t at; (at = text->find(name)) != std::string::npos;) {
         text->replace(at, name.size(), "SYSTEM");
      }
   }
   EXPECT_EQ(drawAfter, drawBefore);
}

std::set<std::string> namesIn(const std::string& folder) {
   std::set<std::string> names;
   for (const auto& e : fs::directory_iterator(folder)) {
      names.insert(e.path().filename().string());
   }
   return names;
}

// The demo machine with another "Path" and its drive C: where the demo's is.
std::string demoWithBase(const std::string& path) {
   std::string text = readFile(kDemoSystem);
   const std::string drive = "\"C\": \"c-drive\"";
   const std::string base = "\"Path\": \"C:\\\\Korvath\\\\KR-RIVAR\\\\\"";
   text.replace(text.find(drive), drive.size(),
                "\"C\": " + nlohmann::json(kDemo + "/c-drive").dump());
   text.replace(text.find(base), base.size(), "\"Path\": " + nlohmann::json(path).dump());
   return text;
}

// A base directory with ".." beyond the drive's folder is clamped there by the library, as by
// Windows: the recording holds the files there, below DIR, and nothing is written beside it.
TEST(ToolGather, APathIsResolvedAsTheLibraryResolvesItBelowTheFolder) {
   const std::string paths[] = {
       "C:\\..\\..\\Korvath\\KR-RIVAR\\",
       "C:\\Korvath\\..\\..\\..\\Korvath\\.\\KR-RIVAR\\\\",
       "C:/Korvath/KR-RIVAR/",
       "\\\\?\\C:\\Korvath\\KR-RIVAR\\",
   };
   for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      cScratch scratch;
      writeText(scratch / "system.json", demoWithBase(path));
      fs::create_directories(scratch / "out");
      const tRun gather =
          runTool({"gather", "-o", scratch / "out/rec", "--system", scratch / "system.json"});
      ASSERT_EQ(gather.exitCode, 0) << gather.err;
      EXPECT_EQ(gather.err, "");
      EXPECT_CONTAINS(gather.out, "system.json and 5 description files\n");
      // Nothing beside the recording, every description file in it.
      EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"out", "system.json"}));
      EXPECT_EQ(namesIn(scratch / "out"), std::set<std::string>{"rec"});
      EXPECT_EQ(readFile(scratch / "out/rec/c/Korvath/KR-RIVAR/Hardware Descriptions/Controllers/"
                                   "PXI-JEX-4.ini"),
                readFile(kControllers + "/PXI-JEX-4.ini"));
      // The value itself is recorded as it stands.
      const auto doc =
          nlohmann::json::parse(readFile(scratch / "out/rec/system.json"), nullptr, true, true);
      EXPECT_EQ(doc["registry"]["SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion"]["Path"],
                path);
      expectSameAnswers(scratch / "system.json", scratch / "out/rec/system.json");
   }
}

// The parts of a recorded path that gather does not write: on every system those that leave
// their folder, on Windows also the names Windows takes for something else.
TEST(ToolGather, PathPartsThatAreNoPlainName) {
   struct tCase {
      const char* part;
      bool refusedEverywhere;
      bool refusedOnWindows;
   };
   const tCase cases[] = {
       {"", true, true},
       {".", true, true},
       {"..", true, true},
       {"KR-RIVAR", false, false},
       {"Hardware Descriptions", false, false},
       {"...", false, true}, // Windows drops the dots
       {"x.ini.", false, true},
       {"x ", false, true},
       {"D:", false, true},
       {"file.ini:stream", false, true},
       {"a*b", false, true},
       {"tab\tname", false, true},
       {"NUL", false, true},
       {"nul.ini", false, true},
       {"Con .txt", false, true},
       {"aux", false, true},
       {"COM1.ini", false, true},
       {"lpt9", false, true},
       {"COM\xC2\xB9", false, true},
       {"CONOUT$", false, true},
       {"COM10.ini", false, false},
       {"NULL.ini", false, false},
       {"CONSOLE", false, false},
       {"PXI-JEX-4.ini", false, false},
       {"Steuerger\xC3\xA4t.ini", false, false},
   };
   for (const tCase& c : cases) {
      SCOPED_TRACE(c.part);
      EXPECT_EQ(nKrjexfuTool::refusedPathPart(c.part, false) != nullptr, c.refusedEverywhere);
      EXPECT_EQ(nKrjexfuTool::refusedPathPart(c.part, true) != nullptr, c.refusedOnWindows);
   }
}

// One function of an lspci -xxx dump (128 bytes): a PCI-to-PCI bridge when `buses` (secondary,
// subordinate) are given, its subsystem in a Subsystem Vendor ID capability; else header type 0
// with its subsystem at 0x2C.
std::string dumpedFunction(const std::string& at, uint16_t vendor, uint16_t device,
                           uint16_t subVendor, uint16_t subDevice,
                           std::optional<std::pair<int, int>> buses = std::nullopt) {
   uint8_t b[128] = {};
   auto word = [&b](size_t offset, uint16_t v) {
      b[offset] = uint8_t(v);
      b[offset + 1] = uint8_t(v >> 8);
   };
   word(0, vendor);
   word(2, device);
   if (buses) {
      word(0x0A, 0x0604);
      b[0x0E] = 1;
      b[0x19] = uint8_t(buses->first);
      b[0x1A] = uint8_t(buses->second);
      word(0x06, 0x0010);
      b[0x34] = 0x50;
      b[0x50] = 0x0D;
      word(0x54, subVendor);
      word(0x56, subDevice);
   } else {
      word(0x2C, subVendor);
      word(0x2E, subDevice);
   }
   return nPciDumps::dumpedSpace(at, b, sizeof b);
}

// Bridges that name one secondary bus, as lspci and sysfs show bridges not set up, cannot be
// listed functions, nor bridges that loop back or whose bus range ends below its start: the
// recording keeps them, and the replay finds what the machine finds.
TEST(ToolGather, BridgesThatShareABusReplayWithTheSameAnswers) {
   // Four PXI-JEX-2 controllers (104c:8231, subsystem 1093:70a2) on bus 00, each naming bus 01
   // behind it; a listed-function machine can hold only one of them.
   std::string shared;
   for (int slot = 1; slot <= 4; ++slot) {
      shared += dumpedFunction("00:0" + std::to_string(slot) + ".0", 0x104c, 0x8231, 0x1093, 0x70a2,
                               std::pair(1, 1));
   }
   shared += dumpedFunction("01:00.0", 0x1093, 0x70b8, 0, 0);
   // The same machines in PCI domain 2, as lspci -D prints them: the recording keeps the domain,
   // for the listed functions and for the dumped ones.
   std::string sharedInDomain2;
   for (int slot = 1; slot <= 4; ++slot) {
      sharedInDomain2 += dumpedFunction("0002:00:0" + std::to_string(slot) + ".0", 0x104c, 0x8231,
                                        0x1093, 0x70a2, std::pair(1, 1));
   }
   sharedInDomain2 += dumpedFunction("0002:01:00.0", 0x1093, 0x70b8, 0, 0);
   const std::string oneInDomain2 =
       dumpedFunction("0002:00:01.0", 0x104c, 0x8231, 0x1093, 0x70a2, std::pair(1, 1)) +
       dumpedFunction("0002:01:00.0", 0x1093, 0x70b8, 0, 0);
   // Listed functions tell no class: a machine that a list can hold is recorded as one.
   const std::string listedInDomain2 =
       R"("functions": [ { "at": "00:01.0", "id": "104c:8231", "subsystem": "1093:70a2",
                            "secondaryBus": 1 }, { "at": "01:00.0", "id": "1093:70b8" } ])";
   struct tCase {
      const char* name;
      std::string dump;
      const char* found; // what list says of the original machine
      int domain = 0;
      bool dumped = true;      // the recording holds a configuration dump
      std::string listed = ""; // the PCI part's listed functions instead of the dump
   };
   const tCase cases[] = {
       {"shared", shared, "Remote controllers: 4 found"},
       {"looping", nPciDumps::loopingBridgesDump(), "Remote controllers: 0 found"},
       // A bus range that ends below its start: a list of functions refuses it.
       {"backwards range",
        nPciDumps::configDump("00:01.0", 0x10b5, 0x8111, std::pair(3, 1)) +
            nPciDumps::configDump("03:00.0", 0x1093, 0x70b8),
        "Remote controllers: 0 found"},
       {"shared, domain 2", sharedInDomain2, "Remote controllers: 4 found", 2},
       // Functions read from a dump carry their class, which only a dump gives back.
       {"one, domain 2", oneInDomain2, "Remote controllers: 1 found", 2},
       {"listed, domain 2", "", "Remote controllers: 1 found", 2, false, listedInDomain2},
   };
   for (const tCase& c : cases) {
      SCOPED_TRACE(c.name);
      cScratch scratch;
      writeText(scratch / "pci.txt", c.dump);
      writeText(scratch / "system.json",
                R"({ "format": 1, "drives": { "C": )" + nlohmann::json(kDemo + "/c-drive").dump() +
                    R"( }, "registry": { "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion":
                    { "Path": "C:\\Korvath\\KR-RIVAR\\" } }, "pci": { )" +
                    (c.listed.empty() ? R"("lspci": "pci.txt")" : c.listed) + R"(, "domain": )" +
                    std::to_string(c.domain) + " } }");
      const tRun original = runTool({"list", "--system", scratch / "system.json"});
      EXPECT_CONTAINS(original.out, c.found);
      const tRun gather =
          runTool({"gather", "-o", scratch / "rec", "--system", scratch / "system.json"});
      ASSERT_EQ(gather.exitCode, 0) << gather.err;
      EXPECT_EQ(gather.err, "");
      expectSameAnswers(scratch / "system.json", scratch / "rec/system.json");
      const auto doc =
          nlohmann::json::parse(readFile(scratch / "rec/system.json"), nullptr, true, true);
      EXPECT_EQ(doc["pci"].value("lspci", ""), c.dumped ? "pci-functions.txt" : "");
      EXPECT_EQ(doc["pci"].value("domain", 0), c.domain);
   }
}

// A machine read from sysfs without the right to read past 64 bytes of configuration space: its
// links come from the link files, without the port types of their capabilities, so the views
// judge their directions from the hierarchy. The recording writes the port types that judgement
// gives, so the replay finds the same other ends and verdicts.
TEST(ToolGather, LinksWithoutPortTypesFaceTheWayTheyDid) {
   cScratch scratch;
   struct tFunctionOnDisk {
      const char* at;
      uint16_t vendor, device;
      std::optional<std::pair<int, int>> buses;
      const char *speed, *width, *maxSpeed, *maxWidth;
   };
   // A root port, a switch's upstream port and two downstream ports, an endpoint below one
   // (trained narrower than both ends can) and a function without a link.
   const tFunctionOnDisk functions[] = {
       {"00:1c.0", 0x8086, 0x2448, std::pair(1, 4), "5.0 GT/s PCIe", "4", "5.0 GT/s PCIe", "4"},
       {"00:1f.0", 0x8086, 0x2440, std::nullopt, nullptr, nullptr, nullptr, nullptr},
       {"01:00.0", 0x10b5, 0x8114, std::pair(2, 4), "5.0 GT/s PCIe", "4", "5.0 GT/s PCIe", "4"},
       {"02:00.0", 0x10b5, 0x8114, std::pair(3, 3), "2.5 GT/s PCIe", "1", "5.0 GT/s PCIe", "4"},
       {"02:01.0", 0x10b5, 0x8114, std::pair(4, 4), "5.0 GT/s PCIe", "4", "5.0 GT/s PCIe", "4"},
       {"03:00.0", 0x1093, 0x7121, std::nullopt, "2.5 GT/s PCIe", "1", "5.0 GT/s PCIe", "4"},
   };
   const fs::path sysfs = scratch / "sysfs";
   for (const tFunctionOnDisk& f : functions) {
      const fs::path entry = sysfs / (std::string("0000:") + f.at);
      fs::create_directories(entry);
      const auto spaces =
          nPciDumps::configSpaces(nPciDumps::configDump(f.at, f.vendor, f.device, f.buses));
      ASSERT_EQ(spaces.size(), 1u);
      const auto& bytes = spaces.begin()->second;
      std::ofstream(entry / "config", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      if (f.speed != nullptr) {
         writeText(entry / "current_link_speed", std::string(f.speed) + "\n");
         writeText(entry / "current_link_width", std::string(f.width) + "\n");
         writeText(entry / "max_link_speed", std::string(f.maxSpeed) + "\n");
         writeText(entry / "max_link_width", std::string(f.maxWidth) + "\n");
      }
   }
   writeText(scratch / "system.json", R"({ "format": 1, "pci": { "sysfs": )" +
                                          nlohmann::json(sysfs.string()).dump() + " } }");
   const tRun gather =
       runTool({"gather", "-o", scratch / "rec", "--system", scratch / "system.json"});
   ASSERT_EQ(gather.exitCode, 0) << gather.err;
   // The degraded link into 03:00.0 is drawn where it was, with its verdict.
   EXPECT_CONTAINS(runTool({"draw", "--system", scratch / "system.json"}).out, "degraded");
   expectSameAnswers(scratch / "system.json", scratch / "rec/system.json");
}

// ---- Interrupted runs ---------------------------------------------------------------------

// A machine whose recording takes a while to write: the demo with 4,000 more description files.
std::string slowMachine(const cScratch& scratch) {
   const std::string base = scratch / "drive/KR";
   const std::string controllers = base + "/Hardware Descriptions/Controllers";
   fs::create_directories(controllers);
   fs::create_directories(base + "/UpstreamJEX");
   const std::string description = readFile(kControllers + "/PXI-JEX-2.ini");
   for (int i = 0; i < 4000; ++i) {
      writeText(controllers + "/copy" + std::to_string(i) + ".ini", description);
   }
   std::string text = demoWithBase("C:\\KR\\");
   const std::string drive = nlohmann::json(kDemo + "/c-drive").dump();
   text.replace(text.find(drive), drive.size(), nlohmann::json(scratch / "drive").dump());
   writeText(scratch / "slow.json", text);
   return scratch / "slow.json";
}

// Makes every later renameat2 of this process and its children fail with EINVAL, as on a file
// system that knows neither RENAME_EXCHANGE nor RENAME_NOREPLACE; false where the filter cannot
// be installed.
bool refuseRenameat2() {
#if defined(__x86_64__)
   constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
   constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
   return false;
#endif
   struct sock_filter filter[] = {
       BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
       BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
       BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
       BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
       BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
       BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
       BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
   };
   struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
   return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Starts the tool without a shell (its own process number), output dropped; `fileLimit` bytes
// (when not 0) limit the size of the files it writes; `prepare` (when given) runs in the child
// first, which ends with 126 when it fails.
pid_t startTool(const std::vector<std::string>& args, rlim_t fileLimit = 0,
                bool (*prepare)() = nullptr) {
   const pid_t pid = fork();
   if (pid == 0) {
      if (prepare != nullptr && !prepare()) {
         _exit(126);
      }
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      if (fileLimit != 0) {
         const struct rlimit limit = {fileLimit, fileLimit};
         setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> argv = {const_cast<char*>(kTool.c_str())};
      for (const auto& a : args) {
         argv.push_back(const_cast<char*>(a.c_str()));
      }
      argv.push_back(nullptr);
      unsetenv("KRJEXFU_SYSTEM");
      execv(kTool.c_str(), argv.data());
      _exit(127);
   }
   return pid;
}

// Starts a gather of the slow machine into scratch/out and stops it while it writes its
// temporary folder; its process number, or 0 when every try finished first.
pid_t stoppedWhileWriting(const cScratch& scratch, const std::string& system) {
   for (int attempt = 0; attempt < 5; ++attempt) {
      const pid_t pid = startTool({"gather", "-o", scratch / "out", "--system", system});
      const std::string temporary = scratch / (".out.gather-" + std::to_string(pid));
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
         std::error_code ec;
         if (fs::exists(temporary + "/system.json", ec)) {
            kill(pid, SIGSTOP);
            waitpid(pid, &status, WUNTRACED);
            if (WIFSTOPPED(status) && fs::exists(temporary, ec) && !fs::exists(scratch / "out")) {
               return pid;
            }
            kill(pid, SIGCONT);
         }
      }
      waitpid(pid, &status, 0);
      std::error_code ec;
      fs::remove_all(scratch / "out", ec);
   }
   return 0;
}

TEST(ToolGather, AnInterruptedRunLeavesNoTemporaryFolder) {
   cScratch scratch;
   const std::string system = slowMachine(scratch);
   const std::set<std::string> before = namesIn(scratch.path());
   for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(strsignal(signal));
      const pid_t pid = stoppedWhileWriting(scratch, system);
      ASSERT_NE(pid, 0) << "every gather finished before it could be stopped";
      kill(pid, signal);
      kill(pid, SIGCONT);
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ(namesIn(scratch.path()), before);
   }
   // A file over the size limit: SIGXFSZ in the middle of the writes.
   const pid_t pid = startTool({"gather", "-o", scratch / "out", "--system", system}, 1024);
   int status = 0;
   waitpid(pid, &status, 0);
   EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
   EXPECT_EQ(namesIn(scratch.path()), before);
}

// A folder that someone makes at DIR while the gather writes is kept as it is: without --force
// the recording never replaces it, also when it is empty.
TEST(ToolGather, AFolderMadeMeanwhileIsNotReplaced) {
   cScratch scratch;
   const std::string system = slowMachine(scratch);
   const pid_t pid = stoppedWhileWriting(scratch, system);
   ASSERT_NE(pid, 0) << "every gather finished before it could be stopped";
   fs::create_directory(scratch / "out");
   kill(pid, SIGCONT);
   int status = 0;
   waitpid(pid, &status, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
   EXPECT_TRUE(fs::is_directory(scratch / "out"));
   EXPECT_TRUE(fs::is_empty(scratch / "out"));
   EXPECT_FALSE(fs::exists(scratch / (".out.gather-" + std::to_string(pid))));
}

// A killed run cannot clean up: the next gather of the same folder removes what it left, and
// only what runs that no longer exist left.
TEST(ToolGather, TheNextRunRemovesWhatAKilledOneLeft) {
   cScratch scratch;
   const std::string system = slowMachine(scratch);
   const pid_t pid = stoppedWhileWriting(scratch, system);
   ASSERT_NE(pid, 0) << "every gather finished before it could be stopped";
   kill(pid, SIGKILL);
   int status = 0;
   waitpid(pid, &status, 0);
   const std::string killed = ".out.gather-" + std::to_string(pid);
   ASSERT_TRUE(fs::exists(scratch / killed));

   // A folder of a live process (this one) is another gather's at work.
   const std::string live = ".out.gather-" + std::to_string(getpid());
   fs::create_directories(scratch / live);
   const std::string notOurs = ".out.gather-12x";
   fs::create_directories(scratch / notOurs);

   const tRun again = runTool({"gather", "-o", scratch / "out", "--system", kDemoSystem});
   ASSERT_EQ(again.exitCode, 0) << again.err;
   EXPECT_CONTAINS(again.err,
                   "krjexfu: removed " + scratch / killed + ", left by an interrupted gather\n");
   std::set<std::string> expected = {"out", live, notOurs, "drive", "slow.json"};
   EXPECT_EQ(namesIn(scratch.path()), expected);
   EXPECT_TRUE(fs::exists(scratch / "out/system.json"));

   // The old folder that a replacement killed between its two renames had moved aside comes
   // back when the folder is missing.
   fs::rename(scratch / "out", scratch / (".out.replaced-" + std::to_string(pid)));
   const tRun restored = runTool({"gather", "-o", scratch / "out", "--system", kDemoSystem});
   EXPECT_EQ(restored.exitCode, 2);
   EXPECT_CONTAINS(restored.err, "krjexfu: put back " + scratch / "out" +
                                     ", which an interrupted gather --force had moved aside\n");
   EXPECT_EQ(namesIn(scratch.path()), expected);
   EXPECT_TRUE(fs::exists(scratch / "out/system.json"));
}

// A temporary folder made beforehand under the name the run will take, with a link out of it:
// the run makes its own folder and writes nothing through the link.
TEST(ToolGather, WritesNothingThroughALinkPlantedInItsFolder) {
   cScratch scratch;
   fs::create_directories(scratch / "outside");
   int go[2];
   ASSERT_EQ(pipe(go), 0);
   const pid_t pid = fork();
   if (pid == 0) {
      close(go[1]);
      char byte = 0;
      if (read(go[0], &byte, 1) != 1) {
         _exit(126);
      }
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      unsetenv("KRJEXFU_SYSTEM");
      const std::string out = scratch / "out";
      execl(kTool.c_str(), kTool.c_str(), "gather", "-o", out.c_str(), "--system",
            kDemoSystem.c_str(), static_cast<char*>(nullptr));
      _exit(127);
   }
   close(go[0]);
   const std::string planted = scratch / (".out.gather-" + std::to_string(pid));
   fs::create_directories(planted);
   fs::create_directory_symlink(scratch / "outside", planted + "/c");
   ASSERT_EQ(write(go[1], "x", 1), 1);
   close(go[1]);
   int status = 0;
   waitpid(pid, &status, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   EXPECT_TRUE(fs::is_empty(scratch / "outside"));
   EXPECT_TRUE(fs::is_directory(fs::symlink_status(scratch / "out/c")));
   EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"out", "outside"}));
}

// Whether this file system exchanges two folders in one step.
bool exchangesFolders(const cScratch& scratch) {
   fs::create_directories(scratch / "a");
   fs::create_directories(scratch / "b");
   const bool done = syscall(SYS_renameat2, AT_FDCWD, (scratch / "a").c_str(), AT_FDCWD,
                             (scratch / "b").c_str(), 2 /* RENAME_EXCHANGE */) == 0;
   fs::remove_all(scratch / "a");
   fs::remove_all(scratch / "b");
   return done;
}

// --force exchanges the new recording with the old folder in one step: DIR never goes missing,
// the old one never moves to a second name.
TEST(ToolGather, ForceExchangesTheFoldersInOneStep) {
   cScratch scratch;
   if (!exchangesFolders(scratch)) {
      GTEST_SKIP() << "the file system of " << scratch.path() << " does not exchange folders";
   }
   fs::create_directories(scratch / "out");
   writeText(scratch / "out/old.txt", "old");
   const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
   ASSERT_GE(watch, 0);
   ASSERT_GE(inotify_add_watch(watch, scratch.path().c_str(),
                               IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE),
             0);
   const tRun forced =
       runTool({"gather", "-o", scratch / "out", "--force", "--system", kDemoSystem});
   ASSERT_EQ(forced.exitCode, 0) << forced.err;
   std::vector<std::string> moved;
   alignas(inotify_event) char buffer[64 * 1024];
   for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
         const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
         at += ssize_t(sizeof(inotify_event) + e->len);
         const std::string name = e->len > 0 ? e->name : "";
         if (e->mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE)) {
            moved.push_back(name);
         }
      }
   }
   close(watch);
   for (const std::string& name : moved) {
      EXPECT_EQ(name.find(".replaced-"), std::string::npos) << name;
   }
   EXPECT_FALSE(moved.empty());
   EXPECT_FALSE(fs::exists(scratch / "out/old.txt"));
   EXPECT_TRUE(fs::exists(scratch / "out/system.json"));
   EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"out"});
}

// Where the file system refuses to exchange folders or to rename without replacing, gather
// moves the old folder aside and puts the new one in its place, and checks for a folder of
// the name itself: the same folders result, and nothing is left beside them.
TEST(ToolGather, WithoutExchangeTheOldFolderIsMovedAsideAndRemoved) {
   cScratch scratch;
   fs::create_directories(scratch / "out");
   writeText(scratch / "out/old.txt", "old");
   const auto runWithoutRenameat2 = [](const std::vector<std::string>& args) {
      const pid_t pid = startTool(args, 0, refuseRenameat2);
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   };
   const int forced =
       runWithoutRenameat2({"gather", "-o", scratch / "out", "--force", "--system", kDemoSystem});
   if (forced == 126) {
      GTEST_SKIP() << "no seccomp filter can be installed here";
   }
   EXPECT_EQ(forced, 0);
   EXPECT_FALSE(fs::exists(scratch / "out/old.txt"));
   EXPECT_TRUE(fs::exists(scratch / "out/system.json"));
   // A new name is taken after the check that nothing has it; an existing one is refused.
   EXPECT_EQ(runWithoutRenameat2({"gather", "-o", scratch / "new", "--system", kDemoSystem}), 0);
   EXPECT_TRUE(fs::exists(scratch / "new/system.json"));
   EXPECT_EQ(runWithoutRenameat2({"gather", "-o", scratch / "new", "--system", kDemoSystem}), 2);
   EXPECT_EQ(namesIn(scratch.path()), (std::set<std::string>{"new", "out"}));
   expectSameAnswers(scratch / "out/system.json", scratch / "new/system.json");
}

} // namespace
