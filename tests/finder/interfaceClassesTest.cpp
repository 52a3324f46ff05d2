// The device-interface classes each finder searches for device nodes: the tables in order, and
// an upstream board found through each class of its table alone.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/krjexfu.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/cPxiUpstreamJexFinder.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;

namespace {

// Order counts in both tables, since expectTable compares them with the finder's table index by
// index.
constexpr const char* kControllerClasses[] = {"{DFC32E22-044D-41A4-831C-A68E8740CC0B}",
                                              "{0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}"};
constexpr const char* kUpstreamClasses[] = {
    "{0CF2A7C6-A390-44EF-9FAC-B9F44A04C15F}", "{DA713A29-87BD-4E33-81AF-EE58994E1874}",
    "{41A5E765-BED5-4AAF-8A5A-DB499DC1A646}", "{95FF5062-E3CC-4B9E-8C32-28D74229CB91}"};

// N comes from the array of expected strings. The finder's table is a bare pointer without a
// length, so it must hold at least N + 1 entries: the check after the loop reads the zero GUID
// that ends it.
template <size_t N>
void expectTable(const nKRAPAL000::nOs::tGuid* table, const char* const (&expected)[N]) {
   for (size_t i = 0; i < N; ++i) {
      EXPECT_EQ(table[i], *nVirtual::parseGuid(expected[i])) << "class " << i + 1;
   }
   EXPECT_EQ(table[N], nKRAPAL000::nOs::tGuid{}) << "the table ends after " << N << " classes";
}

TEST(InterfaceClasses, TheControllerTable) {
   cPxi1ControllerFinder finder;
   expectTable(finder.getInterfaceClasses(), kControllerClasses);
}

TEST(InterfaceClasses, TheUpstreamTable) {
   cPxiUpstreamJexFinder finder;
   expectTable(finder.getInterfaceClasses(), kUpstreamClasses);
}

// upstream.json with the interface of the board "Korvath PXIe-UPL 20/00/0" (its device node at
// 21:01.0) registered in `cls`.
nVirtual::cVirtualSystem boardInClass(const char* cls) {
   nVirtual::cVirtualSystem file;
   nVirtual::tLoadError error;
   // A function that returns a value cannot use ASSERT_TRUE, which returns without one. A failed
   // load is therefore recorded with the loader's text and the function runs on.
   EXPECT_TRUE(nVirtual::readSystemFile(
       std::string(KRJEXFU_TEST_DATA_DIR) + "/e2e_discovery/data/upstream.json", file, error))
       << error.text();
   // The machine is built anew from the parts of the loaded one: functions, drive C and registry
   // go over unchanged, and only the interface list is altered on the way.
   nVirtual::cVirtualSystem system;
   for (const auto& f : file.pciFunctions()) {
      system.addPciFunction(f);
   }
   // Drives are indexed by letter from A, so index 2 is C.
   system.setDrive('C', file.drives()[2]);
   system.registry() = file.registry();
   // Each interface is taken by value, so the class can be changed before it is added. All others
   // keep the class they have in the file, and the board can be found through `cls` alone.
   for (nVirtual::tDeviceInterface d : file.interfaces()) {
      if (d.function == nVirtual::tPciLocation{0x21, 0x01, 0}) {
         d.classGuid = *nVirtual::parseGuid(cls);
      }
      system.addInterface(d);
   }
   return system;
}

std::vector<std::string> upstreamBoards(const nVirtual::cVirtualSystem& system) {
   // The order matters: the virtual system must be in place before the library is attached and
   // initialized, and it is replaced by the empty one only after finalize and detach. Each call
   // thus runs a whole library lifetime, and no finder state passes from one class to the next.
   EXPECT_TRUE(nVirtual::installSystem(system));
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   std::vector<std::array<char, KRJEXFU_NAME_SIZE>> entries(8);
   // The count goes in as the capacity, 8 names, and comes back as the number of names to read.
   uint32_t count = uint32_t(entries.size());
   // The vector's arrays lie one after another, so the cast presents them as the rows of
   // fixed-size names that the C interface takes.
   KrPxiUpstreamJexFinder_GetUpstreamJexList(
       handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries.data()), &count, &status);
   EXPECT_EQ(status, 0);
   std::vector<std::string> names;
   // After an error the count is not used, and the result is an empty list.
   for (uint32_t i = 0; status == 0 && i < count; ++i) {
      names.emplace_back(entries[i].data());
   }
   KrPxiUpstreamJexFinder_Finalize();
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
   nVirtual::installEmptySystem();
   return names;
}

bool has(const std::vector<std::string>& names, const char* name) {
   for (const std::string& n : names) {
      if (n == name) {
         return true;
      }
   }
   return false;
}

class UpstreamClass : public ::testing::TestWithParam<const char*> {};

TEST_P(UpstreamClass, FindsTheBoardsDeviceNode) {
   EXPECT_TRUE(has(upstreamBoards(boardInClass(GetParam())), "Korvath PXIe-UPL 20/00/0"));
}

INSTANTIATE_TEST_SUITE_P(Table, UpstreamClass, ::testing::ValuesIn(kUpstreamClasses));

// The counterpart of the parameterized test: the same board moved to a controller class must
// vanish from the list. Without it, a finder that ignored the class would pass all four cases
// above.
TEST(UpstreamClasses, AClassOutsideTheTableFindsNoDeviceNode) {
   EXPECT_FALSE(
       has(upstreamBoards(boardInClass(kControllerClasses[0])), "Korvath PXIe-UPL 20/00/0"));
}

} // namespace
