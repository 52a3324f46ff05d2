// `krjexfu gather`: a recorded machine replays with the same answers as the machine itself.
#include "shared/pciDumps.h"
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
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
      for (const char* view : {"list", "pci"}) {
         const tRun treeBefore = runTool({view, "--tree", "--system", system});
         const tRun treeAfter = runTool({view, "--tree", "--system", replay});
         EXPECT_EQ(treeAfter.exitCode, treeBefore.exitCode) << view << treeAfter.err;
         EXPECT_EQ(treeAfter.out, treeBefore.out) << view;
      }
   }
   EXPECT_TRUE(demoSeen);
}

// Real machines' hierarchies (lspci dumps as the virtual system's PCI source) walked through the
// bridge access and written as a list of functions: the PCI view is the same.
TEST(ToolGather, RealHierarchiesReplayAsTheyWere) {
   cScratch scratch;
   int index = 0;
   for (const std::string& name : nPciDumps::dumpNames()) {
      SCOPED_TRACE(name);
      // The recording lists functions of domain 0; a dump without it loads no machine.
      const auto spaces = nPciDumps::configSpaces(nPciDumps::readText(nPciDumps::dumpPath(name)));
      if (std::none_of(spaces.begin(), spaces.end(),
                       [](const auto& s) { return s.first.rfind("0000:", 0) == 0; })) {
         continue;
      }
      const std::string system = scratch / ("dump" + std::to_string(++index) + ".json");
      writeText(system, "{ \"format\": 1, \"pci\": { \"lspci\": " +
                            nlohmann::json(nPciDumps::dumpPath(name)).dump() + " } }");
      const std::string folder = scratch / ("recorded" + std::to_string(index));
      const tRun gather = runTool({"gather", "-o", folder, "--system", system});
      ASSERT_EQ(gather.exitCode, 0) << gather.err;
      const tRun before = runTool({"pci", "--tree", "--system", system});
      const tRun after = runTool({"pci", "--tree", "--system", folder + "/system.json"});
      EXPECT_EQ(before.exitCode, 0) << before.err;
      EXPECT_EQ(after.exitCode, 0) << after.err;
      EXPECT_EQ(after.out, before.out);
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

} // namespace
