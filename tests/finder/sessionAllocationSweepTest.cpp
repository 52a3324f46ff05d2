// Every allocation of a whole session failing in turn: Initialize of both families, both lists,
// every query of every device found, GetConnectionStats, Finalize. The failed call ends with
// -52000 and writes nothing, or gives exactly the answer of a session without failures; and the
// session that follows in the same process, without failures, gives every answer of a session
// that never saw one. So no failure is taken for a verdict (a description or bridge skipped for
// good), and no failure leaves state behind that changes a later answer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krjexfu/krjexfu.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tAllocationHooks;

namespace {

// The answer of one exported call: its status and a text of every output it wrote. `untouched`
// says that no output was written.
struct tAnswer {
   // Starts at 0, and its address goes straight to the exported call, so each call begins with a
   // clean status.
   int32_t status = 0;
   std::string outputs;
   bool untouched = true;
};

// Text buffers are filled with this before a call. A first character that still holds it counts as
// not written, so the helpers rely on no real text starting with it.
constexpr char kFill = '#';
// The same idea for 32-bit outputs; one left alone shows up in the answer's text as 2779096485.
constexpr uint32_t kUntouchedWord = 0xA5A5A5A5u;

// The outputs of a text query: the size and the text when the buffer was written.
std::string textOutputs(const std::vector<char>& buffer, uint32_t size, uint32_t capacity,
                        bool& untouched) {
   // The size alone does not settle it: a call may write back a value equal to the capacity, so
   // the buffer is looked at as well.
   untouched = size == capacity;
   std::string out = "size " + std::to_string(size);
   if (buffer[0] != kFill) {
      untouched = false;
      // The length is bounded by the buffer, so a text written without a terminator is not read
      // past its end.
      out += " text \"" + std::string(buffer.data(), strnlen(buffer.data(), buffer.size())) + "\"";
   }
   // Byte 0 was checked above. The rest is searched for a stray write behind an intact first byte,
   // and the loop stops at the first one it finds.
   for (size_t i = 1; untouched && i < buffer.size(); ++i) {
      untouched = buffer[i] == kFill;
   }
   return out;
}

using tTextQuery = void (*)(KrJexFinderHandle, const char*, char*, uint32_t*, int32_t*);
using tSlotPathQuery = void (*)(KrJexFinderHandle, const char*, uint8_t*, char*, uint32_t*,
                                int32_t*);
using tList = void (*)(KrJexFinderHandle, char (*)[KRJEXFU_NAME_SIZE], uint32_t*, int32_t*);

tAnswer text(tTextQuery query, KrJexFinderHandle handle, const std::string& name) {
   constexpr uint32_t kCapacity = 128;
   std::vector<char> buffer(kCapacity, kFill);
   uint32_t size = kCapacity;
   tAnswer a;
   query(handle, name.c_str(), buffer.data(), &size, &a.status);
   a.outputs = textOutputs(buffer, size, kCapacity, a.untouched);
   return a;
}

tAnswer slotPath(tSlotPathQuery query, KrJexFinderHandle handle, const std::string& name) {
   constexpr uint32_t kCapacity = 128;
   std::vector<char> buffer(kCapacity, kFill);
   uint32_t size = kCapacity;
   uint8_t rootBus = 0xEE;
   tAnswer a;
   query(handle, name.c_str(), &rootBus, buffer.data(), &size, &a.status);
   // textOutputs overwrites the untouched flag, so the root bus can only be added to the verdict
   // afterwards. A bus that was not written reads 238, which is 0xEE.
   a.outputs =
       textOutputs(buffer, size, kCapacity, a.untouched) + " bus " + std::to_string(rootBus);
   a.untouched = a.untouched && rootBus == 0xEE;
   return a;
}

// Offers room for 16 entries. The names are collected only when the caller passes a vector; the
// sessions pass null, since their names are fixed beforehand.
tAnswer list(tList function, KrJexFinderHandle handle, std::vector<std::string>* names) {
   std::vector<std::array<char, KRJEXFU_NAME_SIZE>> entries(16);
   for (auto& e : entries) {
      e.fill(kFill);
   }
   uint32_t count = uint32_t(entries.size());
   tAnswer a;
   function(handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries.data()), &count,
            &a.status);
   a.untouched = count == entries.size();
   a.outputs = "count " + std::to_string(count);
   for (const auto& e : entries) {
      // An entry whose first byte is still the fill adds nothing to the text, but its other bytes
      // are checked, so a partial write clears the untouched flag.
      if (e[0] == kFill) {
         for (char c : e) {
            a.untouched = a.untouched && c == kFill;
         }
         continue;
      }
      a.untouched = false;
      const std::string name(e.data(), strnlen(e.data(), e.size()));
      a.outputs += " \"" + name + "\"";
      if (names != nullptr) {
         names->push_back(name);
      }
   }
   return a;
}

tAnswer type(KrJexFinderHandle handle, const std::string& name) {
   uint32_t value = kUntouchedWord;
   tAnswer a;
   KrPxiControllerFinder_GetControllerType(handle, name.c_str(), &value, &a.status);
   a.untouched = value == kUntouchedWord;
   a.outputs = std::to_string(value);
   return a;
}

// All bytes go into the text, written or not (an unwritten one reads 90), so a map filled only in
// part differs from the reference.
tAnswer idselMap(KrJexFinderHandle handle, const std::string& name) {
   std::array<uint8_t, KRJEXFU_IDSEL_MAP_SIZE> map;
   map.fill(0x5A);
   tAnswer a;
   KrPxiControllerFinder_GetControllerIDSELMap(handle, name.c_str(), map.data(), &a.status);
   for (uint8_t byte : map) {
      a.untouched = a.untouched && byte == 0x5A;
      a.outputs += std::to_string(byte) + ",";
   }
   return a;
}

tAnswer iniFile(KrJexFinderHandle handle, const std::string& name) {
   constexpr uint32_t kCapacity = 260;
   std::vector<KrJexWChar> path(kCapacity, KrJexWChar('#'));
   uint32_t length = kCapacity;
   tAnswer a;
   KrPxiControllerFinder_GetControllerIniFile(handle, name.c_str(), path.data(), &length,
                                              &a.status);
   a.untouched = length == kCapacity;
   a.outputs = "length " + std::to_string(length) + " ";
   for (KrJexWChar c : path) {
      // The flag is updated before the terminator ends the loop, so a path that is empty but
      // terminated still counts as written.
      a.untouched = a.untouched && c == KrJexWChar('#');
      if (c == 0) {
         break;
      }
      a.outputs.push_back(char(c));
   }
   return a;
}

tAnswer connectionStats(KrJexFinderHandle handle, const std::string& name) {
   uint32_t first = kUntouchedWord;
   uint32_t second = kUntouchedWord;
   tAnswer a;
   KrPxiControllerFinder_GetConnectionStats(handle, name.c_str(), &first, &second, &a.status);
   // Both words must be intact: a call that failed after writing just one of them has not left its
   // outputs alone.
   a.untouched = first == kUntouchedWord && second == kUntouchedWord;
   a.outputs = std::to_string(first) + " " + std::to_string(second);
   return a;
}

// One session: the calls in order. Call number `faulted` (none when it is past the end) runs
// with allocation number `failAt` failing; `refused` tells how many allocations that call had
// refused. Each call's answer is handed to `check` with its number and a short name.
class cSession {
public:
   // The names come from an earlier session without failures and not from this session's own
   // lists. The calls and their numbers are therefore the same in every run, whatever a failed
   // list returns.
   cSession(std::vector<std::string> controllers, std::vector<std::string> boards)
       : controllers_(std::move(controllers)), boards_(std::move(boards)) {}

   // Numbers follow the order of the calls. With one controller and one board there are 17:
   // Initialize 0 and 1, the lists 2 and 3, seven controller queries 4 to 10, four board queries
   // 11 to 14, Finalize 15 and 16. The caller uses the number as an index into its reference
   // answers, so a call added here must go through the call lambda.
   void run(size_t faulted, uint64_t failAt, uint64_t& refused,
            const std::function<void(size_t, const std::string&, const tAnswer&)>& check) {
      size_t number = 0;
      KrJexFinderHandle controller = nullptr;
      KrJexFinderHandle upstream = nullptr;
      // After the failed call only the Finalize calls run: what the calls in between would
      // answer depends on what failed, and the session that follows checks the state.
      auto call = [&](const std::string& what, const std::function<tAnswer()>& body) {
         // A skipped call still takes its number, which keeps the later numbers in step with the
         // reference, but it is not handed to check. The Finalize calls are recognised by the
         // start of their name, so those names must keep that prefix.
         if (number > faulted && what.rfind("Finalize", 0) != 0) {
            ++number;
            return tAnswer{};
         }
         const bool fault = number == faulted;
         if (fault) {
            // The counter restarts here, so allocation 1 is the first one made within this call
            // and not within the session.
            tAllocationHooks::resetCounter();
            tAllocationHooks::setFailure(failAt);
         }
         const tAnswer answer = body();
         if (fault) {
            // The failure is switched off before check runs, so the expectations and their
            // messages do not run with it armed.
            refused = tAllocationHooks::failedCount();
            tAllocationHooks::setFailure(0);
         }
         check(number, what, answer);
         ++number;
         return answer;
      };
      // The handle is stored in the variable that the later calls capture. The text only says
      // whether there is one, because its value may differ between sessions.
      auto initialize = [&](void (*function)(KrJexFinderHandle*, int32_t*),
                            KrJexFinderHandle& handle) {
         tAnswer a;
         function(&handle, &a.status);
         a.untouched = handle == nullptr;
         a.outputs = a.untouched ? "no handle" : "handle";
         return a;
      };
      // A status of 0 or a positive warning counts as up; only a negative one is a failure.
      const bool controllerUp = call("Initialize controllers", [&] {
                                   return initialize(&KrPxiControllerFinder_Initialize, controller);
                                }).status >= 0;
      const bool upstreamUp = call("Initialize upstream", [&] {
                                 return initialize(&KrPxiUpstreamJexFinder_Initialize, upstream);
                              }).status >= 0;
      call("controller list",
           [&] { return list(&KrPxiControllerFinder_GetControllerList, controller, nullptr); });
      call("upstream list",
           [&] { return list(&KrPxiUpstreamJexFinder_GetUpstreamJexList, upstream, nullptr); });
      for (const std::string& name : controllers_) {
         call("SlotPath " + name, [&] {
            return slotPath(&KrPxiControllerFinder_GetControllerSlotPath, controller, name);
         });
         call("VendorName " + name, [&] {
            return text(&KrPxiControllerFinder_GetControllerVendorName, controller, name);
         });
         call("ModelName " + name, [&] {
            return text(&KrPxiControllerFinder_GetControllerModelName, controller, name);
         });
         call("Type " + name, [&] { return type(controller, name); });
         call("IDSELMap " + name, [&] { return idselMap(controller, name); });
         call("IniFile " + name, [&] { return iniFile(controller, name); });
         call("ConnectionStats " + name, [&] { return connectionStats(controller, name); });
      }
      for (const std::string& name : boards_) {
         call("upstream SlotPath " + name, [&] {
            return slotPath(&KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath, upstream, name);
         });
         call("upstream VendorName " + name, [&] {
            return text(&KrPxiUpstreamJexFinder_GetUpstreamJexVendorName, upstream, name);
         });
         call("upstream ModelName " + name, [&] {
            return text(&KrPxiUpstreamJexFinder_GetUpstreamJexModelName, upstream, name);
         });
         call("SerialNumber " + name, [&] {
            return text(&KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber, upstream, name);
         });
      }
      // A family whose Initialize failed is not finalised.
      call("Finalize upstream", [&] {
         if (upstreamUp) {
            KrPxiUpstreamJexFinder_Finalize();
         }
         return tAnswer{};
      });
      call("Finalize controllers", [&] {
         if (controllerUp) {
            KrPxiControllerFinder_Finalize();
         }
         return tAnswer{};
      });
   }

private:
   std::vector<std::string> controllers_;
   std::vector<std::string> boards_;
};

// One machine for the sweep; its name becomes the last part of the test's name.
struct tMachineCase {
   const char* name;
   const char* file; // below the source folder
};

class SessionAllocationSweep : public ::testing::TestWithParam<tMachineCase> {
protected:
   // A machine that cannot be read or installed is a fatal failure here, and gtest then does not
   // run the test body.
   void SetUp() override {
      nVirtual::cVirtualSystem system;
      nVirtual::tLoadError error;
      ASSERT_TRUE(nVirtual::readSystemFile(std::string(KRJEXFU_SOURCE_DIR) + "/" + GetParam().file,
                                           system, error))
          << error.text();
      ASSERT_TRUE(nVirtual::installSystem(system));
      cPxiPsDeviceDbManager::releaseBaseDirectory();
   }
   void TearDown() override {
      // No failure stays armed for the next test, however this one ended.
      tAllocationHooks::setFailure(0);
      nVirtual::installEmptySystem();
   }

   // A new process: the library's load, and its unload with the process's end.
   static void attach() { libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr); }
   // The base directory is released together with the unload, so the next attach starts without
   // it, and it is gone before the sweep counts live blocks.
   static void detach() {
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
      cPxiPsDeviceDbManager::releaseBaseDirectory();
   }
};

TEST_P(SessionAllocationSweep, EveryFailedAllocationIsReportedAndLeavesNothingBehind) {
   // The session of a process without failures: the names, then every answer.
   std::vector<std::string> controllers;
   std::vector<std::string> boards;
   {
      // The names are gathered under an attach and detach of their own, so the reference session
      // below starts from a fresh load, as each faulted session does.
      attach();
      KrJexFinderHandle c = nullptr;
      KrJexFinderHandle u = nullptr;
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&c, &status);
      KrPxiUpstreamJexFinder_Initialize(&u, &status);
      ASSERT_EQ(status, 0);
      list(&KrPxiControllerFinder_GetControllerList, c, &controllers);
      list(&KrPxiUpstreamJexFinder_GetUpstreamJexList, u, &boards);
      KrPxiUpstreamJexFinder_Finalize();
      KrPxiControllerFinder_Finalize();
      detach();
   }
   // With an empty list the queries for its devices would drop out of the sweep, and the test
   // would pass without having tried them.
   ASSERT_FALSE(controllers.empty());
   ASSERT_FALSE(boards.empty());
   cSession session(controllers, boards);
   std::vector<std::string> names;
   std::vector<tAnswer> reference;
   uint64_t none = 0;
   attach();
   // The largest size_t is a number that no call reaches, so nothing fails and nothing is skipped.
   // Check is then called once per call, in order, which makes the position in both vectors the
   // call's number.
   session.run(~size_t(0), 0, none, [&](size_t, const std::string& what, const tAnswer& a) {
      names.push_back(what);
      reference.push_back(a);
   });
   detach();

   // The untouched flag is left out: it matters only for a call that reports the failed
   // allocation, and that case is checked separately.
   auto same = [](const tAnswer& a, const tAnswer& b) {
      return a.status == b.status && a.outputs == b.outputs;
   };
   uint64_t sessions = 0;
   uint64_t refusedInAll = 0;
   for (size_t faulted = 0; faulted < reference.size(); ++faulted) {
      // The number of allocations in a call is not known beforehand, so failAt rises until nothing
      // is refused. A call that makes three allocations is run with failAt 1, 2 and 3, and a
      // fourth run that refuses nothing ends its turn.
      for (uint64_t failAt = 1;; ++failAt) {
         // Taken while the library is detached and compared after the next detach, so both
         // sessions in between must have given back what they took.
         const int64_t liveBefore = tAllocationHooks::liveBlocks();
         uint64_t refused = 0;
         const std::string where =
             names[faulted] + ", allocation " + std::to_string(failAt) + " failing";
         attach();
         session.run(
             faulted, failAt, refused, [&](size_t number, const std::string&, const tAnswer& a) {
                // Nothing has failed yet at these calls, so a difference would mean that a session
                // does not repeat its answers. The Finalize calls after the faulted one also
                // arrive here but are not compared.
                if (number < faulted) {
                   EXPECT_TRUE(same(a, reference[number])) << where;
                } else if (number == faulted) {
                   // There are two acceptable outcomes: the failure is reported and no output was
                   // written, or the answer equals the reference in status and text. A changed
                   // answer under another status, such as a shorter list with a warning, fails.
                   if (a.status == nKRAPAL000::kStatusAllocationFailed) {
                      EXPECT_TRUE(a.untouched) << where << ": " << a.outputs;
                   } else {
                      EXPECT_TRUE(same(a, reference[number]))
                          << where << ": " << a.status << " " << a.outputs << "\n   instead of "
                          << reference[number].status << " " << reference[number].outputs;
                   }
                }
             });
         // The same process goes on without failures: every answer as if none had happened.
         uint64_t ignored = 0;
         // There is no detach between the two sessions on purpose: whatever the failed call left
         // in the library is still there, and unloading first would hide it.
         session.run(~size_t(0), 0, ignored,
                     [&](size_t number, const std::string& what, const tAnswer& a) {
                        EXPECT_TRUE(same(a, reference[number]))
                            << where << ", then " << what << ": " << a.status << " " << a.outputs
                            << "\n   instead of " << reference[number].status << " "
                            << reference[number].outputs;
                     });
         detach();
         EXPECT_EQ(tAllocationHooks::liveBlocks(), liveBefore) << where;
         // Counts rounds, each of which runs two sessions: the faulted one and the one after it.
         ++sessions;
         refusedInAll += refused;
         // A failure lasts for the rest of the test, so the sweep stops at the first bad round,
         // whose message names the call and the allocation, and the outer loop ends for the same
         // reason.
         if (refused == 0 || ::testing::Test::HasFailure()) {
            break;
         }
      }
      if (::testing::Test::HasFailure()) {
         break;
      }
   }
   // Goes into gtest's report as a property of the test and shows how large the sweep was.
   RecordProperty("sessions", int(sessions));
   // Guards against a sweep that tests nothing: if no allocation were ever refused, each call
   // would end after one round and all the comparisons would still hold.
   EXPECT_GT(refusedInAll, 100u);
}

// The generator turns the case's name into the test's suffix, so each name must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Machines, SessionAllocationSweep,
                         ::testing::Values(tMachineCase{"Rich",
                                                        "tests/e2e_discovery/data/rich.json"},
                                           tMachineCase{"Demo", "examples/demo/system.json"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
