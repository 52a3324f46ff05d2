// The Win32 mutex of the seam: unnamed, not owned at creation, re-entrant for its owner,
// excluding other threads until the owner has released it as often as it took it. And the
// library's process lock over the system's slim lock and condition variable: handed out in the
// order it was asked for, also to a holder that asks again at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "krapal/os/os.h"
#include "krapal/quarks/synchronization.h"

namespace {

namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;

uint32_t waitFromOtherThread(nOs::tHandle mutex, bool releaseAfter) {
   uint32_t result = 0xFFFFFFFFu;
   std::thread other([&] {
      result = nOs::waitForSingleObject(mutex, 0);
      if (result == kWaitObject0 && releaseAfter) {
         nOs::releaseMutex(mutex);
      }
   });
   other.join();
   return result;
}

TEST(ProcessLock, UnnamedMutexIsFreeAtCreation) {
   nOs::tHandle mutex = nOs::createMutexW(nullptr, 0, nullptr);
   ASSERT_NE(mutex, nullptr);
   EXPECT_EQ(waitFromOtherThread(mutex, true), kWaitObject0);
   EXPECT_EQ(nOs::closeHandle(mutex), 1);
}

TEST(ProcessLock, OwnerTakesItAgainAndOthersWaitUntilTheLastRelease) {
   nOs::tHandle mutex = nOs::createMutexW(nullptr, 0, nullptr);
   ASSERT_NE(mutex, nullptr);
   ASSERT_EQ(nOs::waitForSingleObject(mutex, nOs::kWaitInfinite), kWaitObject0);
   ASSERT_EQ(nOs::waitForSingleObject(mutex, nOs::kWaitInfinite), kWaitObject0);
   EXPECT_EQ(waitFromOtherThread(mutex, true), kWaitTimeout);

   ASSERT_EQ(nOs::releaseMutex(mutex), 1);
   EXPECT_EQ(waitFromOtherThread(mutex, true), kWaitTimeout) << "still held once";

   ASSERT_EQ(nOs::releaseMutex(mutex), 1);
   EXPECT_EQ(waitFromOtherThread(mutex, true), kWaitObject0);
   EXPECT_EQ(nOs::closeHandle(mutex), 1);
}

TEST(ProcessLock, ReleaseByANonOwnerFails) {
   nOs::tHandle mutex = nOs::createMutexW(nullptr, 0, nullptr);
   ASSERT_NE(mutex, nullptr);
   ASSERT_EQ(nOs::waitForSingleObject(mutex, nOs::kWaitInfinite), kWaitObject0);
   nOs::tBool released = 1;
   uint32_t error = 0;
   std::thread other([&] {
      released = nOs::releaseMutex(mutex);
      error = nOs::getLastError();
   });
   other.join();
   EXPECT_EQ(released, 0);
   EXPECT_EQ(error, 288u); // ERROR_NOT_OWNER
   EXPECT_EQ(nOs::releaseMutex(mutex), 1);
   EXPECT_EQ(nOs::closeHandle(mutex), 1);
}

TEST(ProcessLock, SerialisesThreads) {
   nOs::tHandle mutex = nOs::createMutexW(nullptr, 0, nullptr);
   ASSERT_NE(mutex, nullptr);
   int counter = 0;
   std::atomic<int> inside{0};
   std::atomic<bool> overlapped{false};
   auto work = [&] {
      for (int i = 0; i < 2000; ++i) {
         nOs::waitForSingleObject(mutex, nOs::kWaitInfinite);
         if (inside.fetch_add(1) != 0) {
            overlapped = true;
         }
         ++counter;
         inside.fetch_sub(1);
         nOs::releaseMutex(mutex);
      }
   };
   std::thread a(work), b(work), c(work);
   a.join();
   b.join();
   c.join();
   EXPECT_FALSE(overlapped.load());
   EXPECT_EQ(counter, 6000);
   EXPECT_EQ(nOs::closeHandle(mutex), 1);
}

TEST(ProcessLock, ClosingAHandleThatIsNoneFails) {
   nOs::tHandle mutex = nOs::createMutexW(nullptr, 0, nullptr);
   ASSERT_NE(mutex, nullptr);
   ASSERT_EQ(nOs::closeHandle(mutex), 1);
   EXPECT_EQ(nOs::closeHandle(mutex), 0) << "closed already";
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorInvalidHandle);
}

// Waits until `ready` holds; the limit only turns a hang into a failure.
template <class tReady>
bool eventually(tReady ready) {
   const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   while (!ready()) {
      if (std::chrono::steady_clock::now() > giveUp) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   return true;
}

TEST(FairProcessLock, IsHandedOutInTheOrderItWasAskedForAlsoToAHolderThatAsksAgain) {
   nKRJEX_3_0::nKRAPAL000::tStatus status;
   nKRJEX_3_0::nKRAPAL000::cProcessLockHolder lock(status);
   std::vector<int> grants; // written under the lock only
   std::vector<std::thread> callers;
   lock.acquire();
   lock.acquire(); // re-entrant: no place in the queue
   for (int n = 1; n <= 4; ++n) {
      callers.emplace_back([&lock, &grants, n] {
         lock.acquire();
         grants.push_back(n);
         lock.release();
      });
      ASSERT_TRUE(eventually([&] { return lock.waitingCallers() == uint32_t(n); }));
   }
   lock.release();
   EXPECT_EQ(lock.waitingCallers(), 4u) << "still held once";
   lock.release();
   lock.acquire(); // behind the four that waited
   EXPECT_EQ(grants, (std::vector<int>{1, 2, 3, 4}));
   lock.release();
   for (std::thread& t : callers) {
      t.join();
   }
}

} // namespace
