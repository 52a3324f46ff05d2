// krjexfu.dll end to end under Wine, through its exported functions only, on the test machine of
// common/jexTestMachine.h: a remote PXI-JEX-4 controller and a PXI-UPL upstream board.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/jexTestMachine.h"
#include "krjexfu/krjexfu.h"

namespace {

using namespace nKrWindowsTest;

// Installs the test machine, then drives the controller and upstream finders through their exports
// and compares the answers with what that machine holds. A pass runs Initialize, list, queries by
// a listed name, Finalize; the fixture wraps the controller tests in the first two and the last,
// while the other tests make these calls themselves. Sizes and statuses travel in and out through
// pointers, so a size is set again before it is reused. The variable exists for its initializer,
// which registers the environment during static initialization, before the first test; GoogleTest
// then owns the object.
const ::testing::Environment* const kMachine =
    ::testing::AddGlobalTestEnvironment(new WindowsMachine);

// Gives each test a live handle and has already checked that kController is the one listed name,
// so the tests can query by that constant. A failed ASSERT in SetUp keeps the test body from
// running.
class ControllerFamily : public ::testing::Test {
protected:
   void SetUp() override {
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle_, &status);
      ASSERT_EQ(status, 0);
      char names[4][KRJEXFU_NAME_SIZE] = {};
      // Goes in as the number of rows in `names` and comes back as the number of controllers, so a
      // surplus controller would show as a count above 1.
      uint32_t count = 4;
      KrPxiControllerFinder_GetControllerList(handle_, names, &count, &status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(count, 1u);
      EXPECT_STREQ(names[0], kController);
   }
   void TearDown() override { KrPxiControllerFinder_Finalize(); }
   KrJexFinderHandle handle_ = nullptr;
};

TEST_F(ControllerFamily, RemoteControllerWithSlotPathVendorModelAndDescriptionFile) {
   int32_t status = 0;
   // Starts at a value other than the expected 0, so the check below proves that the call wrote
   // it.
   uint8_t rootBus = 0xFF;
   char text[64] = {};
   uint32_t size = sizeof(text);
   KrPxiControllerFinder_GetControllerSlotPath(handle_, kController, &rootBus, text, &size,
                                               &status);
   ASSERT_EQ(status, 0);
   // Each bridge on the way adds one byte, device number times 8 plus function: 0x1c gives E0,
   // device 0 gives 00, device 1 gives 08.
   EXPECT_STREQ(text, "E0,00,08") << "00:1c.0, 0a:00.0, then the chassis bridge 0b:01.0";
   EXPECT_EQ(rootBus, 0);

   size = sizeof(text);
   KrPxiControllerFinder_GetControllerVendorName(handle_, kController, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "Korvath");
   size = sizeof(text);
   KrPxiControllerFinder_GetControllerModelName(handle_, kController, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "PXI-JEX-4");

   KrJexWChar path[MAX_PATH] = {};
   uint32_t length = MAX_PATH;
   KrPxiControllerFinder_GetControllerIniFile(handle_, kController, path, &length, &status);
   ASSERT_EQ(status, 0);
   const std::wstring expected = gBase + L"Hardware Descriptions\\Controllers\\pxi-jex-4.ini";
   EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(path)), expected);
   // The returned length counts the terminating null, hence one more than the path's characters.
   EXPECT_EQ(length, expected.size() + 1);
}

TEST_F(ControllerFamily, LinkStatisticsOfADeviceThatCannotBeOpened) {
   // The link device's interface is registered, but no driver serves its path: opening it fails
   // with ERROR_FILE_NOT_FOUND, which converts to -52006.
   int32_t status = 0;
   uint32_t first = 0xAAAAAAAAu;
   uint32_t second = 0xAAAAAAAAu;
   KrPxiControllerFinder_GetConnectionStats(handle_, kController, &first, &second, &status);
   EXPECT_EQ(status, -52006);

   // Cleared so that the -52006 of the first call can't carry over into the second.
   status = 0;
   KrPxiControllerFinder_GetConnectionStats(handle_, kUpstream, &first, &second, &status);
   EXPECT_EQ(status, -2) << "no controller has that name";
}

TEST(UpstreamFamily, UpstreamBoardWithItsSerialNumber) {
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   ASSERT_EQ(status, 0);
   char names[4][KRJEXFU_NAME_SIZE] = {};
   uint32_t count = 4;
   KrPxiUpstreamJexFinder_GetUpstreamJexList(handle, names, &count, &status);
   ASSERT_EQ(status, 0);
   ASSERT_EQ(count, 1u);
   EXPECT_STREQ(names[0], kUpstream);

   char text[64] = {};
   uint32_t size = sizeof(text);
   KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(handle, kUpstream, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "01A2B3C4");

   uint8_t rootBus = 0xFF;
   size = sizeof(text);
   KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(handle, kUpstream, &rootBus, text, &size, &status);
   ASSERT_EQ(status, 0);
   // The board's cable bridge 00:02.0 sits directly on the root bus, so the path is one byte: 2
   // times 8 plus 0 is 0x10.
   EXPECT_STREQ(text, "10");
   EXPECT_EQ(rootBus, 0);
   size = sizeof(text);
   KrPxiUpstreamJexFinder_GetUpstreamJexModelName(handle, kUpstream, text, &size, &status);
   ASSERT_EQ(status, 0);
   EXPECT_STREQ(text, "PXI-UPL");
   KrPxiUpstreamJexFinder_Finalize();
}

TEST(ProcessLock, ConcurrentCallersEachSeeACompletePass) {
   // Every exported call holds the library's mutex for its whole body: threads that initialise,
   // list and finalise at the same time each get the one controller, and the counts return to 0.
   constexpr int kThreads = 4;
   constexpr int kRounds = 25;
   // One element per thread: each thread writes only its own, and the main thread reads them after
   // the joins, so the counters need no lock.
   std::vector<int> failures(kThreads, 0);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &failures] {
         for (int i = 0; i < kRounds; ++i) {
            KrJexFinderHandle handle = nullptr;
            int32_t status = 0;
            KrPxiControllerFinder_Initialize(&handle, &status);
            char names[2][KRJEXFU_NAME_SIZE] = {};
            uint32_t count = 2;
            KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
            // Counts a bad pass instead of asserting, so the thread still reaches its Finalize and
            // the Initialize and Finalize calls stay paired.
            if (status != 0 || count != 1 || std::strcmp(names[0], kController) != 0) {
               ++failures[t];
            }
            KrPxiControllerFinder_Finalize();
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   EXPECT_EQ(failures, std::vector<int>(kThreads, 0));

   // With the counts back at 0, the one Finalize after this Initialize destroys the finder.
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   ASSERT_EQ(status, 0);
   KrPxiControllerFinder_Finalize();
   char names[2][KRJEXFU_NAME_SIZE] = {};
   uint32_t count = 2;
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   // The handle still has its old value but its finder is gone. Had a thread left a count above 0,
   // the finder would have outlived the Finalize and this would not be -3.
   EXPECT_EQ(status, -3);
}

} // namespace
