// Which top-level bridge decides a description, and which found bridges give a controller:
// machines with several bridges of the same identifiers, and descriptions with several top-level
// bridge nodes, listed through the exported functions.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/krjexfu.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
namespace fs = std::filesystem;

namespace {

// One controller description "Korvath PXI-TOP" whose [Bridge] lists `functions`, with the
// sections that follow in `sections`.
std::string controllerText(const std::string& functions, const std::string& sections) {
   return "[Controller]\nType = Bridge\nVendor = Korvath\nModel = PXI-TOP\n"
          "RequireUserID = No\nPossibleLinkTypes = Jex4\n\n[Bridge]\nFunctionList = " +
          functions + "\n\n" + sections;
}

std::string bridgeSection(unsigned function, const char* type, const char* ids) {
   const std::string id(ids);
   return "[Function" + std::to_string(function) + "]\nType = " + type +
          "\nManufCode = " + id.substr(0, 4) + "\nModelCode = " + id.substr(5, 4) + "\n\n";
}

struct tFound {
   std::string name;
   std::string slotPath;
   bool operator==(const tFound&) const = default;
};

std::ostream& operator<<(std::ostream& out, const tFound& f) {
   return out << f.name << " (" << f.slotPath << ")";
}

class TopBridge : public ::testing::Test {
protected:
   void SetUp() override {
      drive_ = fs::temp_directory_path() / ("krjexfu-top-" + std::to_string(::getpid()));
      fs::remove_all(drive_);
      fs::create_directories(folder());
      system_.setDrive('C', drive_.string());
      system_.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path",
                                "C:\\KR\\");
   }
   void TearDown() override {
      if (loaded_) {
         libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
      }
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      nVirtual::installEmptySystem();
      fs::remove_all(drive_);
   }
   fs::path folder() const { return drive_ / "KR" / "Hardware Descriptions" / "Controllers"; }
   void describe(const std::string& text) { std::ofstream(folder() / "top.ini") << text; }

   // The controllers found, with their slot paths (or the status of the slot path query), and the
   // status of the list call.
   std::vector<tFound> list(int32_t& status) {
      if (!loaded_) {
         EXPECT_TRUE(nVirtual::installSystem(system_));
         libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
         loaded_ = true;
      }
      KrJexFinderHandle handle = nullptr;
      status = 0;
      KrPxiControllerFinder_Initialize(&handle, &status);
      EXPECT_EQ(status, 0);
      nVirtual::resetCallCounts();
      std::array<char[KRJEXFU_NAME_SIZE], 8> entries{};
      uint32_t count = uint32_t(entries.size());
      KrPxiControllerFinder_GetControllerList(handle, entries.data(), &count, &status);
      std::vector<tFound> found;
      for (uint32_t i = 0; status >= 0 && i < count; ++i) {
         char text[64] = {};
         uint32_t size = sizeof(text);
         uint8_t rootBus = 0xEE;
         int32_t queryStatus = 0;
         KrPxiControllerFinder_GetControllerSlotPath(handle, entries[i], &rootBus, text, &size,
                                                     &queryStatus);
         found.push_back({entries[i], queryStatus == 0 ? std::to_string(rootBus) + ":" + text
                                                       : "status " + std::to_string(queryStatus)});
      }
      bridgeSearches_ = nVirtual::callCount(nVirtual::tCall::kFindBridgesById);
      enumerations_ = nVirtual::callCount(nVirtual::tCall::kSetupDiGetClassDevsW);
      KrPxiControllerFinder_Finalize();
      return found;
   }

   fs::path drive_;
   nVirtual::cVirtualSystem system_;
   bool loaded_ = false;
   uint64_t bridgeSearches_ = 0;
   uint64_t enumerations_ = 0;
};

// A PCI-X server: five host bridges with the same identifiers at functions 0, 2, 3, 4 and 6 of
// device 2. One board there, with its top node at function 6, is one controller.
TEST_F(TopBridge, OnlyTheFoundBridgeAtTheNodesFunctionGivesTheController) {
   const uint8_t functions[] = {0, 2, 3, 4, 6};
   for (size_t i = 0; i < std::size(functions); ++i) {
      system_.addPciFunction({0x00, 0x02, functions[i]}, 0x1014, 0x0188, uint8_t(0x10 + i));
   }
   describe(controllerText("6", bridgeSection(6, "ExternalBridge", "1014:0188")));
   int32_t status = 0;
   EXPECT_EQ(list(status), (std::vector<tFound>{{"Korvath PXI-TOP 00/02/6", "0:16"}}));
   EXPECT_EQ(status, 0);
}

// Two bridges of the same identifiers at 01.0 and 01.1, and a board whose top node is
// function 0: one controller, at 01.0.
TEST_F(TopBridge, ATwinBridgeAtAnotherFunctionGivesNoSecondName) {
   system_.addPciFunction({0x00, 0x01, 0}, 0x10b5, 0x8112, uint8_t(0x04));
   system_.addPciFunction({0x00, 0x01, 1}, 0x10b5, 0x8112, uint8_t(0x05));
   describe(controllerText("0", bridgeSection(0, "ExternalBridge", "10b5:8112")));
   int32_t status = 0;
   EXPECT_EQ(list(status), (std::vector<tFound>{{"Korvath PXI-TOP 00/01/0", "0:08"}}));
   EXPECT_EQ(status, 0);
}

// A board of two such functions, both described: still one controller, named after the
// deciding node's function; the found bridge at the other function is not that node.
TEST_F(TopBridge, ABoardOfTwoLikeFunctionsIsOneController) {
   system_.addPciFunction({0x00, 0x01, 0}, 0x10b5, 0x8112, uint8_t(0x04));
   system_.addPciFunction({0x00, 0x01, 1}, 0x10b5, 0x8112, uint8_t(0x05));
   describe(controllerText("0,1", bridgeSection(0, "InternalBridge", "10b5:8112") +
                                      "DeviceList = \"\"\n\n" +
                                      bridgeSection(1, "ExternalBridge", "10b5:8112")));
   int32_t status = 0;
   EXPECT_EQ(list(status), (std::vector<tFound>{{"Korvath PXI-TOP 00/01/0", "0:09"}}));
   EXPECT_EQ(status, 0);
}

// The first top-level bridge node decides once its search succeeds, even when it found no
// bridge: the next bridge node, whose bridge is there, is not searched.
TEST_F(TopBridge, ASearchThatFoundNoBridgeEndsTheDescription) {
   // 05.0 has the first node's identifiers but is no bridge, so no search reports it.
   system_.addPciFunction({0x00, 0x05, 0}, 0x1ab1, 0x0009, std::nullopt);
   system_.addPciFunction({0x00, 0x05, 1}, 0x1ab1, 0x0002, uint8_t(0x06));
   describe(controllerText("0,1", bridgeSection(0, "ExternalBridge", "1ab1:0009") +
                                      bridgeSection(1, "ExternalBridge", "1ab1:0002")));
   int32_t status = 0;
   EXPECT_EQ(list(status), std::vector<tFound>{});
   // Searching on from the second node would walk 05.0 as a bridge, which fails (warning 1).
   EXPECT_EQ(status, 0);
   EXPECT_EQ(bridgeSearches_, 1u);
}

// Once a node's search found bridges, that node decides alone: a later bridge node whose own
// bridge is there gives no second controller, and is not even searched.
TEST_F(TopBridge, BridgeNodesAfterTheDecidingOneAreNotExamined) {
   system_.addPciFunction({0x00, 0x05, 0}, 0x1ab1, 0x0001, uint8_t(0x06));
   system_.addPciFunction({0x00, 0x05, 1}, 0x1ab1, 0x0002, uint8_t(0x07));
   describe(controllerText("0,1", bridgeSection(0, "ExternalBridge", "1ab1:0001") +
                                      bridgeSection(1, "ExternalBridge", "1ab1:0002")));
   int32_t status = 0;
   // The deciding node's walk covers both functions; the slot path is the last external
   // bridge completed, 05.1.
   EXPECT_EQ(list(status), (std::vector<tFound>{{"Korvath PXI-TOP 00/05/0", "0:29"}}));
   EXPECT_EQ(status, 0);
   EXPECT_EQ(bridgeSearches_, 1u);
}

// A board of eight device functions behind its bridge: the pass enumerates the device
// interfaces of the controller classes once, not once per device node.
TEST_F(TopBridge, APassEnumeratesEachInterfaceClassOnce) {
   system_.addPciFunction({0x00, 0x05, 0}, 0x1ab1, 0x0001, uint8_t(0x06));
   std::string sections =
       bridgeSection(0, "InternalBridge", "1ab1:0001") +
       "DeviceList = 0\n\n[Function0Device0]\nFunctionList = 0,1,2,3,4,5,6,7\n\n";
   const auto linkClass = *nVirtual::parseGuid("{DFC32E22-044D-41A4-831C-A68E8740CC0B}");
   for (uint8_t f = 0; f < 8; ++f) {
      system_.addPciFunction({0x06, 0x00, f}, 0x1093, 0x7121);
      system_.addInterface(linkClass, "\\\\?\\pci#link" + std::to_string(f)).function =
          nVirtual::tPciLocation{0x06, 0x00, f};
      sections += "[Function0Device0Function" + std::to_string(f) +
                  "]\nType = Device\nManufCode = 1093\nModelCode = 7121\n\n";
   }
   describe(controllerText("0", sections));
   int32_t status = 0;
   EXPECT_EQ(list(status), (std::vector<tFound>{{"Korvath PXI-TOP 00/05/0", "status -2"}}));
   EXPECT_EQ(status, 0);
   EXPECT_EQ(enumerations_, 1u);
}

} // namespace
