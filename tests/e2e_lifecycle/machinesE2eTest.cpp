// Two machines in one process, through the exported functions of libkrjexfu.so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krjexfu/krjexfu.h"
#include "krjexfu/virtual_system.h"

namespace {

const std::string kDemo = KRJEXFU_SOURCE_DIR "/examples/demo/system.json";
// Another base directory ("C:\KR\") on another drive folder, with other descriptions.
const std::string kThree = KRJEXFU_TEST_DATA_DIR "/e2e_discovery/data/three.json";

void load(const std::string& path) {
   int32_t status = 0;
   KrVirtualSystem_Load(path.empty() ? nullptr : path.c_str(), &status);
   ASSERT_EQ(status, 0) << path;
}

struct tList {
   int32_t status = 0;
   std::vector<std::string> names;
};

tList controllers(KrJexFinderHandle handle) {
   char names[16][KRJEXFU_NAME_SIZE];
   uint32_t count = 16;
   tList list;
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &list.status);
   for (uint32_t i = 0; list.status >= 0 && i < count; ++i) {
      list.names.emplace_back(names[i]);
   }
   return list;
}

// What a fresh process lists on a machine: one Initialize, one list, one Finalize.
tList listedOn(const std::string& machine) {
   load(machine);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, 0);
   tList list = controllers(handle);
   KrPxiControllerFinder_Finalize();
   return list;
}

TEST(Machines, ASecondMachineIsSeenWholeByTheNextInitialize) {
   const tList demo = listedOn(kDemo);
   ASSERT_EQ(demo.status, 0);
   EXPECT_EQ(demo.names,
             (std::vector<std::string>{"Korvath PXI-JEX-2 0a/00/0", "Korvath PXI-JEX-4 04/00/0"}));
   // The second machine keeps its descriptions below another base directory: nothing of the
   // first machine's base directory or descriptions is used for it.
   const tList three = listedOn(kThree);
   EXPECT_EQ(three.status, 0);
   EXPECT_EQ(three.names.size(), 3u);
   for (const std::string& name : three.names) {
      EXPECT_EQ(name.find("PXI-JEX-2 "), std::string::npos) << name;
   }
   // And back: the same answers as the first time.
   const tList again = listedOn(kDemo);
   EXPECT_EQ(again.status, 0);
   EXPECT_EQ(again.names, demo.names);
   load("");
}

TEST(Machines, AMachineLoadedWhileAFinderLivesIsSeenWholeOnceBothFamiliesAreFinalised) {
   load(kDemo);
   KrJexFinderHandle controller = nullptr;
   KrJexFinderHandle upstream = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&controller, &status);
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   ASSERT_EQ(status, 0);
   const tList before = controllers(controller);
   ASSERT_EQ(before.names.size(), 2u);
   // The machine changes under the live finders: the names handed out stay valid until the next
   // list, so the library keeps what it learnt while a finder lives.
   load(kThree);
   KrPxiControllerFinder_Finalize();
   // The upstream finder still lives: a new controller finder still shares the database.
   KrPxiControllerFinder_Initialize(&controller, &status);
   ASSERT_EQ(status, 0);
   KrPxiControllerFinder_Finalize();
   KrPxiUpstreamJexFinder_Finalize();
   // No finder lives any more: the next Initialize starts from the new machine alone.
   KrPxiControllerFinder_Initialize(&controller, &status);
   ASSERT_EQ(status, 0);
   const tList after = controllers(controller);
   KrPxiControllerFinder_Finalize();
   load("");
   EXPECT_EQ(after.status, 0);
   EXPECT_EQ(after.names, listedOn(kThree).names);
   load("");
}

} // namespace
