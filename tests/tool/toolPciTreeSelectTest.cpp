// `krjexfu pci --tree` with -s and -d: the tree pruned as lspci -tn prunes it with the same
// selection, byte for byte, on real machines' dumps (every domain) and on a dump made here.
#include "shared/pciDumps.h"
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace nToolTest;
namespace fs = std::filesystem;

namespace {

using tArgs = std::vector<std::string>;

std::string lspciTree(const std::string& dump, const tArgs& selection) {
   std::string command = "lspci -F " + nPciDumps::shellQuote(dump) + " -tn";
   for (const std::string& a : selection) {
      command += " " + nPciDumps::shellQuote(a);
   }
   int status = -1;
   std::string out = nPciDumps::run(command, &status);
   EXPECT_EQ(status, 0) << command;
   return out;
}

// The root buses of lspci's tree, "DDDD:BB" each, with the lines of each below its root.
struct tRootBlock {
   std::string root;
   std::vector<std::string> lines; // without the connectors to the root
};

std::vector<tRootBlock> rootBlocks(const std::string& tree) {
   std::vector<std::string> lines;
   std::istringstream in(tree);
   std::string line;
   while (std::getline(in, line)) {
      lines.push_back(line);
   }
   // One root: "-[DDDD:BB]-..." and lines under it after one column; several: "-+-[", "-\-[",
   // " +-[", " \-[" and lines under each after three columns.
   const bool alone = !lines.empty() && lines[0].rfind("-[", 0) == 0;
   const size_t lead = alone ? 1 : 3;
   std::vector<tRootBlock> blocks;
   for (const std::string& l : lines) {
      const std::string head = l.substr(0, 3);
      if (alone ? l.rfind("-[", 0) == 0
                : l.size() > 3 && l[3] == '[' &&
                      (head == "-+-" || head == "-\\-" || head == " +-" || head == " \\-")) {
         blocks.push_back({l.substr(lead + 1, 7), {}});
      }
      if (!blocks.empty()) {
         blocks.back().lines.push_back(l.size() >= lead ? l.substr(lead) : std::string());
      }
   }
   return blocks;
}

// What lspci draws for a selection on a machine of only `domain`, from its drawings of the whole
// dump with (`pruned`) and without (`whole`) the selection: the pruned root buses of the domain,
// joined by the connectors of all the domain's root buses (a root bus keeps "+-" when root buses
// after it are left out). Nothing drawn is the line "-".
std::string prunedTreeOfDomain(const std::string& pruned, const std::string& whole,
                               uint32_t domain) {
   char prefix[8];
   std::snprintf(prefix, sizeof prefix, "%04x:", domain);
   std::vector<std::string> roots;
   for (const tRootBlock& b : rootBlocks(whole)) {
      if (b.root.rfind(prefix, 0) == 0) {
         roots.push_back(b.root);
      }
   }
   std::string out;
   bool first = true;
   for (const tRootBlock& b : rootBlocks(pruned)) {
      if (b.root.rfind(prefix, 0) != 0) {
         continue;
      }
      const bool last = b.root == roots.back();
      for (size_t j = 0; j < b.lines.size(); ++j) {
         if (roots.size() == 1) {
            out += j == 0 ? "-" : " ";
         } else if (j == 0) {
            out += std::string(first ? "-" : " ") + (last ? "\\-" : "+-");
         } else {
            out += last ? "   " : " | ";
         }
         out += b.lines[j] + "\n";
      }
      first = false;
   }
   return out.empty() ? "-\n" : out;
}

std::string describe(const tArgs& selection) {
   std::string text;
   for (const std::string& a : selection) {
      text += " '" + a + "'";
   }
   return text;
}

// A temporary folder for the system files and dumps of a test.
class cTempFolder {
public:
   cTempFolder() {
      root_ = fs::temp_directory_path() /
              ("krjexfu-pci-tree-" + std::to_string(::getpid()) + "-" + std::to_string(count_++));
      fs::remove_all(root_);
      fs::create_directories(root_);
   }
   ~cTempFolder() { fs::remove_all(root_); }
   cTempFolder(const cTempFolder&) = delete;
   cTempFolder& operator=(const cTempFolder&) = delete;

   std::string path(const std::string& name) const { return (root_ / name).string(); }

   // A system whose PCI part is one domain of a dump.
   std::string system(const std::string& dump, uint32_t domain) const {
      const std::string p = path("system-" + std::to_string(domain) + ".json");
      std::ofstream(p) << "{ \"format\": 1, \"pci\": { \"lspci\": " << nlohmann::json(dump).dump()
                       << ", \"domain\": " << domain << " } }\n";
      return p;
   }

private:
   fs::path root_;
   static inline int count_ = 0;
};

class PciTreeSelect : public ::testing::TestWithParam<std::string> {
protected:
   cTempFolder folder_;
};

// Bus only, bus and device, function only, vendor only, vendor and device, nothing matching,
// bridges and functions deep down, with a domain, both selections, and selections that match
// every function (which still leave out empty root buses).
const std::vector<tArgs> kSelections = {{"-s", "03:"},
                                        {"-s", "03:02"},
                                        {"-s", ".1"},
                                        {"-s", "00:"},
                                        {"-d", "10de:"},
                                        {"-d", "10ec:8168"},
                                        {"-d", "ffff:ffff"},
                                        {"-s", "03:00.0"},
                                        {"-s", "04:00.0"},
                                        {"-s", "0000:ff:06"},
                                        {"-s", "0001:02:"},
                                        {"-s", "0002::.0"},
                                        {"-d", "1957:"},
                                        {"-d", "168c:"},
                                        {"-d", "8086:", "-s", "1c"},
                                        {"-d", ":"},
                                        {"-s", ""},
                                        {"-d", "10de:", "-s", ".1"},
                                        // Classes and programming interfaces.
                                        {"-d", "::0604"},
                                        {"-d", "8086::0c03"},
                                        {"-d", "::0c03:20"},
                                        {"-d", ":::00"},
                                        {"-d", "::0600", "-s", "00:"}};

TEST_P(PciTreeSelect, PrunedAsLspciPrunesIt) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   const std::string dump = nPciDumps::dumpPath(GetParam());
   ASSERT_TRUE(fs::exists(dump)) << dump;
   const std::string whole = lspciTree(dump, {});
   const std::set<uint32_t> domains = nPciDumps::domainsOf(nPciDumps::lspciVerbose(dump));
   ASSERT_FALSE(domains.empty());
   for (uint32_t domain : domains) {
      const std::string file = folder_.system(dump, domain);
      for (const tArgs& selection : kSelections) {
         // A dump of domain 0 alone is what lspci draws as it stands.
         const std::string pruned = lspciTree(dump, selection);
         const std::string expected =
             domains == std::set<uint32_t>{0} ? pruned : prunedTreeOfDomain(pruned, whole, domain);
         tArgs args{"pci", "--tree", "--system", file};
         args.insert(args.end(), selection.begin(), selection.end());
         const tRun run = runTool(args);
         EXPECT_EQ(run.exitCode, 0) << run.err;
         EXPECT_EQ(run.out, expected)
             << GetParam() << " domain " << domain << ":" << describe(selection);
      }
   }
}

// Deep trees, several domains, empty bridges, an empty bus 0 beside other root buses.
INSTANTIATE_TEST_SUITE_P(Dumps, PciTreeSelect,
                         ::testing::Values("tree-asus-p6t6", "tree-fsl-p2020", "cap-vc-and-rcl",
                                           "cap-dvsec-cxl"),
                         [](const auto& info) {
                            std::string name = info.param;
                            std::replace(name.begin(), name.end(), '-', '_');
                            return name;
                         });

using nPciDumps::configDump;

// Chosen bridges above and below a bridge that is not chosen, chosen functions first and last
// on their buses and between others, a chosen bridge with nothing chosen below it.
TEST(PciTreeShape, AChosenFunctionBehindABridgeThatIsNotChosen) {
   if (!nPciDumps::haveLspci()) {
      FAIL() << "lspci is missing: install pciutils (scripts/bootstrap)";
   }
   const cTempFolder folder;
   const std::string dump = folder.path("deep.txt");
   std::ofstream(dump) << configDump("00:01.0", 0x1, 0x1, std::pair(1, 4))
                       << configDump("00:02.0", 0x2, 0x1) << configDump("00:03.0", 0x3, 0x1)
                       << configDump("01:00.0", 0x2, 0x2, std::pair(2, 3))
                       << configDump("01:01.0", 0x3, 0x2)
                       << configDump("01:02.0", 0x2, 0x3, std::pair(4, 4))
                       << configDump("02:00.0", 0x3, 0x3, std::pair(3, 3))
                       << configDump("02:01.0", 0x3, 0x4) << configDump("03:00.0", 0x2, 0x4)
                       << configDump("04:00.0", 0x3, 0x5);
   const std::string file = folder.system(dump, 0);
   for (const tArgs& selection : std::vector<tArgs>{{"-d", "2:"},
                                                    {"-d", "3:"},
                                                    {"-d", "2:4"},
                                                    {"-s", "02:"},
                                                    {"-s", ".1"},
                                                    {"-s", "01:02"},
                                                    {"-d", "4:"},
                                                    {"-d", "::0604"},
                                                    {"-d", "3::0000"}}) {
      tArgs args{"pci", "--tree", "--system", file};
      args.insert(args.end(), selection.begin(), selection.end());
      const tRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, lspciTree(dump, selection)) << describe(selection);
   }
   // 02:00.0 is drawn only for 03:00.0 below it; 01:02.0 shows its bus, but not 04:00.0 on it;
   // 00:02.0 keeps "+-" for 00:03.0, which is left out.
   EXPECT_EQ(runTool({"pci", "--tree", "--system", file, "-d", "2:"}).out,
             "-[0000:00]-+-01.0-[01-04]--+-00.0-[02-03]--+-00.0-[03]----00.0\n"
             "           |               \\-02.0-[04]--\n"
             "           +-02.0\n");
}

// The pruned tree of a machine whose bridges loop back ends as the whole tree does: each bus is
// drawn once, below the bridge the walk reached it from (lspci, which places functions by bus
// ranges, loses those behind this loop and draws "-" for these selections).
TEST(PciTreeShape, BridgesThatLoopBackEndThePrunedTree) {
   const cTempFolder folder;
   const std::string dump = folder.path("loop.txt");
   std::ofstream(dump) << nPciDumps::loopingBridgesDump();
   const std::string file = folder.system(dump, 0);
   struct tCase {
      tArgs selection;
      std::string tree;
   };
   for (const tCase& c : std::vector<tCase>{
            {{"-s", "02:01"}, "-[0000:00]-+-01.0-[01-02]----00.0-[02]--\\-01.0-[00]--\n"},
            {{"-d", ":3"}, "-[0000:00]-+-01.0-[01-02]----00.0-[02]--+-00.0-[01]--\n"},
            {{"-s", "01:"}, "-[0000:00]-+-01.0-[01-02]----00.0-[02]--\n"},
            {{"-d", "1:5"}, "-[0000:00]-\\-02.0\n"}}) {
      tArgs args{"pci", "--tree", "--system", file};
      args.insert(args.end(), c.selection.begin(), c.selection.end());
      const tRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, c.tree) << describe(c.selection);
   }
}

TEST(PciTreeSelectUsage, BadSelectionsAreRefused) {
   struct tCase {
      tArgs selection;
      std::string message;
   };
   for (const tCase& c : std::vector<tCase>{
            {{"-d", "8086::10000"}, "the class '10000' is out of range (0-ffff)"},
            {{"-d", "::06:100"}, "the programming interface '100' is out of range (0-ff)"},
            {{"-d", "::0g04"}, "the class '0g04' is no hexadecimal number"},
            {{"-d", "1:2:3:4:5"}, "'1:2:3:4:5' is no [VENDOR]:[DEVICE][:CLASS[:PROG-IF]]"},
            {{"-d", ""}, "'' is no [VENDOR]:[DEVICE]"},
            {{"-s", "0:0:0:0"}, "is no slot"},
            {{"-s", "100:"}, "the bus '100' is out of range (0-ff)"},
            {{"-s", "1c.8"}, "the function '8' is out of range (0-7)"},
            {{"-d", "10000:"}, "the vendor '10000' is out of range (0-ffff)"}}) {
      for (bool tree : {false, true}) {
         tArgs args{"pci", "--system", kDemoSystem};
         if (tree) {
            args.push_back("--tree");
         }
         args.insert(args.end(), c.selection.begin(), c.selection.end());
         const tRun run = runTool(args);
         EXPECT_EQ(run.exitCode, 2) << describe(c.selection);
         EXPECT_EQ(run.err.rfind("krjexfu: ", 0), 0u) << run.err;
         EXPECT_CONTAINS(run.err, c.message);
         EXPECT_EQ(run.out, "");
      }
   }
}

// A class part that matches any class, and leading zeros, select as lspci selects.
TEST(PciTreeSelectUsage, AnyClassAndLeadingZerosAreTakenAsLspciTakesThem) {
   const tRun plain = runTool({"pci", "--tree", "--system", kDemoSystem, "-d", "10b5:8114"});
   ASSERT_EQ(plain.exitCode, 0) << plain.err;
   EXPECT_EQ(plain.out, "-[0000:00]-+-1c.0-[02-06]----00.0-[03-06]--\\-01.0-[04-06]--\n");
   for (const char* ids : {"10b5:8114:", "10b5:8114:*", "10b5:8114::", "010b5:08114:*:*"}) {
      const tRun run = runTool({"pci", "--tree", "--system", kDemoSystem, "-d", ids});
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, plain.out) << ids;
   }
   const tRun zeros = runTool({"pci", "--system", kDemoSystem, "-s", "00000:0005:00000.0"});
   EXPECT_EQ(zeros.exitCode, 0) << zeros.err;
   EXPECT_EQ(zeros.out, "05:00.0 1093:7121 1093:7222\n");
}

} // namespace
