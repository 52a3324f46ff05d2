// The use of the bridge-access library by both families, counted by the virtual system.
#include <gtest/gtest.h>

#include <cstdlib>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krjexfu/krjexfu.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nVirtual::tCall;

namespace {

// Counts the calls since the last reset of the call counts, which SetUp makes for each test.
uint64_t initializations() {
   return nVirtual::callCount(tCall::kInitializeBridgeAccess);
}
uint64_t finalizations() {
   return nVirtual::callCount(tCall::kFinalizeBridgeAccess);
}

// Library state, call counts and injected failures belong to the process and not to the fixture,
// so each test has to start and leave them in a known state.
class BridgeAccess : public ::testing::Test {
protected:
   void SetUp() override {
      libraryEntry(nullptr, 1, nullptr);
      // Cleared after the library entry, so that a test counts no calls but those made from here
      // on.
      nVirtual::clearCallFailures();
      nVirtual::resetCallCounts();
   }
   void TearDown() override {
      // A test may end with references held, on purpose or through a failed ASSERT. They are given
      // back before the library entry is called with 0.
      while (libraryState().controllerReferences > 0) {
         KrPxiControllerFinder_Finalize();
      }
      while (libraryState().upstreamReferences > 0) {
         KrPxiUpstreamJexFinder_Finalize();
      }
      nVirtual::clearCallFailures();
      libraryEntry(nullptr, 0, nullptr);
   }
};

TEST_F(BridgeAccess, InitialisedOnceForBothFamiliesAndFinalisedAfterTheLast) {
   KrJexFinderHandle controller = nullptr;
   KrJexFinderHandle upstream = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&controller, &status);
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   KrPxiControllerFinder_Initialize(&controller, &status);
   ASSERT_EQ(status, 0);
   EXPECT_EQ(initializations(), 1u);
   // Two controller calls and one upstream call give three users, although the library was
   // initialised once.
   EXPECT_EQ(libraryState().bridgeAccessUsers, 3u);

   KrPxiControllerFinder_Finalize();
   KrPxiControllerFinder_Finalize();
   // Two of the three users are gone; the remaining one keeps the bridge access open.
   EXPECT_EQ(finalizations(), 0u) << "the upstream family still uses the bridge access";
   KrPxiUpstreamJexFinder_Finalize();
   EXPECT_EQ(finalizations(), 1u);

   // A new first user initialises it again.
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   EXPECT_EQ(initializations(), 2u);
   KrPxiUpstreamJexFinder_Finalize();
   EXPECT_EQ(finalizations(), 2u);
}

TEST_F(BridgeAccess, AFailedInitialisationIsReportedAndChangesNoCount) {
   // The first call fails with this code. The cast wraps the negative number into the unsigned
   // parameter, and the same bits come back as -313012 in the status.
   nVirtual::failCall(tCall::kInitializeBridgeAccess, 1, uint32_t(-313012));
   // A marker that is compared but never dereferenced; finding it again proves that a failed
   // Initialize does not write the handle.
   KrJexFinderHandle handle = reinterpret_cast<KrJexFinderHandle>(0x77);
   // Starts with a warning to show that the error displaces it.
   int32_t status = 4;
   KrPxiControllerFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, -313012);
   EXPECT_EQ(handle, reinterpret_cast<KrJexFinderHandle>(0x77));
   EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
   EXPECT_EQ(libraryState().controllerReferences, 0u);
   EXPECT_EQ(libraryState().controllerFinder, nullptr);
   // An initialisation that failed is not paired with a finalisation.
   EXPECT_EQ(finalizations(), 0u);

   // The next Initialize tries again.
   status = 0;
   // The injected failure applied to the first call alone, so this second one succeeds and counts
   // its user.
   KrPxiControllerFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(initializations(), 2u);
   EXPECT_EQ(libraryState().bridgeAccessUsers, 1u);
   EXPECT_NE(handle, reinterpret_cast<KrJexFinderHandle>(0x77));
}

TEST_F(BridgeAccess, AWarningOfTheInitialisationIsNotPassedOn) {
   // 7 is positive, so it counts as a warning: the finder is still made, the user is counted, and
   // the caller's status stays 0.
   nVirtual::failCall(tCall::kInitializeBridgeAccess, 1, 7u);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, 0);
   EXPECT_NE(handle, nullptr);
   EXPECT_EQ(libraryState().bridgeAccessUsers, 1u);
}

TEST_F(BridgeAccess, ASecondFamilyDoesNotInitialiseAgainAndAFailureThereIsNotSeen) {
   KrJexFinderHandle controller = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&controller, &status);
   // Set after the first family has initialised the library. The second family makes no such call,
   // so the failure is never met and the status stays 0.
   nVirtual::failCall(tCall::kInitializeBridgeAccess, 1, uint32_t(-313012));
   KrJexFinderHandle upstream = nullptr;
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(initializations(), 1u);
   EXPECT_NE(upstream, nullptr);
}

// The bridge access is initialised first and then the allocation fails, so the user just counted
// has to be taken back: one initialisation, one finalisation, no users and status -52000.
TEST(BridgeAccessDeathTest, AFailedFinderConstructionGivesTheBridgeAccessBack) {
   // The child process keeps its library state and the allocation failure away from the other
   // tests. Its EXPECT results do not reach the parent by themselves, so the block turns them into
   // exit code 0 or 1.
   EXPECT_EXIT(
       {
          libraryEntry(nullptr, 1, nullptr);
          nVirtual::resetCallCounts();
          KrJexFinderHandle controller = nullptr;
          int32_t status = 0;
          nKRAPAL000::tAllocationHooks::resetCounter();
          nKRAPAL000::tAllocationHooks::setFailure(1);
          KrPxiControllerFinder_Initialize(&controller, &status);
          nKRAPAL000::tAllocationHooks::setFailure(0);
          EXPECT_EQ(status, -52000);
          EXPECT_EQ(initializations(), 1u);
          EXPECT_EQ(finalizations(), 1u);
          EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
       },
       ::testing::ExitedWithCode(0), "");
}

} // namespace
