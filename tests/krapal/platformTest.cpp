/*
 * Exercises allocation with a status record, the injected allocation failures, the process lock
 * and the print sink. The allocation counters, the failure setting and the sink are shared by the
 * whole process, so the tests compare with a starting value or reset the counter first. An
 * injected failure is switched off and the sink is removed again before a test ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/quarks/ssprintf.h"
#include "krapal/quarks/synchronization.h"

using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

// The static counts outlive the objects, so a test can tell that no constructor ran even though it
// got no object back.
struct tCounted {
   KR_PLATFORM_ALLOCATED
   tCounted() { ++constructed; }
   ~tCounted() { ++destroyed; }
   static inline int constructed = 0;
   static inline int destroyed = 0;
   char payload[32] = {};
};

TEST(PlatformAllocation, NewWithStatusBuildsAndReleasesThroughThePlatformAllocator) {
   // A baseline, as other blocks may be live already; the test relies on the difference of one.
   const int64_t live = tAllocationHooks::liveBlocks();
   tStatus status;
   tCounted* p = new (status) tCounted();
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(tAllocationHooks::liveBlocks(), live + 1);
   delete p;
   EXPECT_EQ(tAllocationHooks::liveBlocks(), live);
   EXPECT_EQ(status.code, 0);
}

TEST(PlatformAllocation, AFailedOrRefusedAllocationRunsNoConstructor) {
   tCounted::constructed = 0;
   tStatus status;
   tAllocationHooks::resetCounter();
   // With the counter just reset, 1 makes the very next allocation fail.
   tAllocationHooks::setFailure(1);
   EXPECT_EQ(new (status) tCounted(), nullptr);
   tAllocationHooks::setFailure(0);
   EXPECT_EQ(status.code, -52000);
   EXPECT_EQ(status.line, 253u);

   // The record now holds an error: nothing more is allocated.
   tAllocationHooks::resetCounter();
   EXPECT_EQ(new (status) tCounted(), nullptr);
   EXPECT_EQ(tAllocationHooks::count(), 0u);
   EXPECT_EQ(tCounted::constructed, 0);
}

TEST(PlatformAllocation, PersistentFailureRefusesEveryLaterAllocation) {
   tAllocationHooks::resetCounter();
   // The second and each later allocation fail: of the three calls below one succeeds, so count is
   // 3 and failedCount is 2.
   tAllocationHooks::setFailure(2, true);
   void* first = _memNewUsingCRT(8, 0, nullptr);
   void* second = _memNewUsingCRT(8, 0, nullptr);
   void* third = _memNewUsingCRT(8, 0, nullptr);
   tAllocationHooks::setFailure(0);
   EXPECT_NE(first, nullptr);
   EXPECT_EQ(second, nullptr);
   EXPECT_EQ(third, nullptr);
   EXPECT_EQ(tAllocationHooks::count(), 3u);
   EXPECT_EQ(tAllocationHooks::failedCount(), 2u);
   _memDelete(first);
}

TEST(ProcessLock, TheHolderIsReentrantForItsThread) {
   tStatus status;
   cProcessLockHolder* holder = new (status) cProcessLockHolder(status);
   ASSERT_NE(holder, nullptr);
   EXPECT_EQ(status.code, 0);
   holder->acquire();
   holder->acquire(); // the holding thread may take it again
   holder->release();
   holder->release();
   delete holder;
}

void collect(const char* text, void* context) {
   static_cast<std::string*>(context)->append(text);
}

TEST(FormattedPrint, GoesToTheSinkWholeAlsoBeyondTheLocalBuffer) {
   std::string out;
   setPrintSink(collect, &out);
   EXPECT_EQ(ssprintf("%s=%d\n", "x", 5), 4);
   const std::string longName(3000, 'n');
   // 3000 characters and two brackets make 3002, the full length and not a cut one.
   EXPECT_EQ(ssprintf("[%s]", longName.c_str()), 3002);
   setPrintSink(nullptr, nullptr);
   EXPECT_EQ(out, "x=5\n[" + longName + "]");
}

} // namespace
