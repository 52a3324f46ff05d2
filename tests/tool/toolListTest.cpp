// `krjexfu list` on the example system and on machines without a description database.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>

using namespace nToolTest;

namespace {

// The two families fail independently: the missing key is reported once for controllers and once
// for boards, so one failure does not stop the other listing. The report goes to standard output
// like any other answer, and the exit code of 1 is what tells a script that the list failed.
TEST(ToolList, MissingRegistryKeyIsALibraryError) {
   tRun run = runTool({"list", "--system", kData + "/no-registry.json"});
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "Remote controllers: list failed (-313329: the KR-RIVAR registry key "
                            "cannot be opened)");
   EXPECT_CONTAINS(run.out, "Upstream boards: list failed (-313329");
}

// With neither --system nor KRJEXFU_SYSTEM the tool takes the machine itself. Finding nothing here
// means a failed list with exit code 1, with the same -313329 that a system file without the
// registry key gives, and not an empty list with exit code 0.
TEST(ToolList, EmptyMachineFindsNothing) {
   tRun run = runTool({"list"});
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "System: the machine as it is");
   EXPECT_CONTAINS(run.out, "-313329");
}

// ---- list on the example system ----------------------------------------------------------

const char* const kPxiJex4 = "Korvath PXI-JEX-4 04/00/0";
// This board is at bus 0a yet is listed before PXI-JEX-4 at bus 04, so these two names can tell
// key order from bus order. The tests also use the names as anchors to cut the output into blocks,
// so they must match the printed text exactly.
const char* const kPxiJex2 = "Korvath PXI-JEX-2 0a/00/0";
const char* const kPcieJex4 = "Korvath PCIe-JEX-4 02/00/0";

// Cuts the text at the device names and looks for each field inside the slice of its device, so
// that a value printed under the wrong device is noticed where the slice is bounded. The order
// assertion has to come before the cuts, because they take for granted that PXI-JEX-2 stands
// first.
TEST(ToolListDemo, ShowsEverythingTheInterfaceAnswers) {
   tRun run = runTool({"list", "--system", kDemoSystem});
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   const std::string& out = run.out;
   EXPECT_CONTAINS(out, "Remote controllers: 2 found\n");
   EXPECT_CONTAINS(out, "Upstream boards: 1 found\n");
   // Controllers in key order: PXI-JEX-2 before PXI-JEX-4.
   ASSERT_LT(out.find(kPxiJex2), out.find(kPxiJex4));
   // This slice runs to the end of the output, so it holds the upstream board's block after the
   // controller's own.
   std::string jex4 = out.substr(out.find(kPxiJex4));
   // The bytes in parentheses pack each step as device times 8 plus function, in hex: 1c.0 gives
   // E0, 01.0 gives 08, and 1c.1 of the other controller gives E1.
   EXPECT_CONTAINS(jex4, "slot path         bus 00, 1c.0 / 00.0 / 01.0 / 00.0 / 01.0 "
                         "(E0,00,08,00,08)");
   EXPECT_CONTAINS(jex4, "controller type   2");
   EXPECT_CONTAINS(jex4, "IDSEL map         all 32 bytes 0xff");
   EXPECT_CONTAINS(jex4, "description file  C:\\Korvath\\KR-RIVAR\\Hardware "
                         "Descriptions\\Controllers\\PXI-JEX-4.ini");
   EXPECT_CONTAINS(jex4, "link statistics   1523, 2");
   // The length is the distance between the two names. It is unsigned, so the reverse order would
   // wrap to a huge count and let the slice run to the end; the order assertion above rules that
   // out.
   std::string jex2 = out.substr(out.find(kPxiJex2), out.find(kPxiJex4) - out.find(kPxiJex2));
   EXPECT_CONTAINS(jex2, "slot path         bus 00, 1c.1 / 00.0 (E1,00)");
   // A field that cannot be read shows its code and meaning in place of the value. The device
   // stays in the list and the exit code stays 0.
   EXPECT_CONTAINS(jex2, "link statistics   (-5: the device lacks the asked data)");
   std::string board = out.substr(out.find(kPcieJex4));
   EXPECT_CONTAINS(board, "vendor            Korvath");
   EXPECT_CONTAINS(board, "model             PCIe-JEX-4");
   EXPECT_CONTAINS(board, "slot path         bus 00, 1c.0 / 00.0 / 01.0 (E0,00,08)");
   EXPECT_CONTAINS(board, "serial number     01A2B3C4");
   // The rejected and the never-found descriptions are not devices.
   EXPECT_NOT_CONTAINS(out, "PXI-JEX-8");
   EXPECT_NOT_CONTAINS(out, "ExpressCard");
}

TEST(ToolListDemo, SystemFromTheEnvironment) {
   tRun run = runTool({"list"}, "KRJEXFU_SYSTEM=" + quote(kDemoSystem));
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "(from KRJEXFU_SYSTEM)");
   EXPECT_CONTAINS(run.out, kPxiJex4);
}

// Uses the text form to check the JSON form: each device's block is cut out of the text and the
// values taken from JSON are searched in it. The fixed values at the end then guard against both
// forms being wrong in the same way.
TEST(ToolListDemo, JsonHoldsTheSameFactsAsTheText) {
   tRun text = runTool({"list", "--system", kDemoSystem});
   tRun json = runTool({"list", "--json", "--system", kDemoSystem});
   ASSERT_EQ(text.exitCode, 0);
   ASSERT_EQ(json.exitCode, 0) << json.err;
   auto j = nlohmann::json::parse(json.out);
   EXPECT_EQ(j["system"], kDemoSystem);

   // On a json that is not const, operator[] adds a missing key as null, and null has size 0. A
   // renamed key therefore fails the size assertions below, which also make the later indexing by
   // 0 and 1 valid.
   auto& controllers = j["controllers"]["devices"];
   auto& boards = j["upstreamBoards"]["devices"];
   ASSERT_EQ(controllers.size(), 2u);
   ASSERT_EQ(boards.size(), 1u);
   EXPECT_EQ(j["controllers"]["status"]["code"], 0);

   for (const auto* family : {&controllers, &boards}) {
      for (const auto& d : *family) {
         std::string name = d["name"];
         // The two leading spaces and the line end make this match the heading line of the device
         // and not a mention of its name elsewhere.
         auto at = text.out.find("  " + name + "\n");
         ASSERT_NE(at, std::string::npos) << name;
         // Headings are indented by two spaces and fields by four, so a line end, two spaces and K
         // can only start the next device. The last device has no such successor; npos is then
         // passed on as the length and the block runs to the end.
         auto next = text.out.find("\n  K", at + 1);
         std::string block = text.out.substr(at, next == std::string::npos ? next : next - at);
         EXPECT_CONTAINS(block, "vendor            " + d["vendor"].get<std::string>());
         EXPECT_CONTAINS(block, "model             " + d["model"].get<std::string>());
         EXPECT_CONTAINS(block, "(" + d["slotPath"]["text"].get<std::string>() + ")");
         // The element is const here, and operator[] on a const json requires the key to exist.
         // Fields that only some devices have must be tested with contains first.
         if (d.contains("serialNumber")) {
            EXPECT_CONTAINS(block, "serial number     " + d["serialNumber"].get<std::string>());
         }
         if (d.contains("descriptionFile")) {
            EXPECT_CONTAINS(block, "description file  " + d["descriptionFile"].get<std::string>());
         }
         // Rebuilds the text form of a failed field from its code and meaning, for example "-5:
         // the device lacks the asked data". A device whose fields were all read has no statuses
         // and skips the loop.
         for (const auto& [field, status] : d["statuses"].items()) {
            EXPECT_CONTAINS(block, std::to_string(status["code"].get<int>()) + ": " +
                                       status["meaning"].get<std::string>());
         }
      }
   }

   const auto& jex4 = controllers[1];
   EXPECT_EQ(jex4["name"], kPxiJex4);
   EXPECT_EQ(jex4["controllerType"], 2);
   // Two hex digits for each of the 32 bytes make 64 digits; the text form shortens the same map
   // to "all 32 bytes 0xff".
   EXPECT_EQ(jex4["idselMap"], std::string(64, 'f'));
   EXPECT_EQ(jex4["linkStatistics"]["first"], 1523);
   EXPECT_EQ(jex4["linkStatistics"]["second"], 2);
   EXPECT_EQ(jex4["slotPath"]["rootBus"], 0);
   EXPECT_TRUE(jex4["statuses"].empty());
   const auto& jex2 = controllers[0];
   // A value that could not be read is present as null, and its reason stands in statuses under
   // the same field name.
   EXPECT_TRUE(jex2["linkStatistics"].is_null());
   EXPECT_EQ(jex2["statuses"]["linkStatistics"]["code"], -5);
   EXPECT_EQ(boards[0]["serialNumber"], "01A2B3C4");
}

// Compares the whole output, so every space and connector counts. Devices with a common start of
// their slot path share branches: the path of PXI-JEX-4 begins with the board's 1c.0 / 00.0 /
// 01.0, so it hangs below the board. A link is called degraded when it runs below what it is
// capable of: 2.5GT/s x1 is degraded against 5GT/s x4, but not against 2.5GT/s x1.
TEST(ToolListDemo, TreeByRootBusAndSlotPath) {
   tRun run = runTool({"list", "--tree", "--system", kDemoSystem});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.out, "-[00]\n"
                      " +-1c.0\n"
                      " | \\-00.0\n"
                      " |   \\-01.0  Korvath PCIe-JEX-4 02/00/0 (upstream board)\n"
                      " |     |     link 5GT/s x4 (capable 5GT/s x4)\n"
                      " |     |     cable link 2.5GT/s x1 (capable 5GT/s x4: degraded)\n"
                      " |     \\-00.0\n"
                      " |       \\-01.0  Korvath PXI-JEX-4 04/00/0 (remote controller)\n"
                      " |               link 2.5GT/s x1 (capable 5GT/s x4: degraded)\n"
                      " \\-1c.1\n"
                      "   \\-00.0  Korvath PXI-JEX-2 0a/00/0 (remote controller)\n"
                      "           link 2.5GT/s x1 (capable 2.5GT/s x1)\n");
}

// A positive code is a warning, not a failure: the exit code stays 0 and the devices that were
// found are still listed, here one controller instead of two. The boards, listed separately, carry
// no warning. All three output forms must show it.
TEST(ToolListDemo, WarningOfTheDiscoveryPassIsShown) {
   tRun run = runTool({"list", "--system", kData + "/demo-bridge-fault.json"});
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "Remote controllers: 1 found  [1: warning: the discovery pass skipped "
                            "a description or bridge it could not examine]\n");
   EXPECT_CONTAINS(run.out, kPxiJex4);
   EXPECT_NOT_CONTAINS(run.out, kPxiJex2);
   EXPECT_CONTAINS(run.out, "Upstream boards: 1 found\n");

   tRun json = runTool({"list", "--json", "--system", kData + "/demo-bridge-fault.json"});
   ASSERT_EQ(json.exitCode, 0);
   auto j = nlohmann::json::parse(json.out);
   EXPECT_EQ(j["controllers"]["status"]["code"], 1);
   EXPECT_EQ(j["controllers"]["devices"].size(), 1u);

   tRun tree = runTool({"list", "--tree", "--system", kData + "/demo-bridge-fault.json"});
   EXPECT_CONTAINS(tree.out, "remote controllers: 1: warning");
}

// A device without a slot path is still a found device: the exit code is 0, and its other fields
// are printed. Each form reports the gap in its own way: a code in the text, a separate line in
// the tree, null plus a status in JSON.
TEST(ToolList, DeviceWithoutSlotPath) {
   const std::string system = kData + "/no-slot-path.json";
   const char* name = "Korvath PXI-JEX-1 02/00/0";
   tRun run = runTool({"list", "--system", system});
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   EXPECT_CONTAINS(run.out, std::string("  ") + name +
                                "\n    top bridge        02:00.0"
                                "\n    slot path         (-2: ");
   EXPECT_CONTAINS(run.out,
                   "description file  D:\\Hardware Descriptions\\Controllers\\PXI-JEX-1.ini");

   // The only device has no place in the tree, so no root bus is drawn and this line is the entire
   // output.
   tRun tree = runTool({"list", "--tree", "--system", system});
   EXPECT_EQ(tree.out, std::string("without slot path: ") + name +
                           " (remote controller): -2: no found device has that name, or it lacks "
                           "the data\n");

   tRun json = runTool({"list", "--json", "--system", system});
   auto d = nlohmann::json::parse(json.out)["controllers"]["devices"][0];
   EXPECT_TRUE(d["slotPath"].is_null());
   EXPECT_EQ(d["statuses"]["slotPath"]["code"], -2);
}

} // namespace

// ---- lspci-style addresses and selection ---------------------------------------------------

namespace {

TEST(ToolListAddresses, TopBridgeAndSlotPathSteps) {
   tRun json = runTool({"list", "--json", "--system", kDemoSystem});
   auto j = nlohmann::json::parse(json.out);
   const auto& jex4 = j["controllers"]["devices"][1];
   ASSERT_EQ(jex4["name"], kPxiJex4);
   EXPECT_EQ(jex4["topBridge"], "04:00.0");
   EXPECT_EQ(jex4["slotPath"]["steps"],
             nlohmann::json::array({"1c.0", "00.0", "01.0", "00.0", "01.0"}));
   EXPECT_EQ(jex4["slotPath"]["text"], "E0,00,08,00,08");
   EXPECT_EQ(j["upstreamBoards"]["devices"][0]["topBridge"], "02:00.0");
   EXPECT_FALSE(j["controllers"].contains("found")) << "only a selection counts what it left out";

   tRun text = runTool({"list", "--system", kDemoSystem});
   EXPECT_CONTAINS(text.out, std::string(kPxiJex4) + "\n    top bridge        04:00.0\n");
   // What the library skipped is a note on standard error, the same for every form.
   const std::string note = "krjexfu: 1 of 5 description files skipped by the library; 'krjexfu "
                            "check --system " +
                            kDemoSystem + "' tells why\n";
   // Equality, not a search: nothing else may reach standard error. Three devices come from five
   // files, yet one file counts as skipped, so a description that merely found no device is not
   // counted.
   EXPECT_EQ(text.err, note);
   EXPECT_EQ(json.err, note);
   EXPECT_EQ(runTool({"list", "--tree", "--system", kDemoSystem}).err, note);
}

// The hint names the system file as a shell takes it: a path that a shell would split or
// expand is quoted.
TEST(ToolListNotes, TheHintQuotesTheSystemFileForTheShell) {
   namespace fs = std::filesystem;
   // The space would split the path, $HOME would be expanded and the double quotes would be
   // removed if the hint gave the path bare.
   const fs::path root = fs::path(::testing::TempDir()) / ("krjexfu hint $HOME \"x\"");
   // A folder left by an aborted run would make the copy fail, since copying does not overwrite
   // existing files by default.
   fs::remove_all(root);
   fs::copy(kDemo, root, fs::copy_options::recursive);
   const std::string system = (root / "system.json").string();
   const tRun run = runTool({"list", "--system", system});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   // Builds the expected word by hand: double quotes around the path, with a backslash before each
   // inner double quote and dollar sign, so $HOME becomes \$HOME.
   std::string quoted = "\"";
   for (char c : system) {
      quoted += std::string(c == '"' || c == '$' ? "\\" : "") + c;
   }
   quoted += "\"";
   EXPECT_CONTAINS(run.err, "'krjexfu check --system " + quoted + "' tells why\n");
   // The quoted word names the file to the shell.
   EXPECT_EQ(std::system(("test -f " + quoted).c_str()), 0) << quoted;
   fs::remove_all(root);
}

struct tSelectCase {
   std::vector<std::string> selection;
   std::vector<std::string> devices; // controllers, then boards
};

class ToolListSelect : public ::testing::TestWithParam<tSelectCase> {};

// Appends the selection to a JSON listing and joins the names of both families into one vector,
// controllers first, so the expected names must be in that order. An empty selection result is
// still a success with exit code 0.
TEST_P(ToolListSelect, ChoosesByTopBridgeAsLspciDoes) {
   std::vector<std::string> args{"list", "--json", "--system", kDemoSystem};
   args.insert(args.end(), GetParam().selection.begin(), GetParam().selection.end());
   tRun run = runTool(args);
   ASSERT_EQ(run.exitCode, 0) << run.err;
   auto j = nlohmann::json::parse(run.out);
   std::vector<std::string> names;
   for (const char* family : {"controllers", "upstreamBoards"}) {
      for (const auto& d : j[family]["devices"]) {
         names.push_back(d["name"]);
      }
   }
   EXPECT_EQ(names, GetParam().devices);
   // These count what was found before the selection, so they are the same in every case, even
   // where nothing is chosen.
   EXPECT_EQ(j["controllers"]["found"], 2);
   EXPECT_EQ(j["upstreamBoards"]["found"], 1);
}

// For -s, a bare number is a device number, so "00" chooses all three, while "0a:" with its colon
// is a bus. Parts left out or given as * match anything, and a domain left out also matches. For
// -d, either side of the colon may be left out and the hex digits may be in either letter case.
// With both options a device must satisfy both: "10b5:" alone gives two devices, and "02:" leaves
// the board.
INSTANTIATE_TEST_SUITE_P(
    Filters, ToolListSelect,
    ::testing::Values(tSelectCase{{"-s", "04:00.0"}, {kPxiJex4}},
                      tSelectCase{{"-s", "0000:04:00.0"}, {kPxiJex4}},
                      tSelectCase{{"-s", "0a:"}, {kPxiJex2}},
                      tSelectCase{{"-s", "00"}, {kPxiJex2, kPxiJex4, kPcieJex4}},
                      tSelectCase{{"-s", ".0"}, {kPxiJex2, kPxiJex4, kPcieJex4}},
                      tSelectCase{{"-s", "*:*.*"}, {kPxiJex2, kPxiJex4, kPcieJex4}},
                      tSelectCase{{"-s", "02:0.0"}, {kPcieJex4}}, tSelectCase{{"-s", ".1"}, {}},
                      tSelectCase{{"-s", "0001:04:00.0"}, {}},
                      tSelectCase{{"-d", "10b5:"}, {kPxiJex4, kPcieJex4}},
                      tSelectCase{{"-d", ":8112"}, {kPxiJex4}},
                      tSelectCase{{"-d", "104C:8231"}, {kPxiJex2}},
                      tSelectCase{{"-d", "*:*"}, {kPxiJex2, kPxiJex4, kPcieJex4}},
                      tSelectCase{{"-d", "10b5:", "-s", "02:"}, {kPcieJex4}},
                      tSelectCase{{"-d", "1093:7121"}, {}}));

// A family with nothing selected keeps its heading, with 0 selected.
TEST(ToolListSelect, TextCountsWhatWasLeftOut) {
   tRun run = runTool({"list", "-d", ":8112", "--system", kDemoSystem});
   EXPECT_EQ(run.exitCode, 0);
   EXPECT_CONTAINS(run.out, "Remote controllers: 2 found, 1 selected\n");
   EXPECT_CONTAINS(run.out, "Upstream boards: 1 found, 0 selected\n");
   EXPECT_NOT_CONTAINS(run.out, kPxiJex2);
}

class ToolListBadSelection : public ::testing::TestWithParam<std::vector<std::string>> {};

// Exit code 2 sets a wrong command line apart from a failed list, which gives 1. Nothing may be
// printed on standard output.
TEST_P(ToolListBadSelection, IsAUsageError) {
   std::vector<std::string> args{"list", "--system", kDemoSystem};
   args.insert(args.end(), GetParam().begin(), GetParam().end());
   tRun run = runTool(args);
   EXPECT_EQ(run.exitCode, 2);
   EXPECT_TRUE(run.out.empty()) << run.out;
   // Searching backwards from position 0 can match only at the start, so this checks a prefix; the
   // dash makes the message begin with an option.
   EXPECT_EQ(run.err.rfind("krjexfu: -", 0), 0u) << run.err;
}

// Each text breaks one rule: a digit that is not hex, a bus above ff, a device above 1f, a
// function above 7, a domain or vendor above ffff, too many parts, or a -d without its colon.
INSTANTIATE_TEST_SUITE_P(Texts, ToolListBadSelection,
                         ::testing::Values(std::vector<std::string>{"-s", "zz:"},
                                           std::vector<std::string>{"-s", "100:"},
                                           std::vector<std::string>{"-s", "20"},
                                           std::vector<std::string>{"-s", ".8"},
                                           std::vector<std::string>{"-s", "10000:00:00.0"},
                                           std::vector<std::string>{"-s", "1:2:3:4"},
                                           std::vector<std::string>{"-d", "10b5"},
                                           std::vector<std::string>{"-d", "10000:1"},
                                           std::vector<std::string>{"-d", "10b5:8112:0604"}));

// ---- a machine without a description base --------------------------------------------------

TEST(ToolList, WithoutASystemSaysHowToGiveOne) {
   tRun run = runTool({"list"});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.err, "krjexfu: this machine has no description base");
   // The settings file that the suite's machine names, and the key to write in it.
   EXPECT_CONTAINS(run.err, "krjexfu.conf does not exist");
   // Each line of the hint carries the tool's own prefix, so it appears between the section and
   // its key.
   EXPECT_CONTAINS(run.err, "  [Descriptions]\nkrjexfu:   Path = /opt/kr/");
   EXPECT_CONTAINS(run.err, "--system FILE");
   EXPECT_CONTAINS(run.err, "KRJEXFU_SYSTEM=FILE");
   EXPECT_CONTAINS(run.err, "share/krjexfu/examples/demo/system.json");
   // A system file that lacks the key is the user's own choice: no hint.
   tRun given = runTool({"list", "--system", kData + "/no-registry.json"});
   EXPECT_EQ(given.exitCode, 1);
   EXPECT_NOT_CONTAINS(given.err, "no description base");
}

} // namespace

namespace {

// The library reads a KRJEXFU_SYSTEM file itself and names its fault; the tool adds nothing.
TEST(ToolList, ABrokenSystemFromTheEnvironmentIsReportedOnce) {
   // The path is quoted because it is placed in an environment assignment.
   tRun run = runTool({"list"}, "KRJEXFU_SYSTEM=" + quote(kData + "/malformed.json"));
   EXPECT_EQ(run.exitCode, 1);
   const std::string place = kData + "/malformed.json:4:12: ";
   size_t first = run.err.find(place);
   // Must stop the test here: npos + 1 wraps to 0, so the search for a second report would start
   // from the beginning, find nothing and pass.
   ASSERT_NE(first, std::string::npos) << run.err;
   EXPECT_EQ(run.err.find(place, first + 1), std::string::npos) << run.err;
}

} // namespace
