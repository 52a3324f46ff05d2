// Machines with more bridges of one identity than the first bridge search has room for: every one
// of them is a controller, through the exported functions. The search asks again with the room
// the bridge access names, a bounded number of times, and an allocation that fails on the way is
// reported, never taken for a machine without those bridges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krjexfu/krjexfu.h"
#include "krpxibaf/krpxibaf.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "source/finder/jexLibrary.h"
#include "source/finder/krpxibaf_apal.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tAllocationHooks;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDescription = "[Controller]\nType = Bridge\nVendor = Korvath\n"
                                     "Model = PXI-MANY\nRequireUserID = No\n"
                                     "PossibleLinkTypes = Jex4\n\n[Bridge]\nFunctionList = 0\n\n"
                                     "[Function0]\nType = ExternalBridge\nManufCode = 10B5\n"
                                     "ModelCode = 8111\n";

// `count` bridges 10b5:8111 at functions 0 to `functions` - 1 of devices 0-1f of buses 0, 1,
// 2 ..., in that order, as a real hierarchy gives them: all of them name bus ff as their secondary
// bus, as unconfigured bridges do, so that more than 255 fit into one machine. Every bus that
// holds one is a root bus.
nVirtual::cVirtualSystem machineOfBridges(uint32_t count, uint32_t functions = 1) {
   nVirtual::cVirtualSystem system;
   for (uint32_t i = 0; i < count; ++i) {
      nVirtual::tPciFunction bridge;
      bridge.at = {uint8_t(i / functions / 32), uint8_t(i / functions % 32),
                   uint8_t(i % functions)};
      bridge.vendorId = 0x10b5;
      bridge.deviceId = 0x8111;
      bridge.secondaryBus = 0xff;
      bridge.fromSource = true;
      system.addPciFunction(bridge);
   }
   return system;
}

// The names of the controllers on that machine, in the order of the list: one for each bridge at
// function 0, the function of the description's node.
std::vector<std::string> expectedNames(uint32_t count, uint32_t functions = 1) {
   std::vector<std::string> names;
   for (uint32_t i = 0; i < count; i += functions) {
      char name[64];
      std::snprintf(name, sizeof(name), "Korvath PXI-MANY %02x/%02x/0", i / functions / 32,
                    i / functions % 32);
      names.push_back(name);
   }
   std::sort(names.begin(), names.end());
   return names;
}

class ManyBridges : public ::testing::Test {
protected:
   void SetUp() override {
      drive_ = fs::temp_directory_path() / ("krjexfu-many-" + std::to_string(::getpid()));
      fs::remove_all(drive_);
      const fs::path folder = drive_ / "KR" / "Hardware Descriptions" / "Controllers";
      fs::create_directories(folder);
      std::ofstream(folder / "many.ini") << kDescription;
   }
   void TearDown() override {
      setBridgeSearchOverride(nullptr);
      tAllocationHooks::setFailure(0);
      if (handle_ != nullptr) {
         KrPxiControllerFinder_Finalize();
         handle_ = nullptr;
      }
      if (loaded_) {
         libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
         loaded_ = false;
      }
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      nVirtual::installEmptySystem();
      fs::remove_all(drive_);
   }

   void install(nVirtual::cVirtualSystem system) {
      system.setDrive('C', drive_.string());
      system.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path",
                               "C:\\KR\\");
      ASSERT_TRUE(nVirtual::installSystem(system));
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
      loaded_ = true;
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle_, &status);
      ASSERT_EQ(status, 0);
   }

   // The names of one list call, with its status and the bridge searches it made. Nothing is
   // listed when the status is negative.
   std::vector<std::string> list(int32_t& status) {
      std::vector<std::array<char, KRJEXFU_NAME_SIZE>> entries(2048);
      uint32_t count = uint32_t(entries.size());
      nVirtual::resetCallCounts();
      status = 0;
      KrPxiControllerFinder_GetControllerList(
          handle_, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries.data()), &count, &status);
      searches_ = nVirtual::callCount(nVirtual::tCall::kFindBridgesById);
      std::vector<std::string> names;
      for (uint32_t i = 0; status >= 0 && i < count; ++i) {
         names.emplace_back(entries[i].data());
      }
      return names;
   }

   fs::path drive_;
   bool loaded_ = false;
   KrJexFinderHandle handle_ = nullptr;
   uint64_t searches_ = 0;
};

// 256 bridges fit the first search; beyond, one more search with the room the bridge access
// names finds every one.
TEST_F(ManyBridges, EveryBridgeOfTheIdentityIsAController) {
   struct tCase {
      uint32_t bridges;
      uint64_t searches;
   };
   for (const tCase c : {tCase{255, 1}, tCase{256, 1}, tCase{257, 2}, tCase{1024, 2}}) {
      SCOPED_TRACE(std::to_string(c.bridges) + " bridges");
      install(machineOfBridges(c.bridges));
      int32_t status = -1;
      const std::vector<std::string> names = list(status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(searches_, c.searches);
      ASSERT_EQ(names, expectedNames(c.bridges));

      uint8_t rootBus = 0xEE;
      char path[16] = {};
      uint32_t size = sizeof(path);
      KrPxiControllerFinder_GetControllerSlotPath(handle_, names.back().c_str(), &rootBus, path,
                                                  &size, &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rootBus, uint8_t((c.bridges - 1) / 32));
      char step[4];
      std::snprintf(step, sizeof(step), "%02X", ((c.bridges - 1) % 32) << 3);
      EXPECT_STREQ(path, step);
      TearDown();
      SetUp();
   }
}

// Bridges that appear between two searches: each answer of "too small" names one more than the
// room given, `grows` times, before the machine answers. The search asks four times at most; a
// fifth time the pass gives up on the node with the warning 1, as for any failed search.
uint32_t gGrows = 0;
uint32_t gSearches = 0;

int32_t growingSearch(uint32_t* handles, uint32_t* count, uint16_t vendorId, uint16_t deviceId) {
   if (++gSearches <= gGrows) {
      *count += 1;
      return nKrPxiBaf::kArrayTooSmall;
   }
   return nKrPxiBaf::findBridgesById(handles, count, vendorId, deviceId);
}

TEST_F(ManyBridges, ASearchThatKeepsGrowingIsAskedFourTimesAtMost) {
   struct tCase {
      uint32_t grows;
      uint32_t searches;
      bool found;
   };
   install(machineOfBridges(257));
   setBridgeSearchOverride(&growingSearch);
   for (const tCase c :
        {tCase{1, 2, true}, tCase{3, 4, true}, tCase{4, 4, false}, tCase{100, 4, false}}) {
      SCOPED_TRACE(std::to_string(c.grows) + " answers of a grown count");
      gGrows = c.grows;
      gSearches = 0;
      int32_t status = -1;
      const std::vector<std::string> names = list(status);
      EXPECT_EQ(gSearches, c.searches);
      EXPECT_EQ(status, c.found ? 0 : 1);
      EXPECT_EQ(names, c.found ? expectedNames(257) : std::vector<std::string>());
   }
}

// "Too small" without a count beyond the room given is no answer to ask again on: the node is
// skipped at once.
TEST_F(ManyBridges, TooSmallWithoutALargerCountSkipsTheNode) {
   install(machineOfBridges(300));
   nVirtual::failCall(nVirtual::tCall::kFindBridgesById, 1, uint32_t(nKrPxiBaf::kArrayTooSmall));
   int32_t status = -1;
   EXPECT_EQ(list(status), std::vector<std::string>());
   EXPECT_EQ(status, 1);
   EXPECT_EQ(searches_, 1u);
   EXPECT_EQ(list(status), expectedNames(300)) << "the next pass is not affected";
   EXPECT_EQ(status, 0);
}

// Every allocation of a list call failing in turn, on a machine that needs the larger search:
// the call fails with -52000 and lists nothing, or lists every controller; the next call,
// without failures, lists every controller; and no block is left behind. The search finds 257
// bridges, of which the 33 at function 0 are walked.
TEST_F(ManyBridges, AFailedAllocationIsReportedAndLeavesNothingBehind) {
   install(machineOfBridges(257, 8));
   int32_t status = -1;
   const std::vector<std::string> reference = list(status);
   ASSERT_EQ(status, 0);
   ASSERT_EQ(reference, expectedNames(257, 8));
   ASSERT_EQ(searches_, 2u);
   uint64_t refusedInAll = 0;
   for (uint64_t failAt = 1;; ++failAt) {
      const std::string where = "allocation " + std::to_string(failAt) + " failing";
      const int64_t liveBefore = tAllocationHooks::liveBlocks();
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(failAt);
      const std::vector<std::string> names = list(status);
      const uint64_t refused = tAllocationHooks::failedCount();
      tAllocationHooks::setFailure(0);
      if (status == nKRAPAL000::kStatusAllocationFailed) {
         EXPECT_TRUE(names.empty()) << where;
      } else {
         EXPECT_EQ(status, 0) << where;
         EXPECT_EQ(names, reference) << where;
      }
      EXPECT_EQ(list(status), reference) << where << ", then without failures";
      EXPECT_EQ(status, 0) << where << ", then without failures";
      EXPECT_EQ(tAllocationHooks::liveBlocks(), liveBefore) << where;
      refusedInAll += refused;
      if (refused == 0 || HasFailure()) {
         break;
      }
   }
   EXPECT_GT(refusedInAll, 33u);
}

} // namespace
