// `krjexfu explain`: every way a match breaks names its node and reason, a found device ends with
// its name and slot path, and the names the explanation finds are the list call's on every
// system of the project.
#include "toolRun.h"

#include "../shared/pciDumps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

using namespace nToolTest;
namespace fs = std::filesystem;

namespace {

const std::string kExplainSystem = kData + "/explain.json";

TEST(ToolExplain, AFoundControllerEndsWithItsNameAndSlotPath) {
   tRun run = runTool({"explain", "--controllers", "--system", kDemoSystem, "PXI-JEX-4.ini"});
   EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
   EXPECT_CONTAINS(
       run.out,
       "Korvath PXI-JEX-4  (C:\\Korvath\\KR-RIVAR\\Hardware "
       "Descriptions\\Controllers\\PXI-JEX-4.ini, kind 0x0004)\n"
       "  top bridge node Function0  10b5:8112 sub 1093:7222: 1 bridge found\n"
       "    at 04:00.0  Function0  matches, secondary bus 05\n"
       "    at 05:00.0  Function0Device0Function0  device 1093:7121 sub 1093:7222: interface "
       "\\\\?\\pci#ven_1093&dev_7121&subsys_72221093#6&2b9e7c1f&0&0028#{dfc32e22-044d-41a4-831c-"
       "a68e8740cc0b} matches\n"
       "    at 05:01.0  Function0Device1Function0  matches, external bridge: slot path "
       "E0,00,08,00,08\n"
       "  => found: Korvath PXI-JEX-4 04/00/0\n");
   // Only the file asked for.
   EXPECT_NOT_CONTAINS(run.out, "PXI-JEX-2");
   // With --controllers the other family is left out altogether, its heading included.
   EXPECT_NOT_CONTAINS(run.out, "Upstream boards");
}

// One row of the table: a system in which a match goes wrong in one particular way, and the lines
// that must tell it. Each line is looked for on its own, so a row says nothing about their order
// or about other output between them.
struct tReasonCase {
   const char* name;
   const char* system; // below tests/
   const char* file;   // the description file asked for
   std::vector<const char*> lines;
};

// GoogleTest finds this overload by the type of its argument and prints the row's name where it
// would otherwise dump the raw bytes of the struct. It must stay in the namespace of the struct to
// be found.
void PrintTo(const tReasonCase& c, std::ostream* os) {
   *os << c.name;
}

// Carries nothing but the parameter; every row gets a fresh object and its own run of the tool.
class ToolExplainReason : public ::testing::TestWithParam<tReasonCase> {};

// Runs the tool once for a row, limited to the row's description file, then looks for each
// expected line. No family option is given, so the file name alone chooses what is explained.
TEST_P(ToolExplainReason, NamesTheNodeAndTheReason) {
   const tReasonCase& c = GetParam();
   tRun run = runTool(
       {"explain", "--system", std::string(KRJEXFU_TEST_DATA_DIR) + "/" + c.system, c.file});
   // Both 0 and 1 will do, because rows differ in whether the pass meets a fault, and the text is
   // what counts here. The 2 of contradictory options would fail.
   EXPECT_LE(run.exitCode, 1) << run.err;
   // A line that ends with ": " is the start of a line whose status meaning follows.
   for (const std::string line : c.lines) {
      // The size is tested first, since size() - 2 would wrap around for a shorter string. A line
      // ending in ": ", such as one that stops after "-52006: ", is matched as it stands because
      // the wording after it is not pinned. Any other line gets a line break, so that "05/00/1"
      // cannot pass on an output of "05/00/10".
      const bool start = line.size() > 2 && line.compare(line.size() - 2, 2, ": ") == 0;
      EXPECT_CONTAINS(run.out, start ? line : line + "\n");
   }
}

// Not every fault ends the match. In SearchFails the first node's search fails, yet Function1
// still yields the device; in InterfacePathTooLong the device is found although its path cannot be
// read. The others lose it: a name of 256 characters is over the limit of 255, and of two walks
// that give the same name the first one keeps it. The row name becomes the test name, so it must
// be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolExplainReason,
    ::testing::Values(
        tReasonCase{"BridgeNotFound",
                    "e2e_discovery/data/deep.json",
                    "ctl2.ini",
                    {"  top bridge node Function0  8086:1234: no bridge found",
                     "  => not found: no bridge has the identifiers of its deciding top-level "
                     "bridge node"}},
        tReasonCase{"FunctionAbsent",
                    "e2e_discovery/data/ghost.json",
                    "ghost.ini",
                    {"    at 50:02.0  Function0Device2Function0  nothing answers there",
                     "  => not found: no found bridge matched its whole tree"}},
        tReasonCase{"IdentifiersDiffer",
                    "tool/data/explain.json",
                    "ids-differ.ini",
                    {"    at 10:00.0  Function0Device0Function0  identifiers 1ab1:0012, wanted "
                     "1ab1:0011"}},
        tReasonCase{"SubsystemDiffers",
                    "../examples/demo/system.json",
                    "PCIe-JEX-4.ini",
                    {"    at 03:01.0  Function0  identifiers 10b5:8114 match; subsystem "
                     "0000:0000, wanted 1093:75a1"}},
        tReasonCase{"NoInterface",
                    "tool/data/explain.json",
                    "no-interface.ini",
                    {"    at 60:00.0  Function0Device0Function0  device 1ab1:0061: no device "
                     "interface of the finder's classes at that place "
                     "({DFC32E22-044D-41A4-831C-A68E8740CC0B}, "
                     "{0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}: 1 interface seen)"}},
        tReasonCase{"InterfacePathTooLong",
                    "tool/data/long-path.json",
                    "long-path.ini",
                    {"    at 80:00.0  Function0Device0Function0  device 1ab1:0081: an interface "
                     "matches; its path cannot be read: -52019: ",
                     "  => found: Acme LONG-PATH 00/08/0"}},
        tReasonCase{"UnreadableProperty",
                    "tool/data/explain.json",
                    "unreadable.ini",
                    {"    at 20:00.0  Function0Device0Function0  device 1ab1:0021: a property of "
                     "an interface cannot be read: -52006: ",
                     "  => not found: a walk could not be completed (warning 1)"}},
        tReasonCase{"BridgeAccessFault",
                    "tool/data/explain.json",
                    "bridge-fault.ini",
                    {"    at 30:00.0  Function0Device0Function0  cannot be examined: -313011: ",
                     "    walk from 00:03.0: cannot be completed: -313011: "}},
        tReasonCase{"SecondaryBusFault",
                    "tool/data/explain.json",
                    "no-secondary.ini",
                    {"    at 00:04.0  Function0  its secondary bus cannot be read: -313012: "}},
        tReasonCase{"SearchFails",
                    "e2e_discovery/data/first-node-fails.json",
                    "remote9.ini",
                    {"  top bridge node Function0  1ab1:0001: search failed: -313010: ",
                     "  top bridge node Function1  1ab1:0002: 1 bridge found",
                     "  => found: Acme REMOTE-9 05/00/1"}},
        tReasonCase{"DuplicateKey",
                    "tool/data/explain.json",
                    "twin-yes.ini",
                    {"    walk from 00:05.0: the whole tree matches, but Acme TWIN 00/05/0 was "
                     "found first by another walk: dropped",
                     "  => not found: its name was found first by another walk"}},
        tReasonCase{"KeyTooLong",
                    "e2e_discovery/data/long-keys.json",
                    "long256.ini",
                    {"    walk from 00:05.0: the whole tree matches, but its name is 256 "
                     "characters, over 255: not stored (warning 1)",
                     "  => not found: its name is longer than 255 characters"}},
        tReasonCase{"BridgeOfAnotherFunction",
                    "tool/data/explain.json",
                    "function-6.ini",
                    {"    at 00:07.0  Function6  a bridge of these identifiers at another "
                     "function than the node's: not this node, no instance",
                     "  => found: Acme FUNCTION-6 00/07/6"}},
        tReasonCase{"NoBridgeNode",
                    "e2e_discovery/data/deep.json",
                    "devices-only.ini",
                    {"  => not found: it has no top-level bridge node"}},
        tReasonCase{"UnreadableSerialNumber",
                    "e2e_discovery/data/upstream-no-serial-value.json",
                    "upl-pxie.ini",
                    {"    at 21:01.0  Function0Device1Function0  device 1093:75a1: interface "
                     "\\\\?\\pci#ven_1093&dev_75a1#upl matches",
                     "    walk from 20:00.0: cannot be completed: -52006: "}},
        tReasonCase{"RejectedFile",
                    "../examples/demo/system.json",
                    "PXI-JEX-8.ini",
                    {"C:\\Korvath\\KR-RIVAR\\Hardware Descriptions\\Controllers\\PXI-JEX-8.ini",
                     "  kind 0x0004: -313322: a required section or key is missing at "
                     "C:\\Korvath\\KR-RIVAR\\Hardware Descriptions\\Controllers\\PXI-JEX-8.ini:3: "
                     "[Controller] Model",
                     "  => rejected by every kind: the library skips this file"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A rejected file's places: the line of the key at fault, or of its section when the key is
// missing; none when the section is missing too.
TEST(ToolExplain, RejectedFilesAreLocatedWhereTheFileHoldsThePlace) {
   // The process id keeps test processes running at the same time out of each other's files.
   const std::string folder =
       ::testing::TempDir() + "krjexfu-explain-rejected-" + std::to_string(::getpid());
   // Drive C: is mapped to base and the registry path is C:\, so the description folders lie
   // directly below base.
   std::filesystem::create_directories(folder + "/base/Hardware Descriptions/Controllers");
   // Left empty, so the upstream family brings no file into the result.
   std::filesystem::create_directories(folder + "/base/UpstreamJEX");
   std::ofstream(folder + "/base/Hardware Descriptions/Controllers/NoSection.ini")
       << "; nothing a controller needs\n[Other]\nKey = 1\n";
   std::ofstream(folder + "/base/Hardware Descriptions/Controllers/NoModel.ini")
       << "[Bridge]\nFunctionList = 0\n\n[Controller]\nVendor = Acme\n";
   std::ofstream(folder + "/system.json")
       << R"({ "format": 1, "drives": { "C": ")" << folder << R"(/base" }, "registry": {
            "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion":
            { "Path": "C:\\" } } })";
   const tRun run = runTool({"explain", "--json", "--system", folder + "/system.json"});
   // Done before the first assertion, which would leave the function on failure and the files
   // behind. The output is already held in run.
   std::filesystem::remove_all(folder);
   ASSERT_LE(run.exitCode, 1) << run.err;
   const auto doc = nlohmann::json::parse(run.out);
   std::map<std::string, nlohmann::json> lines;
   for (const auto& r : doc["controllers"]["rejected"]) {
      // The reported name is a full Windows path; the map is keyed by what follows the last
      // backslash. Without a backslash rfind gives npos, and npos + 1 is 0, which keeps the whole
      // name.
      const std::string file = r["file"];
      lines[file.substr(file.rfind('\\') + 1)] = r["kinds"][0]["line"];
   }
   // Both files must be present before they are looked up: operator[] would add a null for a
   // missing one, and the comparison with nullptr below would then pass for a file that was never
   // reported.
   ASSERT_EQ(lines.count("NoModel.ini"), 1u) << run.out;
   ASSERT_EQ(lines.count("NoSection.ini"), 1u) << run.out;
   EXPECT_EQ(lines["NoModel.ini"], 4);         // the [Controller] header
   EXPECT_EQ(lines["NoSection.ini"], nullptr); // no [Controller] at all
}

// The names of a family in `list --json` and in `explain --json`.
std::vector<std::string> listedNames(const nlohmann::json& family) {
   std::vector<std::string> names;
   // A family without this key gives an empty list; indexing a const JSON object with a missing
   // key is not allowed. The order of the devices is kept, which the callers compare too.
   if (family.contains("devices")) {
      for (const auto& d : family["devices"]) {
         names.push_back(d["name"]);
      }
   }
   return names;
}

// Every virtual system of the project that loads: the explanation's found names are, family by
// family, the names the list call gives, and those the explanation's own pass returned.
TEST(ToolExplain, FoundNamesAreTheListNamesOnEverySystem) {
   std::vector<fs::path> systems;
   for (const char* root : {"tests", "examples"}) {
      for (const auto& entry :
           fs::recursive_directory_iterator(fs::path(KRJEXFU_SOURCE_DIR) / root)) {
         // Files with "corpus" in their path are left out. Other JSON files that are no systems
         // may get in here; the loop below sorts them out by what the list call answers.
         if (entry.path().extension() == ".json" &&
             entry.path().string().find("corpus") == std::string::npos) {
            systems.push_back(entry.path());
         }
      }
   }
   // Directory iteration has no fixed order; sorting makes each run go through the systems alike.
   std::sort(systems.begin(), systems.end());
   size_t compared = 0;
   size_t found = 0;
   for (const auto& system : systems) {
      tRun list = runTool({"list", "--json", "--system", system.string()});
      // The false turns parse exceptions off, so output that is no JSON gives a discarded value,
      // tested next, and does not end the test.
      nlohmann::json listed = nlohmann::json::parse(list.out, nullptr, false);
      if (listed.is_discarded() || !listed.contains("controllers")) {
         continue; // not a loadable system
      }
      tRun explain = runTool({"explain", "--json", "--system", system.string()});
      ASSERT_LE(explain.exitCode, 1) << system << explain.err;
      const auto explained = nlohmann::json::parse(explain.out);
      // Each pair is the key of a family in the list output and in the explain output.
      for (const auto& [listKey, explainKey] :
           {std::pair{"controllers", "controllers"}, {"upstreamBoards", "upstreamBoards"}}) {
         const std::vector<std::string> names = listedNames(listed[listKey]);
         const auto& family = explained[explainKey];
         std::vector<std::string> keys;
         for (const auto& d : family["descriptions"]) {
            for (const auto& k : d["found"]) {
               keys.push_back(k);
            }
         }
         // These names were gathered description by description, an order that need not be the
         // list's, so both sides are sorted. Duplicates stay in, so a name found twice but listed
         // once still fails.
         std::sort(keys.begin(), keys.end());
         std::vector<std::string> sortedNames = names;
         std::sort(sortedNames.begin(), sortedNames.end());
         EXPECT_EQ(keys, sortedNames) << system << " " << listKey;
         // Unsorted on purpose: the names returned by the explanation's own pass must come in the
         // list's order as well.
         EXPECT_EQ(family["names"].get<std::vector<std::string>>(), names)
             << system << " " << listKey;
         found += names.size();
      }
      ++compared;
   }
   // Keeps the test from passing because nothing was compared: at least 16 systems must load, and
   // they must yield at least 16 names over both families.
   EXPECT_GT(compared, 15u);
   EXPECT_GT(found, 15u);
}

// The message goes to the error stream with the status number, and the normal output stays empty,
// so a caller never reads half an explanation. Exit code 1 sets this apart from the 2 of wrong
// options.
TEST(ToolExplain, ASystemThatCannotBeLoadedIsALibraryError) {
   tRun run = runTool({"explain", "--system", kData + "/malformed.json"});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.err, "krjexfu: cannot load the virtual system " + kData +
                                "/malformed.json (-313401: ");
   EXPECT_TRUE(run.out.empty()) << run.out;
}

// The family not asked for is absent from the JSON, not present and empty. The expected names are
// an array of one, so a second board would fail. Asking for both families by option is a usage
// error with exit code 2.
TEST(ToolExplain, OneFamilyOnly) {
   tRun run = runTool({"explain", "--upstream", "--json", "--system", kDemoSystem});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   const auto j = nlohmann::json::parse(run.out);
   EXPECT_FALSE(j.contains("controllers"));
   EXPECT_EQ(j["upstreamBoards"]["names"], nlohmann::json({"Korvath PCIe-JEX-4 02/00/0"}));
   EXPECT_EQ(runTool({"explain", "--upstream", "--controllers"}).exitCode, 2);
}

} // namespace

namespace {

// A machine whose PCI part is a real one (an lspci dump of a board with a PCIe switch, its
// upstream and both downstream ports 10de:05b1), with two descriptions of that switch.
TEST(ToolExplain, ExplainsAPassOverARealMachinesPciDump) {
   const std::string dump = nPciDumps::dumpPath("tree-asus-p6t6");
   // The dumps are optional, so their absence skips the test and does not fail it.
   if (!fs::exists(dump)) {
      GTEST_SKIP() << "no PCI dumps beside the project";
   }
   const fs::path folder =
       fs::temp_directory_path() / ("krjexfu-explain-" + std::to_string(getpid()));
   const fs::path controllers = folder / "KR" / "Hardware Descriptions" / "Controllers";
   // Clears what an earlier process with the same id may have left, so that no stale description
   // is read.
   fs::remove_all(folder);
   fs::create_directories(controllers);
   fs::create_directories(folder / "KR" / "UpstreamJEX");
   // Builds the part both descriptions share: a bridge whose top node is 10de:05b1, with the given
   // device numbers behind it. The caller must add a section for each number it lists, as "0,2"
   // needs Function0Device0 and Function0Device2.
   auto head = [](const char* model, const char* devices) {
      return std::string("[Controller]\nType = Bridge\nVendor = Acme\nModel = ") + model +
             "\nRequireUserID = No\nPossibleLinkTypes = Jex4\n\n[Bridge]\nFunctionList = 0\n\n"
             "[Function0]\nType = InternalBridge\nManufCode = 10de\nModelCode = 05b1\n"
             "DeviceList = " +
             devices + "\n\n";
   };
   // The switch: both downstream ports behind the upstream one.
   std::ofstream(controllers / "switch.ini")
       << head("SWITCH", "0,2")
       << "[Function0Device0]\nFunctionList = 0\n\n[Function0Device2]\nFunctionList = 0\n\n"
       << "[Function0Device0Function0]\nType = ExternalBridge\nManufCode = 10de\n"
       << "ModelCode = 05b1\n\n"
       << "[Function0Device2Function0]\nType = ExternalBridge\nManufCode = 10de\n"
       << "ModelCode = 05b1\n";
   // The storage controller behind a port, which no driver registered.
   std::ofstream(controllers / "storage.ini")
       << head("STORAGE", "0") << "[Function0Device0]\nFunctionList = 0\n\n"
       << "[Function0Device0Function0]\nType = Device\nManufCode = 1000\nModelCode = 0072\n";
   const std::string system = (folder / "system.json").string();
   // Passing the paths through nlohmann::json adds the quotes and escapes them, which is why the
   // literals around them hold none. The temporary stream is closed at the end of the statement,
   // so the file is complete before the tool reads it.
   std::ofstream(system) << "{ \"format\": 1, \"drives\": { \"C\": "
                         << nlohmann::json(folder.string())
                         << " }, \"registry\": { "
                            "\"SOFTWARE\\\\WOW6432Node\\\\Korvath\\\\KR-RIVAR\\\\CurrentVersion\": "
                            "{ \"Path\": \"C:\\\\KR\\\\\" } }, \"pci\": { \"lspci\": "
                         << nlohmann::json(dump) << " } }\n";

   tRun run = runTool({"explain", "--controllers", "--system", system});
   EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
   // All three ports share the identifiers, so each description is walked from three bridges. From
   // 02:00.0 the walk goes to bus 03 and finds both ports; device 2 gives the slot byte 2 * 8 =
   // 16, hex 10. From 03:00.0 it goes to bus 04 and meets 1000:0072, wrong for SWITCH but right
   // for STORAGE, which then fails for want of an interface. On bus 05 nothing answers.
   for (const char* line :
        {"  top bridge node Function0  10de:05b1: 3 bridges found",
         // The upstream port: the whole switch.
         "    at 02:00.0  Function0  matches, secondary bus 03",
         "    at 03:00.0  Function0Device0Function0  matches, external bridge: slot path 18,00,00",
         "    at 03:02.0  Function0Device2Function0  matches, external bridge: slot path 18,00,10",
         // A downstream port is no upstream port: what sits behind it differs.
         "    at 03:00.0  Function0  matches, secondary bus 04",
         "    at 04:00.0  Function0Device0Function0  identifiers 1000:0072, wanted 10de:05b1",
         "    at 05:00.0  Function0Device0Function0  nothing answers there",
         "  => found: Acme SWITCH 02/00/0",
         "    at 04:00.0  Function0Device0Function0  device 1000:0072: no device interface of "
         "the finder's classes at that place ({DFC32E22-044D-41A4-831C-A68E8740CC0B}, "
         "{0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}: 0 interfaces seen)",
         "  => not found: no found bridge matched its whole tree"}) {
      EXPECT_CONTAINS(run.out, std::string(line) + "\n");
   }
   tRun list = runTool({"list", "--json", "--system", system});
   tRun json = runTool({"explain", "--controllers", "--json", "--system", system});
   ASSERT_EQ(list.exitCode, 0) << list.err;
   // Compared without sorting, so the explanation must return the same names in the same order as
   // the list call.
   EXPECT_EQ(
       listedNames(nlohmann::json::parse(list.out)["controllers"]),
       nlohmann::json::parse(json.out)["controllers"]["names"].get<std::vector<std::string>>());
   // The folder has to last until here, as all three runs of the tool load the system from it.
   fs::remove_all(folder);
}

} // namespace
