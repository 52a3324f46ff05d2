/*
 * Checks how the database manager turns a description file into an object for a requested kind. A
 * table of file texts is crossed with the five kinds, and each pair expects either an object of
 * the right class or an error and a null pointer. Further tests cover a missing file, a null
 * result place, an earlier error, unknown kinds and refused allocations. The tests write files to
 * a virtual machine and call createDescription with a Windows path. Live allocation counts taken
 * around the calls show whether an object was left behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/dbMachine.h"
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxiHardwareDatabase/cPxiUpstreamJexIni.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

// The positions here are the indexes into tClassCase::codes, so a reordering or a new kind means
// changing the rows and the loop bound of 5 as well.
constexpr tPxiPsDeviceKind kAllKinds[] = {kPxi1RemoteControllerUserIdNotRequired,
                                          kPxi1RemoteControllerUserIdRequired, kUpstreamJexPxi1,
                                          kUpstreamJexPxie, kUpstreamJexOther};

struct tClassCase {
   const char* name;
   std::string content;
   // The code createDescription gives for each kind of kAllKinds, in that order.
   int32_t codes[5];
};

// A file of the other family fails the class's own validation; its exact code belongs to the
// description classes, so those rows only require some error.
constexpr int32_t kAnyError = -1;

// A 0 marks a kind that accepts the file. -313330 marks a file that is valid for its class but
// belongs to another kind: RequireUserID=No suits the first kind, so the second gets -313330, and
// the upstream kinds fail with some error of their own.
const tClassCase kClassCases[] = {
    {"RequireUserIdNo",
     nDbTest::controllerIni("V", "M", "RequireUserID=No"),
     {0, -313330, kAnyError, kAnyError, kAnyError}},
    {"RequireUserIdYes",
     nDbTest::controllerIni("V", "M", "RequireUserID=Yes"),
     {-313330, 0, kAnyError, kAnyError, kAnyError}},
    // The class's own yes/no reading rejects other letter case.
    {"RequireUserIdLowerCase",
     nDbTest::controllerIni("V", "M", "RequireUserID=yes"),
     {-313323, -313323, kAnyError, kAnyError, kAnyError}},
    {"RequireUserIdMissing",
     nDbTest::controllerIni("V", "M", ""),
     {-313322, -313322, kAnyError, kAnyError, kAnyError}},
    {"InterfaceToHostPxie",
     nDbTest::upstreamIni("V", "M", "InterfaceToHost=PXIe"),
     {kAnyError, kAnyError, -313330, 0, -313330}},
    {"InterfaceToHostPxi1",
     nDbTest::upstreamIni("V", "M", "InterfaceToHost=PXI1", "TopologyDepth=2"),
     {kAnyError, kAnyError, 0, -313330, -313330}},
    {"InterfaceToHostPxieLowerCase",
     nDbTest::upstreamIni("V", "M", "InterfaceToHost=pxie"),
     {kAnyError, kAnyError, -313330, -313330, 0}},
    {"InterfaceToHostPxi1LowerCase",
     nDbTest::upstreamIni("V", "M", "InterfaceToHost=pxi1"),
     {kAnyError, kAnyError, -313330, -313330, 0}},
    {"InterfaceToHostOther",
     nDbTest::upstreamIni("V", "M", "InterfaceToHost=Cabled PCIe"),
     {kAnyError, kAnyError, -313330, -313330, 0}},
    {"InterfaceToHostMissing",
     nDbTest::upstreamIni("V", "M", ""),
     {kAnyError, kAnyError, -313322, -313322, -313322}},
    // An embedded controller's file lying in the controller directory.
    {"EmbeddedController",
     "[Controller]\nType=Embedded\nVendor=V\nModel=E\nRequireUserID=No\n"
     "PossibleLinkTypes=\"\"\n",
     {-313320, -313320, kAnyError, kAnyError, kAnyError}},
    {"NotIni", "just some text\n", {kAnyError, kAnyError, kAnyError, kAnyError, kAnyError}},
};

// The machine is declared before the manager, so it is installed when the manager is built and
// still there when the manager is destroyed.
class Classification : public ::testing::TestWithParam<tClassCase> {
protected:
   nDbTest::tMachine machine;
   cPxiPsDeviceDbManager manager;
};

// Asks for the same file once per kind with a fresh status each time, so the outcome for one kind
// cannot hide behind the outcome for the one before.
TEST_P(Classification, AcceptsEachFileForItsKindsOnly) {
   const auto& c = GetParam();
   machine.writeFile("D/file.ini", c.content);
   // Taken after the file is written and before the first request, so each round of the loop has
   // to come back to exactly this number.
   const int64_t before = tAllocationHooks::liveBlocks();
   for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(testing::Message() << "kind 0x" << std::hex << kAllKinds[i]);
      // A non-null start value shows that a failing call really writes null; a pointer that began
      // as null would pass even if the call never touched it.
      iPxiDeviceIni* description = reinterpret_cast<iPxiDeviceIni*>(0x1);
      tStatus status;
      manager.createDescription(kAllKinds[i], u"C:\\D\\file.ini", &description, status);
      if (c.codes[i] == 0) {
         EXPECT_EQ(status.code, 0);
         ASSERT_NE(description, nullptr);
         // Relies on the numeric order of the kinds: both controller kinds must be at or below
         // this constant and the upstream kinds above it.
         if (kAllKinds[i] <= kPxi1RemoteControllerUserIdRequired) {
            EXPECT_NE(dynamic_cast<cPxi1RemoteControllerIni*>(description), nullptr);
         } else {
            EXPECT_NE(dynamic_cast<cPxiUpstreamJexIni*>(description), nullptr);
         }
         // Lives only in this block, so its memory is released before the live blocks are counted
         // at the end of the round.
         tWString vendor;
         description->getVendor(vendor, status);
         EXPECT_EQ(std::u16string(vendor.view()), u"V");
         delete description;
      } else {
         EXPECT_EQ(description, nullptr);
         if (c.codes[i] == kAnyError) {
            EXPECT_LT(status.code, 0);
         } else {
            EXPECT_EQ(status.code, c.codes[i]);
         }
         // A mismatch of kind has to be reported by the manager itself, not by the description
         // class that read the file.
         if (c.codes[i] == -313330) {
            EXPECT_STREQ(status.file, "pxiHardwareDatabase/cPxiPsDeviceDbManager");
         }
      }
      // On failure the object was destroyed; nothing is left behind either way.
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before);
   }
}

// The row's name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, Classification, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ClassificationCalls : public ::testing::Test {
protected:
   nDbTest::tMachine machine;
   cPxiPsDeviceDbManager manager;
};

TEST_F(ClassificationCalls, MissingFileIsAnErrorWithoutObject) {
   iPxiDeviceIni* description = nullptr;
   tStatus status;
   manager.createDescription(kUpstreamJexPxie, u"C:\\D\\missing.ini", &description, status);
   EXPECT_LT(status.code, 0);
   EXPECT_EQ(description, nullptr);
}

// Two ways to make the call a no-op: a null result place leaves the status at 0, and a negative
// status on entry stays as it is with the result place still null.
TEST_F(ClassificationCalls, MissingPlaceOrNegativeStatusDoesNothing) {
   machine.writeFile("D/file.ini", nDbTest::upstreamIni("V", "M", "InterfaceToHost=PXIe"));
   // Cleared once before both calls, so the zero checked at the end covers the null place as well
   // as the earlier error.
   machine.resetCounts();
   tStatus status;
   manager.createDescription(kUpstreamJexPxie, u"C:\\D\\file.ini", nullptr, status);
   EXPECT_EQ(status.code, 0);
   iPxiDeviceIni* description = nullptr;
   setCode(status, -8, "krjexfu", "unit/earlier", 1);
   manager.createDescription(kUpstreamJexPxie, u"C:\\D\\file.ini", &description, status);
   EXPECT_EQ(status.code, -8);
   EXPECT_EQ(description, nullptr);
   EXPECT_EQ(machine.counts().fileOpens, 0u);
}

// The file is a valid PXIe description, which leaves the kind as the reason for the failure.
TEST_F(ClassificationCalls, UnknownKindGivesNoObject) {
   machine.writeFile("D/file.ini", nDbTest::upstreamIni("V", "M", "InterfaceToHost=PXIe"));
   for (tPxiPsDeviceKind kind : {0, 0x0001, 0x0010, 0x00E0, -1}) {
      iPxiDeviceIni* description = nullptr;
      tStatus status;
      manager.createDescription(kind, u"C:\\D\\file.ini", &description, status);
      EXPECT_LT(status.code, 0);
      EXPECT_EQ(description, nullptr);
   }
}

// Refuses the first allocation, then the second, and so on, until a run gets through. Each failing
// run must report an error, give no object and return to the starting number of live blocks.
TEST_F(ClassificationCalls, EveryAllocationFailureIsReportedWithoutLeak) {
   machine.writeFile("D/file.ini", nDbTest::controllerIni("V", "M", "RequireUserID=No"));
   const int64_t before = tAllocationHooks::liveBlocks();
   bool sawSuccess = false;
   uint64_t refused = 0;
   // The bound of 500 keeps the loop finite when no run succeeds; the check of `sawSuccess` after
   // it then fails the test.
   for (uint64_t failAt = 1; failAt < 500 && !sawSuccess; ++failAt) {
      iPxiDeviceIni* description = nullptr;
      tStatus status;
      // The counter is reset before the failure is armed, so `failAt` counts from the start of
      // this createDescription call.
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(failAt);
      manager.createDescription(kPxi1RemoteControllerUserIdNotRequired, u"C:\\D\\file.ini",
                                &description, status);
      // Disarmed right after the call, so that the checks and the delete below run without a
      // planned refusal.
      tAllocationHooks::setFailure(0);
      const uint64_t failed = tAllocationHooks::failedCount();
      refused += failed;
      if (status.code >= 0) {
         // Success is legitimate only once `failAt` lies beyond the last allocation of the call,
         // which means that nothing was refused in this run.
         EXPECT_EQ(failed, 0u) << "a refused allocation reported as success, at " << failAt;
         sawSuccess = true;
         ASSERT_NE(description, nullptr);
         delete description;
      } else {
         EXPECT_EQ(description, nullptr);
      }
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before);
   }
   EXPECT_TRUE(sawSuccess);
   // Guards against an empty sweep: if the hooks had refused nothing, the first run would succeed
   // and the test would prove nothing about failures.
   EXPECT_GT(refused, 1u);
}

} // namespace
