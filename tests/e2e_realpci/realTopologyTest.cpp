// Discovery through the exported functions on a real machine's PCI hierarchy: the lspci dump
// tree-asus-p6t6, whose root port 00:03.0 leads to a PCIe switch (upstream port 02:00.0, with its
// subsystem 10de:cb19 only in its Subsystem Vendor ID capability; downstream ports 03:00.0 and
// 03:02.0; a SAS controller 1000:0072 at 04:00.0). lspci -tn draws it as
//   +-03.0-[02-05]----00.0-[03-05]--+-00.0-[04]----00.0
//   |                               \-02.0-[05]--
// Descriptions written here match that hardware; names and slot paths follow from the tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "krjexfu/krjexfu.h"
#include "krjexfu/virtual_system.h"
#include "shared/pciDumps.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> controllerList(KrJexFinderHandle h, int32_t& status) {
   std::array<char[KRJEXFU_NAME_SIZE], 8> entries{};
   uint32_t count = uint32_t(entries.size());
   status = 0;
   KrPxiControllerFinder_GetControllerList(h, entries.data(), &count, &status);
   return {entries.begin(), entries.begin() + (status >= 0 ? count : 0)};
}

std::vector<std::string> upstreamList(KrJexFinderHandle h, int32_t& status) {
   std::array<char[KRJEXFU_NAME_SIZE], 8> entries{};
   uint32_t count = uint32_t(entries.size());
   status = 0;
   KrPxiUpstreamJexFinder_GetUpstreamJexList(h, entries.data(), &count, &status);
   return {entries.begin(), entries.begin() + (status >= 0 ? count : 0)};
}

struct tSlotPath {
   int32_t status = 0;
   uint8_t rootBus = 0xEE;
   std::string text;
};

tSlotPath slotPath(KrJexFinderHandle h, const std::string& name, bool upstream) {
   tSlotPath p;
   char text[256] = {};
   uint32_t size = sizeof text;
   if (upstream) {
      KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(h, name.c_str(), &p.rootBus, text, &size,
                                                    &p.status);
   } else {
      KrPxiControllerFinder_GetControllerSlotPath(h, name.c_str(), &p.rootBus, text, &size,
                                                  &p.status);
   }
   p.text = text;
   return p;
}

class RealTopology : public ::testing::Test {
protected:
   void SetUp() override {
      dump_ = nPciDumps::dumpPath("tree-asus-p6t6");
      if (!fs::exists(dump_)) {
         GTEST_SKIP() << "no lspci dumps in " << nPciDumps::dumpFolder();
      }
      root_ = fs::temp_directory_path() / ("krjexfu-real-topology-" + std::to_string(getpid()));
      fs::remove_all(root_);
      fs::create_directories(root_ / "KR" / "Hardware Descriptions" / "Controllers");
      fs::create_directories(root_ / "KR" / "UpstreamJEX");
   }
   void TearDown() override {
      if (upstream_ != nullptr) {
         KrPxiUpstreamJexFinder_Finalize();
      }
      if (controllers_ != nullptr) {
         KrPxiControllerFinder_Finalize();
      }
      int32_t status = 0;
      KrVirtualSystem_Load(nullptr, &status);
      if (!root_.empty()) {
         fs::remove_all(root_);
      }
   }

   void description(const std::string& relative, const std::string& text) {
      std::ofstream(root_ / "KR" / relative) << text;
   }

   // Loads the machine: the dump, and a driver's interface for the SAS controller at 04:00.0.
   void load() {
      const std::string system = (root_ / "system.json").string();
      std::ofstream(system) << R"({ "format": 1, "drives": { "C": ")" << root_.string() << R"(" },
  "registry": { "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion": { "Path": "C:\\KR\\" } },
  "pci": { "lspci": ")" << dump_
                            << R"(" },
  "interfaces": [ { "class": "{DFC32E22-044D-41A4-831C-A68E8740CC0B}",
                    "path": "\\\\?\\pci#ven_1000&dev_0072#sas0", "function": "04:00.0" } ] })";
      int32_t status = 0;
      KrVirtualSystem_Load(system.c_str(), &status);
      ASSERT_EQ(status, 0);
      KrPxiControllerFinder_Initialize(&controllers_, &status);
      ASSERT_EQ(status, 0);
      KrPxiUpstreamJexFinder_Initialize(&upstream_, &status);
      ASSERT_EQ(status, 0);
   }

   std::string dump_;
   fs::path root_;
   KrJexFinderHandle controllers_ = nullptr;
   KrJexFinderHandle upstream_ = nullptr;
};

// A controller behind the switch: the SAS controller behind downstream port 0, the cable at
// downstream port 2.
const char* kController = R"([Controller]
Type = Bridge
Vendor = Acme
Model = SAS-9
RequireUserID = No
PossibleLinkTypes = Jex4

[Bridge]
FunctionList = 0

[Function0]
Type = InternalBridge
ManufCode = 10DE
ModelCode = 05B1
SubsystemManufCode = 10DE
SubsystemModelCode = CB19
DeviceList = 0,2

[Function0Device0]
FunctionList = 0

[Function0Device0Function0]
Type = InternalBridge
ManufCode = 10DE
ModelCode = 05B1
DeviceList = 0

[Function0Device0Function0Device0]
FunctionList = 0

[Function0Device0Function0Device0Function0]
Type = Device
ManufCode = 1000
ModelCode = 0072

[Function0Device2]
FunctionList = 0

[Function0Device2Function0]
Type = ExternalBridge
ManufCode = 10DE
ModelCode = 05B1
)";

TEST_F(RealTopology, TheSwitchBehindRootPort03AsABoardAndAController) {
   description("UpstreamJEX/switch.ini", nPciDumps::kSwitchBoard);
   description("Hardware Descriptions/Controllers/sas.ini", kController);
   load();

   int32_t status = 0;
   const auto boards = upstreamList(upstream_, status);
   EXPECT_EQ(status, 0);
   // Three bridges are 10de:05b1; only the upstream port has the subsystem.
   ASSERT_EQ(boards, (std::vector<std::string>{"Acme SWITCH-UP 02/00/0"}));
   // Root bus 00, then 03.0 (0x18), the upstream port 00.0 and its downstream port 00.0.
   tSlotPath path = slotPath(upstream_, boards[0], true);
   EXPECT_EQ(path.status, 0);
   EXPECT_EQ(path.rootBus, 0);
   EXPECT_EQ(path.text, "18,00,00");

   const auto found = controllerList(controllers_, status);
   EXPECT_EQ(status, 0);
   ASSERT_EQ(found, (std::vector<std::string>{"Acme SAS-9 02/00/0"}));
   // The cable port is downstream port 02.0 (0x10).
   path = slotPath(controllers_, found[0], false);
   EXPECT_EQ(path.status, 0);
   EXPECT_EQ(path.rootBus, 0);
   EXPECT_EQ(path.text, "18,00,10");

   if (nPciDumps::haveLspci()) {
      const std::string tree = nPciDumps::run("lspci -F " + nPciDumps::shellQuote(dump_) + " -tn");
      EXPECT_NE(tree.find("+-03.0-[02-05]----00.0-[03-05]--+-00.0-[04]----00.0"), std::string::npos)
          << tree;
      EXPECT_NE(tree.find("\\-02.0-[05]--"), std::string::npos) << tree;
   }
}

TEST_F(RealTopology, AnotherSubsystemInTheCapabilityFindsNothing) {
   std::string board = nPciDumps::kSwitchBoard;
   board.replace(board.find("CB19"), 4, "CB18");
   description("UpstreamJEX/switch.ini", board);
   load();
   int32_t status = 0;
   EXPECT_TRUE(upstreamList(upstream_, status).empty());
   EXPECT_EQ(status, 0);
}

} // namespace
