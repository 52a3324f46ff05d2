// The process lock under several callers: it is handed out in the order it was asked for, and a
// caller whose driver leaves a request pending waits for it without holding the lock. Pending
// requests run on the virtual system's manual clock, which moves only when a test moves it, so
// every step is ordered by what the threads are seen to do (the lock's queue, the device waits),
// never by how long anything takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/quarks/synchronization.h"
#include "krjexfu/krjexfu.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::cProcessLockHolder;
using nKRAPAL000::tStatus;

namespace {

// Waits until `ready` holds. The limit only turns a fault that would hang into a failure; no
// check depends on how long the wait takes.
bool eventually(const std::function<bool()>& ready) {
   const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   while (!ready()) {
      if (std::chrono::steady_clock::now() > giveUp) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
   }
   return true;
}

// ---- The lock alone ---------------------------------------------------------------------------

// Each thread that takes the lock writes its number down while it holds it.
class FairLock : public ::testing::Test {
protected:
   void TearDown() override {
      for (std::thread& t : threads_) {
         t.join();
      }
   }
   // A thread that takes the lock once; returns when it waits in the queue at `position`.
   void queueCaller(int number, uint32_t position) {
      threads_.emplace_back([this, number] {
         lock_.acquire();
         grants_.push_back(number);
         lock_.release();
      });
      ASSERT_TRUE(eventually([&] { return lock_.waitingCallers() == position; }));
   }

   tStatus status_;
   cProcessLockHolder lock_{status_};
   std::vector<int> grants_; // written under the lock only
   std::vector<std::thread> threads_;
};

TEST_F(FairLock, IsHandedOutInTheOrderItWasAskedFor) {
   lock_.acquire();
   for (int n = 1; n <= 6; ++n) {
      ASSERT_NO_FATAL_FAILURE(queueCaller(n, uint32_t(n)));
   }
   lock_.release();
   ASSERT_TRUE(eventually([&] { return lock_.waitingCallers() == 0; }));
   lock_.acquire();
   EXPECT_EQ(grants_, (std::vector<int>{1, 2, 3, 4, 5, 6}));
   lock_.release();
}

TEST_F(FairLock, AHolderThatAsksAgainAtOnceQueuesBehindTheCallersWaiting) {
   // The holder lets the lock go and asks again before the waiting callers have woken up: each
   // time, every caller that was waiting gets its turn first.
   lock_.acquire();
   ASSERT_NO_FATAL_FAILURE(queueCaller(1, 1));
   ASSERT_NO_FATAL_FAILURE(queueCaller(2, 2));
   lock_.release();
   lock_.acquire();
   EXPECT_EQ(grants_, (std::vector<int>{1, 2}));
   ASSERT_NO_FATAL_FAILURE(queueCaller(3, 1));
   lock_.release();
   lock_.acquire();
   EXPECT_EQ(grants_, (std::vector<int>{1, 2, 3}));
   lock_.release();
}

TEST_F(FairLock, ItsHolderTakesItAgainAndOthersWaitUntilTheLastRelease) {
   lock_.acquire();
   lock_.acquire(); // no ticket: nobody waits
   EXPECT_EQ(lock_.waitingCallers(), 0u);
   ASSERT_NO_FATAL_FAILURE(queueCaller(1, 1));
   lock_.release();
   EXPECT_EQ(lock_.waitingCallers(), 1u) << "still held once";
   // A thread that does not hold the lock cannot give it away.
   std::thread stranger([this] { lock_.release(); });
   stranger.join();
   EXPECT_EQ(lock_.waitingCallers(), 1u);
   lock_.release();
   ASSERT_TRUE(eventually([&] { return lock_.waitingCallers() == 0; }));
   lock_.acquire();
   EXPECT_EQ(grants_, (std::vector<int>{1}));
   lock_.release();
}

// ---- Callers of the library while a request is pending ----------------------------------------

constexpr const char* kPendingLink = "Korvath PXI-JEX-4 00/09/0"; // first request: 500 ms
constexpr const char* kPromptLink = "Korvath PXI-JEX-4 00/02/0";  // both at once
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

struct tStats {
   uint32_t first = kUntouched;
   uint32_t second = kUntouched;
   int32_t status = 0;
};

tStats connectionStats(KrJexFinderHandle handle, const char* name) {
   tStats s;
   KrPxiControllerFinder_GetConnectionStats(handle, name, &s.first, &s.second, &s.status);
   return s;
}

int32_t vendorName(KrJexFinderHandle handle, const char* name, std::string& out) {
   char text[KRJEXFU_NAME_SIZE] = {};
   uint32_t size = sizeof text;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerVendorName(handle, name, text, &size, &status);
   out = text;
   return status;
}

int32_t listControllers(KrJexFinderHandle handle, uint32_t& count) {
   static thread_local char names[8][KRJEXFU_NAME_SIZE];
   count = 8;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   return status;
}

// Who took the lock, in the order they took it: each thread names itself, the lock's observer
// writes the name down while the thread holds the lock.
thread_local const char* tCallerName = "?";
void noteGrant(void* context) {
   static_cast<std::vector<std::string>*>(context)->push_back(tCallerName);
}

// The library loaded on the machine of data/pending.json, the controller family initialised and
// listed, and the manual clock running.
class PendingRequestWithoutTheLock : public ::testing::Test {
protected:
   void SetUp() override {
      nVirtual::useManualClock(true);
      nVirtual::tLoadError error;
      ASSERT_TRUE(nVirtual::installSystemFile(
          KRJEXFU_TEST_DATA_DIR "/processlock/data/pending.json", error))
          << error.text();
      libraryEntry(nullptr, 1, nullptr);
      initialize();
      uint32_t count = 0;
      ASSERT_EQ(listControllers(handle_, count), 0);
      ASSERT_EQ(count, 2u);
   }
   void TearDown() override {
      // A test that failed half-way may leave a request pending: it completes now.
      nVirtual::advanceManualClock(std::chrono::hours(1));
      for (std::thread& t : threads_) {
         if (t.joinable()) {
            t.join();
         }
      }
      if (cProcessLockHolder* lock = processLock()) {
         lock->setGrantObserver(nullptr, nullptr);
      }
      while (references_ > 0) {
         finalize();
      }
      libraryEntry(nullptr, 0, nullptr);
      nVirtual::useManualClock(false);
      nVirtual::installEmptySystem();
   }

   void initialize() {
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle_, &status);
      ASSERT_EQ(status, 0);
      ++references_;
   }
   void finalize() {
      KrPxiControllerFinder_Finalize();
      --references_;
   }

   // Starts a thread named `name` that runs `work`.
   void start(const char* name, std::function<void()> work) {
      threads_.emplace_back([name, work = std::move(work)] {
         tCallerName = name;
         work();
      });
   }

   // Asks for the statistics of the pending link in a thread of its own and returns once that
   // thread waits for the driver.
   void startPendingCaller(tStats& result) {
      const KrJexFinderHandle handle = handle_;
      start("A", [handle, &result] { result = connectionStats(handle, kPendingLink); });
      ASSERT_TRUE(eventually([] { return nVirtual::deviceWaits() == 1; }));
   }

   KrJexFinderHandle handle_ = nullptr;
   uint32_t references_ = 0;
   std::vector<std::thread> threads_;
   std::vector<std::string> grants_; // written by the lock's observer, when one is set
};

// What another caller does while the first one waits for its driver, and what the first one gets
// when the request has completed.
struct tMeanwhileCase {
   const char* name;
   std::function<void(PendingRequestWithoutTheLock&, KrJexFinderHandle&)> act;
   int32_t status; // of the waiting caller
   bool answered;  // its values written: 7 and 9
};

void PrintTo(const tMeanwhileCase& c, std::ostream* os) {
   *os << c.name;
}

class CallerMeanwhile : public PendingRequestWithoutTheLock,
                        public ::testing::WithParamInterface<tMeanwhileCase> {
public:
   // The fixture's steps for the table.
   void doInitialize() { initialize(); }
   void doFinalize() { finalize(); }
};

TEST_P(CallerMeanwhile, IsAnsweredAndTheWaitingCallerEndsSafely) {
   tStats waiting;
   ASSERT_NO_FATAL_FAILURE(startPendingCaller(waiting));
   // The other call runs in a thread of its own: should it queue for the lock while the first
   // caller waits for the device, the first caller holds the lock.
   std::atomic<bool> done{false};
   start("B", [this, &done] {
      GetParam().act(*this, handle_);
      done = true;
   });
   ASSERT_TRUE(eventually([&] { return done.load() || processLock()->waitingCallers() != 0; }));
   EXPECT_TRUE(done.load()) << "the other caller waited behind the pending request";
   EXPECT_EQ(nVirtual::deviceWaits(), 1u) << "the request is still pending";

   nVirtual::advanceManualClock(std::chrono::milliseconds(500));
   for (std::thread& t : threads_) {
      t.join();
   }
   EXPECT_EQ(waiting.status, GetParam().status);
   EXPECT_EQ(waiting.first, GetParam().answered ? 7u : kUntouched);
   EXPECT_EQ(waiting.second, GetParam().answered ? 9u : kUntouched);
   EXPECT_EQ(nVirtual::openHandles().devices, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallerMeanwhile,
    ::testing::Values(tMeanwhileCase{"VendorName",
                                     [](PendingRequestWithoutTheLock&, KrJexFinderHandle& handle) {
                                        std::string vendor;
                                        EXPECT_EQ(vendorName(handle, kPendingLink, vendor), 0);
                                        EXPECT_EQ(vendor, "Korvath");
                                     },
                                     0, true},
                      tMeanwhileCase{"StatisticsOfAnotherLink",
                                     [](PendingRequestWithoutTheLock&, KrJexFinderHandle& handle) {
                                        const tStats s = connectionStats(handle, kPromptLink);
                                        EXPECT_EQ(s.status, 0);
                                        EXPECT_EQ(s.first, 17u);
                                        EXPECT_EQ(s.second, 3u);
                                     },
                                     0, true},
                      // A new pass destroys the instance that the waiting call was asked about; the
                      // device it found was asked all the same.
                      tMeanwhileCase{"List",
                                     [](PendingRequestWithoutTheLock&, KrJexFinderHandle& handle) {
                                        uint32_t count = 0;
                                        EXPECT_EQ(listControllers(handle, count), 0);
                                        EXPECT_EQ(count, 2u);
                                     },
                                     0, true},
                      // The finder is destroyed under the waiting call: its handle is dead when the
                      // lock is back, as for any later call, and the answer is dropped.
                      tMeanwhileCase{"Finalize",
                                     [](PendingRequestWithoutTheLock& test, KrJexFinderHandle&) {
                                        static_cast<CallerMeanwhile&>(test).doFinalize();
                                     },
                                     -3, false},
                      // A finder of the family lives again, but it is not the one the handle named.
                      tMeanwhileCase{"FinalizeAndInitializeAgain",
                                     [](PendingRequestWithoutTheLock& test, KrJexFinderHandle&) {
                                        static_cast<CallerMeanwhile&>(test).doFinalize();
                                        static_cast<CallerMeanwhile&>(test).doInitialize();
                                     },
                                     -3, false}),
    [](const ::testing::TestParamInfo<tMeanwhileCase>& info) { return info.param.name; });

TEST_F(PendingRequestWithoutTheLock, TheWaitingCallerTakesTheLockBackInItsTurn) {
   processLock()->setGrantObserver(noteGrant, &grants_);
   tStats waiting;
   ASSERT_NO_FATAL_FAILURE(startPendingCaller(waiting));

   // A thread of the test holds the lock while the callers queue: B1 and B2 ask first, then
   // the request completes and A asks to have the lock back, then B3 asks.
   std::atomic<bool> held{false};
   std::atomic<bool> letGo{false};
   start("holder", [&held, &letGo] {
      processLock()->acquire();
      held = true;
      EXPECT_TRUE(eventually([&letGo] { return letGo.load(); }));
      processLock()->release();
   });
   ASSERT_TRUE(eventually([&] { return held.load() || processLock()->waitingCallers() != 0; }));
   if (!held.load()) {
      ADD_FAILURE() << "the pending request holds the lock";
      letGo = true;
      nVirtual::advanceManualClock(std::chrono::milliseconds(500));
      return;
   }
   const KrJexFinderHandle handle = handle_;
   std::string vendor;
   tStats prompt;
   start("B1", [handle, &vendor] { EXPECT_EQ(vendorName(handle, kPendingLink, vendor), 0); });
   ASSERT_TRUE(eventually([] { return processLock()->waitingCallers() == 1; }));
   start("B2", [handle, &prompt] { prompt = connectionStats(handle, kPromptLink); });
   ASSERT_TRUE(eventually([] { return processLock()->waitingCallers() == 2; }));
   nVirtual::advanceManualClock(std::chrono::milliseconds(500));
   ASSERT_TRUE(eventually([] { return processLock()->waitingCallers() == 3; }));
   uint32_t count = 0;
   start("B3", [handle, &count] { EXPECT_EQ(listControllers(handle, count), 0); });
   ASSERT_TRUE(eventually([] { return processLock()->waitingCallers() == 4; }));
   letGo = true;

   for (std::thread& t : threads_) {
      t.join();
   }
   // B2 lets the lock go for its own device requests and asks for it again behind B3.
   EXPECT_EQ(grants_, (std::vector<std::string>{"A", "holder", "B1", "B2", "A", "B3", "B2"}));
   EXPECT_EQ(waiting.status, 0);
   EXPECT_EQ(waiting.first, 7u);
   EXPECT_EQ(waiting.second, 9u);
   EXPECT_EQ(vendor, "Korvath");
   EXPECT_EQ(prompt.first, 17u);
   EXPECT_EQ(count, 2u);
}

} // namespace
