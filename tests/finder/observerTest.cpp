// The observer of the walk: it is told each decision with the facts and the status from before a
// failure became the warning 1, and the pass gives the same answer with it as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/iJexFinderObserver.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tStatus;
using nKRAPAL000::tString;

namespace {

// Every call becomes one line of text, so a test can check the order and the content of what was
// told by comparing strings. Outcomes are written as their integer values, so a renumbered enum
// changes the expected lines.
class cLog : public iJexFinderObserver {
public:
   void onBridgeSearch(const cJexComponentNode& node, uint32_t found,
                       const tStatus& status) override {
      // The fields are the function, the number of bridges found and the status code: "search 0 1
      // 0" is function 0, one bridge, status 0.
      lines.push_back("search " + std::to_string(node.function) + " " + std::to_string(found) +
                      " " + std::to_string(status.code));
   }
   void onBridgeNode(const cJexComponentNode& node, const tBridgeNodeFact& fact) override {
      // The bus and device come from the fact and the function from the node, all in decimal, so
      // bus 0x41 reads 65 here.
      lines.push_back("bridge " + std::to_string(fact.bus) + ":" + std::to_string(fact.device) +
                      "." + std::to_string(node.function) + " " +
                      std::to_string(int(fact.outcome)) + " " + std::to_string(fact.status.code));
   }
   void onWalkEnd(const cJexComponentNode&, const tWalkEnd& end) override {
      // The key comes last, so a walk that ends without one leaves a trailing space in its line.
      lines.push_back("end " + std::to_string(int(end.outcome)) + " " +
                      std::to_string(end.status.code) + " " + end.key.c_str());
   }
   std::vector<std::string> lines;
};

class Observer : public ::testing::Test {
protected:
   void load(nVirtual::cVirtualSystem system) {
      ASSERT_TRUE(nVirtual::installSystem(system));
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
   }
   // The finder is a local of the test body and is already gone here. The detach still runs on the
   // test's own machine, before the empty one replaces it.
   void TearDown() override {
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      nVirtual::installEmptySystem();
   }
   static nVirtual::cVirtualSystem deep() {
      nVirtual::cVirtualSystem system;
      nVirtual::tLoadError error;
      EXPECT_TRUE(nVirtual::readSystemFile(
          std::string(KRJEXFU_TEST_DATA_DIR) + "/e2e_discovery/data/deep.json", system, error))
          << error.text();
      return system;
   }
   // The keys and status of one pass, with the observer given (or none).
   static std::vector<std::string> pass(cJexFinder& finder, iJexFinderObserver* observer,
                                        int32_t& code) {
      // The observer is set for this one pass only. In the tests the log is declared after the
      // finder and so destroyed before it; a pointer left in the finder would outlive the log.
      finder.setObserver(observer);
      tStatus status;
      tNameList names;
      finder.getNames(kPxi1RemoteControllers, names, status);
      finder.setObserver(nullptr);
      code = status.code;
      std::vector<std::string> keys;
      for (const tString& name : names) {
         keys.emplace_back(name.c_str());
      }
      return keys;
   }
};

TEST_F(Observer, SeesTheFailureBeforeItBecomesTheWarning) {
   nVirtual::cVirtualSystem system = deep();
   // The fault sits on the second bridge of the path: bus 0x42 is the 66 in the expected lines.
   nVirtual::tPciFault fault;
   fault.op = nVirtual::tBridgeOp::kGetFunctionIds;
   fault.at = nVirtual::tPciLocation{0x42, 1, 0};
   fault.code = -313052;
   system.addPciFault(fault);
   load(system);
   cPxi1ControllerFinder finder;
   cLog log;
   int32_t code = 0;
   EXPECT_EQ(pass(finder, &log, code), std::vector<std::string>{});
   EXPECT_EQ(code, 1);
   // The first bridge passes with outcome 0, the second fails with outcome 5 and the injected
   // code, and the walk ends with outcome 4, the same code and an empty key. The pass itself
   // returned only 1, so the original code is visible here alone.
   const std::vector<std::string> deepWalk = {"search 0 1 0", "bridge 65:0.0 0 0",
                                              "bridge 66:1.0 5 -313052", "end 4 -313052 "};
   // The four lines must stand next to each other in this order, but other lines may come before
   // or after them.
   EXPECT_NE(std::search(log.lines.begin(), log.lines.end(), deepWalk.begin(), deepWalk.end()),
             log.lines.end())
       << ::testing::PrintToString(log.lines);
}

TEST_F(Observer, ThePassGivesTheSameAnswerWithItAsWithout) {
   load(deep());
   cPxi1ControllerFinder finder;
   cLog log;
   int32_t without = 0;
   int32_t with = 0;
   const auto plain = pass(finder, nullptr, without);
   EXPECT_EQ(pass(finder, &log, with), plain);
   EXPECT_EQ(with, without);
   EXPECT_EQ(plain, std::vector<std::string>{"Korvath PXI-DEEP 41/00/0"});
   // The key writes the bus in hex, so 41 here is the bus that a bridge line shows as 65.
   EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "end 0 0 Korvath PXI-DEEP 41/00/0"),
             log.lines.end())
       << ::testing::PrintToString(log.lines);
   // Nothing is told once the observer is taken away.
   log.lines.clear();
   // The same finder is used again, so a line in the log now would mean that it had kept the
   // pointer.
   pass(finder, nullptr, without);
   EXPECT_TRUE(log.lines.empty());
}

} // namespace
