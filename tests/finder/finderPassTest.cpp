// Discovery passes driven through the exported functions inside the static core, where a test
// can run the library's load and unload itself, make allocations fail and arm OS failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krjexfu/krjexfu.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/jexLibrary.h"
#include "source/finder/krpxibaf_apal.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tAllocationHooks;

namespace {

// Runs discovery passes through the exported functions on virtual machines read from data files,
// and compares names, status codes, untouched outputs and live memory blocks. The order is install
// a machine, attach, initialise, list, query, finalise, detach; the queries answer from the
// instances that the last successful list left in the finder. That finder, the call counters, the
// armed failures and the allocation hooks belong to the whole process, so a test that uses them
// has to put them back. A few tests pass the library by and call the finder core directly.
std::string dataFile(const char* name) {
   return std::string(KRJEXFU_TEST_DATA_DIR) + "/e2e_discovery/data/" + name;
}

// Uses EXPECT because gtest's ASSERT needs a function that returns void. A file that cannot be
// read therefore marks the test as failed, but the test goes on with the system as it is.
nVirtual::cVirtualSystem readSystem(const char* name) {
   nVirtual::cVirtualSystem system;
   nVirtual::tLoadError error;
   EXPECT_TRUE(nVirtual::readSystemFile(dataFile(name), system, error)) << error.text();
   return system;
}

// The library loaded (load steps run), with the machine of one data file installed.
class LoadedLibrary : public ::testing::Test {
protected:
   // The machine is installed first so that the load steps already see it. A failed ASSERT leaves
   // just this function: the attach is skipped and loaded_ stays false, so that TearDown does not
   // detach a library that was not attached.
   void load(const nVirtual::cVirtualSystem& system) {
      ASSERT_TRUE(nVirtual::installSystem(system));
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
      loaded_ = true;
   }
   // Some tests unload early, to count memory blocks or to delete their folder. loaded_ then turns
   // the second call, from TearDown, into nothing.
   void unload() {
      if (loaded_) {
         libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
         loaded_ = false;
      }
   }
   // The detach runs while the test's machine is still installed. Failures that were armed but not
   // met are dropped here, else they would hit a call of a later test.
   void TearDown() override {
      unload();
      nVirtual::clearCallFailures();
      nVirtual::installEmptySystem();
   }

   // The status goes in as well as out, so a caller sets it back to 0 when an earlier warning must
   // not carry over. The names are taken only without an error, because a failed call leaves count
   // at 16 and the entries unwritten.
   static std::vector<std::string> list(KrJexFinderHandle handle, int32_t& status) {
      std::vector<std::array<char, KRJEXFU_NAME_SIZE>> entries(16);
      uint32_t count = uint32_t(entries.size());
      KrPxiControllerFinder_GetControllerList(
          handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries.data()), &count, &status);
      std::vector<std::string> names;
      if (status >= 0) {
         for (uint32_t i = 0; i < count; ++i) {
            names.emplace_back(entries[i].data());
         }
      }
      return names;
   }

   bool loaded_ = false;
};

// ---- The fourth-generation controller and its look-alikes ---------------------------------
TEST_F(LoadedLibrary, OnlyTheExactVendorAndModelGiveAFourthGenerationInstance) {
   load(readSystem("three.json"));
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   ASSERT_EQ(status, 0);
   list(handle, status);
   ASSERT_EQ(status, 0);
   // Looks behind the handle, because the test is about the type of the instances and the location
   // stored in them.
   const auto& instances = libraryState().controllerFinder->instances();
   ASSERT_EQ(instances.size(), 3u);
   for (const auto& [key, instance] : instances) {
      auto* jex4 = dynamic_cast<tJex4ControllerInstance*>(instance);
      if (key == "Korvath PXI-JEX-4 0a/00/0") {
         ASSERT_NE(jex4, nullptr);
         // The link device matched at 0b:01.0.
         EXPECT_EQ(jex4->busNumber, 0x0bu);
         EXPECT_EQ(jex4->deviceNumber, 1u);
         EXPECT_EQ(jex4->functionNumber, 0u);
      } else {
         // The two look-alikes are "Korvath PXI-JEX-4  14/00/0", with one more space before the
         // location, and "Korvath pxi-jex-4 00/1e/0", in lower case. Neither spelling may be
         // trimmed or folded into the exact one, so both get a plain instance.
         EXPECT_EQ(jex4, nullptr) << key.c_str();
      }
   }
   KrPxiControllerFinder_Finalize();
}

TEST_F(LoadedLibrary, TheSecondControllerClassRecordsTheLinkDeviceToo) {
   // The same machine, with the link device's driver registering the table's second class.
   nVirtual::cVirtualSystem system;
   nVirtual::cVirtualSystem three = readSystem("three.json");
   // Copies the machine piece by piece and leaves its interfaces out. With no device under the
   // first class, the location can come only from the interface added below.
   for (const auto& f : three.pciFunctions()) {
      system.addPciFunction(f);
   }
   // The drives are indexed from A, so index 2 is drive C.
   system.setDrive('C', three.drives()[2]);
   system.registry() = three.registry();
   auto& link = system.addInterface(*nVirtual::parseGuid("{0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}"),
                                    "\\\\?\\pci#second-class");
   link.function = nVirtual::tPciLocation{0x0b, 0x01, 0x0};
   load(system);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   list(handle, status);
   ASSERT_EQ(status, 0);
   const auto& instances = libraryState().controllerFinder->instances();
   auto it = instances.find(nKRAPAL000::tString("Korvath PXI-JEX-4 0a/00/0"));
   ASSERT_NE(it, instances.end());
   auto* jex4 = dynamic_cast<tJex4ControllerInstance*>(it->second);
   ASSERT_NE(jex4, nullptr);
   EXPECT_EQ(jex4->busNumber, 0x0bu);
   EXPECT_EQ(jex4->deviceNumber, 1u);
   KrPxiControllerFinder_Finalize();
}

// ---- Broken platform data ------------------------------------------------------------------
uint32_t gParentCalls = 0;

// Every bus's parent is the switch at 41:00.0, which is never on a root bus.
int32_t loopingParent(uint32_t* handle, uint8_t bus) {
   (void)bus;
   // Lets the test see how many steps the walk took before it gave up.
   ++gParentCalls;
   *handle = nVirtual::pciHandleOf({0x41, 0x00, 0x0});
   return 0;
}

// Each step up leads to the same switch, so the walk cannot reach a root bus and has to end by its
// own limit. The bridge is then dropped with the warning 1, which is no error: the pass ends
// normally with an empty list.
TEST_F(LoadedLibrary, ALoopingParentChainSkipsTheBridgeAndThePassGoesOn) {
   load(readSystem("deep.json"));
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   gParentCalls = 0;
   setParentBridgeOverride(&loopingParent);
   const auto names = list(handle, status);
   // Removed before the checks, so that the second list below climbs the real parents of the
   // machine.
   setParentBridgeOverride(nullptr);
   EXPECT_EQ(status, 1);
   EXPECT_TRUE(names.empty());
   // Exactly the limit: one bridge was walked, and its walk was not started a second time.
   EXPECT_EQ(gParentCalls, kMaxBridgeChain);
   // With the platform data sound again, the same machine gives the controller.
   status = 0;
   EXPECT_EQ(list(handle, status), (std::vector<std::string>{"Korvath PXI-DEEP 41/00/0"}));
   EXPECT_EQ(status, 0);
   KrPxiControllerFinder_Finalize();
}

// ---- Bridges and devices that cannot be examined ---------------------------------------------
struct tFaultCase {
   const char* name;
   nVirtual::tBridgeOp op;
   nVirtual::tPciLocation at;
   // What the faulted operation itself gives back at that location.
   int32_t code;
   // What the list call is expected to end with, which is mostly not the code above.
   int32_t status;
   bool found;
};

class ExaminationFault : public LoadedLibrary, public ::testing::WithParamInterface<tFaultCase> {};

// Makes one operation fail at one location of a sound machine. An error there costs the bridge but
// not the pass, and the caller sees 1 instead of the error's own code: -313050 goes in and 1 comes
// out. The code -313003 means that nothing answers at the location, which is an ordinary mismatch
// and leaves 0. A positive code is a warning: the 7 comes through unchanged and the controller is
// still found.
TEST_P(ExaminationFault, SkipsTheBridgeWithTheWarning1OrQuietly) {
   const tFaultCase& c = GetParam();
   nVirtual::cVirtualSystem system = readSystem("deep.json");
   nVirtual::tPciFault fault;
   fault.op = c.op;
   fault.at = c.at;
   fault.code = c.code;
   system.addPciFault(fault);
   load(system);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   const auto names = list(handle, status);
   EXPECT_EQ(status, c.status);
   EXPECT_EQ(names, c.found ? std::vector<std::string>{"Korvath PXI-DEEP 41/00/0"}
                            : std::vector<std::string>{});
   KrPxiControllerFinder_Finalize();
}

using nVirtual::tBridgeOp;
// The locations follow the path to the controller: 41:00.0 is the bridge that the search finds,
// 42:01.0 lies behind it, and 40:03.4 is passed on the way up when the slot path is built. A fault
// at any of these three must have the same effect, however late in the examination it is met.
INSTANTIATE_TEST_SUITE_P(
    Table, ExaminationFault,
    ::testing::Values(
        tFaultCase{"LocationOfTheFoundBridge",
                   tBridgeOp::kGetBridgeLocation,
                   {0x41, 0, 0},
                   -313050,
                   1,
                   false},
        tFaultCase{"IdentifiersOfTheTopBridge",
                   tBridgeOp::kGetFunctionIds,
                   {0x41, 0, 0},
                   -313051,
                   1,
                   false},
        tFaultCase{
            "IdentifiersBehindIt", tBridgeOp::kGetFunctionIds, {0x42, 1, 0}, -313052, 1, false},
        tFaultCase{"SecondaryBus", tBridgeOp::kGetBridgeProperty, {0x42, 1, 0}, -313053, 1, false},
        tFaultCase{"OpenFunctionFails", tBridgeOp::kOpenFunction, {0x42, 1, 0}, -313054, 1, false},
        tFaultCase{"NothingAnswers", tBridgeOp::kOpenFunction, {0x42, 1, 0}, -313003, 0, false},
        tFaultCase{"ParentBridgeOfTheSlotPath",
                   tBridgeOp::kGetParentBridge,
                   {0x40, 3, 4},
                   -313055,
                   1,
                   false},
        tFaultCase{
            "AWarningOfTheBridgeAccess", tBridgeOp::kGetFunctionIds, {0x42, 1, 0}, 7, 7, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadedLibrary, AnInterfaceWithoutBusPropertiesFailsTheDeviceSearch) {
   // Before the link device's interface, one whose driver published no hardware key.
   nVirtual::cVirtualSystem three = readSystem("three.json");
   nVirtual::cVirtualSystem system;
   for (const auto& f : three.pciFunctions()) {
      system.addPciFunction(f);
   }
   system.setDrive('C', three.drives()[2]);
   system.registry() = three.registry();
   const auto linkClass = *nVirtual::parseGuid("{DFC32E22-044D-41A4-831C-A68E8740CC0B}");
   // Added first, so the search meets this interface before the link device, which alone would
   // have matched.
   system.addInterface(linkClass, "\\\\?\\pci#without-hardware-key");
   system.addInterface(linkClass, "\\\\?\\pci#link").function = nVirtual::tPciLocation{0x0b, 1, 0};
   load(system);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   const auto names = list(handle, status);
   // The failed device search costs one controller and leaves the warning 1. The other two are
   // still listed, so the error stays with the description it arose in.
   EXPECT_EQ(status, 1);
   EXPECT_EQ(names,
             (std::vector<std::string>{"Korvath PXI-JEX-4  14/00/0", "Korvath pxi-jex-4 00/1e/0"}));
   KrPxiControllerFinder_Finalize();
}

TEST_F(LoadedLibrary, ADifferentSubsystemIsNoMatch) {
   // The link device of the fourth-generation controller with other subsystem identifiers.
   nVirtual::cVirtualSystem three = readSystem("three.json");
   nVirtual::cVirtualSystem system;
   for (auto f : three.pciFunctions()) {
      if (f.at == nVirtual::tPciLocation{0x0b, 1, 0}) {
         // f is a copy, and the other identifiers stay as the file gives them, so one differing
         // subsystem identifier is enough to lose the match.
         f.subsystemId = 0x7223;
      }
      system.addPciFunction(f);
   }
   system.setDrive('C', three.drives()[2]);
   system.registry() = three.registry();
   for (const auto& d : three.interfaces()) {
      system.addInterface(d);
   }
   load(system);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   const auto names = list(handle, status);
   // No warning here: the device could be read and is simply another one. In the test above it
   // could not be read, and the status was 1.
   EXPECT_EQ(status, 0);
   EXPECT_EQ(names,
             (std::vector<std::string>{"Korvath PXI-JEX-4  14/00/0", "Korvath pxi-jex-4 00/1e/0"}));
   KrPxiControllerFinder_Finalize();
}

// matchNodes on its own: a node of no known type.
class tMatcher : public cPxi1ControllerFinder {
public:
   using cJexFinder::matchDescription;
   using cJexFinder::matchNodes;
};

// ---- Requests the finder core refuses ----------------------------------------------------
class RefusedMask : public LoadedLibrary, public ::testing::WithParamInterface<uint32_t> {};

// The request is checked before the old instances are dropped and before any description is read,
// so a refused call costs nothing that an earlier pass has found.
TEST_P(RefusedMask, IsMinus4AndKeepsThePreviousInstances) {
   load(readSystem("three.json"));
   cPxi1ControllerFinder finder;
   nKRAPAL000::tStatus status;
   // This form of new takes the status and can give null, hence the check. After addInstance the
   // object belongs to the finder, and the test does not delete it.
   auto* kept = new (status) tJexInstance();
   ASSERT_NE(kept, nullptr);
   ASSERT_TRUE(finder.addInstance(nKRAPAL000::tString("Korvath PXI-JEX-4 0a/00/0"), kept, status));
   nVirtual::resetCallCounts();
   finder.runDiscovery(tPxiPsDeviceKind(GetParam()), status);
   EXPECT_EQ(status.code, kStatusInvalidRequest);
   EXPECT_STREQ(status.component, "krjexfu");
   EXPECT_STREQ(status.file, kJexFinderFile);
   ASSERT_EQ(finder.instances().size(), 1u);
   // Compares the pointer and not just the key, so an equal instance built anew would not pass.
   EXPECT_EQ(finder.instances().begin()->second, kept);
   // The descriptions were not even listed.
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kFindFirstFileW), 0u);
}

// One kind of a family, both families, another bit, no bit.
INSTANTIATE_TEST_SUITE_P(Table, RefusedMask,
                         ::testing::Values(0x0004u, 0x0020u, 0x00ECu, 0x0100u, 0x0u));

// A null description is an error, unlike an empty node list, which counts as a match in the next
// test.
TEST(MatchDescription, WithoutADescriptionIsMinus4) {
   tMatcher matcher;
   nKRAPAL000::tStatus status;
   matcher.matchDescription(nullptr, status);
   EXPECT_EQ(status.code, kStatusInvalidRequest);
   EXPECT_STREQ(status.file, kJexFinderFile);
   EXPECT_TRUE(matcher.instances().empty());
}

TEST(MatchNodes, ANodeOfNoKnownTypeIsAnError) {
   tMatcher matcher;
   cJexComponentNode odd;
   // No known component type has this value. The cast puts it straight into the node, with no
   // description text involved.
   odd.type = tComponentType(4);
   tComponentList nodes;
   nodes.push_back(&odd);
   tJexInstance instance;
   nKRAPAL000::tStatus status;
   EXPECT_FALSE(matcher.matchNodes(0, nullptr, nodes, &instance, status));
   EXPECT_EQ(status.code, kStatusUnknownComponentType);
   EXPECT_STREQ(status.file, kJexFinderFile);
   // An empty list matches.
   nKRAPAL000::clear(status);
   EXPECT_TRUE(matcher.matchNodes(0, nullptr, tComponentList(), &instance, status));
}

// A description may give any 16-bit function number; only 0 to 255 can reach the bridge access,
// and a larger one is not taken for the function its low byte names.
struct tFunctionNumberCase {
   uint16_t function;
   bool matched;
};

class BridgeNodeFunctionNumber : public ::testing::TestWithParam<tFunctionNumberCase> {};

TEST_P(BridgeNodeFunctionNumber, OutsideEightBitsMatchesNothing) {
   nVirtual::cVirtualSystem system;
   system.addPciFunction({0x00, 0x1c, 0x0}, 0x8086, 0x2448, uint8_t(0x0a));
   nVirtual::cScopedSystem scope(system);
   ASSERT_TRUE(scope.installed());
   cJexComponentNode bridge;
   bridge.type = kExternalBridge;
   bridge.function = GetParam().function;
   bridge.manufCode = 0x8086;
   bridge.modelCode = 0x2448;
   tComponentList nodes;
   nodes.push_back(&bridge);
   tMatcher matcher;
   tJexInstance instance;
   nKRAPAL000::tStatus status;
   const uint32_t device = 0x1c;
   EXPECT_EQ(matcher.matchNodes(0, &device, nodes, &instance, status), GetParam().matched);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(instance.slotPath != nullptr, GetParam().matched);
}

// 0x100 and 0xFF00 both have the low byte 0, which is the function of the bridge at 00:1c.0. Cut
// to eight bits, both would match; they are expected to match nothing, and without an error.
INSTANTIATE_TEST_SUITE_P(Table, BridgeNodeFunctionNumber,
                         ::testing::Values(tFunctionNumberCase{0x000, true},
                                           tFunctionNumberCase{0x100, false},
                                           tFunctionNumberCase{0xFF00, false}));

// ---- A pass whose description list fails -------------------------------------------------
TEST_F(LoadedLibrary, APassWhoseDescriptionListFailsKeepsThePreviousControllers) {
   namespace fs = std::filesystem;
   const fs::path drive =
       fs::temp_directory_path() / ("krjexfu-finder-" + std::to_string(::getpid()));
   fs::remove_all(drive);
   // Works on a copy, because the test changes the folder's time and other tests read the same
   // data.
   fs::copy(dataFile("drive"), drive, fs::copy_options::recursive);
   nVirtual::cVirtualSystem system = readSystem("three.json");
   system.setDrive('C', drive.string());
   load(system);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   const auto before = list(handle, status);
   ASSERT_EQ(before.size(), 3u);

   // The folder changed, and listing it fails.
   const fs::path folder = drive / "KR" / "Hardware Descriptions" / "Controllers";
   // The descriptions are cached against the folder's time. Without a changed time the second list
   // would not go to the folder at all, and the failure armed below would not be met. The time
   // moves backwards, so a different time must be enough to cause a new read, not just a later
   // one.
   fs::last_write_time(folder, fs::last_write_time(folder) - std::chrono::hours(1));
   nVirtual::failCall(nVirtual::tCall::kFindFirstFileW, 1, 5);
   status = 0;
   std::array<char, KRJEXFU_NAME_SIZE> entries[4];
   // The filling makes a write visible: after the failed call the entry must still hold '#', and
   // count the 4 that went in.
   std::memset(entries, '#', sizeof(entries));
   uint32_t count = 4;
   KrPxiControllerFinder_GetControllerList(
       handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries), &count, &status);
   EXPECT_EQ(status, -313327);
   EXPECT_EQ(count, 4u);
   EXPECT_EQ(entries[0][0], '#');

   for (const std::string& name : before) {
      char text[32];
      uint32_t size = sizeof(text);
      status = 0;
      // The second list has failed, so an answer for each old name shows that the instances of the
      // first list are still in place.
      KrPxiControllerFinder_GetControllerVendorName(handle, name.c_str(), text, &size, &status);
      EXPECT_EQ(status, 0) << name;
      EXPECT_STREQ(text, "Korvath");
   }
   KrPxiControllerFinder_Finalize();
   // Called here so that the library is done with the drive before its folder is deleted; TearDown
   // would come too late for that.
   unload();
   fs::remove_all(drive);
}

// ---- One key listed by both controller kinds ----------------------------------------------
TEST_F(LoadedLibrary, AKeyOfBothControllerKindsGivesOneControllerFromTheFirstWalk) {
   namespace fs = std::filesystem;
   const fs::path drive =
       fs::temp_directory_path() / ("krjexfu-twin-" + std::to_string(::getpid()));
   const fs::path folder = drive / "KR" / "Hardware Descriptions" / "Controllers";
   fs::remove_all(drive);
   fs::create_directories(folder);
   // The same vendor and model, once with and once without a user identifier: the database
   // lists the key for each kind and hands out the description of the higher kind both times.
   for (const char* require : {"Yes", "No"}) {
      // The stream is a temporary, so it is closed at the end of the statement and the file is
      // complete before the library reads it.
      std::ofstream(folder / (std::string("twin-") + require + ".ini"))
          << "[Controller]\nType = Bridge\nVendor = Korvath\nModel = PXI-TWIN\n"
          << "RequireUserID = " << require << "\nPossibleLinkTypes = Jex4\n\n"
          << "[Bridge]\nFunctionList = 0\n\n"
          << "[Function0]\nType = ExternalBridge\nManufCode = 1AB1\nModelCode = 0777\n";
   }
   nVirtual::cVirtualSystem system;
   system.setDrive('C', drive.string());
   system.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path",
                            "C:\\KR\\");
   system.addPciFunction({0x00, 0x05, 0x0}, 0x1ab1, 0x0777, uint8_t(0x30));
   // Taken before the load, so that the comparison at the end covers what the attach, the pass and
   // the queries allocated.
   const int64_t liveBefore = tAllocationHooks::liveBlocks();
   load(system);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&handle, &status);
   nVirtual::resetCallCounts();
   const auto names = list(handle, status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(names, (std::vector<std::string>{"Korvath PXI-TWIN 00/05/0"}));
   // Both walks found the bridge; the controller is the one of the first.
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kFindBridgesById), 2u);
   KrJexWChar path[260] = {};
   uint32_t length = 260;
   // The check above does not stop the test when it fails, so the list may be empty here and must
   // not be indexed.
   KrPxiControllerFinder_GetControllerIniFile(handle, names.empty() ? "" : names[0].c_str(), path,
                                              &length, &status);
   EXPECT_EQ(status, 0);
   EXPECT_EQ(std::u16string(path), u"C:\\KR\\Hardware Descriptions\\Controllers\\twin-Yes.ini");
   KrPxiControllerFinder_Finalize();
   unload();
   // The base directory outlives the detach; without this release it would count as a block still
   // in use.
   cPxiPsDeviceDbManager::releaseBaseDirectory();
   // The dropped instance of the second walk was released with the rest.
   EXPECT_EQ(tAllocationHooks::liveBlocks(), liveBefore);
   fs::remove_all(drive);
}

// ---- An upstream pass that fails --------------------------------------------------------
struct tFailedPassCase {
   const char* name;
   const char* basePath; // the "Path" value; null: no KR-RIVAR key at all
   int32_t statusOnEntry;
   int32_t code;
};

class FailedUpstreamPass : public LoadedLibrary,
                           public ::testing::WithParamInterface<tFailedPassCase> {};

// Makes the pass fail before it can name a board. The caller's count and buffer must then look as
// if the call had not been made, so that the caller does not take old or partial entries for a
// result.
TEST_P(FailedUpstreamPass, ReturnsItsCodeAndLeavesCountAndEntriesUntouched) {
   const tFailedPassCase& c = GetParam();
   constexpr const char* kKey = "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion";
   nVirtual::cVirtualSystem system = readSystem("upstream.json");
   // Drops the path that the data file brings; it is written again just for the cases that give
   // one.
   system.registry().removeKey(kKey);
   if (c.basePath != nullptr) {
      system.setRegistryString(kKey, "Path", c.basePath);
   }
   load(system);
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   ASSERT_EQ(status, 0);

   std::array<char, KRJEXFU_NAME_SIZE> entries[4];
   std::memset(entries, '#', sizeof(entries));
   uint32_t count = 4;
   // A warning on entry neither stops the call nor hides its error: 5 goes in and -313327 comes
   // out.
   status = c.statusOnEntry;
   KrPxiUpstreamJexFinder_GetUpstreamJexList(
       handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries), &count, &status);
   EXPECT_EQ(status, c.code);
   EXPECT_EQ(count, 4u);
   for (const auto& entry : entries) {
      for (char byte : entry) {
         // ASSERT leaves at the first changed byte; EXPECT would report each byte of an
         // overwritten buffer.
         ASSERT_EQ(byte, '#');
      }
   }
   KrPxiUpstreamJexFinder_Finalize();
}

// The base path "C:\Elsewhere\" can be read from the registry, but the descriptions cannot be
// listed below it, which gives the same -313327 as the failed listing in the earlier test. Without
// the key there is no path to try, and that has its own code.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedUpstreamPass,
    ::testing::Values(tFailedPassCase{"DescriptionDirectoryMissing", "C:\\Elsewhere\\", 0, -313327},
                      tFailedPassCase{"ItDisplacesAWarning", "C:\\Elsewhere\\", 5, -313327},
                      tFailedPassCase{"NoBaseDirectoryKey", nullptr, 0, -313329}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Every allocation of a full pass fails in turn ---------------------------------------
struct tSweepCase {
   const char* name;
   void (*initialize)(KrJexFinderHandle*, int32_t*);
   void (*finalize)();
   void (*list)(KrJexFinderHandle, char (*)[KRJEXFU_NAME_SIZE], uint32_t*, int32_t*);
   int32_t completeStatus; // of the pass with no failed allocation
   size_t completeCount;
};

class AllocationSweep : public LoadedLibrary, public ::testing::WithParamInterface<tSweepCase> {};

// Round n refuses the n-th allocation of the list call, starting with n = 1, and the loop ends
// with the first round in which nothing was refused. That round made the whole pass, so by then
// each allocation of the pass has had its turn.
TEST_P(AllocationSweep, EveryAllocationOfAFullListPassFailsInTurn) {
   const tSweepCase& c = GetParam();
   // Not done through load(), because each round attaches and detaches for itself. loaded_ stays
   // false, so TearDown does not detach once more.
   ASSERT_TRUE(nVirtual::installSystem(readSystem("rich.json")));
   // A base directory cached by an earlier test would upset the first round: liveBefore would
   // include it, the release at the end of the round would free it, and the two counts would
   // differ.
   cPxiPsDeviceDbManager::releaseBaseDirectory();
   uint64_t n = 1;
   for (;; ++n) {
      // Each round is a new process: load, initialise, one list call, finalise, unload.
      const int64_t liveBefore = tAllocationHooks::liveBlocks();
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
      KrJexFinderHandle handle = nullptr;
      int32_t status = 0;
      c.initialize(&handle, &status);
      ASSERT_EQ(status, 0);

      std::array<char, KRJEXFU_NAME_SIZE> entries[8];
      uint32_t count = 8;
      tAllocationHooks::resetCounter();
      // Armed around the list call alone, so that initialise, finalise and unload get the memory
      // they ask for. The counter restarts just before, so n counts from the call's own first
      // allocation.
      tAllocationHooks::setFailure(n);
      c.list(handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries), &count, &status);
      const uint64_t refused = tAllocationHooks::failedCount();
      tAllocationHooks::setFailure(0);

      // A failed allocation is never a verdict on a description or a bridge: the list fails,
      // writing nothing, or gives the whole answer.
      if (refused != 0 && status == -52000) {
         EXPECT_EQ(count, 8u) << "allocation " << n;
      } else {
         // Also reached when an allocation was refused but the status is not -52000. The pass must
         // then have managed without it: a shorter list or another code would mean that a lack of
         // memory was taken for a mismatch.
         EXPECT_EQ(status, c.completeStatus) << "allocation " << n;
         EXPECT_EQ(count, c.completeCount) << "allocation " << n;
      }
      c.finalize();
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
      // The base directory stays cached for the process; release it as the process's end would.
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      EXPECT_EQ(tAllocationHooks::liveBlocks(), liveBefore) << "allocation " << n;
      if (refused == 0) {
         // The pass needed fewer allocations: it is the complete one.
         EXPECT_EQ(status, c.completeStatus);
         EXPECT_EQ(count, c.completeCount);
         break;
      }
      // Stops after the first bad round; otherwise one fault could be reported again in each of
      // the rounds that follow.
      if (::testing::Test::HasFailure()) {
         break;
      }
   }
   // n is the round that needed no refusal, so at least 100 allocations were refused before it.
   // This catches a sweep that ends at once because the hooks are not reached.
   EXPECT_GT(n, 100u);
}

// The queries after a list call: each allocation they make fails in turn; a call then ends with
// -52000 and writes nothing, or succeeds with the right answer, and keeps no memory.
struct tQuerySweepCase {
   const char* name;
   // Selects the finder that is initialised, listed and finalised, and so the one the handle
   // belongs to.
   bool upstream;
   // Has to be a name that the list call gives for rich.json, as the queries look it up among the
   // found instances.
   const char* key;
   // Runs the query into `answer` (a text form of every output); returns the status.
   int32_t (*query)(KrJexFinderHandle handle, const char* key, std::string& answer);
   const char* expected;
};

class QueryAllocationSweep : public LoadedLibrary,
                             public ::testing::WithParamInterface<tQuerySweepCase> {};

// The list call runs once, with memory to spare, and the query is then repeated on the same
// instances while its n-th allocation fails. The rule is stricter than in the list sweep: a
// refused allocation must end the query with -52000, even if it could have done without.
TEST_P(QueryAllocationSweep, EveryAllocationFailsInTurn) {
   const tQuerySweepCase& c = GetParam();
   load(readSystem("rich.json"));
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   std::array<char, KRJEXFU_NAME_SIZE> entries[8];
   uint32_t count = 8;
   if (c.upstream) {
      KrPxiUpstreamJexFinder_Initialize(&handle, &status);
      KrPxiUpstreamJexFinder_GetUpstreamJexList(
          handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries), &count, &status);
   } else {
      KrPxiControllerFinder_Initialize(&handle, &status);
      KrPxiControllerFinder_GetControllerList(
          handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries), &count, &status);
   }
   // Not a check for 0, because the controller list of this machine ends with the warning 1.
   ASSERT_GE(status, 0);
   bool failedOnce = false;
   for (uint64_t n = 1;; ++n) {
      const int64_t liveBefore = tAllocationHooks::liveBlocks();
      std::string answer;
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(n);
      status = c.query(handle, c.key, answer);
      const uint64_t refused = tAllocationHooks::failedCount();
      tAllocationHooks::setFailure(0);
      EXPECT_EQ(tAllocationHooks::liveBlocks(), liveBefore) << "allocation " << n;
      if (refused == 0) {
         EXPECT_EQ(status, 0);
         EXPECT_EQ(answer, c.expected);
         break;
      }
      failedOnce = true;
      EXPECT_EQ(status, -52000) << "allocation " << n;
      EXPECT_EQ(answer, "") << "allocation " << n;
      if (::testing::Test::HasFailure()) {
         break;
      }
   }
   // A query that allocates nothing would leave the loop at n = 1 with nothing tested; this
   // demands at least one refusal.
   EXPECT_TRUE(failedOnce);
   if (c.upstream) {
      KrPxiUpstreamJexFinder_Finalize();
   } else {
      KrPxiControllerFinder_Finalize();
   }
}

// The text queries write their buffer only on success: an untouched buffer reads as "".
template <void (*tQuery)(KrJexFinderHandle, const char*, char*, uint32_t*, int32_t*)>
int32_t textQuery(KrJexFinderHandle handle, const char* key, std::string& answer) {
   char text[64] = {};
   uint32_t size = sizeof(text);
   int32_t status = 0;
   // The exported function is a template argument, which gives every text query the plain
   // three-parameter form that tQuerySweepCase::query can point to.
   tQuery(handle, key, text, &size, &status);
   answer = text;
   return status;
}

int32_t slotPathQuery(KrJexFinderHandle handle, const char* key, std::string& answer) {
   char text[64] = {};
   uint32_t size = sizeof(text);
   uint8_t rootBus = 0xEE;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerSlotPath(handle, key, &rootBus, text, &size, &status);
   // Either output is enough to make an answer. A call that sets the root bus and then fails over
   // the path is thus caught by the check for an empty answer.
   if (text[0] != '\0' || rootBus != 0xEE) {
      answer = std::string(text) + " on " + std::to_string(rootBus);
   }
   return status;
}

int32_t iniFileQuery(KrJexFinderHandle handle, const char* key, std::string& answer) {
   KrJexWChar path[260] = {};
   uint32_t length = 260;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerIniFile(handle, key, path, &length, &status);
   for (const KrJexWChar* p = path; *p != 0; ++p) {
      // Cutting each character to a char keeps its value as long as the path is ASCII, as the
      // expected one is.
      answer.push_back(char(*p));
   }
   return status;
}

int32_t typeQuery(KrJexFinderHandle handle, const char* key, std::string& answer) {
   // A value that differs from the expected type 2, so that an output left unwritten can be told
   // from an answer.
   uint32_t type = 77;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerType(handle, key, &type, &status);
   if (type != 77) {
      answer = "type " + std::to_string(type);
   }
   return status;
}

int32_t idselMapQuery(KrJexFinderHandle handle, const char* key, std::string& answer) {
   uint8_t map[KRJEXFU_IDSEL_MAP_SIZE] = {};
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerIDSELMap(handle, key, map, &status);
   // The first and last bytes stand for the map. Both are expected to be 255, so the zero filling
   // shows a map that was not written.
   if (map[0] != 0 || map[KRJEXFU_IDSEL_MAP_SIZE - 1] != 0) {
      answer =
          "map " + std::to_string(map[0]) + ".." + std::to_string(map[KRJEXFU_IDSEL_MAP_SIZE - 1]);
   }
   return status;
}

// The slot path "1C,00,08" has one hexadecimal byte for each step down from the root bus: device
// times 8 plus function. 1C is 3 * 8 + 4, so 03.4; 00 is 00.0; 08 is 01.0. These are the functions
// at 40:03.4, 41:00.0 and 42:01.0. The root bus 0x40 appears as 64 because the answer is built
// with std::to_string.
INSTANTIATE_TEST_SUITE_P(
    RichSystem, QueryAllocationSweep,
    ::testing::Values(
        tQuerySweepCase{"Vendor", false, "Korvath PXI-DEEP 41/00/0",
                        &textQuery<&KrPxiControllerFinder_GetControllerVendorName>, "Korvath"},
        tQuerySweepCase{"Model", false, "Korvath PXI-DEEP 41/00/0",
                        &textQuery<&KrPxiControllerFinder_GetControllerModelName>, "PXI-DEEP"},
        tQuerySweepCase{"SlotPath", false, "Korvath PXI-DEEP 41/00/0", &slotPathQuery,
                        "1C,00,08 on 64"},
        tQuerySweepCase{"IniFile", false, "Korvath PXI-DEEP 41/00/0", &iniFileQuery,
                        "C:\\KR\\Hardware Descriptions\\Controllers\\deep.ini"},
        tQuerySweepCase{"Type", false, "Korvath PXI-DEEP 41/00/0", &typeQuery, "type 2"},
        tQuerySweepCase{"IdselMap", false, "Korvath PXI-DEEP 41/00/0", &idselMapQuery,
                        "map 255..255"},
        tQuerySweepCase{"SerialNumber", true, "Korvath PXIe-UPL 20/00/0",
                        &textQuery<&KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber>,
                        "0123456789"}),
    [](const auto& info) { return std::string(info.param.name); });

// Even the complete controller pass ends with the warning 1, so its 6 names come with a status
// other than 0. Both counts fit into the 8 entries of the sweep; a machine with more than 8 would
// need a larger array there.
INSTANTIATE_TEST_SUITE_P(
    RichSystem, AllocationSweep,
    ::testing::Values(tSweepCase{"Controllers", &KrPxiControllerFinder_Initialize,
                                 &KrPxiControllerFinder_Finalize,
                                 &KrPxiControllerFinder_GetControllerList, 1, 6},
                      tSweepCase{"UpstreamBoards", &KrPxiUpstreamJexFinder_Initialize,
                                 &KrPxiUpstreamJexFinder_Finalize,
                                 &KrPxiUpstreamJexFinder_GetUpstreamJexList, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
