// krjexfu pci: the hierarchy the bridge-access operations show, against lspci on real machines'
// dumps (every dump, every domain), a fake sysfs made from them and this machine's own sysfs;
// loops that end; faults of the operations; the list and JSON forms.
#include "shared/pciDumps.h"
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace nToolTest;
namespace fs = std::filesystem;

namespace {

class PciCommand : public ::testing::Test {
protected:
   void SetUp() override {
      root_ = fs::temp_directory_path() /
              ("krjexfu-pci-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::remove_all(root_);
      fs::create_directories(root_);
   }
   void TearDown() override { fs::remove_all(root_); }

   // A system file whose PCI part is `pci`; gives its path.
   std::string system(const std::string& name, const std::string& pci) {
      const fs::path p = root_ / (name + ".json");
      std::ofstream(p) << "{ \"format\": 1, \"pci\": " << pci << " }\n";
      return p.string();
   }
   std::string source(const std::string& kind, const std::string& path, uint32_t domain) {
      return "{ \"" + kind + "\": " + nlohmann::json(path).dump() +
             ", \"domain\": " + std::to_string(domain) + " }";
   }
   void write(const std::string& name, const std::string& text) {
      std::ofstream(root_ / name, std::ios::binary) << text;
   }

   // The tree and the list of one domain of a source, against lspci's tree of the whole dump
   // restricted to the domain and lspci's verbose facts.
   void expectAsLspci(const std::string& kind, const std::string& path, uint32_t domain,
                      const std::string& fullTree,
                      const std::vector<nPciDumps::tOracleFunction>& oracle,
                      const std::string& what) {
      const std::string file = system("s", source(kind, path, domain));
      const tRun tree = runTool({"pci", "--system", file, "--tree"});
      EXPECT_EQ(tree.exitCode, 0) << what << tree.err;
      EXPECT_EQ(tree.out, nPciDumps::treeOfDomain(fullTree, domain)) << what;

      std::string expected;
      for (const auto& o : oracle) {
         if (o.domain != domain) {
            continue;
         }
         // Each line begins as lspci -n's line of the function.
         char buf[96];
         std::snprintf(buf, sizeof buf, "%02x:%02x.%x %04x: %04x:%04x", o.bus, o.device, o.function,
                       o.classCode, o.vendorId, o.deviceId);
         // A domain other than 0 starts each line, as lspci shows it.
         if (domain != 0) {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "%04x:", domain);
            expected += prefix;
         }
         expected += buf;
         if (o.revision != 0) {
            std::snprintf(buf, sizeof buf, " (rev %02x)", o.revision);
            expected += buf;
         }
         if (o.subsystem) {
            std::snprintf(buf, sizeof buf, " %04x:%04x", o.subsystem->first, o.subsystem->second);
            expected += buf;
         }
         if (o.secondaryBus) {
            std::snprintf(buf, sizeof buf, " -> bus %02x", *o.secondaryBus);
            expected += buf;
         }
         if (o.link) {
            expected += "  link " + o.link->speed + " x" + std::to_string(o.link->width) +
                        " (capable " + o.link->capableSpeed + " x" +
                        std::to_string(o.link->capableWidth) + ")";
         }
         expected += "\n";
      }
      const tRun list = runTool({"pci", "--system", file});
      EXPECT_EQ(list.exitCode, 0) << what << list.err;
      EXPECT_EQ(list.out, expected) << what;

      // -D: the domain on every line; -n and -t as lspci takes them.
      std::string withDomains;
      std::istringstream lines(expected);
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%04x:", domain);
      for (std::string line; std::getline(lines, line);) {
         withDomains += (domain != 0 ? "" : prefix) + line + "\n";
      }
      EXPECT_EQ(runTool({"pci", "-D", "-n", "--system", file}).out, withDomains) << what;
      EXPECT_EQ(runTool({"pci", "-tn", "--system", file}).out, tree.out) << what;

      // Each function's class and link in the JSON document: the heading and LnkSta and LnkCap
      // of lspci -vv.
      const tRun json = runTool({"pci", "--system", file, "--json"});
      ASSERT_EQ(json.exitCode, 0) << what << json.err;
      const nlohmann::json doc = nlohmann::json::parse(json.out);
      size_t i = 0;
      for (const auto& o : oracle) {
         if (o.domain != domain) {
            continue;
         }
         ASSERT_LT(i, doc["functions"].size()) << what;
         const nlohmann::json& f = doc["functions"][i++];
         char classText[8], progIf[4], revision[4];
         std::snprintf(classText, sizeof classText, "%04x", o.classCode);
         std::snprintf(progIf, sizeof progIf, "%02x", o.progIf);
         std::snprintf(revision, sizeof revision, "%02x", o.revision);
         EXPECT_EQ(f.value("class", ""), classText) << what << " " << f["at"];
         EXPECT_EQ(f.value("programmingInterface", ""), progIf) << what << " " << f["at"];
         EXPECT_EQ(f.value("revision", ""), revision) << what << " " << f["at"];
         if (!o.link) {
            EXPECT_FALSE(f.contains("link")) << what << " " << f["at"];
            continue;
         }
         EXPECT_EQ(f["link"], nlohmann::json({{"speed", o.link->speed},
                                              {"width", o.link->width},
                                              {"capableSpeed", o.link->capableSpeed},
                                              {"capableWidth", o.link->capableWidth}}))
             << what << " " << f["at"];
      }
   }

   fs::path root_;
};

TEST_F(PciCommand, EveryDumpAndDomainAsLspciShowsIt) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   size_t compared = 0;
   for (const std::string& name : nPciDumps::dumpNames()) {
      const std::string dump = nPciDumps::dumpPath(name);
      const std::string fullTree =
          nPciDumps::run("lspci -F " + nPciDumps::shellQuote(dump) + " -tn");
      const auto oracle = nPciDumps::lspciVerbose(dump);
      for (uint32_t domain : nPciDumps::domainsOf(oracle)) {
         expectAsLspci("lspci", dump, domain, fullTree, oracle,
                       name + " domain " + std::to_string(domain));
         ++compared;
      }
   }
   EXPECT_GE(compared, 40u); // tree-fsl-p2020 alone has three domains
}

TEST_F(PciCommand, AFakeSysfsOfEveryDumpAsLspciShowsIt) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   for (const std::string& name : nPciDumps::dumpNames()) {
      const std::string dump = nPciDumps::dumpPath(name);
      const fs::path folder = root_ / ("sysfs-" + name);
      nPciDumps::writeFakeSysfs(nPciDumps::readText(dump), folder);
      const std::string fullTree =
          nPciDumps::run("lspci -F " + nPciDumps::shellQuote(dump) + " -tn");
      const auto oracle = nPciDumps::lspciVerbose(dump);
      for (uint32_t domain : nPciDumps::domainsOf(oracle)) {
         expectAsLspci("sysfs", folder.string(), domain, fullTree, oracle, name + " (sysfs)");
      }
   }
}

TEST_F(PciCommand, ThisMachinesSysfsAsLspciShowsIt) {
   KR_REQUIRE_SYSFS_AND_LSPCI();
   const std::string sysfs = nPciDumps::kThisMachinesSysfs;
   const std::string fullTree = nPciDumps::run("lspci -tn");
   const auto oracle = nPciDumps::parseVerbose(nPciDumps::run("lspci -nvvD"));
   for (uint32_t domain : nPciDumps::domainsOf(oracle)) {
      expectAsLspci("sysfs", sysfs, domain, fullTree, oracle, "this machine");
   }
}

using nPciDumps::configDump;

// A machine in another domain than 0 shows its domain on every line, as lspci does; -D shows
// domain 0 too; -t and -n are taken as lspci takes them.
TEST_F(PciCommand, TheDomainOnEveryLineAsLspciShowsIt) {
   const std::string rows = "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                            "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                            "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n\n";
   const std::string functions =
       "00:00.0 Host bridge: Device\n00: 86 80 40 24 00 00 00 00 02 00 00 06 00 00 00 00\n" + rows +
       "00:02.0 Ethernet controller: Device\n" +
       "00: 86 80 42 24 00 00 00 00 03 00 00 02 00 00 00 00\n" + rows;
   struct tCase {
      uint32_t domain;
      std::vector<std::string> options;
      std::string list;
   };
   const tCase cases[] = {
       {0, {}, "00:00.0 0600: 8086:2440 (rev 02)\n00:02.0 0200: 8086:2442 (rev 03)\n"},
       {0,
        {"-D"},
        "0000:00:00.0 0600: 8086:2440 (rev 02)\n0000:00:02.0 0200: 8086:2442 (rev 03)\n"},
       {0,
        {"-D", "-n"},
        "0000:00:00.0 0600: 8086:2440 (rev 02)\n0000:00:02.0 0200: 8086:2442 (rev 03)\n"},
       {2, {}, "0002:00:00.0 0600: 8086:2440 (rev 02)\n0002:00:02.0 0200: 8086:2442 (rev 03)\n"},
       {2,
        {"-Dn"},
        "0002:00:00.0 0600: 8086:2440 (rev 02)\n0002:00:02.0 0200: 8086:2442 (rev 03)\n"},
   };
   for (const tCase& c : cases) {
      std::string dump;
      std::istringstream lines(functions);
      char domain[16];
      std::snprintf(domain, sizeof domain, "%04x:", c.domain);
      for (std::string line; std::getline(lines, line);) {
         // The heading of each function names its domain, as lspci -D writes it.
         dump += (line.size() > 2 && line[2] == ':' && line[5] == '.' ? domain : "") + line + "\n";
      }
      write("domain.txt", dump);
      const std::string file =
          system("domain", source("lspci", (root_ / "domain.txt").string(), c.domain));
      std::vector<std::string> args = {"pci", "--system", file};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const tRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.out, c.list) << c.domain;
      char tree[64];
      std::snprintf(tree, sizeof tree, "-[%04x:00]-+-00.0\n           \\-02.0\n", c.domain);
      EXPECT_EQ(runTool({"pci", "-t", "--system", file}).out, tree);
   }
}

TEST_F(PciCommand, BridgesThatLoopBackEndTheWalk) {
   write("loop.txt", nPciDumps::loopingBridgesDump());
   const std::string file =
       system("loop", "{ \"lspci\": \"" + (root_ / "loop.txt").string() + "\" }");
   const tRun tree = runTool({"pci", "--system", file, "--tree"});
   EXPECT_EQ(tree.exitCode, 0) << tree.err;
   // Bus 00 is behind a bridge here, so it is no root bus; the views show it as lspci does.
   EXPECT_EQ(tree.out, "-[0000:00]-+-01.0-[01-02]----00.0-[02]--+-00.0-[01]--\n"
                       "           |                            \\-01.0-[00]--\n"
                       "           \\-02.0\n");
   const tRun list = runTool({"pci", "--system", file});
   EXPECT_EQ(list.exitCode, 0) << list.err;
   EXPECT_EQ(list.out, "00:01.0 0604: 0001:0001 -> bus 01\n"
                       "00:02.0 0000: 0001:0005\n"
                       "01:00.0 0604: 0001:0002 -> bus 02\n"
                       "02:00.0 0604: 0001:0003 -> bus 01\n"
                       "02:01.0 0604: 0001:0004 -> bus 00\n");
   // (lspci, which places functions by bus ranges, loses those behind this loop: it draws only
   // 01.0-[01-02]-- and 02.0.)
}

TEST_F(PciCommand, ListedFunctionsAndTheJsonDocument) {
   // A listed chassis behind a root port of a dump; listed bridges tell no subordinate bus, so
   // the walk finds it, nor a class: their lines have none.
   write("host.txt", configDump("00:1c.0", 0x8086, 0x2448, std::pair(2, 4)) +
                         configDump("00:1f.0", 0x8086, 0x2440));
   const std::string file = system("mixed", R"({ "lspci": "host.txt", "functions": [
        { "at": "02:00.0", "id": "10b5:8111", "subsystem": "1093:7222", "secondaryBus": 3 },
        { "at": "03:00.0", "id": "10b5:8112", "secondaryBus": 4 },
        { "at": "04:00.0", "id": "1093:7121", "subsystem": "1093:7222" } ] })");
   const tRun tree = runTool({"pci", "--system", file, "--tree"});
   EXPECT_EQ(tree.exitCode, 0) << tree.err;
   EXPECT_EQ(tree.out, "-[0000:00]-+-1c.0-[02-04]----00.0-[03-04]----00.0-[04]----00.0\n"
                       "           \\-1f.0\n");
   const tRun list = runTool({"pci", "--system", file});
   EXPECT_EQ(list.out, "00:1c.0 0604: 8086:2448 -> bus 02\n"
                       "00:1f.0 0000: 8086:2440\n"
                       "02:00.0 10b5:8111 1093:7222 -> bus 03\n"
                       "03:00.0 10b5:8112 -> bus 04\n"
                       "04:00.0 1093:7121 1093:7222\n");
   const tRun json = runTool({"pci", "--system", file, "--json"});
   EXPECT_EQ(json.exitCode, 0) << json.err;
   const auto doc = nlohmann::json::parse(json.out);
   EXPECT_EQ(doc["status"]["code"], 0);
   EXPECT_EQ(doc["domain"], 0);
   EXPECT_EQ(doc["rootBuses"], nlohmann::json::array({0}));
   ASSERT_EQ(doc["functions"].size(), 5u);
   EXPECT_EQ(doc["functions"][2], nlohmann::json::parse(R"({ "at": "02:00.0", "id": "10b5:8111",
        "subsystem": "1093:7222", "secondaryBus": 3, "subordinateBus": 4 })"));
   EXPECT_EQ(doc["functions"][1],
             nlohmann::json::parse(
                 R"({ "at": "00:1f.0", "id": "8086:2440", "subsystem": "0000:0000", "class":
                     "0000", "programmingInterface": "00", "revision": "00" })"));
   EXPECT_TRUE(doc["failedOpens"].empty());
   EXPECT_EQ(runTool({"pci", "--tree", "--json", "--system", file}).exitCode, 2);
}

TEST_F(PciCommand, FailedOperationsAreShownAndExitWithOne) {
   const std::string functions =
       R"("functions": [ { "at": "00:01.0", "id": "1:2", "secondaryBus": 1 },
                         { "at": "01:00.0", "id": "1:3" } ])";
   tRun run = runTool(
       {"pci", "--system",
        system("roots", "{ " + functions +
                            R"(, "faults": [ { "op": "getRootBuses", "code": -313099 } ] })")});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_EQ(run.out, "");
   EXPECT_CONTAINS(run.err, "krjexfu: getRootBuses failed (-313099");

   run = runTool(
       {"pci", "--system",
        system(
            "ids",
            "{ " + functions +
                R"(, "faults": [ { "op": "getFunctionIds", "at": "01:00.0", "code": -313011 } ] })")});
   EXPECT_EQ(run.exitCode, 1) << run.err;
   EXPECT_EQ(run.out, "00:01.0 0001:0002 -> bus 01\n01:00.0 (identifiers: -313011: "
                      "bridge access: error of the bridge-access library)\n");

   run = runTool(
       {"pci", "--system",
        system(
            "open",
            "{ " + functions +
                R"(, "faults": [ { "op": "openFunction", "at": "01:00.0", "code": -313012 } ] })")});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_EQ(run.out, "00:01.0 0001:0002 -> bus 01\n");
   EXPECT_CONTAINS(run.err, "krjexfu: openFunction 01:00.0 failed (-313012");

   run = runTool({"pci", "--system", (root_ / "missing.json").string()});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.err, "cannot load the virtual system");
}

// A view that leaves out a function whose read failed, or shows no status (the tree, the
// picture), says the failure on standard error; the list and the document that show the
// function with its status do not say it twice. Every such run exits with 1.
TEST_F(PciCommand, AFailedReadIsNeverLeftUnsaid) {
   const std::string functions =
       R"("functions": [ { "at": "00:01.0", "id": "1:2", "secondaryBus": 1 },
                         { "at": "01:00.0", "id": "1:3" } ])";
   struct tFault {
      std::string json;
      std::string said;
      std::string otherSlot, otherIds; // selections that leave the failed function out
   };
   const tFault faults[] = {
       {R"({ "op": "getFunctionIds", "at": "01:00.0", "code": -313011 })",
        "krjexfu: getFunctionIds 01:00.0 failed (-313011", "00:", "1:3"},
       {R"({ "op": "getBridgeProperty", "at": "00:01.0", "code": -313011 })",
        "krjexfu: getBridgeProperty 00:01.0 failed (-313011", "01:", "1:3"},
   };
   int index = 0;
   for (const tFault& fault : faults) {
      const std::string file = system("fault" + std::to_string(++index),
                                      "{ " + functions + R"(, "faults": [ )" + fault.json + " ] }");
      struct tView {
         std::vector<std::string> args;
         bool said; // the failure goes to standard error
      };
      const tView views[] = {
          {{"pci"}, false},
          {{"pci", "--json"}, false},
          {{"pci", "--tree"}, true},
          {{"pci", "-s", fault.otherSlot}, true},
          {{"pci", "-d", fault.otherIds}, true},
          {{"pci", "--json", "-s", fault.otherSlot}, true},
          {{"draw"}, true},
      };
      for (const tView& view : views) {
         std::vector<std::string> args = view.args;
         args.insert(args.end(), {"--system", file});
         const tRun run = runTool(args);
         const std::string what = fault.said + " / " + view.args.back();
         EXPECT_EQ(run.exitCode, 1) << what;
         EXPECT_EQ(contains(run.err, fault.said), view.said) << what << ": " << run.err;
      }
   }
}

} // namespace

namespace {

// The example whose host comes from a dump finds what the hand-written demo finds.
TEST(PciExample, TheRigFindsTheDemosDevices) {
   const std::string rig = std::string(KRJEXFU_SOURCE_DIR) + "/examples/rig/system.json";
   const tRun fromDump = runTool({"list", "--system", rig});
   const tRun listed = runTool({"list", "--system", kDemoSystem});
   ASSERT_EQ(fromDump.exitCode, 0) << fromDump.err;
   const auto body = [](const std::string& out) { return out.substr(out.find('\n')); };
   EXPECT_EQ(body(fromDump.out), body(listed.out));
   EXPECT_CONTAINS(fromDump.out, "Remote controllers: 2 found");
   EXPECT_CONTAINS(fromDump.out, "Upstream boards: 1 found");
   if (nPciDumps::haveLspci()) {
      // The dump is one lspci reads as the library does.
      const std::string dump = std::string(KRJEXFU_SOURCE_DIR) + "/examples/rig/host.txt";
      const std::string lspciTree =
          nPciDumps::run("lspci -F " + nPciDumps::shellQuote(dump) + " -tn");
      EXPECT_CONTAINS(lspciTree, "+-1c.0-[02-06]----00.0-[03-06]--+-00.0");
   }
}

} // namespace
