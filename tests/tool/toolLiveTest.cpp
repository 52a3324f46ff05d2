// The tool on the machine as it is: folders shaped like /sys with a settings file beside them,
// stood up here, and this machine's own /sys against lspci.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include "shared/liveSysfs.h"
#include "shared/pciDumps.h"

using namespace nToolTest;
using nLiveSysfs::cHostFolders;

namespace {

std::string testName() {
   std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
   for (char& c : name) {
      if (c == '/') {
         c = '_';
      }
   }
   return name;
}

std::string liveEnvironment(const cHostFolders& host) {
   return "KRJEXFU_SYSFS=" + quote(host.sys().string()) +
          " KRJEXFU_CONFIG=" + quote(host.settings().string());
}

tRun runLive(const cHostFolders& host, const std::vector<std::string>& args) {
   return runTool(args, liveEnvironment(host));
}

const char* const kPxiJex4 = "Korvath PXI-JEX-4 04/00/0";
const char* const kPxiJex2 = "Korvath PXI-JEX-2 0a/00/0";
const char* const kPcieJex4 = "Korvath PCIe-JEX-4 02/00/0";

TEST(ToolLive, FindsTheDevicesOfTheHostThroughBoundMappedDrivers) {
   cHostFolders host(testName());
   host.addAll(nLiveSysfs::demoMachine());
   host.writeSettings(nLiveSysfs::demoSettings(KRJEXFU_SOURCE_DIR));
   tRun run = runLive(host, {"list"});
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "System: the machine as it is");
   EXPECT_CONTAINS(run.out, "Remote controllers: 2 found\n");
   EXPECT_CONTAINS(run.out, "Upstream boards: 1 found\n");
   const std::string jex4 = run.out.substr(run.out.find(kPxiJex4));
   // The description folders are found below Path whatever its letter case, and the file is
   // given as the host path that opens it.
   const std::string file = std::string(KRJEXFU_SOURCE_DIR) +
                            "/examples/demo/c-drive/Korvath/KR-RIVAR/Hardware "
                            "Descriptions/Controllers/PXI-JEX-4.ini";
   EXPECT_CONTAINS(jex4, "description file  " + file + "\n");
   EXPECT_TRUE(std::filesystem::is_regular_file(file));
   // No Linux driver answers the statistics requests.
   EXPECT_CONTAINS(jex4, "link statistics   (-52002");
   EXPECT_CONTAINS(run.out.substr(run.out.find(kPcieJex4)), "serial number     0000000001A2B3C4");
   EXPECT_CONTAINS(run.out, kPxiJex2); // bridges only: no driver needed
}

TEST(ToolLive, WithoutTheDriverMapOnlyBridgesOnlyDescriptionsAreFound) {
   cHostFolders host(testName());
   host.addAll(nLiveSysfs::demoMachine());
   host.writeSettings("[Descriptions]\nPath = " + std::string(KRJEXFU_SOURCE_DIR) +
                      "/examples/demo/c-drive/Korvath/KR-RIVAR/\n");
   tRun run = runLive(host, {"list"});
   EXPECT_CONTAINS(run.out, "Remote controllers: 1 found\n") << run.out << run.err;
   EXPECT_CONTAINS(run.out, kPxiJex2);
   EXPECT_NOT_CONTAINS(run.out, kPxiJex4);
   EXPECT_CONTAINS(run.out, "Upstream boards: 0 found\n");
}

TEST(ToolLive, SettingsMissingOrWithoutPathSayWhatToWrite) {
   cHostFolders host(testName());
   host.addAll(nLiveSysfs::demoMachine());
   const std::string file = host.settings().string();
   tRun missing = runLive(host, {"list"});
   EXPECT_EQ(missing.exitCode, 1);
   EXPECT_CONTAINS(missing.err, file + " does not exist");
   EXPECT_CONTAINS(missing.err, "Path = /opt/kr/");
   host.writeSettings("[PCI]\nDomain = 0\n");
   tRun noPath = runLive(host, {"list"});
   EXPECT_EQ(noPath.exitCode, 1);
   EXPECT_CONTAINS(noPath.err, file + " has no Path in its section [Descriptions]");
}

// A machine that cannot be read fails every command as a system file that does not load: the
// settings file's place as compilers give it, no empty machine, and with --json the one
// document of the failure.
TEST(ToolLive, ABrokenSettingsFileFailsEveryCommandWithFileAndLine) {
   cHostFolders host(testName());
   host.addAll(nLiveSysfs::demoMachine());
   host.writeSettings("[Descriptions]\nPath = /opt/kr/\n[Interfaces]\nkrlink {DFC32E22}\n");
   const std::string reason =
       host.settings().string() + ":4: neither [SECTION], KEY = VALUE, a comment (;) nor blank";
   const std::string output = (host.sys().parent_path() / "gathered").string();
   const std::vector<std::vector<std::string>> commands = {
       {"list"},    {"list", "--json"},    {"pci"},  {"pci", "--json"},       {"pci", "--tree"},
       {"explain"}, {"explain", "--json"}, {"draw"}, {"gather", "-o", output}};
   for (const auto& args : commands) {
      const std::string name = args[0] + (args.size() > 1 ? " " + args[1] : "");
      const tRun run = runLive(host, args);
      EXPECT_EQ(run.exitCode, 1) << name << "\n" << run.out << run.err;
      EXPECT_CONTAINS(run.err, reason) << name;
      EXPECT_CONTAINS(run.err, "krjexfu: cannot read the machine as it is (-313402: ") << name;
      if (name.find("--json") != std::string::npos) {
         const nlohmann::json j = nlohmann::json::parse(run.out);
         EXPECT_EQ(j["system"], "the machine as it is") << name;
         EXPECT_EQ(j["status"]["code"], -313402) << name;
         EXPECT_EQ(j["message"], reason) << name;
      } else {
         EXPECT_EQ(run.out, "") << name;
      }
   }
   EXPECT_FALSE(std::filesystem::exists(output));
   // Mended, the machine is read again.
   host.writeSettings("[Descriptions]\nPath = /opt/kr/\n");
   EXPECT_EQ(runLive(host, {"pci"}).exitCode, 0);
}

TEST(ToolLive, PciTreeOfTheFolders) {
   cHostFolders host(testName());
   host.addAll(nLiveSysfs::demoMachine());
   tRun run = runLive(host, {"pci", "--tree"});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_CONTAINS(run.out, "-[0000:00]-+-00.0\n");
   EXPECT_CONTAINS(run.out, "\\-01.0-[06]----0d.0\n");
}

// explain says, for a device node that no interface matched, which driver is bound there and
// how to map it; and for a bridge whose subsystem lies past the bytes that could be read, so.
TEST(ToolLive, ExplainSaysHowToMapADriverAndWhereTheSpaceWasCut) {
   cHostFolders host(testName());
   host.addAll(nLiveSysfs::demoMachine());
   const std::string base =
       std::string(KRJEXFU_SOURCE_DIR) + "/examples/demo/c-drive/Korvath/KR-RIVAR/";
   host.writeSettings("[Descriptions]\nPath = " + base + "\n");
   const std::string file = host.settings().string();
   tRun unmapped = runLive(host, {"explain", "PXI-JEX-4.ini"});
   EXPECT_CONTAINS(unmapped.out, "the function there is bound to the driver krlink, which "
                                 "[Interfaces] of " +
                                     file +
                                     " does not map: write krlink = " + nLiveSysfs::kLinkClass)
       << unmapped.out << unmapped.err;
   // A function with no driver bound.
   std::vector<nLiveSysfs::tFunction> unbound = nLiveSysfs::demoMachine();
   for (auto& f : unbound) {
      f.driver.clear();
   }
   cHostFolders bare(testName() + "-unbound");
   bare.addAll(unbound);
   bare.writeSettings("[Descriptions]\nPath = " + base + "\n");
   tRun none = runLive(bare, {"explain", "PCIe-JEX-4.ini"});
   EXPECT_CONTAINS(none.out, "no driver is bound to the function there") << none.out << none.err;

   // As a user other than root reads it: 64 bytes of each configuration space.
   cHostFolders cut(testName() + "-cut");
   cut.addAll(nLiveSysfs::demoMachine(), 64);
   cut.writeSettings(nLiveSysfs::demoSettings(KRJEXFU_SOURCE_DIR));
   tRun partial = runLive(cut, {"explain", "PCIe-JEX-4.ini"});
   EXPECT_CONTAINS(partial.out, "subsystem 0000:0000, wanted 1093:75a1 (its configuration space "
                                "was read only in part")
       << partial.out << partial.err;
   // Read whole, the same bridge matches, and nothing speaks of a cut.
   cHostFolders whole(testName() + "-whole");
   whole.addAll(nLiveSysfs::demoMachine());
   whole.writeSettings(nLiveSysfs::demoSettings(KRJEXFU_SOURCE_DIR));
   tRun full = runLive(whole, {"explain", "PCIe-JEX-4.ini"});
   EXPECT_NOT_CONTAINS(full.out, "read only in part") << full.out;
   EXPECT_CONTAINS(full.out, "=> found: Korvath PCIe-JEX-4 02/00/0");
}

std::string withoutSystemLine(const std::string& json) {
   auto doc = nlohmann::json::parse(json, nullptr, false);
   doc.erase("system");
   return doc.dump(1);
}

// A recording of the live machine is a system file that gives the same answers where the host's
// folders are gone: the description files, the functions, the interfaces of the bound drivers.
TEST(ToolLive, GatheredReplaysWithTheSameAnswersAnywhere) {
   cHostFolders host(testName());
   host.addAll(nLiveSysfs::demoMachine());
   host.writeSettings(nLiveSysfs::demoSettings(KRJEXFU_SOURCE_DIR));
   const tRun original = runLive(host, {"list", "--json"});
   ASSERT_EQ(original.exitCode, 0) << original.err;
   EXPECT_CONTAINS(original.out, kPxiJex4);
   EXPECT_CONTAINS(original.out, "0000000001A2B3C4");
   const std::string folder = (host.root() / "recorded").string();
   const tRun gather = runLive(host, {"gather", "-o", folder});
   ASSERT_EQ(gather.exitCode, 0) << gather.out << gather.err;
   // Moved elsewhere, the host folders removed: the recording holds everything.
   const std::string moved = (std::filesystem::temp_directory_path() /
                              ("krjexfu-live-replay-" + std::to_string(::getpid())))
                                 .string();
   std::filesystem::remove_all(moved);
   std::filesystem::rename(folder, moved);
   std::filesystem::remove_all(host.sys());
   std::filesystem::remove(host.settings());
   const std::string replay = moved + "/system.json";
   const tRun after = runTool({"list", "--json", "--system", replay});
   EXPECT_EQ(after.exitCode, 0) << after.err;
   EXPECT_EQ(withoutSystemLine(after.out), withoutSystemLine(original.out));
   std::filesystem::remove_all(moved);
}

// Real machines' buses as live hosts, each PCI domain named by the settings: the tree is
// lspci's of that domain.
TEST(ToolLive, RealBusesOfEveryDomainAsLspciDrawsThem) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   int index = 0;
   for (const std::string& name : nPciDumps::dumpNames()) {
      SCOPED_TRACE(name);
      const std::string path = nPciDumps::dumpPath(name);
      cHostFolders host(testName() + "-" + std::to_string(++index));
      nPciDumps::writeFakeSysfs(nPciDumps::readText(path), host.sys() / "bus/pci/devices");
      const std::string fullTree = nPciDumps::run("lspci -tn -F " + nPciDumps::shellQuote(path));
      for (uint32_t domain : nPciDumps::domainsOf(nPciDumps::lspciVerbose(path))) {
         host.writeSettings("[PCI]\nDomain = " + std::to_string(domain) + "\n");
         const tRun tree = runLive(host, {"pci", "--tree"});
         EXPECT_EQ(tree.exitCode, 0) << tree.err;
         EXPECT_EQ(tree.out, nPciDumps::treeOfDomain(fullTree, domain)) << "domain " << domain;
      }
   }
}

// The tool with nothing given against lspci on this machine's own bus.
TEST(ToolLive, ThisMachinesTreeIsLspcis) {
   KR_REQUIRE_SYSFS_AND_LSPCI();
   const std::string lspci = nPciDumps::run("lspci -tn");
   const std::set<uint32_t> domains =
       nPciDumps::domainsOf(nPciDumps::parseVerbose(nPciDumps::run("lspci -nvD")));
   if (domains != std::set<uint32_t>{0}) {
      GTEST_SKIP() << "this machine's PCI functions are not all in domain 0";
   }
   tRun run = runTool({"pci", "--tree"}, "KRJEXFU_SYSFS=/sys");
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.out, lspci);
}

} // namespace
