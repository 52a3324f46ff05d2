// Eight threads call every exported function of the library at random, for a bounded number of
// calls, on one virtual system. Every status must be one that the function can give, and every
// answer given with success must be the machine's. The workers record what they saw; the checks
// run on the main thread.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krjexfu/krjexfu.h"
#include "krjexfu/virtual_system.h"

namespace {

// Drives both finder families from several threads at once and judges the answers afterwards. The
// test loads the virtual system and starts the workers; each draws operations, handles and names
// from its own generator, compares successful answers with the constants here and writes only to
// its own log. After the joins the test merges the logs, holds the statuses against
// allowedStatuses and looks for references left behind. The order of load, run, join and check
// matters, because the logs have no lock.
constexpr int kThreads = 8;
constexpr int kCallsPerThread = 1000;

constexpr const char* kJex4A = "Korvath PXI-JEX-4 00/02/0";
constexpr const char* kJex4B = "Korvath PXI-JEX-4 00/03/0";
constexpr const char* kJex3 = "Korvath PXI-JEX-3 00/0a/0";
constexpr const char* kUpstream = "Korvath PCIe-JEX-4 00/0b/0";
// Lists are compared with these vectors as a whole, so the order counts as well as the names: the
// JEX-3 comes before the two JEX-4 boards.
const std::vector<std::string> kControllers = {kJex3, kJex4A, kJex4B};
const std::vector<std::string> kUpstreamBoards = {kUpstream};

const std::u16string kJex4File = u"C:\\KR\\Hardware Descriptions\\Controllers\\jex4.ini";
const std::u16string kJex3File = u"C:\\KR\\Hardware Descriptions\\Controllers\\jex3.ini";

// Besides the four boards of the expected lists there is a well-formed name that is in neither
// list, and an empty one, so the name lookups also meet input they have to refuse.
const char* const kNames[] = {kJex4A, kJex4B, kJex3, kUpstream, "Korvath PXI-JEX-4 00/04/0", ""};

// The values index opName's table and the status arrays, so they must stay contiguous from 0 with
// kCount last. A new operation also needs a name at the same position, a case in worker and an
// entry in allowedStatuses.
enum class tOp : int {
   kControllerInitialize,
   kControllerFinalize,
   kUpstreamInitialize,
   kUpstreamFinalize,
   kControllerList,
   kUpstreamList,
   kSlotPath,
   kVendorName,
   kModelName,
   kType,
   kIdselMap,
   kIniFile,
   kConnectionStats,
   kSerialNumber,
   kVersions,
   kCompareVersion,
   kCount
};
constexpr int kOpCount = int(tOp::kCount);

const char* opName(tOp op) {
   static const char* const names[] = {"ControllerInitialize",
                                       "ControllerFinalize",
                                       "UpstreamInitialize",
                                       "UpstreamFinalize",
                                       "GetControllerList",
                                       "GetUpstreamJexList",
                                       "SlotPath",
                                       "VendorName",
                                       "ModelName",
                                       "GetControllerType",
                                       "GetControllerIDSELMap",
                                       "GetControllerIniFile",
                                       "GetConnectionStats",
                                       "GetUpstreamJexSerialNumber",
                                       "Versions",
                                       "compareVersion"};
   return names[int(op)];
}

// What one worker saw: statuses per operation, and answers that contradict the machine.
struct tWorkerLog {
   // Indexed by tOp. A set keeps each code once, so a thousand calls leave just the distinct
   // statuses.
   std::array<std::set<int32_t>, kOpCount> statuses;
   std::vector<std::string> wrongAnswers;
   int calls = 0;

   void wrong(tOp op, const std::string& what) {
      // Keeps the first 20 messages of a worker and drops the rest. One kept message is enough to
      // fail the test, so the cap shortens the output without hiding a failure.
      if (wrongAnswers.size() < 20) {
         wrongAnswers.push_back(std::string(opName(op)) + ": " + what);
      }
   }
};

// Runs on its own thread and touches no shared test state but the constants, so it needs no lock.
// It makes no gtest assertions; whatever it finds goes into the log for the main thread.
void worker(int index, tWorkerLog& log) {
   // The seed depends only on the index, so a thread draws the same sequence in each run with the
   // same standard library, while the interleaving of the threads still varies.
   std::mt19937 random(0x5EED0000u + uint32_t(index));
   std::uniform_int_distribution<int> pickOp(0, kOpCount - 1);
   std::uniform_int_distribution<size_t> pickName(0, std::size(kNames) - 1);
   // The references this thread holds: it finalises only what it initialised.
   int controllerRefs = 0;
   int upstreamRefs = 0;
   KrJexFinderHandle controller = nullptr; // may be stale once this thread holds no reference
   KrJexFinderHandle upstream = nullptr;

   for (int call = 0; call < kCallsPerThread; ++call) {
      const tOp op = tOp(pickOp(random));
      // Either family's handle, or a null one, for the queries.
      const int which = int(random() % 5);
      // Of the values 0 to 4, three pick the controller handle, one the upstream handle and one
      // null. The choice ignores the operation, so a query often gets the other family's handle,
      // and before the first Initialize both are null.
      KrJexFinderHandle handle = which < 3 ? controller : which < 4 ? upstream : nullptr;
      const std::string name = kNames[pickName(random)];
      int32_t status = 0;
      ++log.calls;
      switch (op) {
      case tOp::kControllerInitialize: {
         // A local handle, so that a failed Initialize leaves the thread's earlier one in place.
         KrJexFinderHandle h = nullptr;
         KrPxiControllerFinder_Initialize(&h, &status);
         if (status == 0) {
            ++controllerRefs;
            controller = h;
            if (h == nullptr) {
               log.wrong(op, "null handle");
            }
         }
         break;
      }
      case tOp::kControllerFinalize:
         // Without this guard the thread could give back a reference that another thread holds.
         // The handle is kept after the last Finalize on purpose: later queries then use it while
         // other threads may or may not keep the family alive.
         if (controllerRefs > 0) {
            KrPxiControllerFinder_Finalize();
            --controllerRefs;
         }
         break;
      case tOp::kUpstreamInitialize: {
         KrJexFinderHandle h = nullptr;
         KrPxiUpstreamJexFinder_Initialize(&h, &status);
         if (status == 0) {
            ++upstreamRefs;
            upstream = h;
            if (h == nullptr) {
               log.wrong(op, "null handle");
            }
         }
         break;
      }
      case tOp::kUpstreamFinalize:
         if (upstreamRefs > 0) {
            KrPxiUpstreamJexFinder_Finalize();
            --upstreamRefs;
         }
         break;
      case tOp::kControllerList:
      case tOp::kUpstreamList: {
         char names[8][KRJEXFU_NAME_SIZE];
         // Goes in as the room in names and is read back as the number of names.
         uint32_t count = 8;
         const bool controllers = op == tOp::kControllerList;
         if (controllers) {
            KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
         } else {
            KrPxiUpstreamJexFinder_GetUpstreamJexList(handle, names, &count, &status);
         }
         if (status == 0) {
            // The bound keeps the copy inside the array whatever count comes back. A count of 9
            // would give eight strings, which match neither expected list and are reported.
            std::vector<std::string> got(names, names + std::min<uint32_t>(count, 8));
            if (got != (controllers ? kControllers : kUpstreamBoards)) {
               log.wrong(op, "names of the list");
            }
         }
         break;
      }
      case tOp::kSlotPath: {
         char text[256];
         uint32_t size = sizeof text;
         // A value the machine's boards do not have, so a success that leaves the root bus
         // unwritten is caught by the check for 0.
         uint8_t rootBus = 0xEE;
         if (random() % 2 == 0) {
            KrPxiControllerFinder_GetControllerSlotPath(handle, name.c_str(), &rootBus, text, &size,
                                                        &status);
         } else {
            KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(handle, name.c_str(), &rootBus, text,
                                                          &size, &status);
         }
         if (status == 0 && rootBus != 0) {
            log.wrong(op, "root bus of " + name);
         }
         break;
      }
      case tOp::kVendorName:
      case tOp::kModelName: {
         char text[256];
         uint32_t size = sizeof text;
         if (op == tOp::kVendorName) {
            KrPxiControllerFinder_GetControllerVendorName(handle, name.c_str(), text, &size,
                                                          &status);
            if (status == 0 && std::string(text) != "Korvath") {
               log.wrong(op, "vendor of " + name);
            }
         } else {
            KrPxiUpstreamJexFinder_GetUpstreamJexModelName(handle, name.c_str(), text, &size,
                                                           &status);
            // "Korvath " is 8 characters long, so in "Korvath PXI-JEX-4 00/02/0" the model starts
            // at index 8. An empty text would be found at 0 and so counts as wrong.
            if (status == 0 && name.find(text) != 8) {
               log.wrong(op, "model of " + name);
            }
         }
         break;
      }
      case tOp::kType: {
         uint32_t type = 0;
         KrPxiControllerFinder_GetControllerType(handle, name.c_str(), &type, &status);
         if (status == 0 && type != 2) {
            log.wrong(op, "type of " + name);
         }
         break;
      }
      case tOp::kIdselMap: {
         uint8_t map[KRJEXFU_IDSEL_MAP_SIZE] = {};
         KrPxiControllerFinder_GetControllerIDSELMap(handle, name.c_str(), map, &status);
         // The map starts as zeros, so a success that writes nothing fails here. The first entry
         // and entry 31 are the ones compared.
         if (status == 0 && (map[0] != 0xFF || map[31] != 0xFF)) {
            log.wrong(op, "IDSEL map of " + name);
         }
         break;
      }
      case tOp::kIniFile: {
         KrJexWChar path[260] = {};
         // Counted in UTF-16 units, matching the 260 elements of path, not in bytes.
         uint32_t length = 260;
         KrPxiControllerFinder_GetControllerIniFile(handle, name.c_str(), path, &length, &status);
         // Both JEX-4 boards share one file, so only the JEX-3 name needs a case of its own.
         if (status == 0 && std::u16string(path) != (name == kJex3 ? kJex3File : kJex4File)) {
            log.wrong(op, "file of " + name);
         }
         break;
      }
      case tOp::kConnectionStats: {
         uint32_t first = 0;
         uint32_t second = 0;
         KrPxiControllerFinder_GetConnectionStats(handle, name.c_str(), &first, &second, &status);
         if (status == 0 && (first != 17 || second != 3)) {
            log.wrong(op, "statistics of " + name);
         }
         break;
      }
      case tOp::kSerialNumber: {
         char text[64];
         uint32_t size = sizeof text;
         KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(handle, name.c_str(), text, &size,
                                                           &status);
         if (status == 0 && std::string(text) != "01A2B3C4") {
            log.wrong(op, "serial number of " + name);
         }
         break;
      }
      case tOp::kVersions: {
         const tSSVersion current = nKRJEX_3_0::getCurrentVersion(status);
         const tSSVersion oldest = nKRJEX_3_0::getOldestCompatibleVersion(status);
         if (status == 0 && uint32_t(oldest) > uint32_t(current)) {
            log.wrong(op, "oldest above current");
         }
         break;
      }
      case tOp::kCompareVersion: {
         const tSSVersion current = nKRJEX_3_0::getCurrentVersion(status);
         // A version compared with itself must be accepted: the only status allowed for this
         // operation is 0.
         nKRJEX_3_0::compareVersion(current, current, status, "stress");
         break;
      }
      // Never drawn, since pickOp ends at kOpCount - 1.
      case tOp::kCount:
         break;
      }
      // Finalize takes no status, so those operations record 0, also when the guard skipped the
      // call.
      log.statuses[int(op)].insert(status);
   }
   // Gives back what the random sequence left open. One reference kept here would keep the family
   // alive and break the last check of the test, which expects -3.
   for (; controllerRefs > 0; --controllerRefs) {
      KrPxiControllerFinder_Finalize();
   }
   for (; upstreamRefs > 0; --upstreamRefs) {
      KrPxiUpstreamJexFinder_Finalize();
   }
}

// The statuses each operation may give on this machine, with a status of 0 on entry. A list
// reaches every name, so -1 cannot come; the warning 1 would mean a pass failed to examine
// hardware that is all there.
std::set<int32_t> allowedStatuses(tOp op) {
   switch (op) {
   case tOp::kControllerInitialize:
   case tOp::kUpstreamInitialize:
   case tOp::kControllerFinalize:
   case tOp::kUpstreamFinalize:
   case tOp::kVersions:
   case tOp::kCompareVersion:
      return {0};
   case tOp::kControllerList:
   case tOp::kUpstreamList:
      // The handle may be null, stale or of the other family, so -3 is an ordinary answer. -2 is
      // left out because a list takes no board name; it is allowed only where one is passed.
      return {0, -3};
   case tOp::kSlotPath:
   case tOp::kVendorName:
   case tOp::kModelName:
   case tOp::kType:
   case tOp::kIdselMap:
   case tOp::kIniFile:
      return {0, -2, -3};
   case tOp::kConnectionStats:
   case tOp::kSerialNumber:
      return {0, -2, -3, -5};
   case tOp::kCount:
      break;
   }
   // An empty set allows nothing, so a status recorded for an operation without a case would be
   // reported.
   return {};
}

std::string text(const std::set<int32_t>& codes) {
   std::ostringstream out;
   for (int32_t c : codes) {
      out << c << ' ';
   }
   return out.str();
}

TEST(Stress, EightThreadsCallEveryExportedFunction) {
   int32_t status = 0;
   KrVirtualSystem_Load(KRJEXFU_TEST_DATA_DIR "/stress/data/system.json", &status);
   ASSERT_EQ(status, 0);

   // Sized before the first thread starts and not resized afterwards, because each worker holds a
   // reference to its element.
   std::vector<tWorkerLog> logs(kThreads);
   std::vector<std::thread> threads;
   for (int i = 0; i < kThreads; ++i) {
      // std::thread copies its arguments; std::ref makes the worker fill the element of logs
      // itself.
      threads.emplace_back(worker, i, std::ref(logs[i]));
   }
   for (auto& t : threads) {
      // The join also makes the worker's writes visible here, so the logs can be read without a
      // lock.
      t.join();
   }

   int calls = 0;
   std::array<std::set<int32_t>, kOpCount> seen;
   for (const tWorkerLog& log : logs) {
      calls += log.calls;
      for (const std::string& w : log.wrongAnswers) {
         ADD_FAILURE() << w;
      }
      for (int op = 0; op < kOpCount; ++op) {
         seen[op].insert(log.statuses[op].begin(), log.statuses[op].end());
      }
   }
   // 8 workers with 1000 calls each give 8000. A lower sum means that a worker left its loop
   // early.
   EXPECT_EQ(calls, kThreads * kCallsPerThread);
   for (int op = 0; op < kOpCount; ++op) {
      const std::set<int32_t> allowed = allowedStatuses(tOp(op));
      for (int32_t code : seen[op]) {
         EXPECT_TRUE(allowed.count(code) != 0)
             << opName(tOp(op)) << " gave " << code << " (seen: " << text(seen[op]) << ")";
      }
   }
   // The queries did reach the finders: every operation answered with success at least once.
   for (tOp op : {tOp::kControllerList, tOp::kUpstreamList, tOp::kVendorName, tOp::kIniFile,
                  tOp::kConnectionStats, tOp::kSerialNumber}) {
      EXPECT_TRUE(seen[int(op)].count(0) != 0) << opName(op) << " never succeeded";
   }

   // Every reference was given back: the handle of a new Initialize works, and after its
   // Finalize the family is gone again.
   KrJexFinderHandle handle = nullptr;
   KrPxiControllerFinder_Initialize(&handle, &status);
   ASSERT_EQ(status, 0);
   char names[8][KRJEXFU_NAME_SIZE];
   uint32_t count = 8;
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(count, 3u);
   KrPxiControllerFinder_Finalize();
   // The list before this wrote its own count here, so the room has to be set again.
   count = 8;
   // Uses the handle just finalised. If a worker had kept a reference, the family would still be
   // there and the list would not give -3.
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   EXPECT_EQ(status, -3);

   KrVirtualSystem_Load(nullptr, &status);
}

} // namespace
