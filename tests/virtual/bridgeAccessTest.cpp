// The bridge-access operations over the virtual PCI model, with and without faults.
#include <gtest/gtest.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krpxibaf/krpxibaf.h"

namespace nBaf = nKRJEX_3_0::nKrPxiBaf;
using namespace nKRJEX_3_0::nVirtual;

namespace {

// Root bus 0 with a bridge 00:1c.0 to bus 0a, a bridge 0a:00.0 to bus 0b, a device 0b:00.0, and
// a second bridge with the identifiers of the first on bus 0 (00:1d.0 to bus 0c).
cVirtualSystem chassis() {
   // The two 8086:2448 bridges are told apart by position in the tests, 00:1c.0 first and 00:1d.0
   // second, which is also the order they are added in, so keep it.
   cVirtualSystem s;
   // The argument after the identifiers is the secondary bus, and the last two are the subsystem
   // identifiers. The device on bus 0b has subsystem identifiers but leads to no bus, so
   // std::nullopt fills the place between.
   s.addPciFunction({0x00, 0x1c, 0}, 0x8086, 0x2448, 0x0a, 0x8086, 0x0000)
       .addPciFunction({0x0a, 0x00, 0}, 0x10b5, 0x8111, 0x0b)
       .addPciFunction({0x0b, 0x00, 0}, 0x1093, 0x7121, std::nullopt, 0x1093, 0x7222)
       .addPciFunction({0x00, 0x1d, 0}, 0x8086, 0x2448, 0x0c);
   return s;
}

// The scope is optional so that a test can finish building its machine before installing it. A
// second install() in one test first destroys the old scope and then installs the new machine.
class BridgeAccess : public ::testing::Test {
protected:
   void install(const cVirtualSystem& s) { scope_.emplace(s); }
   std::optional<cScopedSystem> scope_;
};

TEST_F(BridgeAccess, FindsBridgesByIdInFileOrderAndWalksThem) {
   install(chassis());
   uint32_t handles[256];
   // In and out: the capacity of the array going in, the number of bridges coming back. That is
   // why it is set to 256 again before each later search.
   uint32_t count = 256;
   ASSERT_EQ(nBaf::findBridgesById(handles, &count, 0x8086, 0x2448), 0);
   ASSERT_EQ(count, 2u);
   // Starting at 0xff proves that the zeros expected for bus and function were really written.
   uint8_t bus = 0xff, dev = 0xff, fn = 0xff;
   ASSERT_EQ(nBaf::getBridgeLocation(handles[0], &bus, &dev, &fn), 0);
   EXPECT_EQ(bus, 0);
   EXPECT_EQ(dev, 0x1c);
   EXPECT_EQ(fn, 0);
   ASSERT_EQ(nBaf::getBridgeLocation(handles[1], &bus, &dev, &fn), 0);
   EXPECT_EQ(dev, 0x1d);

   uint32_t secondary = 0;
   ASSERT_EQ(nBaf::getBridgeProperty(handles[0], nBaf::kBridgePropertySecondaryBus, &secondary), 0);
   EXPECT_EQ(secondary, 0x0au);

   uint32_t h = 0;
   ASSERT_EQ(nBaf::openFunction(&h, 0x0b, 0, 0), 0);
   uint16_t v = 0, d = 0, sv = 0, sd = 0;
   ASSERT_EQ(nBaf::getFunctionIds(h, &v, &d, &sv, &sd), 0);
   EXPECT_EQ(v, 0x1093);
   EXPECT_EQ(d, 0x7121);
   EXPECT_EQ(sv, 0x1093);
   EXPECT_EQ(sd, 0x7222);
   // A device is no bridge.
   EXPECT_EQ(nBaf::getBridgeProperty(h, 3, &secondary), kBafNotABridge);
   // The handle belongs to a bridge here, so it is the property number that is refused and not the
   // function.
   EXPECT_EQ(nBaf::getBridgeProperty(handles[0], 4, &secondary), kBafUnknownProperty);

   // Handles are stable: the same function gives the same handle every time.
   uint32_t again = 0;
   // The handle from a lookup by location must equal the one from the search by identifiers, so
   // callers may compare handles to see whether two results are the same function.
   ASSERT_EQ(nBaf::openFunction(&again, 0x00, 0x1c, 0), 0);
   EXPECT_EQ(again, handles[0]);
   count = 256;
   uint32_t second[256];
   ASSERT_EQ(nBaf::findBridgesById(second, &count, 0x8086, 0x2448), 0);
   EXPECT_EQ(second[0], handles[0]);

   // Only bridges are reported.
   count = 256;
   // 1093:7121 exists at 0b:00.0 but has no secondary bus. Finding nothing is a success with a
   // count of 0, not an error.
   ASSERT_EQ(nBaf::findBridgesById(second, &count, 0x1093, 0x7121), 0);
   EXPECT_EQ(count, 0u);
}

TEST_F(BridgeAccess, OpenFunctionWhereNoFunctionIs) {
   install(chassis());
   // A value no call here should produce: if it survives all four failures, a failed open leaves
   // the output alone.
   uint32_t h = 0x1234;
   EXPECT_EQ(nBaf::openFunction(&h, 0x0b, 1, 0), nBaf::kNoFunctionAtLocation);
   EXPECT_EQ(nBaf::openFunction(&h, 0x0b, 0, 1), nBaf::kNoFunctionAtLocation);
   // Bus 0x100 and device 32 are one past the PCI ranges of 0 to 255 and 0 to 31. They get the
   // same answer as an empty location, not an argument error of their own.
   EXPECT_EQ(nBaf::openFunction(&h, 0x100, 0, 0), nBaf::kNoFunctionAtLocation);
   EXPECT_EQ(nBaf::openFunction(&h, 0, 32, 0), nBaf::kNoFunctionAtLocation);
   EXPECT_EQ(h, 0x1234u);
}

TEST_F(BridgeAccess, RootBusesAndTheirArraySize) {
   install(chassis());
   uint8_t buses[4] = {0xee, 0xee, 0xee, 0xee};
   uint32_t count = 4;
   ASSERT_EQ(nBaf::getRootBuses(buses, &count), 0);
   ASSERT_EQ(count, 1u);
   EXPECT_EQ(buses[0], 0);

   cVirtualSystem two = chassis();
   // An explicit list replaces the derived one and needs no functions behind it: buses 40 and 80
   // are empty in this machine.
   two.setRootBuses({0, 0x40, 0x80});
   install(two);
   // Room for one where three are needed: the call fails but sets count to 3, and that value then
   // serves as the capacity of the retry, which succeeds. The array itself holds four.
   count = 1;
   EXPECT_EQ(nBaf::getRootBuses(buses, &count), nBaf::kArrayTooSmall);
   EXPECT_EQ(count, 3u);
   ASSERT_EQ(nBaf::getRootBuses(buses, &count), 0);
   EXPECT_EQ(buses[1], 0x40);
   EXPECT_EQ(buses[2], 0x80);
}

TEST_F(BridgeAccess, DefaultRootBusesAreThoseBehindNoBridge) {
   // Functions sit on buses 00, 0a and 0b, but bridges lead to 0a and 0b, so only 00 is a root.
   // The function added on bus 80 has no bridge leading to it and makes 80 the second root. The
   // model is asked directly, so nothing is installed.
   cVirtualSystem s = chassis();
   s.addPciFunction({0x80, 0, 0}, 0x1, 0x2);
   EXPECT_EQ(s.rootBuses(), (std::vector<uint8_t>{0x00, 0x80}));
}

TEST_F(BridgeAccess, ParentBridgeOfABus) {
   install(chassis());
   uint32_t parent = 0;
   // Bus 0b is the secondary bus of 0a:00.0, so that bridge is the answer. Bus 00 is no bridge's
   // secondary bus and gets an error code of its own.
   ASSERT_EQ(nBaf::getParentBridge(&parent, 0x0b), 0);
   uint8_t bus, dev, fn;
   ASSERT_EQ(nBaf::getBridgeLocation(parent, &bus, &dev, &fn), 0);
   EXPECT_EQ(bus, 0x0a);
   EXPECT_EQ(dev, 0);
   EXPECT_EQ(nBaf::getParentBridge(&parent, 0x00), kBafNoParentBridge);
}

TEST_F(BridgeAccess, UnknownHandlesAndNullArguments) {
   install(chassis());
   uint8_t bus, dev, fn;
   uint16_t a, b, c, d;
   uint32_t v;
   EXPECT_EQ(nBaf::getBridgeLocation(0, &bus, &dev, &fn), kBafInvalidHandle);
   // pciHandleOf builds a handle for any location, even 33:00.0 where the chassis has nothing. A
   // well-formed handle is still refused unless a function is there.
   EXPECT_EQ(nBaf::getBridgeLocation(pciHandleOf({0x33, 0, 0}), &bus, &dev, &fn),
             kBafInvalidHandle);
   EXPECT_EQ(nBaf::getFunctionIds(0xdeadbeef, &a, &b, &c, &d), kBafInvalidHandle);
   EXPECT_EQ(nBaf::getBridgeProperty(7, 3, &v), kBafInvalidHandle);
   EXPECT_EQ(nBaf::getRootBuses(nullptr, nullptr), kBafNullArgument);
   EXPECT_EQ(nBaf::findBridgesById(nullptr, nullptr, 1, 2), kBafNullArgument);
   // 00:1c.0 exists, and in the next line bus 0a has a parent, so the null output is the only
   // reason to refuse.
   EXPECT_EQ(nBaf::openFunction(nullptr, 0, 0x1c, 0), kBafNullArgument);
   EXPECT_EQ(nBaf::getParentBridge(nullptr, 0x0a), kBafNullArgument);
}

TEST_F(BridgeAccess, FindBridgesBeyondTheCapacityReportsTheCountNeeded) {
   install(chassis());
   // Two bridges match and one would fit, yet the entry stays 0: no partial result is delivered,
   // only the count needed.
   uint32_t handles[1] = {0};
   uint32_t count = 1;
   EXPECT_EQ(nBaf::findBridgesById(handles, &count, 0x8086, 0x2448), nBaf::kArrayTooSmall);
   EXPECT_EQ(count, 2u);
   EXPECT_EQ(handles[0], 0u);
}

// One fault per operation: the operation answers the fault's code and writes nothing.
struct tFaultCase {
   // Becomes the suffix of the test's name, so it must be unique in the table and hold only
   // characters that GoogleTest accepts there.
   const char* name;
   // In order: the operation, then optional filters by identifiers (vendor in the high 16 bits, so
   // 0x10b58111 is 10b5:8111), by location and by bus, then the code and the number of times. An
   // empty filter does not restrict the fault.
   tPciFault fault;
   // A plain function pointer, so the lambdas in the table cannot capture. Their outputs are
   // locals or the globals below.
   int32_t (*call)();
};

// Output of the cases that deliver one 32-bit value. It is global so that the test can see whether
// a failed call wrote to it.
uint32_t gOut;
uint8_t gBytes[8];
uint16_t gWords[4];

// Every call must succeed on the plain chassis and must hit the target of its own fault, since the
// test runs it both ways. A last field of 0 does not mean never: these faults still strike.
const tFaultCase kFaultCases[] = {
    {"initialize",
     {tBridgeOp::kInitializeBridgeAccess, {}, {}, {}, -313012, 0},
     [] { return nBaf::initializeBridgeAccess(); }},
    {"finalize",
     {tBridgeOp::kFinalizeBridgeAccess, {}, {}, {}, -313013, 0},
     [] { return nBaf::finalizeBridgeAccess(); }},
    {"findBridgesById",
     {tBridgeOp::kFindBridgesById, 0x10b58111u, {}, {}, -313010, 0},
     [] {
        uint32_t h[4];
        uint32_t n = 4;
        return nBaf::findBridgesById(h, &n, 0x10b5, 0x8111);
     }},
    {"getBridgeLocation",
     {tBridgeOp::kGetBridgeLocation, {}, tPciLocation{0x0a, 0, 0}, {}, -313014, 0},
     [] {
        return nBaf::getBridgeLocation(pciHandleOf({0x0a, 0, 0}), &gBytes[0], &gBytes[1],
                                       &gBytes[2]);
     }},
    {"openFunction",
     {tBridgeOp::kOpenFunction, {}, tPciLocation{0x0b, 0, 0}, {}, -313015, 0},
     [] { return nBaf::openFunction(&gOut, 0x0b, 0, 0); }},
    {"getFunctionIds",
     {tBridgeOp::kGetFunctionIds, {}, tPciLocation{0x0a, 0, 0}, {}, -313011, 0},
     [] {
        return nBaf::getFunctionIds(pciHandleOf({0x0a, 0, 0}), &gWords[0], &gWords[1], &gWords[2],
                                    &gWords[3]);
     }},
    {"getBridgeProperty",
     {tBridgeOp::kGetBridgeProperty, 0x80862448u, {}, {}, -313016, 0},
     [] {
        // The fault names identifiers while the call passes only a handle, so the match depends on
        // the identifiers of the function behind that handle, 8086:2448 at 00:1c.0.
        return nBaf::getBridgeProperty(pciHandleOf({0, 0x1c, 0}), 3, &gOut);
     }},
    {"getRootBuses",
     {tBridgeOp::kGetRootBuses, {}, {}, {}, -313017, 0},
     [] {
        uint32_t n = 8;
        return nBaf::getRootBuses(gBytes, &n);
     }},
    {"getParentBridge",
     {tBridgeOp::kGetParentBridge, {}, {}, uint8_t(0x0b), -313018, 0},
     [] { return nBaf::getParentBridge(&gOut, 0x0b); }},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in messages instead of
// the raw bytes of the struct.
void PrintTo(const tFaultCase& c, std::ostream* os) {
   *os << c.name;
}

class BridgeFault : public ::testing::TestWithParam<tFaultCase> {};

TEST_P(BridgeFault, TheOperationAnswersTheFaultsCode) {
   const tFaultCase& c = GetParam();
   {
      // The inner block ends this scope before the faulty machine is installed. The success here
      // shows that the code seen later comes from the fault.
      cScopedSystem clean(chassis());
      EXPECT_EQ(c.call(), 0) << "without the fault";
   }
   cVirtualSystem s = chassis();
   s.addPciFault(c.fault);
   cScopedSystem faulty(s);
   // Set after the first run, because openFunction, getBridgeProperty and getParentBridge have
   // written to it there.
   gOut = 0x5a5a5a5a;
   EXPECT_EQ(c.call(), c.fault.code);
   EXPECT_EQ(gOut, 0x5a5a5a5au) << "a failed operation writes nothing";
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, BridgeFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeAccess, FaultsHitOnlyTheirTarget) {
   cVirtualSystem s = chassis();
   // Both faults are active at once. The same operations on 0b:00.0 and on 8086:2448 must still
   // succeed, which shows that location and identifiers each narrow a fault.
   s.addPciFault({tBridgeOp::kGetFunctionIds, {}, tPciLocation{0x0a, 0, 0}, {}, -313011, 0});
   s.addPciFault({tBridgeOp::kFindBridgesById, 0x10b58111u, {}, {}, -313010, 0});
   install(s);
   uint16_t a, b, c, d;
   EXPECT_EQ(nBaf::getFunctionIds(pciHandleOf({0x0a, 0, 0}), &a, &b, &c, &d), -313011);
   EXPECT_EQ(nBaf::getFunctionIds(pciHandleOf({0x0b, 0, 0}), &a, &b, &c, &d), 0);
   uint32_t h[4];
   uint32_t n = 4;
   EXPECT_EQ(nBaf::findBridgesById(h, &n, 0x8086, 0x2448), 0);
   EXPECT_EQ(n, 2u);
}

TEST_F(BridgeAccess, AFaultWithTimesFailsOnlyThatOften) {
   cVirtualSystem s = chassis();
   // The last field limits the fault to one call: the first fails, the second succeeds.
   s.addPciFault({tBridgeOp::kInitializeBridgeAccess, {}, {}, {}, -313012, 1});
   install(s);
   EXPECT_EQ(nBaf::initializeBridgeAccess(), -313012);
   EXPECT_EQ(nBaf::initializeBridgeAccess(), 0);
}

TEST_F(BridgeAccess, AFaultWithAWarningCodeAnswersNormally) {
   cVirtualSystem s = chassis();
   // A positive code is a warning: the open does its work, writes the handle and returns 5. With
   // no filter set the fault applies to any location, but it does not turn a missing function into
   // a success.
   s.addPciFault({tBridgeOp::kOpenFunction, {}, {}, {}, 5, 0});
   install(s);
   uint32_t h = 0;
   EXPECT_EQ(nBaf::openFunction(&h, 0, 0x1c, 0), 5);
   EXPECT_EQ(h, pciHandleOf({0, 0x1c, 0}));
   // A location without a function still fails.
   EXPECT_EQ(nBaf::openFunction(&h, 0, 0x1e, 0), nBaf::kNoFunctionAtLocation);
}

TEST_F(BridgeAccess, CountsEveryOperation) {
   install(chassis());
   // Calls are counted, not a balance: two initialisations and one finalisation give 2 and 1. The
   // exact numbers need counters that start at zero for each test.
   nBaf::initializeBridgeAccess();
   nBaf::initializeBridgeAccess();
   nBaf::finalizeBridgeAccess();
   uint32_t h = 0;
   nBaf::openFunction(&h, 0, 0x1c, 0);
   EXPECT_EQ(callCount(tCall::kInitializeBridgeAccess), 2u);
   EXPECT_EQ(callCount(tCall::kFinalizeBridgeAccess), 1u);
   EXPECT_EQ(callCount(tCall::kOpenFunction), 1u);
   resetCallCounts();
   EXPECT_EQ(callCount(tCall::kInitializeBridgeAccess), 0u);
}

TEST_F(BridgeAccess, AnArmedFailureHitsTheNthCall) {
   install(chassis());
   // Only the second call fails; the third answers normally again. The code is passed as unsigned
   // and comes back as the same negative number.
   failCall(tCall::kGetRootBuses, 2, uint32_t(-313099));
   uint8_t buses[4];
   uint32_t n = 4;
   EXPECT_EQ(nBaf::getRootBuses(buses, &n), 0);
   n = 4;
   EXPECT_EQ(nBaf::getRootBuses(buses, &n), -313099);
   n = 4;
   EXPECT_EQ(nBaf::getRootBuses(buses, &n), 0);
}

} // namespace
