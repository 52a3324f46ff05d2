/*
 * Runs the device interface proxies against a simulated machine, so no real driver or hardware
 * takes part. The fixture installs the machine, a proxy opens one of its device paths, and each
 * request travels by control code to the simulated driver, whose reply comes back as bytes, a byte
 * count and a status. Outcomes are judged both by these results and by the simulation's own record
 * of system calls, open handles and requests. The expected call counts are per test, so they rely
 * on counters that start at zero. Tests of pending requests also move time to a simulated clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/driver/windowsU/tDeviceInterfaceProxy.h"
#include "source/finder/tInterfaceProxy_Jex4Device.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;
using nKRJEX_3_0::nVirtual::callCount;
using nKRJEX_3_0::nVirtual::cScopedSystem;
using nKRJEX_3_0::nVirtual::cVirtualSystem;
using nKRJEX_3_0::nVirtual::tCall;
using nKRJEX_3_0::nVirtual::tDriver;
using nKRJEX_3_0::nVirtual::tDriverReply;

namespace {

constexpr const char* kLinkPath = "\\\\?\\pci#ven_1093&dev_7121#link0";
constexpr const char* kNoDriverPath = "\\\\?\\pci#ven_1093&dev_7121#nodriver";
constexpr const char* kRefusingPath = "\\\\?\\pci#ven_1093&dev_7121#refusing";
constexpr const char* kRejectingPath = "\\\\?\\pci#ven_1093&dev_7121#rejecting";
constexpr uint32_t kEchoCode = 0x80222100;
// An error's control code is this base plus its number: 31 gives 0x8022221F and 87 gives
// 0x80222257. Error numbers 256, 260, 264 and 3580 must stay out of the list, because their codes
// would coincide with the late replies (0x80222300 and on) or with 0x80222FFC, which has to stay
// unknown to the driver.
constexpr uint32_t kFirstErrorCode = 0x80222200;

// Error replies of the driver behind kLinkPath: control code 0x80222200 + error number.
constexpr uint32_t kFailingErrors[] = {1, 31, 50, 87, 1117, 1617, 12345};

// Requests left pending: one that only a cancel ends, and some that complete later (with the
// words 41 and 0).
constexpr uint32_t kNeverCode = 0x80222014;
// A control code and the delay in milliseconds before the driver completes it.
struct tLateReply {
   uint32_t code;
   uint32_t afterMs;
};
// The delays lie well below, exactly at and beyond the time-out. They must differ from each other,
// since LateRequest finds a control code by its delay.
constexpr tLateReply kLateReplies[] = {
    {0x80222300, 20}, {0x80222304, kPendingRequestTimeoutMs}, {0x80222308, 1500}};

// One link device whose driver answers the two statistics requests, echoes on kEchoCode, fails
// with each error of kFailingErrors and leaves kNeverCode and kLateReplies pending; a device
// without a driver; a device that refuses to open; a device whose driver knows no control code.
cVirtualSystem linkMachine() {
   cVirtualSystem system;
   system.addPciFunction({0, 2, 0}, 0x10B5, 0x8111, uint8_t(0x10));
   system.addPciFunction({0, 2, 1}, 0x1093, 0x7121);
   {
      auto& link = system.addInterface(kJex4DeviceInterfaceClass, kLinkPath);
      // Ties the interface to the second PCI function added above; the location has to match that
      // one.
      link.function = nVirtual::tPciLocation{0, 2, 1};
      tDriver driver;
      driver.requests[kJex4ConnectionStat0Code] = tDriverReply::words(17, 0);
      // Both words have the top bit set. The first must come back as a large unsigned value, the
      // second, 0xFFFFFFF9, as the signed status -7.
      driver.requests[kJex4ConnectionStat1Code] = tDriverReply::words(0xFFFFFFF0u, 0xFFFFFFF9u);
      // The reply's first word is 23 and its second is the request's input word.
      driver.requests[kEchoCode] = tDriverReply::echoed(23);
      for (uint32_t error : kFailingErrors) {
         driver.requests[kFirstErrorCode + error] = tDriverReply::failing(error);
      }
      driver.requests[kNeverCode] = tDriverReply::pending();
      for (const auto& late : kLateReplies) {
         driver.requests[late.code] = tDriverReply::pendingFor(late.afterMs, 41, 0);
      }
      link.driver = driver;
   }
   system.addInterface(kJex4DeviceInterfaceClass, kNoDriverPath);
   {
      auto& refusing = system.addInterface(kJex4DeviceInterfaceClass, kRefusingPath);
      tDriver driver;
      // The device has a driver, but opening it fails with system error 5, which the proxy is
      // expected to report as -52009.
      driver.openError = 5;
      refusing.driver = driver;
   }
   // An engaged driver with an empty request table: the open succeeds and each control code fails.
   // Without the emplace the device would behave like kNoDriverPath, where the open itself fails.
   system.addInterface(kJex4DeviceInterfaceClass, kRejectingPath).driver.emplace();
   return system;
}

// Keeps the simulated machine installed for the lifetime of one test. The installation is checked
// in SetUp because a fatal assertion needs a void function and cannot be used in a constructor.
class DeviceInterfaceProxy : public ::testing::Test {
protected:
   DeviceInterfaceProxy() : machine_(linkMachine()) {}
   void SetUp() override { ASSERT_TRUE(machine_.installed()); }

   cScopedSystem machine_;
};

// Reads four bytes as a little-endian word: 11 00 00 00 in hex gives 17. Each byte is widened to
// unsigned before the shift, so a top byte of 0x80 or more does not shift into the sign bit of an
// int.
uint32_t word(const uint8_t* bytes) {
   return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
          uint32_t(bytes[3]) << 24;
}

TEST_F(DeviceInterfaceProxy, OpensTheDeviceAndSendsARequest) {
   tStatus status;
   {
      // The proxy lives in an inner block so that its destructor has run before the handle counts
      // are read below; no explicit close is made.
      tDeviceInterfaceProxy proxy;
      EXPECT_FALSE(proxy.isOpen());
      proxy.open(kLinkPath, status);
      ASSERT_EQ(status.code, 0);
      EXPECT_TRUE(proxy.isOpen());
      EXPECT_EQ(nVirtual::openHandles().devices, 1u);

      uint8_t in[4] = {0, 0, 0, 0};
      uint8_t out[8] = {};
      EXPECT_EQ(proxy.request(kJex4ConnectionStat0Code, in, 4, out, 8, status), 8u);
      EXPECT_EQ(status.code, 0);
      EXPECT_EQ(word(out), 17u);
      EXPECT_EQ(word(out + 4), 0u);
   }
   EXPECT_EQ(nVirtual::openHandles().devices, 0u);
   EXPECT_EQ(callCount(tCall::kCloseHandle), 1u);
}

TEST_F(DeviceInterfaceProxy, OpensForReadingAndWritingSharedAndOverlapped) {
   tStatus status;
   tDeviceInterfaceProxy proxy;
   proxy.open(kLinkPath, status);
   ASSERT_EQ(status.code, 0);
   const auto opens = nVirtual::openRecords();
   ASSERT_EQ(opens.size(), 1u);
   const nVirtual::tOpenRecord& open = opens[0];
   EXPECT_EQ(open.call, tCall::kCreateFileA);
   EXPECT_EQ(open.name, kLinkPath);
   // Read and write access together: 0x80000000 | 0x40000000.
   EXPECT_EQ(open.access, 0xC0000000u);
   // Sharing for reading (1) and writing (2).
   EXPECT_EQ(open.share, 3u);
   EXPECT_FALSE(open.securityAttributes);
   EXPECT_EQ(open.disposition, 3u); // OPEN_EXISTING
   // The overlapped flag. It is what allows a request to be left pending and waited for with a
   // time-out.
   EXPECT_EQ(open.flags, 0x40000000u);
   EXPECT_FALSE(open.templateFile);
   uint8_t in[4] = {};
   uint8_t out[8] = {};
   proxy.request(kJex4ConnectionStat0Code, in, 4, out, 8, status);
   const auto requests = nVirtual::requestRecords();
   ASSERT_EQ(requests.size(), 1u);
   EXPECT_TRUE(requests[0].overlapped) << "a request on an overlapped handle needs an OVERLAPPED";
}

TEST_F(DeviceInterfaceProxy, CloseReleasesTheHandleOnce) {
   tStatus status;
   tDeviceInterfaceProxy proxy;
   proxy.open(kLinkPath, status);
   ASSERT_TRUE(proxy.isOpen());
   proxy.close();
   EXPECT_FALSE(proxy.isOpen());
   EXPECT_EQ(nVirtual::openHandles().devices, 0u);
   // A second close must not reach the system, since a handle value that was already released may
   // by then belong to another object.
   proxy.close();
   EXPECT_EQ(callCount(tCall::kCloseHandle), 1u);
}

struct tOpenFailureCase {
   const char* path;
   int32_t code;
};

class ProxyOpenFailure : public DeviceInterfaceProxy,
                         public ::testing::WithParamInterface<tOpenFailureCase> {};

// A failed open must leave the proxy holding the invalid handle value, so that its destructor has
// nothing to close. The call counts are read after the inner block to include that destructor.
TEST_P(ProxyOpenFailure, ConvertsTheSystemErrorAndClosesNothing) {
   {
      tStatus status;
      tDeviceInterfaceProxy proxy;
      proxy.open(GetParam().path, status);
      EXPECT_EQ(status.code, GetParam().code);
      EXPECT_STREQ(status.component, "krjexfu");
      EXPECT_STREQ(status.file, kDeviceInterfaceProxyFile);
      EXPECT_FALSE(proxy.isOpen());
      EXPECT_EQ(proxy.handle(), nOs::invalidHandleValue());
   }
   EXPECT_EQ(callCount(tCall::kCreateFileA), 1u);
   EXPECT_EQ(callCount(tCall::kCloseHandle), 0u);
}

// A device without a driver and a path that does not exist give the same code; a refused open has
// its own.
INSTANTIATE_TEST_SUITE_P(Table, ProxyOpenFailure,
                         ::testing::Values(tOpenFailureCase{kNoDriverPath, -52006},
                                           tOpenFailureCase{kRefusingPath, -52009},
                                           tOpenFailureCase{"\\\\?\\no#such#device", -52006}));

TEST_F(DeviceInterfaceProxy, OpenWithAnErrorOnEntryDoesNothing) {
   tStatus status;
   // A negative code is an error and blocks further work. The file name "test" is a marker: it
   // shows that the earlier error keeps its origin as well as its code.
   setCode(status, -7, "krjexfu", "test", 1);
   tDeviceInterfaceProxy proxy;
   proxy.open(kLinkPath, status);
   EXPECT_EQ(status.code, -7);
   EXPECT_STREQ(status.file, "test");
   EXPECT_FALSE(proxy.isOpen());
   EXPECT_EQ(callCount(tCall::kCreateFileA), 0u);
}

TEST_F(DeviceInterfaceProxy, RequestWithAnErrorOnEntryDoesNotReachTheDriver) {
   tStatus status;
   tDeviceInterfaceProxy proxy;
   proxy.open(kLinkPath, status);
   ASSERT_TRUE(proxy.isOpen());
   setCode(status, -7, "krjexfu", "test", 1);
   uint8_t in[4] = {};
   // Filled with non-zero values so that a write to the buffer would show.
   uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
   EXPECT_EQ(proxy.request(kJex4ConnectionStat0Code, in, 4, out, 8, status), 0u);
   EXPECT_EQ(status.code, -7);
   EXPECT_EQ(callCount(tCall::kDeviceIoControl), 0u);
   EXPECT_EQ(out[0], 1);
}

TEST_F(DeviceInterfaceProxy, AWarningOnEntryStaysAfterASuccessfulRequest) {
   tStatus status;
   tDeviceInterfaceProxy proxy;
   proxy.open(kLinkPath, status);
   // A positive code is a warning: it does not block the request, and success does not reset it to
   // 0.
   setCode(status, 5, "krjexfu", "test", 1);
   uint8_t in[4] = {};
   uint8_t out[8] = {};
   EXPECT_EQ(proxy.request(kJex4ConnectionStat0Code, in, 4, out, 8, status), 8u);
   EXPECT_EQ(status.code, 5);
}

// A system error number and the status code it must become. Several errors share a code, for
// example 1 and 50 both give -52002. A number other than 0 has to be listed in kFailingErrors too;
// otherwise the driver does not know its control code and the case would see the result for error
// 1.
struct tRequestFailureCase {
   uint32_t error;
   int32_t code;
};

class ProxyRequestFailure : public DeviceInterfaceProxy,
                            public ::testing::WithParamInterface<tRequestFailureCase> {};

TEST_P(ProxyRequestFailure, ConvertsTheDriversErrorAndReturnsNoBytes) {
   tStatus status;
   tDeviceInterfaceProxy proxy;
   proxy.open(kLinkPath, status);
   ASSERT_EQ(status.code, 0);
   uint8_t in[4] = {};
   uint8_t out[8] = {};
   // For error 31 this sends 0x8022221F; for 0 it sends a code with no entry in the driver's
   // table.
   const uint32_t code = GetParam().error == 0 ? 0x80222FFC : kFirstErrorCode + GetParam().error;
   EXPECT_EQ(proxy.request(code, in, 4, out, 8, status), 0u);
   EXPECT_EQ(status.code, GetParam().code);
   EXPECT_STREQ(status.file, kDeviceInterfaceProxyFile);
}

// Error 0 stands for a control code the driver does not know (it fails with error 1).
INSTANTIATE_TEST_SUITE_P(
    Table, ProxyRequestFailure,
    ::testing::Values(tRequestFailureCase{0, -52002}, tRequestFailureCase{1, -52002},
                      tRequestFailureCase{50, -52002}, tRequestFailureCase{31, -52003},
                      tRequestFailureCase{1117, -52003}, tRequestFailureCase{87, -52005},
                      tRequestFailureCase{1617, -52020}, tRequestFailureCase{12345, -52003}));

// Unlike an error on entry, a closed proxy does not stop the request early: the call is made with
// the invalid handle and the system rejects it. Only the sign of the status is checked, not the
// exact code.
TEST_F(DeviceInterfaceProxy, ARequestOnAProxyThatIsNotOpenFailsInTheSystem) {
   tStatus status;
   tDeviceInterfaceProxy proxy;
   uint8_t in[4] = {};
   uint8_t out[8] = {};
   EXPECT_EQ(proxy.request(kJex4ConnectionStat0Code, in, 4, out, 8, status), 0u);
   EXPECT_LT(status.code, 0);
   EXPECT_EQ(callCount(tCall::kDeviceIoControl), 1u);
}

// ---- The link statistics requests -------------------------------------------------------------

TEST_F(DeviceInterfaceProxy, StatisticsRequestsReturnWordZeroAndReplaceTheStatusWord) {
   tStatus status;
   tInterfaceProxy_Jex4Device proxy;
   proxy.open(kLinkPath, status);
   ASSERT_EQ(status.code, 0);
   // The word goes out with the request and is overwritten by the reply's second word. This local
   // hides the helper function of the same name.
   int32_t word = 0;
   EXPECT_EQ(proxy.getConnectionStat0(word), 17u);
   EXPECT_EQ(word, 0);
   EXPECT_EQ(proxy.getConnectionStat1(word), 0xFFFFFFF0u);
   // 0xFFFFFFF9 read as a signed number.
   EXPECT_EQ(word, -7);
   EXPECT_EQ(callCount(tCall::kDeviceIoControl), 2u);
}

TEST_F(DeviceInterfaceProxy, StatisticsRequestsSendTheStatusWordAsFourLittleEndianBytes) {
   // The echoing driver hands the request's input word back as the reply's status word.
   struct tEchoProxy : tInterfaceProxy_Jex4Device {
      // Packs the word low byte first, so -7 is sent as F9 FF FF FF, and unpacks the reply in the
      // same order. The status is local and not examined: the output starts as zeros, so a failed
      // request would return 0 instead of 23 and fail the test.
      uint32_t ask(int32_t& word) {
         uint8_t in[4];
         uint8_t out[8] = {};
         // The conversion to unsigned gives negative words a defined bit pattern to shift.
         const uint32_t w = static_cast<uint32_t>(word);
         in[0] = uint8_t(w);
         in[1] = uint8_t(w >> 8);
         in[2] = uint8_t(w >> 16);
         in[3] = uint8_t(w >> 24);
         tStatus s;
         request(kEchoCode, in, 4, out, 8, s);
         // The cast on the highest byte makes the whole expression unsigned, so bit 31 is set
         // without overflowing an int.
         word = static_cast<int32_t>(out[4] | out[5] << 8 | out[6] << 16 | uint32_t(out[7]) << 24);
         return out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24;
      }
   };
   tStatus status;
   tEchoProxy proxy;
   proxy.open(kLinkPath, status);
   ASSERT_EQ(status.code, 0);
   // The extremes exercise the sign bit and all four byte positions.
   for (int32_t sent : {0, 1, -7, -52003, INT32_MIN, INT32_MAX}) {
      int32_t word = sent;
      EXPECT_EQ(proxy.ask(word), 23u);
      EXPECT_EQ(word, sent);
   }
}

TEST_F(DeviceInterfaceProxy, AStatisticsRequestThatFailsInTheSystemGivesZeroAndKeepsTheWord) {
   tStatus status;
   tInterfaceProxy_Jex4Device proxy;
   // The open fails, yet the requests below are still made. They take no status argument, so a
   // failure shows only as a zero result with the word left as it was.
   proxy.open(kRefusingPath, status);
   EXPECT_EQ(status.code, -52009);
   int32_t word = -3;
   EXPECT_EQ(proxy.getConnectionStat0(word), 0u);
   EXPECT_EQ(word, -3);
   word = 4;
   EXPECT_EQ(proxy.getConnectionStat1(word), 0u);
   EXPECT_EQ(word, 4);
}

TEST_F(DeviceInterfaceProxy, ARejectedStatisticsRequestGivesZeroAndKeepsTheWord) {
   tStatus status;
   tInterfaceProxy_Jex4Device proxy;
   proxy.open(kRejectingPath, status);
   ASSERT_EQ(status.code, 0);
   int32_t word = 0;
   EXPECT_EQ(proxy.getConnectionStat0(word), 0u);
   EXPECT_EQ(word, 0);
   word = -9;
   EXPECT_EQ(proxy.getConnectionStat1(word), 0u);
   EXPECT_EQ(word, -9);
   // Both requests reached the driver, so a negative word such as -9 does not hold a request back
   // the way a negative status does.
   EXPECT_EQ(callCount(tCall::kDeviceIoControl), 2u);
}

TEST_F(DeviceInterfaceProxy, AStatisticsProxyDestroyedThroughItsInterfaceClosesAndReleases) {
   // Taken as a baseline, because blocks from elsewhere may be live already.
   const int64_t blocks = tAllocationHooks::liveBlocks();
   tStatus status;
   auto* proxy = new (status) tInterfaceProxy_Jex4Device();
   ASSERT_NE(proxy, nullptr);
   proxy->open(kLinkPath, status);
   ASSERT_EQ(status.code, 0);
   iInterfaceProxy_Jex4Device* requests = proxy;
   int32_t word = 0;
   EXPECT_EQ(requests->getConnectionStat0(word), 17u);
   // Deleting through the interface has to run the full destructor, which closes the device
   // handle, and return the memory to the counted allocator.
   delete requests;
   EXPECT_EQ(nVirtual::openHandles().devices, 0u);
   EXPECT_EQ(tAllocationHooks::liveBlocks(), blocks);
}

// ---- A request left pending --------------------------------------------------------------------

// Pending requests run on the simulated clock: the time-out passes without waiting for it.
class PendingRequest : public DeviceInterfaceProxy {
protected:
   // The base constructor has installed the machine by now. The destructor returns to the host's
   // clock so that later tests are not left on simulated time.
   PendingRequest() { nVirtual::useSimulatedClock(true); }
   ~PendingRequest() override { nVirtual::useSimulatedClock(false); }
   void SetUp() override {
      DeviceInterfaceProxy::SetUp();
      proxy_.open(kLinkPath, status_);
      ASSERT_EQ(status_.code, 0);
   }
   // Uses the fixture's status for each call. After a failed send that status holds an error and
   // would block the next one, so a test that goes on needs a fresh status.
   uint32_t send(uint32_t code) {
      uint8_t in[4] = {};
      return proxy_.request(code, in, 4, out_, 8, status_);
   }

   tStatus status_;
   tDeviceInterfaceProxy proxy_;
   // Known non-zero content, so that a request which must not deliver output can be checked
   // through the first byte.
   uint8_t out_[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

// One row: the delay that selects a late reply, and whether it completes before the proxy gives
// up.
struct tLateCase {
   uint32_t afterMs;
   bool inTime;
};

class LateRequest : public PendingRequest, public ::testing::WithParamInterface<tLateCase> {};

TEST_P(LateRequest, CompletesWithinTheTimeOutOrIsCancelled) {
   uint32_t code = 0;
   for (const auto& late : kLateReplies) {
      code = late.afterMs == GetParam().afterMs ? late.code : code;
   }
   // Catches a row whose delay matches no entry of kLateReplies.
   ASSERT_NE(code, 0u);
   const uint32_t bytes = send(code);
   EXPECT_EQ(callCount(tCall::kWaitForSingleObject), 1u);
   // The outcome is collected once on both paths. After a cancel it is still needed, because the
   // system may use the overlapped structure and the buffers until the request has really ended.
   EXPECT_EQ(callCount(tCall::kGetOverlappedResult), 1u);
   if (GetParam().inTime) {
      EXPECT_EQ(bytes, 8u);
      EXPECT_EQ(status_.code, 0);
      EXPECT_EQ(word(out_), 41u);
      EXPECT_EQ(callCount(tCall::kCancelIoEx), 0u);
   } else {
      EXPECT_EQ(bytes, 0u);
      EXPECT_EQ(status_.code, kStatusTimeout);
      EXPECT_STREQ(status_.file, kDeviceInterfaceProxyFile);
      EXPECT_EQ(out_[0], 1) << "a cancelled request wrote its output";
      EXPECT_EQ(callCount(tCall::kCancelIoEx), 1u);
   }
}

// A reply due exactly at the time-out still counts as in time; the limit is inclusive.
INSTANTIATE_TEST_SUITE_P(Table, LateRequest,
                         ::testing::Values(tLateCase{20, true},
                                           tLateCase{kPendingRequestTimeoutMs, true},
                                           tLateCase{1500, false}));

TEST_F(PendingRequest, ARequestThatNeverCompletesIsCancelledAfterTheTimeOut) {
   EXPECT_EQ(send(kNeverCode), 0u);
   EXPECT_EQ(status_.code, kStatusTimeout);
   EXPECT_EQ(callCount(tCall::kCancelIoEx), 1u);
   // The proxy and its device stay usable.
   tStatus next;
   // The fixture's status still holds the time-out error, so this request goes with a new one.
   uint8_t in[4] = {};
   EXPECT_EQ(proxy_.request(kJex4ConnectionStat0Code, in, 4, out_, 8, next), 8u);
   EXPECT_EQ(next.code, 0);
   EXPECT_EQ(word(out_), 17u);
}

TEST_F(PendingRequest, OnTheHostsClockTheTimeOutIsOneSecond) {
   // Leaves the simulated clock, so this test really waits. The upper bound is ten times the
   // time-out to tolerate a slow host while still catching a wait that does not end.
   nVirtual::useSimulatedClock(false);
   const auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(send(kNeverCode), 0u);
   const auto took = std::chrono::steady_clock::now() - start;
   EXPECT_EQ(status_.code, kStatusTimeout);
   EXPECT_GE(took, std::chrono::milliseconds(kPendingRequestTimeoutMs));
   EXPECT_LT(took, std::chrono::milliseconds(10 * kPendingRequestTimeoutMs));
}

TEST_F(PendingRequest, AFailedWaitCancelsTheRequest) {
   // This reply is due after 20 ms and would have been in time. With the wait itself failing, the
   // request is cancelled nevertheless and reported as a time-out, not as the wait's own error.
   nVirtual::failCall(tCall::kWaitForSingleObject, 1, nOs::kErrorInvalidHandle);
   EXPECT_EQ(send(0x80222300), 0u);
   EXPECT_EQ(status_.code, kStatusTimeout);
   EXPECT_EQ(callCount(tCall::kCancelIoEx), 1u);
   EXPECT_EQ(out_[0], 1);
}

TEST_F(PendingRequest, ARequestThatCompletesWhileItIsCancelledIsCompleted) {
   // The cancel comes too late: the driver has the request no more. The outcome is awaited.
   nVirtual::failCall(tCall::kCancelIoEx, 1, nOs::kErrorNotFound);
   // The reply is due at 1500 ms, so the wait runs out first. As the cancel finds nothing to
   // cancel, the proxy waits for the real outcome and reports success with all 8 bytes instead of
   // a time-out.
   EXPECT_EQ(send(0x80222308), 8u);
   EXPECT_EQ(status_.code, 0);
   EXPECT_EQ(word(out_), 41u);
}

TEST_F(PendingRequest, AStatisticsRequestLeftPendingIsAFailedRequest) {
   // A driver that leaves the first statistics request pending for good and completes the
   // second one late, within the time-out.
   cVirtualSystem system;
   {
      auto& link = system.addInterface(kJex4DeviceInterfaceClass, "\\\\?\\pending#first");
      tDriver driver;
      driver.requests[kJex4ConnectionStat0Code] = tDriverReply::pending();
      driver.requests[kJex4ConnectionStat1Code] = tDriverReply::pendingFor(20, 9, 4);
      link.driver = driver;
   }
   // Installs a second machine over the fixture's; the path opened below exists only here. The
   // proxy is declared after this scope and is therefore destroyed first, while its machine is
   // still in place.
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   tStatus status;
   tInterfaceProxy_Jex4Device proxy;
   proxy.open("\\\\?\\pending#first", status);
   ASSERT_EQ(status.code, 0);
   int32_t word = -3;
   // Stat0 has no status to report the time-out, so it appears as 0 with the word unchanged. The
   // next request is not affected by it and completes after 20 ms with 9 and status word 4.
   EXPECT_EQ(proxy.getConnectionStat0(word), 0u);
   EXPECT_EQ(word, -3);
   EXPECT_EQ(proxy.getConnectionStat1(word), 9u);
   EXPECT_EQ(word, 4);
   EXPECT_EQ(callCount(tCall::kCancelIoEx), 1u);
}

TEST_F(PendingRequest, ARequestThatCannotBeCompletedNorCancelledHalts) {
   // In this style the child process runs the test binary again from the start instead of
   // continuing from a bare fork, so the fixture is set up afresh in it.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // Accepts any end except a normal exit with code 0. That exit is what the statement below
   // reaches if the request returns, so returning counts as a failure.
   const auto stopped = [](int waitStatus) {
      return !(WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0);
   };
   // Halting is the required outcome: if the proxy returned, the driver could still write to an
   // overlapped structure and buffers that no longer exist. The expected text has the failed check
   // first, then the explanation, then the halt message.
   EXPECT_EXIT(
       {
          // The cancel is refused and the outcome cannot be had while the driver still holds
          // the request.
          nVirtual::failCall(tCall::kCancelIoEx, 1, nOs::kErrorAccessDenied);
          nVirtual::failCall(tCall::kGetOverlappedResult, 1, nOs::kErrorInvalidParameter);
          send(kNeverCode);
          std::fputs("request returned\n", stderr);
          std::exit(0);
       },
       stopped,
       "\\[krjexfu--[0-9]+--tDeviceInterfaceProxy-*\\] ASSERTION FAILED: CHECK "
       "\\(HasOverlappedIoCompleted \\(&overlapped\\)\\)\n"
       "\\[krjexfu--[0-9]+--tDeviceInterfaceProxy-*\\] A device request could be neither "
       "completed nor cancelled\\.\n"
       "krjexfu halt");
}

} // namespace
