// `krjexfu pci -s` and `-d`: the functions that lspci -s and -d would choose.
#include "toolRun.h"

#include <nlohmann/json.hpp>

using namespace nToolTest;

namespace {

// The locations that a run lists, one per line.
std::vector<std::string> listed(const std::string& out) {
   std::vector<std::string> at;
   std::istringstream lines(out);
   std::string line;
   while (std::getline(lines, line)) {
      // The location is the text before the first blank, so "05:00.0 1093:7121" gives "05:00.0". A
      // line without a blank is kept whole, since find then gives npos, and empty output gives an
      // empty list, which is what the cases that choose nothing expect.
      at.push_back(line.substr(0, line.find(' ')));
   }
   return at;
}

// The options added to the command line, and the locations they must leave, in the order the tool
// prints them: the vectors are compared element by element, so a changed order fails too.
struct tPciSelectCase {
   std::vector<std::string> selection;
   std::vector<std::string> functions;
};

class ToolPciSelect : public ::testing::TestWithParam<tPciSelectCase> {};

TEST_P(ToolPciSelect, ChoosesAsLspciDoes) {
   std::vector<std::string> args{"pci", "--system", kDemoSystem};
   args.insert(args.end(), GetParam().selection.begin(), GetParam().selection.end());
   tRun run = runTool(args);
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(listed(run.out), GetParam().functions);

   // The same arguments run again with only the output form changed, so the text list and the JSON
   // document are held to one expectation.
   args.push_back("--json");
   tRun json = runTool(args);
   // Must end the test here: parse throws on output that is not JSON.
   ASSERT_EQ(json.exitCode, 0) << json.err;
   std::vector<std::string> at;
   const auto document = nlohmann::json::parse(json.out);
   for (const auto& f : document["functions"]) {
      at.push_back(f["at"]);
   }
   EXPECT_EQ(at, GetParam().functions);
}

// Parts left out match anything: "1c" without a colon is a device on whichever bus, "05:" a whole
// bus, "10b5:" a vendor with any device. With both -s and -d a function must pass both, so ":8114"
// with "03:" leaves 03:01.0 alone. A selection that matches nothing, such as domain 0001, still
// exits with 0.
INSTANTIATE_TEST_SUITE_P(
    Filters, ToolPciSelect,
    ::testing::Values(tPciSelectCase{{"-s", "05:"}, {"05:00.0", "05:01.0"}},
                      tPciSelectCase{{"-s", "0000:04:00.0"}, {"04:00.0"}},
                      tPciSelectCase{{"-s", "1c"}, {"00:1c.0", "00:1c.1"}},
                      tPciSelectCase{{"-s", "1c.1"}, {"00:1c.1"}},
                      tPciSelectCase{{"-s", "0001::"}, {}},
                      tPciSelectCase{{"-d", "1093:7121"}, {"05:00.0"}},
                      tPciSelectCase{{"-d", "10b5:"}, {"02:00.0", "03:01.0", "04:00.0", "05:01.0"}},
                      tPciSelectCase{{"-d", ":8114", "-s", "03:"}, {"03:01.0"}},
                      tPciSelectCase{{"-d", "ffff:ffff"}, {}}));

// A class part chooses among the functions whose class the machine tells (the host's, read
// from its configuration space); the listed chassis tells none, and a note says so.
TEST(ToolPciSelect, AClassChoosesWhereTheClassIsKnown) {
   const std::string rig = std::string(KRJEXFU_SOURCE_DIR) + "/examples/rig/system.json";
   struct tCase {
      std::string ids;
      std::vector<std::string> functions;
      std::string note;
   };
   for (const tCase& c :
        std::vector<tCase>{{"::0604",
                            {"00:1c.0", "00:1c.1", "02:00.0", "03:01.0", "04:00.0", "05:01.0"},
                            "2 of 13 functions tell no class"},
                           {"8086::0600", {"00:00.0"}, "2 of 13"},
                           {"::0604:01", {}, "2 of 13"},
                           {"10b5:", {"02:00.0", "03:01.0", "04:00.0", "05:01.0"}, ""}}) {
      const tRun run = runTool({"pci", "-d", c.ids, "--system", rig});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(listed(run.out), c.functions) << c.ids;
      // Without a class part nothing is left undecided, so standard error must be entirely empty.
      if (c.note.empty()) {
         EXPECT_EQ(run.err, "") << c.ids;
      } else {
         EXPECT_CONTAINS(run.err, "krjexfu: note: " + c.note);
         EXPECT_CONTAINS(run.err, "-d '" + c.ids + "' chooses none of them\n");
      }
   }
   // The list selects by the top bridge's identifiers only: the finders tell no class.
   const tRun list = runTool({"list", "-d", "::0604", "--system", rig});
   // Here a class part is refused with exit code 2, where pci takes it and adds a note.
   EXPECT_EQ(list.exitCode, 2);
   EXPECT_CONTAINS(list.err, "list selects the top bridge by [VENDOR]:[DEVICE] only");
}

TEST(ToolPciSelect, BadSelectionsAreUsageErrors) {
   // A bus that is not hexadecimal, an identifier without its colon, and two output forms at once,
   // which fail even with a valid -s.
   for (const auto& args : std::vector<std::vector<std::string>>{
            {"pci", "-s", "zz:", "--system", kDemoSystem},
            {"pci", "-d", "8086", "--system", kDemoSystem},
            {"pci", "--tree", "--json", "-s", "05:", "--system", kDemoSystem}}) {
      tRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 2) << args[1] << " " << args[2];
      // rfind from position 0 can match only at the start, so the message must begin with the
      // program's name.
      EXPECT_EQ(run.err.rfind("krjexfu: ", 0), 0u) << run.err;
      EXPECT_TRUE(run.out.empty()) << run.out;
   }
}

} // namespace
