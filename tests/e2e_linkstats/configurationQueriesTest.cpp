// The controller configuration queries through the exported interface of libkrjexfu.so, on the
// virtual systems of data/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "krjexfu/krjexfu.h"
#include "krjexfu/virtual_system.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLinkOk = "Korvath PXI-JEX-4 00/02/0";
constexpr const char* kLinkEcho = "Korvath PXI-JEX-4 00/03/0";
constexpr const char* kLinkSecondDecides = "Korvath PXI-JEX-4 00/04/0";
constexpr const char* kLinkAccessDenied = "Korvath PXI-JEX-4 00/05/0";
constexpr const char* kLinkNoDriver = "Korvath PXI-JEX-4 00/06/0";
constexpr const char* kLinkRejects = "Korvath PXI-JEX-4 00/07/0";
constexpr const char* kLinkSecondFails = "Korvath PXI-JEX-4 00/08/0";
constexpr const char* kLinkPending = "Korvath PXI-JEX-4 00/09/0";
constexpr const char* kThirdGeneration = "Korvath PXI-JEX-3 00/0a/0";
constexpr const char* kUpstreamBoard = "Korvath PCIe-JEX-4 00/0b/0";

constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// The virtual systems. All of them name their descriptions by the same base directory; the
// description database keeps the first description of a vendor and model for the life of the
// process, so every test starts from main.json, and a machine whose files give other trees under
// the same names is tried in a process of its own.
fs::path dataFolder() {
   return fs::path(KRJEXFU_TEST_DATA_DIR) / "e2e_linkstats" / "data";
}

void loadSystem(const char* file) {
   int32_t status = 0;
   KrVirtualSystem_Load((dataFolder() / file).string().c_str(), &status);
   ASSERT_EQ(status, 0) << file;
}

std::vector<std::string> controllerNames(KrJexFinderHandle handle) {
   static char names[32][KRJEXFU_NAME_SIZE];
   uint32_t count = 32;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   EXPECT_EQ(status, 0);
   std::vector<std::string> result;
   for (uint32_t i = 0; status == 0 && i < count; ++i) {
      result.emplace_back(names[i]);
   }
   return result;
}

struct tStats {
   uint32_t first = kUntouched;
   uint32_t second = kUntouched;
   int32_t status = 0;
};

tStats connectionStats(KrJexFinderHandle handle, const char* name, int32_t statusOnEntry = 0) {
   tStats s;
   s.status = statusOnEntry;
   KrPxiControllerFinder_GetConnectionStats(handle, name, &s.first, &s.second, &s.status);
   return s;
}

// A controller family initialised on one machine, with a list call done.
class ConfigurationQueries : public ::testing::Test {
protected:
   void SetUp() override { start("main.json"); }
   void TearDown() override {
      if (handle_ != nullptr) {
         KrPxiControllerFinder_Finalize();
      }
      int32_t status = 0;
      KrVirtualSystem_Load(nullptr, &status);
   }

   void start(const char* file) {
      ASSERT_NO_FATAL_FAILURE(loadSystem(file));
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle_, &status);
      ASSERT_EQ(status, 0);
      ASSERT_NE(handle_, nullptr);
      names_ = controllerNames(handle_);
   }

   KrJexFinderHandle handle_ = nullptr;
   std::vector<std::string> names_;
};

TEST_F(ConfigurationQueries, TheMachineHoldsTheExpectedControllers) {
   // In byte order of the names: "PXI-JEX-3" sorts before "PXI-JEX-4".
   const std::vector<std::string> expected = {kThirdGeneration,   kLinkOk,           kLinkEcho,
                                              kLinkSecondDecides, kLinkAccessDenied, kLinkNoDriver,
                                              kLinkRejects,       kLinkSecondFails,  kLinkPending};
   EXPECT_EQ(names_, expected);
}

TEST_F(ConfigurationQueries, StatisticsOfAFoundLinkController) {
   const tStats s = connectionStats(handle_, kLinkOk);
   EXPECT_EQ(s.status, 0);
   EXPECT_EQ(s.first, 17u);
   EXPECT_EQ(s.second, 3u);
   // Not cached: asked anew, the same answer.
   const tStats again = connectionStats(handle_, kLinkOk);
   EXPECT_EQ(again.status, 0);
   EXPECT_EQ(again.first, 17u);
   EXPECT_EQ(again.second, 3u);
}

struct tDriverCase {
   const char* name;
   int32_t status;
   uint32_t first;
   uint32_t second;
};

class DriverAnswers : public ConfigurationQueries,
                      public ::testing::WithParamInterface<tDriverCase> {};

TEST_P(DriverAnswers, DecideTheStatisticsAndTheStatus) {
   const tDriverCase& c = GetParam();
   const tStats s = connectionStats(handle_, c.name);
   EXPECT_EQ(s.status, c.status);
   EXPECT_EQ(s.first, c.first);
   EXPECT_EQ(s.second, c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriverAnswers,
    ::testing::Values(
        // The first reply's -7 is the input of the second request, which echoes it.
        tDriverCase{kLinkEcho, -7, 5, 6},
        // The first reply's -7 goes to the driver, whose second reply (a warning) decides.
        tDriverCase{kLinkSecondDecides, 0, 8, 9},
        // The device cannot be opened: both values 0 and the converted system error.
        tDriverCase{kLinkAccessDenied, -52009, 0, 0}, tDriverCase{kLinkNoDriver, -52006, 0, 0},
        // Requests the system rejects are not reported; the statistic concerned is 0.
        tDriverCase{kLinkRejects, 0, 0, 0}, tDriverCase{kLinkSecondFails, 0, 11, 0}));

struct tNoStatisticsCase {
   const char* name;
   int32_t status;
};

class NoStatistics : public ConfigurationQueries,
                     public ::testing::WithParamInterface<tNoStatisticsCase> {};

TEST_P(NoStatistics, LeaveBothValuesUnwritten) {
   const tStats s = connectionStats(handle_, GetParam().name);
   EXPECT_EQ(s.status, GetParam().status);
   EXPECT_EQ(s.first, kUntouched);
   EXPECT_EQ(s.second, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Table, NoStatistics,
                         ::testing::Values(tNoStatisticsCase{"Korvath PXI-JEX-4 00/0c/0", -2},
                                           tNoStatisticsCase{kUpstreamBoard, -2},
                                           tNoStatisticsCase{"", -2},
                                           tNoStatisticsCase{kThirdGeneration, -5}));

TEST_F(ConfigurationQueries, ALinkDeviceRemovedSinceTheListGivesMinus2) {
   ASSERT_NO_FATAL_FAILURE(loadSystem("removed.json"));
   const tStats s = connectionStats(handle_, kLinkOk);
   EXPECT_EQ(s.status, -2);
   EXPECT_EQ(s.first, kUntouched);
   EXPECT_EQ(s.second, kUntouched);
   // The controller beside it still answers.
   const tStats other = connectionStats(handle_, kLinkEcho);
   EXPECT_EQ(other.status, 0);
   EXPECT_EQ(other.first, 5u);
}

// Runs in a process of its own, which loads no other machine before this one.
int statisticsWithoutDeviceNode() {
   int32_t status = 0;
   KrVirtualSystem_Load((dataFolder() / "nodevice.json").string().c_str(), &status);
   KrJexFinderHandle handle = nullptr;
   KrPxiControllerFinder_Initialize(&handle, &status);
   char names[4][KRJEXFU_NAME_SIZE];
   uint32_t count = 4;
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   if (status != 0 || count != 1 || std::string(names[0]) != "Korvath PXI-JEX-4 00/02/0") {
      std::fprintf(stderr, "list: status %d, count %u\n", int(status), unsigned(count));
      return 1;
   }
   const tStats s = connectionStats(handle, names[0]);
   if (s.status != 0 || s.first != 41 || s.second != 42) {
      std::fprintf(stderr, "statistics: status %d, values %u %u\n", int(s.status),
                   unsigned(s.first), unsigned(s.second));
      return 1;
   }
   KrPxiControllerFinder_Finalize();
   return 0;
}

TEST(ConfigurationQueriesOwnProcess, AControllerWithoutDeviceNodeUsesLocationZero) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(std::exit(statisticsWithoutDeviceNode()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ConfigurationQueries, ANameOfAnEarlierPassIsUnknownAfterTheNextList) {
   KrPxiControllerFinder_Finalize();
   handle_ = nullptr;
   start("nodevice.json");
   const tStats s = connectionStats(handle_, kLinkEcho);
   EXPECT_EQ(s.status, -2);
   EXPECT_EQ(s.first, kUntouched);
}

struct tEntryCase {
   const char* name;
   int32_t onEntry;
   int32_t result;
};

class StatusOnEntry : public ConfigurationQueries,
                      public ::testing::WithParamInterface<tEntryCase> {};

TEST_P(StatusOnEntry, OfTheStatisticsQuery) {
   const tEntryCase& c = GetParam();
   const tStats s = connectionStats(handle_, c.name, c.onEntry);
   EXPECT_EQ(s.status, c.result);
   if (c.onEntry < 0) {
      EXPECT_EQ(s.first, kUntouched);
      EXPECT_EQ(s.second, kUntouched);
   }
}

INSTANTIATE_TEST_SUITE_P(Table, StatusOnEntry,
                         ::testing::Values(
                             // An error on entry: returned unchanged, nothing done.
                             tEntryCase{kLinkOk, -7, -7}, tEntryCase{"no such name", -7, -7},
                             // A warning is kept, and displaced by an error.
                             tEntryCase{kLinkOk, 5, 5}, tEntryCase{kLinkAccessDenied, 5, -52009},
                             tEntryCase{kLinkEcho, 5, -7}, tEntryCase{kThirdGeneration, 5, -5}));

TEST_F(ConfigurationQueries, AnErrorOnEntryReachesNoDevice) {
   // An error on entry returns before the request that would be left pending.
   const tStats s = connectionStats(handle_, kLinkPending, -52003);
   EXPECT_EQ(s.status, -52003);
   EXPECT_EQ(s.first, kUntouched);
}

// ---- The description file -----------------------------------------------------------------

const std::u16string kJex4Path = u"C:\\KR\\Hardware Descriptions\\Controllers\\jex4.ini";

TEST_F(ConfigurationQueries, IniFileFitsWhenTheCapacityExceedsItsLength) {
   const uint32_t n = uint32_t(kJex4Path.size());
   std::vector<KrJexWChar> buffer(n + 4, u'#');
   uint32_t length = n + 1;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerIniFile(handle_, kLinkOk, buffer.data(), &length, &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(length, n + 1);
   EXPECT_EQ(std::u16string(buffer.data()), kJex4Path);
   EXPECT_EQ(buffer[n + 1], u'#');
}

TEST_F(ConfigurationQueries, IniFileNeedsRoomForItsTerminator) {
   const uint32_t n = uint32_t(kJex4Path.size());
   std::vector<KrJexWChar> buffer(n + 4, u'#');
   uint32_t length = n;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerIniFile(handle_, kLinkOk, buffer.data(), &length, &status);
   EXPECT_EQ(status, -1);
   EXPECT_EQ(length, n + 1);
   EXPECT_EQ(buffer[0], u'#');
}

TEST_F(ConfigurationQueries, IniFileOfEachControllerIsItsDescription) {
   std::vector<KrJexWChar> buffer(260);
   uint32_t length = 260;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerIniFile(handle_, kThirdGeneration, buffer.data(), &length,
                                              &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(std::u16string(buffer.data()),
             u"C:\\KR\\Hardware Descriptions\\Controllers\\jex3.ini");
}

TEST_F(ConfigurationQueries, IniFileKeepsAWarningOnEntry) {
   std::vector<KrJexWChar> buffer(260);
   uint32_t length = 260;
   int32_t status = 5;
   KrPxiControllerFinder_GetControllerIniFile(handle_, kLinkOk, buffer.data(), &length, &status);
   EXPECT_EQ(status, 5);
   EXPECT_EQ(std::u16string(buffer.data()), kJex4Path);
}

struct tIniFailureCase {
   const char* name;
   int32_t onEntry;
   int32_t result;
};

class IniFileFailure : public ConfigurationQueries,
                       public ::testing::WithParamInterface<tIniFailureCase> {};

TEST_P(IniFileFailure, TouchesNeitherBufferNorLength) {
   std::vector<KrJexWChar> buffer(260, u'#');
   uint32_t length = 260;
   int32_t status = GetParam().onEntry;
   KrPxiControllerFinder_GetControllerIniFile(handle_, GetParam().name, buffer.data(), &length,
                                              &status);
   EXPECT_EQ(status, GetParam().result);
   EXPECT_EQ(length, 260u);
   EXPECT_EQ(buffer[0], u'#');
}

INSTANTIATE_TEST_SUITE_P(Table, IniFileFailure,
                         ::testing::Values(tIniFailureCase{kUpstreamBoard, 0, -2},
                                           tIniFailureCase{"Korvath", 5, -2},
                                           tIniFailureCase{kLinkOk, -7, -7}));

// ---- Handles ------------------------------------------------------------------------------

class NotALiveHandle : public ConfigurationQueries, public ::testing::WithParamInterface<int> {};

// 0: a null handle; 1: the upstream family's handle; 2: a handle whose family was finalised;
// 3: a null handle while no controller finder is live.
TEST_P(NotALiveHandle, GivesMinus3FromBothQueries) {
   KrJexFinderHandle handle = nullptr;
   KrJexFinderHandle upstream = nullptr;
   int32_t status = 0;
   switch (GetParam()) {
   case 1:
      KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
      ASSERT_EQ(status, 0);
      handle = upstream;
      break;
   case 2:
   case 3:
      handle = GetParam() == 2 ? handle_ : nullptr;
      KrPxiControllerFinder_Finalize();
      handle_ = nullptr;
      break;
   default:
      break;
   }
   const tStats s = connectionStats(handle, kLinkOk);
   EXPECT_EQ(s.status, -3);
   EXPECT_EQ(s.first, kUntouched);
   EXPECT_EQ(s.second, kUntouched);

   std::vector<KrJexWChar> buffer(260, u'#');
   uint32_t length = 260;
   status = 0;
   KrPxiControllerFinder_GetControllerIniFile(handle, kLinkOk, buffer.data(), &length, &status);
   EXPECT_EQ(status, -3);
   EXPECT_EQ(length, 260u);
   EXPECT_EQ(buffer[0], u'#');

   if (upstream != nullptr) {
      KrPxiUpstreamJexFinder_Finalize();
   }
}

INSTANTIATE_TEST_SUITE_P(Table, NotALiveHandle, ::testing::Values(0, 1, 2, 3));

// ---- A request left pending ---------------------------------------------------------------

TEST_F(ConfigurationQueries, ARequestLeftPendingIsCancelledAndCountsAsFailed) {
   // The first request is cancelled after the time-out and gives 0, unreported; the second one
   // completes late and echoes the status word, still 0, that the first left.
   const auto start = std::chrono::steady_clock::now();
   const tStats s = connectionStats(handle_, kLinkPending);
   EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
   EXPECT_EQ(s.status, 0);
   EXPECT_EQ(s.first, 0u);
   EXPECT_EQ(s.second, 1u);
   // The library goes on answering.
   const tStats next = connectionStats(handle_, kLinkOk);
   EXPECT_EQ(next.status, 0);
   EXPECT_EQ(next.first, 17u);
}

} // namespace
