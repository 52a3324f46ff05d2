// Requests that a virtual driver leaves pending: the handle's signalled state, the outcome read
// with GetOverlappedResult, CancelIoEx, and when the driver writes the caller's buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "krapal/os/virtual/virtualSystem.h"

using namespace nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKRJEX_3_0::nVirtual;

namespace {

// machine() registers the interface under this path and SetUp opens the same one, so the two must
// stay equal for the device to be found.
constexpr const char* kPath = "\\\\?\\pci#ven_1093&dev_7121#link0";
constexpr uint32_t kNever = 0x80222014;
constexpr uint32_t kAfter20 = 0x80222018;
constexpr uint32_t kAfter20Echo = 0x8022201C;
constexpr uint32_t kAtOnce = 0x80222004;
// Fills the output buffers before a request. No reply word in machine() has this value, so a
// buffer that still holds it was not written.
constexpr uint32_t kUntouched = 0xAAAAAAAA;

cVirtualSystem machine() {
   cVirtualSystem s;
   tDriver driver;
   driver.requests[kAtOnce] = tDriverReply::words(17, 0);
   driver.requests[kNever] = tDriverReply::pending();
   // Due 20 ms after it is sent, with the two words 4 and 0xFFFFFFF9, which make the 8 bytes the
   // tests read back.
   driver.requests[kAfter20] = tDriverReply::pendingFor(20, 4, 0xFFFFFFF9u);
   // The second word given here, 0, gives way to the caller's input word because echo is set: an
   // input of -7 comes back as 0xFFFFFFF9.
   tDriverReply echo = tDriverReply::pendingFor(20, 5, 0);
   echo.echo = true;
   driver.requests[kAfter20Echo] = echo;
   s.addInterface(*parseGuid("{DFC32E22-044D-41A4-831C-A68E8740CC0B}"), kPath).driver = driver;
   return s;
}

// One open device; the clock is the simulated one unless a test says otherwise.
class PendingRequests : public ::testing::Test {
protected:
   PendingRequests() : scope_(machine()) { useSimulatedClock(true); }
   // The body runs before scope_ is destroyed, so the device is closed while the machine is still
   // installed. The clock setting outlives the fixture and is put back for later tests. A test
   // that closes the device itself must set device_ to the invalid handle, or the close here
   // fails.
   ~PendingRequests() override {
      useSimulatedClock(false);
      if (device_ != invalidHandleValue()) {
         EXPECT_EQ(closeHandle(device_), 1);
      }
      EXPECT_EQ(openHandles().total(), 0u);
   }
   // The checks stand here and not in the constructor because ASSERT_ macros return from the
   // function, which a constructor does not allow; a failure here also skips the test body.
   void SetUp() override {
      ASSERT_TRUE(scope_.installed());
      device_ = createFileA(kPath, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                            nullptr, kOpenExisting, kFileFlagOverlapped, nullptr);
      ASSERT_NE(device_, invalidHandleValue());
   }
   // Sends `code` with the input word -7; true when it is left pending.
   bool send(uint32_t code) {
      // The last error is read straight after the call, before another call can replace it. A
      // request that completes at once returns nonzero and so gives false.
      const tBool ok = deviceIoControl(device_, code, &in_, 4, out_, 8, &returned_, &ov_);
      return ok == 0 && getLastError() == kErrorIoPending;
   }

   cScopedSystem scope_;
   tHandle device_ = invalidHandleValue();
   int32_t in_ = -7;
   uint32_t out_[2] = {kUntouched, kUntouched};
   // Starts at 99 so that the 0 stored for a pending request can be told from a variable left
   // alone.
   uint32_t returned_ = 99;
   // A pending request refers to this structure and to out_, so both are members that outlast the
   // close in the destructor.
   tOverlapped ov_{};
};

TEST_F(PendingRequests, ARequestDueLaterCompletesWhenItsTimeHasCome) {
   ASSERT_TRUE(send(kAfter20));
   EXPECT_EQ(returned_, 0u);
   EXPECT_FALSE(hasOverlappedIoCompleted(ov_));
   uint32_t bytes = 99;
   EXPECT_EQ(getOverlappedResult(device_, &ov_, &bytes, 0), 0);
   EXPECT_EQ(getLastError(), kErrorIoIncomplete);
   EXPECT_EQ(bytes, 0u);

   // One millisecond short of the 20, so nothing may be written yet. The simulated clock keeps the
   // 19 ms that passed, and the next wait needs only one more.
   EXPECT_EQ(waitForSingleObject(device_, 19), kWaitTimeout);
   EXPECT_EQ(out_[0], kUntouched) << "written before its time";
   EXPECT_EQ(waitForSingleObject(device_, 1000), kWaitObject0);
   EXPECT_TRUE(hasOverlappedIoCompleted(ov_));
   EXPECT_EQ(out_[0], 4u);
   EXPECT_EQ(out_[1], 0xFFFFFFF9u);
   EXPECT_EQ(getOverlappedResult(device_, &ov_, &bytes, 0), 1);
   EXPECT_EQ(bytes, 8u);
   // A completed request leaves the handle signalled.
   EXPECT_EQ(waitForSingleObject(device_, 0), kWaitObject0);
   // The three waits are those of 19, 1000 and 0 ms; the polls through getOverlappedResult are not
   // counted among them.
   EXPECT_EQ(callCount(tCall::kWaitForSingleObject), 3u);
}

TEST_F(PendingRequests, WaitingForTheOutcomeWaitsUntilTheRequestCompletes) {
   ASSERT_TRUE(send(kAfter20));
   uint32_t bytes = 0;
   // The last argument asks for a wait. No other call moves the time on here, so this one has to
   // cover the 20 ms itself.
   EXPECT_EQ(getOverlappedResult(device_, &ov_, &bytes, 1), 1);
   EXPECT_EQ(bytes, 8u);
   EXPECT_EQ(out_[0], 4u);
}

TEST_F(PendingRequests, ARequestThatNeverCompletesEndsOnlyWithACancel) {
   ASSERT_TRUE(send(kNever));
   EXPECT_EQ(waitForSingleObject(device_, 1000), kWaitTimeout);
   // With the wait before it this makes 101 seconds, which pass on the simulated clock without
   // holding up the test.
   EXPECT_EQ(waitForSingleObject(device_, 100000), kWaitTimeout);
   EXPECT_FALSE(hasOverlappedIoCompleted(ov_));

   tOverlapped other{};
   // The structure's address picks the request. One that belongs to no request cancels nothing and
   // leaves ov_ pending.
   EXPECT_EQ(cancelIoEx(device_, &other), 0);
   EXPECT_EQ(getLastError(), kErrorNotFound);
   EXPECT_FALSE(hasOverlappedIoCompleted(ov_));

   EXPECT_EQ(cancelIoEx(device_, &ov_), 1);
   EXPECT_TRUE(hasOverlappedIoCompleted(ov_));
   uint32_t bytes = 99;
   // Although it asks to wait, this returns at once: the cancel has already completed the request,
   // with an error and no bytes.
   EXPECT_EQ(getOverlappedResult(device_, &ov_, &bytes, 1), 0);
   EXPECT_EQ(getLastError(), kErrorOperationAborted);
   EXPECT_EQ(bytes, 0u);
   EXPECT_EQ(out_[0], kUntouched);
   EXPECT_EQ(out_[1], kUntouched);
   EXPECT_EQ(waitForSingleObject(device_, 0), kWaitObject0);
   EXPECT_EQ(cancelIoEx(device_, &ov_), 0);
   EXPECT_EQ(getLastError(), kErrorNotFound);
}

TEST_F(PendingRequests, ACancelOfEveryRequestOfTheHandle) {
   ASSERT_TRUE(send(kNever));
   tOverlapped second{};
   uint32_t secondOut[2] = {kUntouched, kUntouched};
   EXPECT_EQ(deviceIoControl(device_, kAfter20, &in_, 4, secondOut, 8, nullptr, &second), 0);
   // A null structure stands for all requests of the handle, so both the endless one and the one
   // due in 20 ms end here.
   EXPECT_EQ(cancelIoEx(device_, nullptr), 1);
   EXPECT_TRUE(hasOverlappedIoCompleted(ov_));
   EXPECT_TRUE(hasOverlappedIoCompleted(second));
   EXPECT_EQ(waitForSingleObject(device_, 1000), kWaitObject0);
   EXPECT_EQ(secondOut[0], kUntouched);
}

TEST_F(PendingRequests, AnEchoTakesTheInputWordWhenTheRequestIsSent) {
   ASSERT_TRUE(send(kAfter20Echo));
   // The changed word must not show up in the reply: the driver's echo is taken at the send, so
   // out_[1] is still -7 and not 1234.
   in_ = 1234; // the caller may reuse its input buffer once the request is sent
   uint32_t bytes = 0;
   EXPECT_EQ(getOverlappedResult(device_, &ov_, &bytes, 1), 1);
   EXPECT_EQ(out_[0], 5u);
   EXPECT_EQ(out_[1], uint32_t(-7));
}

TEST_F(PendingRequests, WithoutAnOverlappedStructureNothingIsKept) {
   EXPECT_EQ(deviceIoControl(device_, kAfter20, &in_, 4, out_, 8, &returned_, nullptr), 0);
   EXPECT_EQ(getLastError(), kErrorIoPending);
   // The call reported a pending request, yet with no structure to track it the handle stays
   // signalled and the reply words never reach out_.
   EXPECT_EQ(waitForSingleObject(device_, 1000), kWaitObject0);
   EXPECT_EQ(out_[0], kUntouched);
}

TEST_F(PendingRequests, ClosingTheHandleDropsItsRequests) {
   ASSERT_TRUE(send(kAfter20));
   EXPECT_EQ(closeHandle(device_), 1);
   // The old value is kept to show that it is refused, while device_ is cleared so that the
   // destructor does not close it a second time.
   const tHandle closed = device_;
   device_ = invalidHandleValue();
   EXPECT_EQ(waitForSingleObject(closed, 1000), kWaitFailed);
   EXPECT_EQ(getLastError(), kErrorInvalidHandle);
   uint32_t bytes = 0;
   EXPECT_EQ(getOverlappedResult(closed, &ov_, &bytes, 1), 0);
   EXPECT_EQ(getLastError(), kErrorInvalidHandle);
   EXPECT_EQ(out_[0], kUntouched);
}

TEST_F(PendingRequests, ARequestSentAfterAPendingOneSettlesIt) {
   ASSERT_TRUE(send(kAfter20));
   // The request is due at 20 ms, within the 30 allowed, so its time has come before the next one
   // is sent.
   EXPECT_EQ(waitForSingleObject(device_, 30), kWaitObject0);
   tOverlapped now{};
   uint32_t nowOut[2] = {};
   EXPECT_EQ(deviceIoControl(device_, kAtOnce, &in_, 4, nowOut, 8, nullptr, &now), 1);
   EXPECT_EQ(nowOut[0], 17u);
   EXPECT_EQ(out_[0], 4u);
}

TEST_F(PendingRequests, OnTheHostsClockARequestTakesItsTime) {
   useSimulatedClock(false);
   const auto start = std::chrono::steady_clock::now();
   ASSERT_TRUE(send(kAfter20));
   uint32_t bytes = 0;
   EXPECT_EQ(getOverlappedResult(device_, &ov_, &bytes, 1), 1);
   // Only the lower bound is checked, since a busy host may take longer. The start is read before
   // the send, so the measured span includes the whole 20 ms.
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
   EXPECT_EQ(out_[0], 4u);
}

TEST_F(PendingRequests, ACancelFromAnotherThreadEndsAWaitWithoutLimit) {
   useSimulatedClock(false);
   ASSERT_TRUE(send(kNever));
   uint32_t bytes = 99;
   // Starts as success, and error as 0, so that the expected failure can only come from the
   // waiter's call.
   tBool result = 1;
   uint32_t error = 0;
   std::thread waiter([&] {
      result = getOverlappedResult(device_, &ov_, &bytes, 1);
      // Read inside the waiter, because on Windows the last error belongs to the thread that made
      // the call.
      error = getLastError();
   });
   // The waiter holds no lock while it waits: other calls go on.
   while (callCount(tCall::kGetOverlappedResult) == 0) {
      // Loops until the waiter's call has been counted, so that the cancel does not come before
      // the waiter has entered it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   EXPECT_EQ(waitForSingleObject(device_, 5), kWaitTimeout);
   EXPECT_EQ(cancelIoEx(device_, &ov_), 1);
   // The join must come before result and error are read: the waiter writes them through
   // references to this function's locals.
   waiter.join();
   EXPECT_EQ(result, 0);
   EXPECT_EQ(error, kErrorOperationAborted);
   EXPECT_EQ(out_[0], kUntouched);
}

} // namespace
