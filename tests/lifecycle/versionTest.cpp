/*
 * Checks the version getters and compareVersion, which holds a caller's range of versions against
 * the installed range 0x01000000 to 0x0E00C000. The verdict arrives in the status, and a fresh
 * failure also prints a message. The fixture redirects that output into a string, so the tests can
 * compare both the code and the wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "krapal/quarks/ssprintf.h"
#include "krjexfu/krjexfu.h"

namespace {

// The sink is static and gets the string through its context. It must be removed in TearDown,
// because the string dies with the fixture while the registration would stay.
class VersionCheck : public ::testing::Test {
protected:
   void SetUp() override { nKRJEX_3_0::nKRAPAL000::setPrintSink(collect, &printed); }
   void TearDown() override { nKRJEX_3_0::nKRAPAL000::setPrintSink(nullptr, nullptr); }
   static void collect(const char* text, void* context) {
      static_cast<std::string*>(context)->append(text);
   }
   std::string printed;
};

TEST_F(VersionCheck, TheGettersAnswerWhateverTheStatusHolds) {
   for (int32_t status : {0, 5, -9}) {
      int32_t s = status;
      EXPECT_EQ(nKRJEX_3_0::getCurrentVersion(s).value, 0x0E00C000u);
      EXPECT_EQ(nKRJEX_3_0::getOldestCompatibleVersion(s).value, 0x01000000u);
      EXPECT_EQ(s, status);
   }
}

// The newest version stands before the oldest, in the order of compareVersion's arguments; verdict
// is the status expected from a start of 0.
struct tRangeCase {
   uint32_t newest;
   uint32_t oldest;
   int32_t verdict;
};

class VersionRanges : public VersionCheck, public ::testing::WithParamInterface<tRangeCase> {};

TEST_P(VersionRanges, VerdictOfTheCallersRange) {
   int32_t status = 0;
   nKRJEX_3_0::compareVersion(tSSVersion(GetParam().newest), tSSVersion(GetParam().oldest), status,
                              "unit-test");
   EXPECT_EQ(status, GetParam().verdict);
   // A message is printed exactly when the verdict is a failure.
   EXPECT_EQ(printed.empty(), GetParam().verdict == 0);
}

// A range whose oldest exceeds its newest gives -50000, and this is decided first: 0x0E00C001 over
// 0x0E00C000 also lies above the installed range, yet does not give -50252. That code needs an
// ordered range starting above 0x0E00C000, and -50253 one ending below 0x01000000. Any overlap,
// even of a single version, gives 0.
INSTANTIATE_TEST_SUITE_P(Table, VersionRanges,
                         ::testing::Values(tRangeCase{0x0E00C000, 0x0E00C000, 0},
                                           tRangeCase{0x01000000, 0x01000000, 0},
                                           tRangeCase{0xFFFFFFFF, 0x00000000, 0},
                                           tRangeCase{0x0E00C000, 0x0E00C001, -50000},
                                           tRangeCase{0x0F000000, 0x0E00C001, -50252},
                                           tRangeCase{0x00FFFFFF, 0x00000001, -50253},
                                           tRangeCase{0x01000000, 0x02000000, -50000},
                                           tRangeCase{0x00FFFFFF, 0x0F000000, -50000},
                                           tRangeCase{0x00FFFFFF, 0x00FFFFFF, -50253},
                                           tRangeCase{0xFFFFFFFF, 0xFFFFFFFF, -50252}),
                         [](const ::testing::TestParamInfo<tRangeCase>& info) {
                            return "Case" + std::to_string(info.index);
                         });

TEST_F(VersionCheck, AWarningStaysUnlessTheVerdictIsAnError) {
   int32_t status = 5;
   nKRJEX_3_0::compareVersion(tSSVersion(0x0E00C000u), tSSVersion(0x01000000u), status, nullptr);
   EXPECT_EQ(status, 5);
   EXPECT_TRUE(printed.empty());
   // The status still holds the warning 5 here, and the error replaces it.
   nKRJEX_3_0::compareVersion(tSSVersion(0x0F000000u), tSSVersion(0x0E00C001u), status, nullptr);
   EXPECT_EQ(status, -50252);
}

TEST_F(VersionCheck, ANegativeStatusOnEntryStaysAndPrintsNothing) {
   int32_t status = -1;
   // The range 1 to 0 is inverted and would give -50000, so the -1 that remains shows that no
   // comparison took place.
   nKRJEX_3_0::compareVersion(tSSVersion(0u), tSSVersion(1u), status, "x");
   EXPECT_EQ(status, -1);
   EXPECT_TRUE(printed.empty());
}

TEST_F(VersionCheck, TheMessageNamesTheComponent) {
   int32_t status = 0;
   // The arguments go in newest first, but the message prints the range from oldest to newest.
   nKRJEX_3_0::compareVersion(tSSVersion(0x0F000000u), tSSVersion(0x0E00C001u), status,
                              "measurement-panel");
   EXPECT_EQ(printed, "[krjexfu] version check failed with status = -50252. Component "
                      "'measurement-panel' desires the range 0x0E00C001 - 0x0F000000 however the "
                      "installed range is 0x01000000 - 0x0E00C000\n");
}

TEST_F(VersionCheck, ANullNameSelectsTheCallingComponentWording) {
   int32_t status = 0;
   nKRJEX_3_0::compareVersion(tSSVersion(0x00FFFFFFu), tSSVersion(0x00000001u), status, nullptr);
   EXPECT_EQ(printed, "[krjexfu] version check failed with status = -50253. The calling component "
                      "desires the range 0x00000001 - 0x00FFFFFF however the installed range is "
                      "0x01000000 - 0x0E00C000\n");
}

} // namespace
