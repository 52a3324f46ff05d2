/*
 * Drives the library through attach, Initialize, Finalize and detach and compares the process-wide
 * libraryState() with what each step should leave behind. An attach has to come first, since it
 * creates the lock and the database manager that later calls rely on; each Initialize then adds a
 * reference to its family and a user to the shared bridge access, and Finalize takes them back.
 * The allocation hooks make a chosen allocation fail and count live blocks to find leaks. Because
 * the state outlives a test, each one has to return it to unloaded or run in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krjexfu/krjexfu.h"
#include "krjexfu/virtual_system.h"
#include "lifecycleFixtures.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

using nKrLifecycleTest::tNoLinkHardware;

// Reason 1 attaches and reason 0 detaches. The entry answers 1 even when an allocation of the load
// fails, so the failure tests can use this helper too and read the outcome from loadStatus.
void load() {
   EXPECT_EQ(libraryEntry(nullptr, 1, nullptr), 1);
}
void unload() {
   EXPECT_EQ(libraryEntry(nullptr, 0, nullptr), 1);
}

// Finalises whatever a test left initialised.
void finalizeAll() {
   // Each Finalize is expected to take one reference, so the loop runs as often as Initialize
   // succeeded. A Finalize that left the count alone would keep it running forever.
   while (libraryState().controllerReferences > 0) {
      KrPxiControllerFinder_Finalize();
   }
   while (libraryState().upstreamReferences > 0) {
      KrPxiUpstreamJexFinder_Finalize();
   }
}

// Attaches the library around each test. The finders are finalised before the detach, while the
// lock and the manager still exist, so a test may stop at a failed ASSERT without leaving
// references to the next one.
class Lifecycle : public ::testing::Test {
protected:
   void SetUp() override { load(); }
   void TearDown() override {
      finalizeAll();
      unload();
   }
};

// Runs checks that leave the process in a state no later test can use (the load status is never
// cleared) in a child process; the child exits with 0 when every check held.
#define KR_IN_CHILD_PROCESS(body)                                                                  \
   EXPECT_EXIT(                                                                                    \
       {                                                                                           \
          body;                                                                                    \
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                                       \
       },                                                                                          \
       ::testing::ExitedWithCode(0), "")

TEST(LibraryLoad, LoadCreatesTheLockAndTheManagerAndUnloadDestroysThem) {
   load();
   EXPECT_TRUE(libraryState().hasLock);
   EXPECT_TRUE(libraryState().hasDatabaseManager);
   EXPECT_EQ(libraryState().loadStatus->code, 0);
   EXPECT_EQ(libraryState().loadStatus->size, 208u);
   tStatus status;
   cPxiPsDeviceDbManager* manager = nullptr;
   cPxiPsDeviceDbManager::getInstance(manager, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_NE(manager, nullptr);

   unload();
   EXPECT_FALSE(libraryState().hasLock);
   EXPECT_FALSE(libraryState().hasDatabaseManager);
   // Reset so that the pointer of the destroyed manager is not carried along. The status is still
   // 0 from the first call, so the code checked below comes from this second one.
   manager = nullptr;
   cPxiPsDeviceDbManager::getInstance(manager, status);
   EXPECT_EQ(status.code, -313328);
}

TEST(LibraryLoad, OtherReasonsDoNothing) {
   // The library is not attached here, so both flags start out false and a reason that wrongly
   // loaded something would show at once.
   for (uint32_t reason : {2u, 3u, 77u}) {
      EXPECT_EQ(libraryEntry(nullptr, reason, nullptr), 1);
      EXPECT_FALSE(libraryState().hasLock);
      EXPECT_FALSE(libraryState().hasDatabaseManager);
   }
}

TEST(LibraryLoad, LoadAndUnloadReleaseEveryBlock) {
   const int64_t live = tAllocationHooks::liveBlocks();
   load();
   // This check keeps the last one from passing emptily: the load must allocate blocks that the
   // hooks see before their release means anything.
   EXPECT_GT(tAllocationHooks::liveBlocks(), live);
   unload();
   EXPECT_EQ(tAllocationHooks::liveBlocks(), live);
}

// The first allocation of the load is the lock holder. When it fails the load does not go on to
// the manager, and Finalize and the detach must still return without a lock. Googletest runs
// suites whose names end in DeathTest before the others.
TEST(LibraryLoadDeathTest, AFailedLockHolderLeavesTheLibraryWithoutLockAndManager) {
   KR_IN_CHILD_PROCESS({
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(1);
      load();
      tAllocationHooks::setFailure(0);
      EXPECT_EQ(libraryState().loadStatus->code, -52000);
      EXPECT_STREQ(libraryState().loadStatus->file, "krapal/protons/cppNewDelete/memoryAllocation");
      EXPECT_FALSE(libraryState().hasLock);
      EXPECT_FALSE(libraryState().hasDatabaseManager);
      // Every finder function reports the load's code and takes no lock.
      KrJexFinderHandle handle = nullptr;
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle, &status);
      EXPECT_EQ(status, -52000);
      EXPECT_EQ(handle, nullptr);
      uint32_t count = 0;
      status = 0;
      KrPxiUpstreamJexFinder_GetUpstreamJexList(handle, nullptr, &count, &status);
      EXPECT_EQ(status, -52000);
      KrPxiControllerFinder_Finalize();
      unload();
   });
}

// The manager is the second allocation, so the lock holder already exists when it fails. The
// unchanged number of live blocks shows that the half-finished load was undone, not just flagged
// as absent.
TEST(LibraryLoadDeathTest, AFailedManagerAllocationDestroysTheLockHolderToo) {
   KR_IN_CHILD_PROCESS({
      const int64_t live = tAllocationHooks::liveBlocks();
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(2); // the holder succeeds, the manager does not
      load();
      tAllocationHooks::setFailure(0);
      EXPECT_EQ(libraryState().loadStatus->code, -52000);
      EXPECT_FALSE(libraryState().hasLock);
      EXPECT_FALSE(libraryState().hasDatabaseManager);
      EXPECT_EQ(tAllocationHooks::liveBlocks(), live);
      unload();
   });
}

TEST(LibraryLoad, WithoutALoadTheFunctionsReportAnErrorAndDoNothing) {
   // There is no fixture here: the test depends on the earlier ones having detached, and stops if
   // one did not. The code differs from the -52000 of a load that was tried and failed.
   ASSERT_FALSE(libraryState().hasLock);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, -52008);
   EXPECT_EQ(libraryState().upstreamReferences, 0u);
   KrPxiUpstreamJexFinder_Finalize();
}

TEST_F(Lifecycle, TwoInitializeCallsShareTheHandleUntilTheLastFinalize) {
   // Installed so that the list calls can run a discovery pass and succeed with 0 names; the count
   // of 4 going to 0 then proves that a pass took place.
   const tNoLinkHardware machine;
   KrJexFinderHandle first = nullptr;
   KrJexFinderHandle second = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&first, &status);
   KrPxiControllerFinder_Initialize(&second, &status);
   ASSERT_EQ(status, 0);
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(first, second);
   EXPECT_EQ(libraryState().controllerReferences, 2u);
   // Bridge access users are counted per Initialize call and not per finder: one finder exists
   // here, yet both counts are 2.
   EXPECT_EQ(libraryState().bridgeAccessUsers, 2u);

   KrPxiControllerFinder_Finalize();
   char names[4][KRJEXFU_NAME_SIZE];
   uint32_t count = 4;
   status = 0;
   KrPxiControllerFinder_GetControllerList(first, names, &count, &status);
   EXPECT_EQ(status, 0) << "the handle still works after one Finalize";
   EXPECT_EQ(count, 0u);

   // The second Finalize takes the last reference and destroys the finder. The old handle then
   // yields -3, and the count keeps the 4 that went in.
   KrPxiControllerFinder_Finalize();
   EXPECT_EQ(libraryState().controllerFinder, nullptr);
   EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
   status = 0;
   count = 4;
   KrPxiControllerFinder_GetControllerList(first, names, &count, &status);
   EXPECT_EQ(status, -3);
   EXPECT_EQ(count, 4u);
}

// Controller and upstream add to one bridge count but have finders of their own. Finalising one
// family brings the count from 2 to 1 and must leave the finder of the other alive.
TEST_F(Lifecycle, TheBridgeAccessUserCountSpansBothFamilies) {
   KrJexFinderHandle controller = nullptr;
   KrJexFinderHandle upstream = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&controller, &status);
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   ASSERT_EQ(status, 0);
   EXPECT_NE(controller, upstream);
   EXPECT_EQ(libraryState().bridgeAccessUsers, 2u);
   KrPxiControllerFinder_Finalize();
   EXPECT_EQ(libraryState().bridgeAccessUsers, 1u);
   EXPECT_EQ(libraryState().controllerFinder, nullptr);
   EXPECT_NE(libraryState().upstreamFinder, nullptr);
   KrPxiUpstreamJexFinder_Finalize();
   EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
   EXPECT_EQ(libraryState().upstreamFinder, nullptr);
}

TEST_F(Lifecycle, ANegativeStatusOnEntryChangesNothing) {
   // The address is only compared and never used as a handle. It would reveal a call that clears
   // or fills the output although an error came in.
   KrJexFinderHandle handle = reinterpret_cast<KrJexFinderHandle>(0x1234);
   int32_t status = -7;
   // With the counter at zero from here, the last check shows that the two calls return before
   // they allocate anything.
   tAllocationHooks::resetCounter();
   KrPxiControllerFinder_Initialize(&handle, &status);
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, -7);
   EXPECT_EQ(handle, reinterpret_cast<KrJexFinderHandle>(0x1234));
   EXPECT_EQ(libraryState().controllerReferences, 0u);
   EXPECT_EQ(libraryState().upstreamReferences, 0u);
   EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
   EXPECT_EQ(tAllocationHooks::count(), 0u);
}

TEST_F(Lifecycle, AWarningOnEntryComesBackUnchanged) {
   KrJexFinderHandle handle = nullptr;
   int32_t status = 5;
   KrPxiControllerFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, 5);
   EXPECT_NE(handle, nullptr);
   EXPECT_EQ(libraryState().controllerReferences, 1u);
}

// The null pointer is refused before a reference or a bridge access user is counted; otherwise
// there would be a reference that the caller, having no handle, does not know about.
TEST_F(Lifecycle, ANullHandlePlaceIsRejectedWithoutCounting) {
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(nullptr, &status);
   EXPECT_EQ(status, -52005);
   EXPECT_EQ(libraryState().controllerReferences, 0u);
   EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
   KrPxiControllerFinder_Initialize(nullptr, nullptr); // no status at all: nothing happens
}

TEST_F(Lifecycle, AFinalizeWithoutInitializeTakesNothingFromTheOtherFamily) {
   KrJexFinderHandle upstream = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   // The controller family has no reference, so neither call may touch the shared bridge count. If
   // one did, the count would fall to 0 while the upstream finder is still in use.
   KrPxiControllerFinder_Finalize();
   KrPxiControllerFinder_Finalize();
   EXPECT_EQ(libraryState().bridgeAccessUsers, 1u);
   EXPECT_EQ(libraryState().upstreamReferences, 1u);
   EXPECT_EQ(libraryState().controllerReferences, 0u);
}

TEST_F(Lifecycle, FinalizeDestroysTheFinderAndReleasesItsMemory) {
   const int64_t live = tAllocationHooks::liveBlocks();
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   // Shows that the finder's memory passes through the hooks, without which the equality after
   // Finalize would prove nothing.
   EXPECT_GT(tAllocationHooks::liveBlocks(), live);
   KrPxiUpstreamJexFinder_Finalize();
   EXPECT_EQ(tAllocationHooks::liveBlocks(), live);
}

TEST_F(Lifecycle, AFinalisedHandleStaysDeadAlsoWhenALaterFinderGetsItsAddress) {
   tNoLinkHardware machine;
   // The upstream family keeps the bridge access in use, so that nothing but the controller
   // finder is released and made again between the two Initialize calls: the allocator then
   // tends to hand the new finder the address of the old one (not under AddressSanitizer).
   KrJexFinderHandle upstream = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   ASSERT_EQ(status, 0);
   // How often the allocator reused an address is counted and reported but never checked, because
   // no allocator promises it.
   int sameAddress = 0;
   for (int round = 0; round < 4; ++round) {
      KrJexFinderHandle first = nullptr;
      status = 0;
      KrPxiControllerFinder_Initialize(&first, &status);
      ASSERT_EQ(status, 0);
      // Kept as a bare address for the comparison after the finder is gone; it is not
      // dereferenced.
      const void* firstFinder = libraryState().controllerFinder;
      KrPxiControllerFinder_Finalize();
      KrJexFinderHandle second = nullptr;
      KrPxiControllerFinder_Initialize(&second, &status);
      ASSERT_EQ(status, 0);
      sameAddress += libraryState().controllerFinder == firstFinder ? 1 : 0;
      // The handles must differ even in a round where both finders had the same address, so a
      // handle cannot be the finder's address alone. Otherwise the first handle would silently
      // reach the second finder.
      EXPECT_NE(second, first);
      char names[2][KRJEXFU_NAME_SIZE];
      uint32_t count = 2;
      status = 0;
      KrPxiControllerFinder_GetControllerList(first, names, &count, &status);
      EXPECT_EQ(status, -3) << "round " << round;
      status = 0;
      KrPxiControllerFinder_GetControllerList(second, names, &count, &status);
      EXPECT_EQ(status, 0);
      // Drops the last controller reference, so that the next round constructs a finder again
      // instead of sharing this one.
      KrPxiControllerFinder_Finalize();
      status = 0;
      KrPxiControllerFinder_GetControllerList(second, names, &count, &status);
      EXPECT_EQ(status, -3);
   }
   KrPxiUpstreamJexFinder_Finalize();
   RecordProperty("roundsWithTheSameAddress", sameAddress);
}

// The context is the string that was registered with the sink. Text is appended, so several
// outputs add up and can be searched together.
void debugSink(const char* text, void* context) {
   *static_cast<std::string*>(context) += text;
}

TEST_F(Lifecycle, AMachineNamedByTheEnvironmentThatFailsToLoadFailsInitializeWithItsStatus) {
   namespace fs = std::filesystem;
   // The process id in the name keeps test processes that run at the same time from overwriting
   // each other's file.
   const fs::path file =
       fs::temp_directory_path() / ("krjexfu-env-" + std::to_string(::getpid()) + ".json");
   std::ofstream(file) << "{ \"format\": 1,\n  \"pcu\": {} }";
   // Drops the machine installed so far, so that the next Initialize consults the environment
   // variable.
   nVirtual::resetToEnvironment();
   ::setenv("KRJEXFU_SYSTEM", file.c_str(), 1);
   std::string said;
   nOs::setDebugOutputSink(&debugSink, &said);
   // Both families are tried in turn: the second call must fail as the first did and not find a
   // half-loaded machine. The handle keeps its 0x77 each time.
   for (auto initialize : {&KrPxiControllerFinder_Initialize, &KrPxiUpstreamJexFinder_Initialize}) {
      KrJexFinderHandle handle = reinterpret_cast<KrJexFinderHandle>(0x77);
      int32_t status = 0;
      initialize(&handle, &status);
      EXPECT_EQ(status, KRJEXFU_VIRTUAL_SYSTEM_INVALID);
      EXPECT_EQ(handle, reinterpret_cast<KrJexFinderHandle>(0x77));
   }
   // The sink is taken away before the string it writes to goes out of scope.
   nOs::setDebugOutputSink(nullptr, nullptr);
   EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
   EXPECT_EQ(libraryState().controllerReferences, 0u);
   // The loader's reason, with the line of the fault, went to the debug output.
   EXPECT_NE(said.find(file.string() + ":2:3: "), std::string::npos) << said;

   // A file that cannot be read at all gives the loader's other code.
   ::setenv("KRJEXFU_SYSTEM", "/nonexistent/krjexfu.json", 1);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, KRJEXFU_VIRTUAL_SYSTEM_UNREADABLE);

   // Mended, the next Initialize loads it and works.
   std::ofstream(file) << R"({ "format": 1, "windowsVersion": "6.3" })";
   ::setenv("KRJEXFU_SYSTEM", file.c_str(), 1);
   status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, 0);
   EXPECT_NE(handle, nullptr);
   nOs::tOsVersionInfoW info{};
   // The version query requires the caller to fill in the size of the structure first. The minor
   // version 3 then comes from the "6.3" of the mended file, which proves that this file is in
   // effect.
   info.dwOSVersionInfoSize = sizeof info;
   nOs::getVersionExW(&info);
   EXPECT_EQ(info.dwMinorVersion, 3u);
   ::setenv("KRJEXFU_SYSTEM", "", 1);
   // With the variable emptied above and the empty system installed, later tests no longer depend
   // on the file, which can then be removed.
   nVirtual::installEmptySystem();
   fs::remove(file);
}

TEST(LifecycleDeathTest, AFailedFinderConstructionFailsThatInitializeOnly) {
   // The whole block is one macro argument, so a comma outside parentheses would split it and
   // break the build.
   KR_IN_CHILD_PROCESS({
      tNoLinkHardware machine;
      load();
      KrJexFinderHandle handle = nullptr;
      int32_t status = 0;
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(1);
      KrPxiControllerFinder_Initialize(&handle, &status);
      tAllocationHooks::setFailure(0);
      EXPECT_EQ(status, -52000);
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(libraryState().controllerReferences, 0u);
      EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
      EXPECT_EQ(libraryState().controllerFinder, nullptr);
      EXPECT_EQ(libraryState().loadStatus->code, 0) << "a finder's failure is no load failure";
      // The failure was transient: the next Initialize of either family works as if it had
      // never happened (a warning on entry comes back unchanged).
      KrJexFinderHandle handles[2] = {};
      for (int family = 0; family < 2; ++family) {
         // The 3 is set anew for each family, so the check below tells an untouched warning from a
         // code left by the failed construction or by the other family.
         status = 3;
         if (family == 0) {
            KrPxiControllerFinder_Initialize(&handles[family], &status);
         } else {
            KrPxiUpstreamJexFinder_Initialize(&handles[family], &status);
         }
         EXPECT_EQ(status, 3);
         EXPECT_NE(handles[family], nullptr);
      }
      EXPECT_EQ(libraryState().bridgeAccessUsers, 2u);
      char names[4][KRJEXFU_NAME_SIZE];
      uint32_t count = 4;
      status = 0;
      KrPxiControllerFinder_GetControllerList(handles[0], names, &count, &status);
      EXPECT_EQ(status, 0);
      KrPxiControllerFinder_Finalize();
      KrPxiUpstreamJexFinder_Finalize();
      EXPECT_EQ(libraryState().bridgeAccessUsers, 0u);
      unload();
   });
}

} // namespace
