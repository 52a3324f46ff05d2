// The search of a description's bridge node by its identifiers when the machine holds exactly
// as many such bridges as the search's array: every one of them is found and walked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/iJexFinderObserver.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tStatus;
namespace fs = std::filesystem;

namespace {

// Fills a virtual machine with 256 equal bridges and a drive holding one description that names
// them by vendor and device, then lets the controller finder search once. The observer keeps the
// count and status of the search and counts the bridges accepted afterwards. The machine is
// installed before the library's attach runs, and it is replaced by an empty one only after the
// finder is gone and the detach has run.
class cSearchLog : public iJexFinderObserver {
public:
   void onBridgeSearch(const cJexComponentNode&, uint32_t count, const tStatus& status) override {
      searches.push_back({count, status.code});
   }
   // A bridge counts when it was taken for this node without an error; a positive status is a
   // warning and still counts.
   void onFoundBridge(const cJexComponentNode&, uint32_t, uint32_t, uint32_t, bool isThisNode,
                      const tStatus& status) override {
      if (isThisNode && status.code >= 0) {
         ++walked;
      }
   }
   std::vector<std::pair<uint32_t, int32_t>> searches; // found, status
   uint32_t walked = 0;
};

TEST(BridgeSearch, ExactlyAsManyBridgesAsTheArrayHoldsAreAllFound) {
   constexpr uint32_t kBridges = 256; // the capacity of the finder's search
   // The process id keeps runs that go on at the same time out of each other's folder.
   const fs::path folder =
       fs::temp_directory_path() / ("krjexfu-exact-fit-" + std::to_string(::getpid()));
   fs::create_directories(folder / "KR" / "Hardware Descriptions" / "Controllers");
   std::ofstream(folder / "KR" / "Hardware Descriptions" / "Controllers" / "many.ini")
       << "[Controller]\nType = Bridge\nVendor = \"Korvath\"\nModel = \"PXI-MANY\"\n"
          "RequireUserID = No\nIntegrated = No\nPossibleLinkTypes = x1, "
          "x4\n\n[Bridge]\nFunctionList = 0\n\n"
          "[Function0]\nType = ExternalBridge\nManufCode = 10B5\nModelCode = 8112\n";

   nVirtual::cVirtualSystem system;
   system.setDrive('C', folder.string());
   system.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path",
                            "C:\\KR\\");
   for (uint32_t i = 0; i < kBridges; ++i) {
      nVirtual::tPciFunction bridge;
      // Gives each bridge its own location on buses 0 to 7: i = 33 becomes bus 1, device 1, and i
      // = 255 becomes bus 7, device 31.
      bridge.at = {uint8_t(i / 32), uint8_t(i % 32), 0};
      bridge.vendorId = 0x10b5;
      bridge.deviceId = 0x8112;
      bridge.secondaryBus = 0x80; // one bus behind them all, as a real hierarchy may have
      bridge.fromSource = true;
      system.addPciFunction(bridge);
   }
   std::string why;
   ASSERT_TRUE(nVirtual::installSystem(system, &why)) << why;
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
   {
      cPxi1ControllerFinder finder;
      cSearchLog log;
      finder.setObserver(&log);
      tStatus status;
      tNameList names;
      finder.getNames(kPxi1RemoteControllers, names, status);
      // The log is declared after the finder and so destroyed before it; the finder must not keep
      // a pointer to it.
      finder.setObserver(nullptr);
      EXPECT_GE(status.code, 0);
      ASSERT_EQ(log.searches.size(), 1u);
      // Filling the array to its last entry gives neither an error nor a warning.
      EXPECT_EQ(log.searches[0], (std::pair<uint32_t, int32_t>{kBridges, 0}));
      EXPECT_EQ(log.walked, kBridges);
   }
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
   cPxiPsDeviceDbManager::releaseBaseDirectory();
   nVirtual::installEmptySystem();
   fs::remove_all(folder);
}

} // namespace
