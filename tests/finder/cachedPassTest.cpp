// What a list costs in system calls once the descriptions are read: nothing is listed or read
// again, each description query still reads its kinds' folder times, and each folder path is
// found on the host with a single call when it is spelled as the host spells it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/krjexfu.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nVirtual::callCount;
using nVirtual::tCall;

namespace {

// The descriptions in the controllers folder of the machine's drive.
constexpr uint64_t kControllerFiles = 10;

nVirtual::cVirtualSystem readSystem(const char* name) {
   nVirtual::cVirtualSystem system;
   nVirtual::tLoadError error;
   const std::string path = std::string(KRJEXFU_TEST_DATA_DIR) + "/e2e_discovery/data/" + name;
   EXPECT_TRUE(nVirtual::readSystemFile(path, system, error)) << error.text();
   return system;
}

class CachedPass : public ::testing::Test {
protected:
   void load(const nVirtual::cVirtualSystem& system) {
      ASSERT_TRUE(nVirtual::installSystem(system));
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
      loaded_ = true;
   }
   void TearDown() override {
      if (loaded_) {
         KrPxiControllerFinder_Finalize();
         libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
      }
      nVirtual::installEmptySystem();
   }
   uint32_t list() {
      std::array<char[KRJEXFU_NAME_SIZE], 16> entries{};
      uint32_t count = uint32_t(entries.size());
      int32_t status = 0;
      KrPxiControllerFinder_GetControllerList(handle_, entries.data(), &count, &status);
      EXPECT_EQ(status, 0);
      return count;
   }
   // The first list, then a second one counted.
   void listTwice(uint32_t expectedControllers) {
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle_, &status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(list(), expectedControllers);
      nVirtual::resetCallCounts();
      EXPECT_EQ(list(), expectedControllers);
   }

   KrJexFinderHandle handle_ = nullptr;
   bool loaded_ = false;
};

TEST_F(CachedPass, ReadsOnlyTheFolderTimesWithOneHostCallEach) {
   load(readSystem("three.json"));
   listTwice(3);
   // Nothing listed or read again...
   EXPECT_EQ(callCount(tCall::kFindFirstFileW), 0u);
   EXPECT_EQ(callCount(tCall::kWfopen), 0u);
   // ...but every query of the pass checked its kinds' folders: each description of the folder
   // is asked for by its key, and each such query checks the folder of both controller kinds.
   const uint64_t opened = callCount(tCall::kCreateFileW);
   EXPECT_EQ(opened, 2 * kControllerFiles);
   EXPECT_EQ(callCount(tCall::kFolderTimeReads), opened);
   EXPECT_EQ(callCount(tCall::kFileTimeReads), 0u);
   // Each folder path found with one call.
   EXPECT_EQ(callCount(tCall::kHostPathLookups), opened);
}

TEST_F(CachedPass, APathSpelledInAnotherCaseIsWalkedAndGivesTheSameDevices) {
   nVirtual::cVirtualSystem system = readSystem("three.json");
   system.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path",
                            "C:\\kr\\");
   load(system);
   listTwice(3);
   const uint64_t opened = callCount(tCall::kCreateFileW);
   EXPECT_EQ(opened, 2 * kControllerFiles);
   EXPECT_EQ(callCount(tCall::kFolderTimeReads), opened);
   // The try as written fails, then the folders are walked one by one.
   EXPECT_GT(callCount(tCall::kHostPathLookups), 4 * opened);
}

} // namespace
