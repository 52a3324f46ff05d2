// The link statistics of the controller finder, on virtual machines built in code: the search
// for the link device among the driver's interfaces, the open, the two requests and how their
// outcome reaches the status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/tInterfaceProxy_Jex4Device.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;
using nVirtual::callCount;
using nVirtual::cScopedSystem;
using nVirtual::cVirtualSystem;
using nVirtual::tCall;
using nVirtual::tDriver;
using nVirtual::tDriverReply;
using nVirtual::tPciLocation;

namespace {

// Outputs start with this value, so one that still holds it after a call was not written. Zero
// would not do as a marker, because some failures write zeros.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;
// parseGuid's result is dereferenced at once, so this text has to parse.
const nOs::tGuid kOtherClass = *nVirtual::parseGuid("{0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}");

// Each reply is two words, the value and then the driver's status word. With answering(17, 5, 3,
// 0) the first request yields 17 with status 5 and the second yields 3 with status 0.
tDriver answering(uint32_t first, uint32_t firstStatus, uint32_t second, uint32_t secondStatus) {
   tDriver driver;
   driver.requests[kJex4ConnectionStat0Code] = tDriverReply::words(first, firstStatus);
   driver.requests[kJex4ConnectionStat1Code] = tDriverReply::words(second, secondStatus);
   return driver;
}

// A link device at `at` behind an interface of the driver's class.
nVirtual::tDeviceInterface& addLinkDevice(cVirtualSystem& system, tPciLocation at,
                                          const std::string& path) {
   system.addPciFunction(at, 0x1093, 0x7121);
   auto& link = system.addInterface(kJex4DeviceInterfaceClass, path);
   // This ties the interface to the PCI function added above; the search compares this location
   // with the controller's. The returned reference lets the caller set the driver's answers.
   link.function = at;
   return link;
}

// A controller finder holding one instance of each kind under known keys.
class LinkStatistics : public ::testing::Test {
protected:
   // Fills the finder before each test. A failed ASSERT here ends the setup, and the test body is
   // then not run.
   void SetUp() override {
      tStatus status;
      auto* jex4 = new (status) tJex4ControllerInstance();
      ASSERT_NE(jex4, nullptr);
      // The recorded location is 0a/3/1 while the key reads 0a/00/0, so a search that took its
      // numbers from the key text would miss the link device.
      jex4->busNumber = 0x0a;
      jex4->deviceNumber = 3;
      jex4->functionNumber = 1;
      ASSERT_TRUE(finder_.addInstance(kJex4, jex4, status));
      // The three location numbers are left as constructed; the location-zero test relies on them
      // matching 0/0/0.
      auto* jex4AtZero = new (status) tJex4ControllerInstance();
      ASSERT_NE(jex4AtZero, nullptr);
      ASSERT_TRUE(finder_.addInstance(kJex4AtZero, jex4AtZero, status));
      // An instance of the general type, found under its key but refused with -5 because it is not
      // a JEX-4 controller.
      auto* plain = new (status) tJexInstance();
      ASSERT_NE(plain, nullptr);
      ASSERT_TRUE(finder_.addInstance(kPlain, plain, status));
   }

   // What one call left behind: both outputs, preset to the marker, and the status.
   struct tResult {
      uint32_t first = kUntouched;
      uint32_t second = kUntouched;
      tStatus status;
   };
   // Calls the finder with fresh outputs. A nonzero onEntry is put into the status beforehand
   // under the file name "caller", so a test can tell a status that was kept from one the finder
   // set.
   tResult ask(const char* key, int32_t onEntry = 0) {
      tResult r;
      if (onEntry != 0) {
         setCode(r.status, onEntry, "krjexfu", "caller", 7);
      }
      finder_.getConnectionStats(tString(key), &r.first, &r.second, r.status);
      return r;
   }

   static constexpr const char* kJex4 = "Korvath PXI-JEX-4 0a/00/0";
   static constexpr const char* kJex4AtZero = "Korvath PXI-JEX-4 0b/00/0";
   static constexpr const char* kPlain = "Korvath PXI-JEX-3 0c/00/0";
   // Googletest builds a new fixture for each test, so no instance carries over from one test to
   // the next.
   cPxi1ControllerFinder finder_;
};

TEST_F(LinkStatistics, AsksTheDriverOfTheInterfaceAtTheControllersLocation) {
   cVirtualSystem system;
   // The neighbour is listed first and answers 1 and 2, so taking the first interface without
   // comparing locations would show in the values.
   addLinkDevice(system, {0x0a, 2, 1}, "\\\\?\\link#neighbour").driver = answering(1, 0, 2, 0);
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = answering(17, 0, 3, 0);
   // Declared after the system and therefore destroyed before it. The machine is fully described
   // before the scope installs it.
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());

   const tResult r = ask(kJex4);
   EXPECT_EQ(r.status.code, 0);
   EXPECT_EQ(r.first, 17u);
   EXPECT_EQ(r.second, 3u);
   EXPECT_EQ(callCount(tCall::kCreateFileA), 1u);
   // One open serves both requests.
   EXPECT_EQ(callCount(tCall::kDeviceIoControl), 2u);
   // The device and the interface list are given back.
   EXPECT_EQ(nVirtual::openHandles().total(), 0u);

   // Nothing is cached: a second call enumerates and opens anew.
   const tResult again = ask(kJex4);
   EXPECT_EQ(again.first, 17u);
   // The counters run on across both calls: one enumeration and one open each make two.
   EXPECT_EQ(callCount(tCall::kSetupDiGetClassDevsW), 2u);
   EXPECT_EQ(callCount(tCall::kCreateFileA), 2u);
}

// Interfaces that differ from the link device in one number only come first; each answers
// otherwise.
class LinkDeviceLocation : public LinkStatistics,
                           public ::testing::WithParamInterface<tPciLocation> {};

// The neighbour differs from 0a/3/1 in the bus, the device or the function. If the search left out
// that number, it would stop at the neighbour and return 1 and 2.
TEST_P(LinkDeviceLocation, MatchesBusDeviceAndFunction) {
   cVirtualSystem system;
   addLinkDevice(system, GetParam(), "\\\\?\\link#neighbour").driver = answering(1, 0, 2, 0);
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = answering(17, 0, 3, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   const tResult r = ask(kJex4);
   EXPECT_EQ(r.status.code, 0);
   EXPECT_EQ(r.first, 17u);
   EXPECT_EQ(r.second, 3u);
}

INSTANTIATE_TEST_SUITE_P(OneNumberOff, LinkDeviceLocation,
                         ::testing::Values(tPciLocation{0x0b, 3, 1}, tPciLocation{0x0a, 2, 1},
                                           tPciLocation{0x0a, 3, 0}));

// Follows the status word through both requests: zero goes in with the first, the driver answers
// 5, and that 5 goes in with the second.
TEST_F(LinkStatistics, TheFirstRequestCarriesTheStatusWordZeroAndTheSecondTheFirstReply) {
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = answering(17, 5, 3, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   const tResult r = ask(kJex4, 4); // a warning on entry is no status word for the driver
   // The second reply's status is 0, so the warning from entry is still there at the end.
   EXPECT_EQ(r.status.code, 4);
   const auto requests = nVirtual::requestRecords();
   ASSERT_EQ(requests.size(), 2u);
   EXPECT_EQ(requests[0].controlCode, kJex4ConnectionStat0Code);
   EXPECT_EQ(requests[0].input, (std::vector<uint8_t>{0, 0, 0, 0}));
   EXPECT_EQ(requests[1].controlCode, kJex4ConnectionStat1Code);
   // The word 5 in little-endian byte order.
   EXPECT_EQ(requests[1].input, (std::vector<uint8_t>{5, 0, 0, 0}));
}

TEST_F(LinkStatistics, NeedsNoMemory) {
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = answering(17, 0, 3, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   // The key is built before allocations are made to fail, so that its own memory is not refused.
   const tString key(kJex4);
   tAllocationHooks::resetCounter();
   tAllocationHooks::setFailure(1, true);
   uint32_t first = kUntouched;
   uint32_t second = kUntouched;
   tStatus status;
   finder_.getConnectionStats(key, &first, &second, status);
   // Switched off before the checks, since Googletest may allocate while it reports.
   tAllocationHooks::setFailure(0);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(first, 17u);
   EXPECT_EQ(second, 3u);
   // Zero refusals show that the call did not even try to allocate, rather than coping with a
   // refusal.
   EXPECT_EQ(tAllocationHooks::failedCount(), 0u);
}

TEST_F(LinkStatistics, TheFirstMatchingInterfaceIsTheLinkDevice) {
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#first").driver = answering(5, 0, 6, 0);
   // A second interface reporting the same location.
   auto& twin = system.addInterface(kJex4DeviceInterfaceClass, "\\\\?\\link#second");
   // No second PCI function is added: both interfaces name the one at 0a/3/1, and the order of
   // listing decides.
   twin.function = tPciLocation{0x0a, 3, 1};
   twin.driver = answering(7, 0, 8, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   const tResult r = ask(kJex4);
   EXPECT_EQ(r.first, 5u);
   EXPECT_EQ(r.second, 6u);
}

// The function at 0a/3/1 exists, but one interface there has another class and the other is not
// present. The search finds nothing, reports -2, opens no device and leaves the outputs alone.
TEST_F(LinkStatistics, OnlyInterfacesOfTheDriversClassThatArePresentAreSearched) {
   cVirtualSystem system;
   system.addPciFunction({0x0a, 3, 1}, 0x1093, 0x7121);
   auto& other = system.addInterface(kOtherClass, "\\\\?\\other#class");
   other.function = tPciLocation{0x0a, 3, 1};
   other.driver = answering(1, 0, 1, 0);
   auto& gone = system.addInterface(kJex4DeviceInterfaceClass, "\\\\?\\link#gone");
   gone.function = tPciLocation{0x0a, 3, 1};
   gone.present = false;
   gone.driver = answering(2, 0, 2, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   const tResult r = ask(kJex4);
   EXPECT_EQ(r.status.code, -2);
   EXPECT_STREQ(r.status.file, kPxi1ControllerFinderFile);
   EXPECT_EQ(r.first, kUntouched);
   EXPECT_EQ(r.second, kUntouched);
   EXPECT_EQ(callCount(tCall::kCreateFileA), 0u);
}

// Location 0/0/0 is compared like any other and is no wildcard: the interface at 0a/3/1 is listed
// first and still passed over.
TEST_F(LinkStatistics, AControllerWithoutRecordedLocationMatchesOnlyLocationZero) {
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#elsewhere").driver = answering(1, 0, 1, 0);
   addLinkDevice(system, {0, 0, 0}, "\\\\?\\link#zero").driver = answering(41, 0, 42, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   const tResult r = ask(kJex4AtZero);
   EXPECT_EQ(r.status.code, 0);
   EXPECT_EQ(r.first, 41u);
   EXPECT_EQ(r.second, 42u);
}

// Both calls fail before the interfaces are enumerated, with different codes: -2 for a key that is
// not found, -5 for an instance of the wrong type.
TEST_F(LinkStatistics, AnUnknownKeyOrAPlainInstanceLeavesTheValuesUnwritten) {
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = answering(17, 0, 3, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());

   const tResult unknown = ask("Korvath PXI-JEX-4 0d/00/0");
   EXPECT_EQ(unknown.status.code, -2);
   EXPECT_EQ(unknown.first, kUntouched);
   EXPECT_EQ(unknown.second, kUntouched);

   const tResult plain = ask(kPlain);
   EXPECT_EQ(plain.status.code, -5);
   EXPECT_STREQ(plain.status.component, "krjexfu");
   EXPECT_STREQ(plain.status.file, kPxi1ControllerFinderFile);
   EXPECT_EQ(plain.first, kUntouched);
   EXPECT_EQ(plain.second, kUntouched);
   // Counted after both calls, so neither of them reached the enumeration.
   EXPECT_EQ(callCount(tCall::kSetupDiGetClassDevsW), 0u);
}

TEST_F(LinkStatistics, AnErrorOnEntryDoesNothing) {
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = answering(17, 0, 3, 0);
   cScopedSystem scope(system);
   const tResult r = ask(kJex4, -7);
   EXPECT_EQ(r.status.code, -7);
   // The file set on entry is still there, so the earlier error was not reported anew.
   EXPECT_STREQ(r.status.file, "caller");
   EXPECT_EQ(r.first, kUntouched);
   EXPECT_EQ(callCount(tCall::kSetupDiGetClassDevsW), 0u);
}

// An interface whose location cannot be read is not skipped: its error ends the search, although
// the matching device comes next.
TEST_F(LinkStatistics, AnUnreadableInterfaceBeforeTheLinkDeviceEndsTheSearch) {
   cVirtualSystem system;
   // No hardware key: its "BusProperties" cannot be read.
   system.addInterface(kJex4DeviceInterfaceClass, "\\\\?\\link#no-key");
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = answering(17, 0, 3, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   const tResult r = ask(kJex4);
   EXPECT_EQ(r.status.code, -52006);
   EXPECT_EQ(r.first, kUntouched);
   EXPECT_EQ(r.second, kUntouched);
   EXPECT_EQ(callCount(tCall::kCreateFileA), 0u);
   // The interface list is given back on this error path too.
   EXPECT_EQ(nVirtual::openHandles().total(), 0u);
}

TEST_F(LinkStatistics, AnInterfaceListThatCannotBeHadIsTheConvertedError) {
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = answering(17, 0, 3, 0);
   cScopedSystem scope(system);
   // The first call fails with Windows error 5, which arrives as -52009, the same code as for a
   // refused open. Here, though, the outputs stay unwritten.
   nVirtual::failCall(tCall::kSetupDiGetClassDevsW, 1, 5);
   const tResult r = ask(kJex4);
   EXPECT_EQ(r.status.code, -52009);
   EXPECT_EQ(r.first, kUntouched);
}

// One row of the table: the driver's behaviour, the status on entry, and the status and values
// expected afterwards.
struct tOutcomeCase {
   const char* what;
   tDriver driver;
   int32_t onEntry;
   int32_t status;
   uint32_t first;
   uint32_t second;
};

class LinkStatisticsOutcome : public LinkStatistics,
                              public ::testing::WithParamInterface<tOutcomeCase> {};

// The link device is found in every row, so the outputs are written each time, with zeros where no
// reply came. No handle may stay open, whatever the outcome.
TEST_P(LinkStatisticsOutcome, OfTheOpenAndTheTwoRequests) {
   const tOutcomeCase& c = GetParam();
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver = c.driver;
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   const tResult r = ask(kJex4, c.onEntry);
   EXPECT_EQ(r.status.code, c.status) << c.what;
   EXPECT_EQ(r.first, c.first) << c.what;
   EXPECT_EQ(r.second, c.second) << c.what;
   EXPECT_EQ(nVirtual::openHandles().total(), 0u) << c.what;
}

tDriver refusingToOpen(uint32_t error) {
   tDriver driver;
   driver.openError = error;
   return driver;
}

// The second reply returns the status word it was sent, which is the first reply's. An error of -7
// from the first request thus survives the second and becomes the final status.
tDriver echoingTheFirstStatus(uint32_t firstStatus) {
   tDriver driver;
   driver.requests[kJex4ConnectionStat0Code] = tDriverReply::words(5, firstStatus);
   driver.requests[kJex4ConnectionStat1Code] = tDriverReply::echoed(6);
   return driver;
}

// The first reply leaves -4 in the status word. The second request brings no reply that could
// replace it.
tDriver failingSecond(uint32_t error) {
   tDriver driver;
   driver.requests[kJex4ConnectionStat0Code] = tDriverReply::words(11, uint32_t(-4));
   driver.requests[kJex4ConnectionStat1Code] = tDriverReply::failing(error);
   return driver;
}

// The word left after the second request decides. A first -7 followed by 0 gives 0, and a negative
// word replaces a warning from entry. A positive word such as the echoed 4 is not passed on. A
// request that fails in the system adds no error of its own, so a driver knowing neither code
// yields status 0 and two zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkStatisticsOutcome,
    ::testing::Values(
        tOutcomeCase{"success", answering(17, 0, 3, 0), 0, 0, 17, 3},
        tOutcomeCase{"a warning on entry stays", answering(17, 0, 3, 0), 5, 5, 17, 3},
        tOutcomeCase{"open denied", refusingToOpen(5), 0, -52009, 0, 0},
        tOutcomeCase{"open denied displaces a warning", refusingToOpen(5), 5, -52009, 0, 0},
        tOutcomeCase{"device removed", refusingToOpen(1617), 0, -52020, 0, 0},
        tOutcomeCase{"first error echoed", echoingTheFirstStatus(uint32_t(-7)), 0, -7, 5, 6},
        tOutcomeCase{"first warning echoed", echoingTheFirstStatus(4), 0, 0, 5, 6},
        tOutcomeCase{"second decides", answering(8, uint32_t(-7), 9, 0), 0, 0, 8, 9},
        tOutcomeCase{"second error", answering(8, 0, 9, uint32_t(-313000)), 0, -313000, 8, 9},
        tOutcomeCase{"driver error displaces a warning", answering(8, 0, 9, uint32_t(-9)), 5, -9, 8,
                     9},
        tOutcomeCase{"both codes rejected", tDriver{}, 0, 0, 0, 0},
        // The second request fails in the system: the first reply's word stays and decides.
        tOutcomeCase{"second fails", failingSecond(31), 0, -4, 11, 0}));

TEST_F(LinkStatistics, ADriverStatusCarriesTheControllerFindersUnit) {
   cVirtualSystem system;
   addLinkDevice(system, {0x0a, 3, 1}, "\\\\?\\link#mine").driver =
       answering(8, 0, 9, uint32_t(-9));
   cScopedSystem scope(system);
   const tResult r = ask(kJex4);
   EXPECT_EQ(r.status.code, -9);
   EXPECT_STREQ(r.status.component, "krjexfu");
   EXPECT_STREQ(r.status.file, kPxi1ControllerFinderFile);
}

// The path has 269 characters. The device was already matched by then, so the values become zero
// instead of staying untouched, and no open is tried.
TEST_F(LinkStatistics, ADevicePathTooLongForItsBufferGivesZeroValues) {
   cVirtualSystem system;
   const std::string longPath = "\\\\?\\link#" + std::string(260, 'x');
   addLinkDevice(system, {0x0a, 3, 1}, longPath).driver = answering(17, 0, 3, 0);
   cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   const tResult r = ask(kJex4);
   EXPECT_EQ(r.status.code, -52019);
   EXPECT_EQ(r.first, 0u);
   EXPECT_EQ(r.second, 0u);
   EXPECT_EQ(callCount(tCall::kCreateFileA), 0u);
}

} // namespace
