// A request that the driver leaves pending is waited for one second (as documented), measured
// on the virtual system's simulated clock: one completing at 1000 ms is answered, one completing
// at 1001 ms is cancelled.
#include <gtest/gtest.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/driver/windowsU/tDeviceInterfaceProxy.h"
#include "source/finder/tInterfaceProxy_Jex4Device.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

constexpr const char* kPath = "\\\\?\\pci#ven_1093&dev_7121#late";

// The delay before the driver completes the request, and whether the wait is expected to last that
// long.
struct tLateCase {
   uint32_t afterMs;
   bool answered;
};

class PendingTimeOut : public ::testing::TestWithParam<tLateCase> {};

// Sends one request through the proxy to a driver that completes it late, then checks the byte
// count, the status and whether the request was cancelled.
TEST_P(PendingTimeOut, IsOneSecond) {
   constexpr uint32_t kCode = 0x80222300;
   nVirtual::cVirtualSystem system;
   system.addPciFunction({0, 2, 0}, 0x1093, 0x7121);
   auto& link = system.addInterface(kJex4DeviceInterfaceClass, kPath);
   link.function = nVirtual::tPciLocation{0, 2, 0};
   nVirtual::tDriver driver;
   // The same code is registered here and sent below; once the delay is over, the reply carries
   // the value 41 and status 0.
   driver.requests[kCode] = nVirtual::tDriverReply::pendingFor(GetParam().afterMs, 41, 0);
   link.driver = driver;
   nVirtual::cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   nVirtual::useSimulatedClock(true);
   {
      // The inner block destroys the proxy while the simulated clock is still running.
      tStatus status;
      tDeviceInterfaceProxy proxy;
      proxy.open(kPath, status);
      ASSERT_EQ(status.code, 0);
      uint8_t in[4] = {};
      uint8_t out[8] = {};
      const uint32_t bytes = proxy.request(kCode, in, 4, out, 8, status);
      if (GetParam().answered) {
         EXPECT_EQ(bytes, 8u);
         EXPECT_EQ(status.code, 0);
         // The lowest byte of the first reply word, which comes first in little-endian order; the
         // 8 bytes are the value and the status word.
         EXPECT_EQ(out[0], 41);
         EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kCancelIoEx), 0u);
      } else {
         EXPECT_EQ(bytes, 0u);
         EXPECT_EQ(status.code, kStatusTimeout);
         // A request that timed out is cancelled exactly once and reports no bytes.
         EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kCancelIoEx), 1u);
      }
   }
   nVirtual::useSimulatedClock(false);
}

// Googletest finds this by the argument's namespace and names a failing case by its delay instead
// of its raw bytes.
void PrintTo(const tLateCase& c, std::ostream* os) {
   *os << "completes after " << c.afterMs << " ms";
}

// 1000 and 1001 lie on either side of the limit, so a wait off by one millisecond fails here.
INSTANTIATE_TEST_SUITE_P(Table, PendingTimeOut,
                         ::testing::Values(tLateCase{999, true}, tLateCase{1000, true},
                                           tLateCase{1001, false}, tLateCase{2000, false}));

} // namespace
