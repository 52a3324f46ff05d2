// Discovery through the exported functions of libkrjexfu.so, on the virtual systems of data/.
// Every system shares one drive folder with the description files; the systems differ in the
// PCI hierarchy and the device interfaces, so each test says which hardware is there.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "krjexfu/krjexfu.h"
#include "krjexfu/virtual_system.h"

namespace {

// Loads a virtual system from a data file, lists the devices a finder sees on it and then asks for
// details by the listed names. Names become known to a finder through its list call, so that call
// must come before the queries, even where its result is ignored. listOf and textOf wrap the C
// functions and mark their buffers with '#' to catch stray writes. In each call the status goes in
// and out: a negative code stops the work, and a positive one is a warning that comes back with
// the results.
std::string dataFile(const char* name) {
   return std::string(KRJEXFU_TEST_DATA_DIR) + "/e2e_discovery/data/" + name;
}

// Can be called again within a test to exchange the hardware under finders that stay initialized.
// The ASSERT leaves only this helper, so after a failed load the calling test still goes on.
void loadSystem(const char* name) {
   int32_t status = 0;
   KrVirtualSystem_Load(dataFile(name).c_str(), &status);
   ASSERT_EQ(status, 0) << name;
}

using tEntries = std::vector<std::array<char, KRJEXFU_NAME_SIZE>>;

// The count goes in as the capacity and comes out as the number of entries found or needed. The
// names hold just the entries that were really written, so the two differ when the capacity is too
// small.
struct tList {
   int32_t status = 0;
   uint32_t count = 0;
   std::vector<std::string> names;
};

enum class tFamily { kController, kUpstream };

// Calls the list function of one family and checks on the way that each entry is either untouched
// or a terminated name with nothing written behind its NUL.
tList listOf(KrJexFinderHandle handle, tFamily family, uint32_t capacity = 16,
             int32_t statusIn = 0) {
   tList result;
   // A capacity of 0 still gets one entry, so the function receives a real pointer and not the
   // data() of an empty vector.
   tEntries entries(capacity == 0 ? 1 : capacity);
   for (auto& e : entries) {
      // No name in these systems starts with '#', so the first byte tells whether an entry was
      // written.
      e.fill('#');
   }
   result.count = capacity;
   result.status = statusIn;
   // The C interface wants an array of fixed-size rows; the vector's std::array elements lie one
   // after another and are viewed as such rows.
   auto* raw = reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries.data());
   if (family == tFamily::kController) {
      KrPxiControllerFinder_GetControllerList(handle, raw, &result.count, &result.status);
   } else {
      KrPxiUpstreamJexFinder_GetUpstreamJexList(handle, raw, &result.count, &result.status);
   }
   // Runs over the capacity and not over the returned count, so entries beyond the count are
   // examined as well.
   for (uint32_t i = 0; i < capacity; ++i) {
      const auto& e = entries[i];
      if (e[0] == '#') {
         // Not written; every byte stays as it was.
         for (char c : e) {
            EXPECT_EQ(c, '#');
         }
         continue;
      }
      // Without a NUL strnlen gives the full entry size, which the next check rejects.
      const size_t length = strnlen(e.data(), e.size());
      EXPECT_LT(length, e.size());
      for (size_t j = length + 1; j < e.size(); ++j) {
         EXPECT_EQ(e[j], '#') << "entry " << i << " touched behind its NUL";
      }
      result.names.emplace_back(e.data());
   }
   return result;
}

// The size goes in as the capacity and comes out as the bytes needed, NUL included. The root bus
// starts as 0xEE, so a failed query can be seen to have left it alone.
struct tText {
   int32_t status = 0;
   uint32_t size = 0;
   std::string text;
   uint8_t rootBus = 0xEE;
};

// Each value stands for one exported function. The slot path and the vendor name have a function
// in either family, so that both can be tried on either handle.
enum class tQuery { kSlotPath, kUpstreamSlotPath, kVendor, kUpstreamVendor, kModel, kSerial };

// Runs one text query with a buffer of exactly the given capacity. By default the capacity is
// ample, so a test that is not about sizes can ignore it.
tText textOf(KrJexFinderHandle handle, tQuery query, const std::string& name,
             uint32_t capacity = 256, int32_t statusIn = 0) {
   tText result;
   // The extra byte behind the capacity is a guard: it must still be '#' after the call.
   std::vector<char> buffer(capacity + 1, '#');
   result.size = capacity;
   result.status = statusIn;
   char* text = buffer.data();
   switch (query) {
   case tQuery::kSlotPath:
      KrPxiControllerFinder_GetControllerSlotPath(handle, name.c_str(), &result.rootBus, text,
                                                  &result.size, &result.status);
      break;
   case tQuery::kUpstreamSlotPath:
      KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(handle, name.c_str(), &result.rootBus, text,
                                                    &result.size, &result.status);
      break;
   case tQuery::kVendor:
      KrPxiControllerFinder_GetControllerVendorName(handle, name.c_str(), text, &result.size,
                                                    &result.status);
      break;
   case tQuery::kUpstreamVendor:
      KrPxiUpstreamJexFinder_GetUpstreamJexVendorName(handle, name.c_str(), text, &result.size,
                                                      &result.status);
      break;
   case tQuery::kModel:
      KrPxiControllerFinder_GetControllerModelName(handle, name.c_str(), text, &result.size,
                                                   &result.status);
      break;
   case tQuery::kSerial:
      KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(handle, name.c_str(), text, &result.size,
                                                        &result.status);
      break;
   }
   // An untouched buffer gives an empty text, so tests compare with "" to show that a failed query
   // wrote nothing.
   if (buffer[0] != '#') {
      result.text.assign(text, strnlen(text, capacity));
   }
   EXPECT_EQ(buffer[capacity], '#') << "written beyond the capacity";
   return result;
}

// Keeps one finder of each family open during a test, because several tests compare how the two
// handles answer.
class Discovery : public ::testing::Test {
protected:
   // Both finders are initialized before the test loads its system, so what they report must come
   // from the hardware present at the list call.
   void SetUp() override {
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&controllers_, &status);
      ASSERT_EQ(status, 0);
      KrPxiUpstreamJexFinder_Initialize(&upstream_, &status);
      ASSERT_EQ(status, 0);
   }
   // Finalizes in the reverse order of SetUp.
   void TearDown() override {
      KrPxiUpstreamJexFinder_Finalize();
      KrPxiControllerFinder_Finalize();
      int32_t status = 0;
      KrVirtualSystem_Load(nullptr, &status);
   }

   KrJexFinderHandle controllers_ = nullptr;
   KrJexFinderHandle upstream_ = nullptr;
};

// ---- The controller list -----------------------------------------------------------------
TEST_F(Discovery, NoControllerGivesCountZeroAndSuccessForAnyCount) {
   loadSystem("none.json");
   // Even a capacity of 0 succeeds, because zero entries are needed. The returned count replaces
   // the capacity: 10 goes in and 0 comes out.
   for (uint32_t capacity : {0u, 1u, 10u}) {
      const tList list = listOf(controllers_, tFamily::kController, capacity);
      EXPECT_EQ(list.status, 0);
      EXPECT_EQ(list.count, 0u);
      EXPECT_TRUE(list.names.empty());
   }
}

TEST_F(Discovery, ThreeControllersNeedThreeEntriesAndComeInByteOrder) {
   loadSystem("three.json");
   const tList tooFew = listOf(controllers_, tFamily::kController, 2);
   // With too few entries the answer is -1 and the number needed; the list is not cut to the first
   // two names.
   EXPECT_EQ(tooFew.status, -1);
   EXPECT_EQ(tooFew.count, 3u);
   EXPECT_TRUE(tooFew.names.empty());

   const tList list = listOf(controllers_, tFamily::kController, 3);
   EXPECT_EQ(list.status, 0);
   EXPECT_EQ(list.count, 3u);
   // The first name has two blanks before its location, one of them the end of its model name. A
   // blank (0x20) sorts before '0' (0x30), and 'P' (0x50) before 'p' (0x70), so neither length nor
   // case folding plays a part.
   EXPECT_EQ(list.names,
             (std::vector<std::string>{"Korvath PXI-JEX-4  14/00/0", "Korvath PXI-JEX-4 0a/00/0",
                                       "Korvath pxi-jex-4 00/1e/0"}));
}

TEST_F(Discovery, AWarningOnEntryComesBackWithTheList) {
   loadSystem("three.json");
   // Also on the pass that loads the descriptions (when this test runs first in its process):
   // the files that are no description of a kind are skipped without touching the warning.
   for (int pass = 0; pass < 2; ++pass) {
      const tList list = listOf(controllers_, tFamily::kController, 3, 5);
      // The 5 takes the place of 0 while the list is complete, so a caller must test for a
      // negative status and not for a nonzero one.
      EXPECT_EQ(list.status, 5) << "pass " << pass;
      EXPECT_EQ(list.count, 3u) << "pass " << pass;
   }
}

TEST_F(Discovery, TwoBridgesOfOneDescriptionGiveTwoControllersSortedByLocation) {
   loadSystem("two-bridges.json");
   const tList list = listOf(controllers_, tFamily::kController);
   EXPECT_EQ(list.status, 0);
   // Vendor and model are equal, so only the location separates the names. Its hexadecimal digits
   // have a fixed width, which makes byte order and location order the same: 02 comes before 0a.
   EXPECT_EQ(list.names,
             (std::vector<std::string>{"Korvath PXI-JEX-4 02/00/0", "Korvath PXI-JEX-4 0a/00/0"}));
   const tText first = textOf(controllers_, tQuery::kSlotPath, list.names[0]);
   const tText second = textOf(controllers_, tQuery::kSlotPath, list.names[1]);
   // The two paths differ in their first step, which shows that each name leads to its own bridge.
   EXPECT_EQ(first.text, "E8,00,00");
   EXPECT_EQ(second.text, "E0,00,00");
}

TEST_F(Discovery, AFailedSearchOfTheFirstBridgeNodeMovesOnToTheNextNode) {
   loadSystem("first-node-fails.json");
   const tList list = listOf(controllers_, tFamily::kController);
   // The fault of the first node is reported as the warning 1, while the controller found through
   // the next node is still listed.
   EXPECT_EQ(list.status, 1);
   EXPECT_EQ(list.names, (std::vector<std::string>{"Acme REMOTE-9 05/00/1"}));
   const tText path = textOf(controllers_, tQuery::kSlotPath, list.names[0]);
   EXPECT_EQ(path.status, 0);
   EXPECT_EQ(path.text, "F8,01"); // the last external bridge completed
   // The root bus is really 0 here: textOf starts it at 0xEE, so the 0 was written by the query.
   EXPECT_EQ(path.rootBus, 0);
}

TEST_F(Discovery, ADeviceNodeAtTheTopMatchesAtTheBridgesBusAndDevice) {
   // The link device is function 1 of the bridge's device, and its driver registers the
   // second class of the controller table.
   loadSystem("root-bus.json");
   const tList list = listOf(controllers_, tFamily::kController);
   EXPECT_EQ(list.status, 0);
   // An ASSERT, because the first name is used below and an empty list would be read out of
   // bounds.
   ASSERT_EQ(list.names, (std::vector<std::string>{"Korvath PXI-CTL-2 80/02/0"}));
   // The cable bridge is on a root bus: one step, and that bus as the root bus.
   const tText path = textOf(controllers_, tQuery::kSlotPath, list.names[0]);
   EXPECT_EQ(path.status, 0);
   // A step is two hexadecimal digits with the PCI device number in the upper five bits and the
   // function in the lower three: device 2, function 0 gives 2 * 8 + 0 = 0x10. The size of 3 is
   // these digits and the NUL.
   EXPECT_EQ(path.text, "10");
   EXPECT_EQ(path.size, 3u);
   EXPECT_EQ(path.rootBus, 0x80);
}

TEST_F(Discovery, ABridgeNodeWhereNothingAnswersFailsTheWalkQuietly) {
   loadSystem("ghost.json");
   const tList list = listOf(controllers_, tFamily::kController);
   // The status stays 0, unlike the warning after a failed search: a bridge node without a device
   // behind it just yields no controller.
   EXPECT_EQ(list.status, 0);
   EXPECT_EQ(list.count, 0u);
}

TEST_F(Discovery, AKeyOf256CharactersIsNotStored) {
   loadSystem("long-keys.json");
   const tList list = listOf(controllers_, tFamily::kController);
   // The key that is too long costs only its own controller; the warning 1 tells that something
   // was left out.
   EXPECT_EQ(list.status, 1);
   ASSERT_EQ(list.names.size(), 1u);
   EXPECT_EQ(list.names[0].size(), 255u);
   // 245 times 'V' and the 10 characters of " K 00/04/0" make 255, the longest key that is stored.
   EXPECT_EQ(list.names[0], std::string(245, 'V') + " K 00/04/0");
}

// ---- Slot paths ------------------------------------------------------------------------
TEST_F(Discovery, ADeeperSlotPathWithItsRootBusAndTheSizeRule) {
   loadSystem("deep.json");
   const tList list = listOf(controllers_, tFamily::kController);
   ASSERT_EQ(list.names, (std::vector<std::string>{"Korvath PXI-DEEP 41/00/0"}));
   const std::string& name = list.names[0];

   // The path "1C,00,08" has 8 characters and so needs 9 bytes. With 8 the query fails, reports 9
   // and writes neither the text nor the root bus.
   const tText small = textOf(controllers_, tQuery::kSlotPath, name, 8);
   EXPECT_EQ(small.status, -1);
   EXPECT_EQ(small.size, 9u);
   EXPECT_EQ(small.text, "");
   EXPECT_EQ(small.rootBus, 0xEE);

   const tText fits = textOf(controllers_, tQuery::kSlotPath, name, 9);
   EXPECT_EQ(fits.status, 0);
   EXPECT_EQ(fits.size, 9u);
   EXPECT_EQ(fits.text, "1C,00,08");
   EXPECT_EQ(fits.rootBus, 0x40);

   // A warning on entry does not stop the query, and the success does not reset it to 0.
   const tText warned = textOf(controllers_, tQuery::kSlotPath, name, 9, 5);
   EXPECT_EQ(warned.status, 5);
   EXPECT_EQ(warned.text, "1C,00,08");
}

TEST_F(Discovery, AControllerWithoutAnExternalBridgeHasNoSlotPath) {
   loadSystem("three.json");
   // Only makes the names known to the finder; the list itself is of no interest here.
   listOf(controllers_, tFamily::kController);
   const tText path = textOf(controllers_, tQuery::kSlotPath, "Korvath PXI-JEX-4  14/00/0");
   EXPECT_EQ(path.status, -2);
   // Nothing was found, so there is no size to report and the capacity comes back as it went in.
   // After -1 the size would be the bytes needed.
   EXPECT_EQ(path.size, 256u);
   EXPECT_EQ(path.text, "");
   EXPECT_EQ(path.rootBus, 0xEE);
}

// ---- Vendor, model, type, IDSEL map --------------------------------------------------------
TEST_F(Discovery, TextsNeedTheirLengthPlusOne) {
   loadSystem("three.json");
   const std::string name = "Korvath PXI-JEX-4 0a/00/0";
   listOf(controllers_, tFamily::kController);

   // "Korvath" has 7 characters and needs 8 bytes: a capacity without room for the NUL is refused,
   // and the text is not shortened to fit.
   const tText small = textOf(controllers_, tQuery::kVendor, name, 7);
   EXPECT_EQ(small.status, -1);
   EXPECT_EQ(small.size, 8u);
   EXPECT_EQ(small.text, "");

   const tText fits = textOf(controllers_, tQuery::kVendor, name, 8);
   EXPECT_EQ(fits.status, 0);
   EXPECT_EQ(fits.size, 8u);
   EXPECT_EQ(fits.text, "Korvath");

   const tText warned = textOf(controllers_, tQuery::kVendor, name, 8, 5);
   EXPECT_EQ(warned.status, 5);
   EXPECT_EQ(warned.text, "Korvath");

   // The model ends in a blank that belongs to it: 10 characters, 11 bytes. The listed name adds
   // its own separator behind it, hence the two blanks there; trimming the model would change
   // both.
   const tText model = textOf(controllers_, tQuery::kModel, "Korvath PXI-JEX-4  14/00/0", 11);
   EXPECT_EQ(model.status, 0);
   EXPECT_EQ(model.size, 11u);
   EXPECT_EQ(model.text, "PXI-JEX-4 ");
   const tText modelSmall = textOf(controllers_, tQuery::kModel, "Korvath PXI-JEX-4  14/00/0", 10);
   EXPECT_EQ(modelSmall.status, -1);
   EXPECT_EQ(modelSmall.size, 11u);
}

TEST_F(Discovery, EveryFoundControllerIsOfType2AndHasAFullIdselMap) {
   loadSystem("rich.json");
   const tList list = listOf(controllers_, tFamily::kController);
   // Without a name the loop below would check nothing and the test would still pass.
   ASSERT_FALSE(list.names.empty());
   for (const std::string& name : list.names) {
      uint32_t type = 77;
      int32_t status = 0;
      KrPxiControllerFinder_GetControllerType(controllers_, name.c_str(), &type, &status);
      EXPECT_EQ(status, 0) << name;
      EXPECT_EQ(type, 2u) << name;

      uint8_t map[KRJEXFU_IDSEL_MAP_SIZE];
      // The fill differs from the expected 0xFF, so a byte that the call skipped would be noticed.
      std::memset(map, 0x11, sizeof(map));
      KrPxiControllerFinder_GetControllerIDSELMap(controllers_, name.c_str(), map, &status);
      EXPECT_EQ(status, 0);
      for (uint8_t b : map) {
         EXPECT_EQ(b, 0xFF);
      }
   }
   uint8_t map[KRJEXFU_IDSEL_MAP_SIZE];
   std::memset(map, 0x11, sizeof(map));
   int32_t status = 0;
   // No controller sits at this location, so the name is unknown: -2, and the map keeps its fill.
   KrPxiControllerFinder_GetControllerIDSELMap(controllers_, "Korvath PXI-JEX-4 7f/00/0", map,
                                               &status);
   EXPECT_EQ(status, -2);
   for (uint8_t b : map) {
      EXPECT_EQ(b, 0x11);
   }
}

TEST_F(Discovery, TheRichSystemFindsEveryDescribedController) {
   loadSystem("rich.json");
   const tList list = listOf(controllers_, tFamily::kController);
   EXPECT_EQ(list.status, 1); // the search fault of the two-node controller
   // Joins the controllers of the smaller systems in one list, still in byte order: "Acme" before
   // "Korvath", then by model, with the lower-case model last.
   EXPECT_EQ(list.names,
             (std::vector<std::string>{"Acme REMOTE-9 05/00/1", "Korvath PXI-CTL-2 80/02/0",
                                       "Korvath PXI-DEEP 41/00/0", "Korvath PXI-JEX-4  14/00/0",
                                       "Korvath PXI-JEX-4 0a/00/0", "Korvath pxi-jex-4 00/1e/0"}));
   // The upstream list has its own status, so the controller search's warning does not show up in
   // it.
   const tList boards = listOf(upstream_, tFamily::kUpstream);
   EXPECT_EQ(boards.status, 0);
   EXPECT_EQ(boards.names.size(), 3u);
   // Its link device found through the second class of the upstream table.
   const tText serial = textOf(upstream_, tQuery::kSerial, "Korvath PXIe-UPL 20/00/0");
   EXPECT_EQ(serial.status, 0);
   EXPECT_EQ(serial.text, "0123456789");
}

TEST_F(Discovery, LookAlikesOfTheFourthGenerationControllerHaveNoLinkStatistics) {
   loadSystem("three.json");
   listOf(controllers_, tFamily::kController);
   // The model with a trailing blank, and in lower case.
   for (const char* name : {"Korvath PXI-JEX-4  14/00/0", "Korvath pxi-jex-4 00/1e/0"}) {
      uint32_t first = 77;
      uint32_t second = 77;
      int32_t status = 0;
      KrPxiControllerFinder_GetConnectionStats(controllers_, name, &first, &second, &status);
      // Both names were listed, so the answer is -5, a known controller without this information,
      // and not the -2 of an unknown name. The model must match exactly: one blank or another case
      // is enough to miss.
      EXPECT_EQ(status, -5) << name;
      EXPECT_EQ(first, 77u) << name;
      EXPECT_EQ(second, 77u) << name;
   }
}

// ---- Passes over changing hardware ---------------------------------------------------------
TEST_F(Discovery, HardwareRemovedBetweenPassesLeavesNamesThatAnswerMinus2) {
   loadSystem("three.json");
   const tList before = listOf(controllers_, tFamily::kController);
   // The loop below runs over these names, so they must be there for it to prove anything.
   ASSERT_EQ(before.names.size(), 3u);
   loadSystem("none.json");
   // This list call takes the new hardware in and drops the earlier controllers; the old names are
   // only strings from here on.
   const tList after = listOf(controllers_, tFamily::kController);
   EXPECT_EQ(after.status, 0);
   EXPECT_EQ(after.count, 0u);
   for (const std::string& name : before.names) {
      EXPECT_EQ(textOf(controllers_, tQuery::kVendor, name).status, -2);
      EXPECT_EQ(textOf(controllers_, tQuery::kModel, name).status, -2);
      const tText path = textOf(controllers_, tQuery::kSlotPath, name);
      EXPECT_EQ(path.status, -2);
      // For an unknown name the size is left at the capacity that went in.
      EXPECT_EQ(path.size, 256u);
      uint32_t type = 77;
      int32_t status = 0;
      KrPxiControllerFinder_GetControllerType(controllers_, name.c_str(), &type, &status);
      EXPECT_EQ(status, -2);
      EXPECT_EQ(type, 77u);
   }
}

TEST_F(Discovery, NamesFromBeforeANewInitializeAreUnknownUntilTheNextList) {
   loadSystem("upstream.json");
   const tList before = listOf(upstream_, tFamily::kUpstream);
   ASSERT_FALSE(before.names.empty());
   KrPxiUpstreamJexFinder_Finalize();
   int32_t status = 0;
   // Replaces the handle in the fixture, so the queries below and the Finalize in TearDown work on
   // the new finder.
   KrPxiUpstreamJexFinder_Initialize(&upstream_, &status);
   ASSERT_EQ(status, 0);
   // The hardware has not changed, yet the name is unknown: a new finder starts without instances
   // until it has listed them.
   EXPECT_EQ(textOf(upstream_, tQuery::kUpstreamVendor, before.names[0]).status, -2);
   EXPECT_EQ(textOf(upstream_, tQuery::kSerial, before.names[0]).status, -2);
   listOf(upstream_, tFamily::kUpstream);
   EXPECT_EQ(textOf(upstream_, tQuery::kUpstreamVendor, before.names[0]).status, 0);
}

// ---- Upstream boards -------------------------------------------------------------------------
TEST_F(Discovery, UpstreamBoardsWithTheirSerialNumbers) {
   loadSystem("upstream.json");
   const tList list = listOf(upstream_, tFamily::kUpstream);
   EXPECT_EQ(list.status, 0);
   ASSERT_EQ(list.names,
             (std::vector<std::string>{"Korvath PXI-UPL 00/02/0", "Korvath PXIe-NODEV 00/03/0",
                                       "Korvath PXIe-UPL 20/00/0"}));
   // A serial number of 10 characters needs 11 bytes.
   const tText small = textOf(upstream_, tQuery::kSerial, "Korvath PXIe-UPL 20/00/0", 10);
   EXPECT_EQ(small.status, -1);
   EXPECT_EQ(small.size, 11u);
   EXPECT_EQ(small.text, "");
   const tText fits = textOf(upstream_, tQuery::kSerial, "Korvath PXIe-UPL 20/00/0", 11);
   EXPECT_EQ(fits.status, 0);
   EXPECT_EQ(fits.size, 11u);
   EXPECT_EQ(fits.text, "0123456789");
   const tText warned = textOf(upstream_, tQuery::kSerial, "Korvath PXIe-UPL 20/00/0", 11, 5);
   EXPECT_EQ(warned.status, 5);

   // Found through the fourth class of the table; the bytes after the NUL are not part of it.
   const tText fourth = textOf(upstream_, tQuery::kSerial, "Korvath PXI-UPL 00/02/0");
   EXPECT_EQ(fourth.status, 0);
   EXPECT_EQ(fourth.text, "A1B2");
   // Four characters and the NUL, so the size is counted from the text and not from the length of
   // the stored value.
   EXPECT_EQ(fourth.size, 5u);

   // No device node: no serial number.
   const tText none = textOf(upstream_, tQuery::kSerial, "Korvath PXIe-NODEV 00/03/0");
   // The board is listed and its other data can be asked for; only the serial number is absent,
   // which gives -5. A location that was never listed gives -2, as checked below.
   EXPECT_EQ(none.status, -5);
   EXPECT_EQ(none.size, 256u);
   EXPECT_EQ(none.text, "");

   EXPECT_EQ(textOf(upstream_, tQuery::kSerial, "Korvath PXIe-UPL 21/00/0").status, -2);
}

TEST_F(Discovery, ABoardWhoseDriverPublishesNoSerialNumberIsNotFound) {
   loadSystem("upstream-no-serial-value.json");
   const tList list = listOf(upstream_, tFamily::kUpstream);
   // A board with a device node but no serial number value is left out with the warning 1, whereas
   // the board without any device node in the test above is listed with status 0.
   EXPECT_EQ(list.status, 1);
   EXPECT_EQ(list.count, 0u);
}

// ---- Handles --------------------------------------------------------------------------------
TEST_F(Discovery, TheSharedQueriesAnswerForTheFinderBehindEitherHandle) {
   loadSystem("rich.json");
   // Each finder has to list for itself, because one does not learn the names of the other.
   listOf(controllers_, tFamily::kController);
   listOf(upstream_, tFamily::kUpstream);
   const std::string controller = "Korvath PXI-DEEP 41/00/0";
   const std::string board = "Korvath PXIe-UPL 20/00/0";

   // Both functions are tried on both handles with equal results: the handle decides which finder
   // answers, not the family in the function's name.
   for (tQuery query : {tQuery::kSlotPath, tQuery::kUpstreamSlotPath}) {
      const tText c = textOf(controllers_, query, controller);
      EXPECT_EQ(c.status, 0);
      EXPECT_EQ(c.text, "1C,00,08");
      EXPECT_EQ(c.rootBus, 0x40);
      const tText u = textOf(upstream_, query, board);
      EXPECT_EQ(u.status, 0);
      EXPECT_EQ(u.text, "08,00,00");
      EXPECT_EQ(u.rootBus, 0);
      // Each finder knows only its own instances.
      EXPECT_EQ(textOf(upstream_, query, controller).status, -2);
      EXPECT_EQ(textOf(controllers_, query, board).status, -2);
   }
   for (tQuery query : {tQuery::kVendor, tQuery::kUpstreamVendor}) {
      EXPECT_EQ(textOf(upstream_, query, board).text, "Korvath");
      EXPECT_EQ(textOf(controllers_, query, controller).text, "Korvath");
   }
   // The model name has only the controller function in tQuery, and it serves the upstream handle
   // too.
   EXPECT_EQ(textOf(upstream_, tQuery::kModel, board).text, "PXIe-UPL");
}

TEST_F(Discovery, FamilyOnlyQueriesRejectTheOtherFamilysHandle) {
   loadSystem("rich.json");
   // The list functions belong to one family each, so a handle of the other is refused with -3
   // before any name is involved.
   EXPECT_EQ(listOf(upstream_, tFamily::kController).status, -3);
   EXPECT_EQ(listOf(controllers_, tFamily::kUpstream).status, -3);
   listOf(controllers_, tFamily::kController);
   listOf(upstream_, tFamily::kUpstream);
   EXPECT_EQ(textOf(controllers_, tQuery::kSerial, "Korvath PXIe-UPL 20/00/0").status, -3);

   uint32_t type = 77;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerType(upstream_, "Korvath PXI-DEEP 41/00/0", &type, &status);
   EXPECT_EQ(status, -3);
   // The refusal comes before the outputs are written.
   EXPECT_EQ(type, 77u);
   uint8_t map[KRJEXFU_IDSEL_MAP_SIZE] = {};
   status = 0;
   KrPxiControllerFinder_GetControllerIDSELMap(upstream_, "Korvath PXI-DEEP 41/00/0", map, &status);
   EXPECT_EQ(status, -3);
   EXPECT_EQ(map[0], 0);
   // A null handle gets the same -3 as one of the wrong family.
   EXPECT_EQ(textOf(nullptr, tQuery::kVendor, "Korvath PXI-DEEP 41/00/0").status, -3);
}

TEST_F(Discovery, ANegativeStatusOnEntryWritesNothing) {
   loadSystem("three.json");
   const tList list = listOf(controllers_, tFamily::kController, 3, -7);
   EXPECT_EQ(list.status, -7);
   // The 3 is the capacity that went in, and no entry was written.
   EXPECT_EQ(list.count, 3u);
   EXPECT_TRUE(list.names.empty());
}

} // namespace
