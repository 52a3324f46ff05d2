/*
 * Pins down how a status record takes, keeps, merges and loses its code and texts. The same rule
 * decides in setCode, mergeStatus and the conversion of system errors: a negative code is an
 * error, a positive one a warning, and zero is nothing to report. The tests build records on the
 * stack, put them in a first state with setCode or direct writes, and then offer a second code.
 * The last tests tie this to allocation, where an error in the record prevents the attempt and a
 * warning does not.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

// One row of the rule: a record with code held is offered another; taken is what setCode returns
// and result the code left in the record.
struct tReplacementCase {
   int32_t held;
   int32_t offered;
   bool taken;
   int32_t result;
};

class ReplacementRule : public ::testing::TestWithParam<tReplacementCase> {};

// An error is taken over 0 or a warning, a warning over 0 alone, and 0 is not taken at all. For
// example 5 gives way to -1 but stays when 7 is offered.
TEST_P(ReplacementRule, FirstErrorWinsAndErrorsDisplaceWarnings) {
   const auto c = GetParam();
   tStatus s;
   setCode(s, c.held, "first", "unit/first", 10);
   EXPECT_EQ(setCode(s, c.offered, "second", "unit/second", 20), c.taken);
   EXPECT_EQ(s.code, c.result);
   // With held 0 the first setCode stored no texts, so there is nothing to compare.
   if (c.held != 0 && !c.taken) {
      EXPECT_STREQ(s.file, "unit/first");
      EXPECT_EQ(s.line, 10u);
   }
   if (c.taken) {
      EXPECT_STREQ(s.file, "unit/second");
      EXPECT_STREQ(s.component, "second");
      EXPECT_EQ(s.line, 20u);
   }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplacementRule,
    ::testing::Values(tReplacementCase{0, -1, true, -1}, tReplacementCase{0, 7, true, 7},
                      tReplacementCase{0, 0, false, 0}, tReplacementCase{5, -1, true, -1},
                      tReplacementCase{5, 7, false, 5}, tReplacementCase{5, 0, false, 5},
                      tReplacementCase{-1, -2, false, -1}, tReplacementCase{-1, 3, false, -1},
                      tReplacementCase{-1, 0, false, -1}));

TEST(StatusRecord, ComponentIsCutToNineCharacters) {
   tStatus s;
   // Of the twelve characters the last three, jkl, are dropped.
   setCode(s, -1, "abcdefghijkl", "f", 1);
   EXPECT_STREQ(s.component, "abcdefghi");
}

TEST(StatusRecord, FileNamesAreShortenedAbove100Characters) {
   std::string exact(100, 'a');
   // Distinct first and last characters make a cut at either end visible.
   exact[0] = 'S';
   exact[99] = 'E';
   tStatus s;
   setCode(s, -1, "krjexfu", exact.c_str(), 1);
   EXPECT_EQ(std::string(s.file), exact);

   std::string longer;
   for (int i = 0; i < 101; ++i) {
      longer.push_back(char('0' + i % 10));
   }
   tStatus t;
   setCode(t, -1, "krjexfu", longer.c_str(), 1);
   // 49 characters, two dots and 49 characters make 100. Of the 101 characters, indices 0 to 48
   // and 52 to 100 stay, and three in the middle give way to the dots.
   const std::string expected = longer.substr(0, 49) + ".." + longer.substr(101 - 49);
   EXPECT_EQ(std::string(t.file), expected);
   EXPECT_EQ(std::strlen(t.file), 100u);
}

TEST(StatusRecord, SmallRecordsReceiveTheCodeOnly) {
   tStatus s(8);
   // Marks the text field, which a record made with 8 must leave alone. The fill leaves no
   // terminator, so the checks below compare one character and not a string.
   std::memset(s.file, 'x', sizeof(s.file));
   setCode(s, -3, "krjexfu", "unit", 9);
   EXPECT_EQ(s.code, -3);
   EXPECT_EQ(s.file[0], 'x');
   EXPECT_EQ(s.line, 0u);
   clear(s);
   EXPECT_EQ(s.code, 0);
   EXPECT_EQ(s.file[0], 'x');
}

TEST(StatusRecord, SettingACodeEmptiesExtraAndMergingCopiesItUpToTheFirstZero) {
   tStatus other;
   setCode(other, -9, "krjexfu", "unit/other", 33);
   other.extra[0] = 11;
   other.extra[1] = 12;
   other.extra[2] = 13;
   other.extra[3] = 0;
   // Lies behind the ending 0 and so must not reach the other record.
   other.extra[4] = 99;
   tStatus s;
   // Keeps its 7 after the merge, which shows that copying stopped at the 0 in entry 3; the 5 in
   // entry 0 is overwritten by 11.
   s.extra[4] = 7;
   s.extra[0] = 5;
   EXPECT_TRUE(mergeStatus(s, other));
   EXPECT_EQ(s.code, -9);
   EXPECT_STREQ(s.file, "unit/other");
   EXPECT_EQ(s.line, 33u);
   EXPECT_EQ(s.extra[0], 11u);
   EXPECT_EQ(s.extra[2], 13u);
   EXPECT_EQ(s.extra[3], 0u);
   EXPECT_EQ(s.extra[4], 7u); // four entries copied, the rest untouched

   tStatus zero;
   tStatus held;
   setCode(held, 4, "krjexfu", "unit/held", 1);
   EXPECT_FALSE(mergeStatus(held, zero));
   EXPECT_EQ(held.code, 4);
}

// A record that held extra entries from an earlier code loses them when it takes a new code and
// when it is cleared: the entries belong to the code they came with.
struct tEmptiesExtraCase {
   const char* name;
   // A plain function pointer is enough, since the lambdas in the table capture nothing.
   void (*operation)(tStatus&);
   int32_t code; // the record's code afterwards
};

class EmptiesExtra : public ::testing::TestWithParam<tEmptiesExtraCase> {};

TEST_P(EmptiesExtra, NoEntryOfTheEarlierCodeStays) {
   tStatus s;
   // The first code has to be a warning: an error held here would refuse the -9 that one of the
   // operations sets.
   setCode(s, 3, "krjexfu", "unit/warning", 7);
   // No entry is 0 now, so the 0 found afterwards must come from the operation under test.
   for (size_t i = 0; i < kStatusExtraCount; ++i) {
      s.extra[i] = 100 + i;
   }
   GetParam().operation(s);
   EXPECT_EQ(s.code, GetParam().code);
   // The list of entries ends at the first 0: the first entry 0 is an empty list.
   EXPECT_EQ(s.extra[0], 0u);
   // Merged into another record, nothing of the old entries comes along.
   tStatus target;
   // A nonzero start proves that the merge itself writes the ending 0 into the target.
   target.extra[0] = 55;
   // After clear the code is 0, and a merge of code 0 takes nothing, so the 55 would stay.
   if (s.code != 0) {
      mergeStatus(target, s);
      EXPECT_EQ(target.extra[0], 0u);
   }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, EmptiesExtra,
    ::testing::Values(
        tEmptiesExtraCase{"SetCode", [](tStatus& s) { setCode(s, -9, "krjexfu", "unit/error", 8); },
                          -9},
        tEmptiesExtraCase{"Clear", [](tStatus& s) { clear(s); }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusRecord, MergingASmallRecordOffersItsCodeWithoutTexts) {
   tStatus small(8);
   small.code = -12;
   tStatus s;
   EXPECT_TRUE(mergeStatus(s, small));
   EXPECT_EQ(s.code, -12);
   EXPECT_STREQ(s.file, "");
   EXPECT_EQ(s.line, 0u);
}

struct tOsErrorCase {
   uint32_t osError;
   int32_t code;
};

class OsErrorTable : public ::testing::TestWithParam<tOsErrorCase> {};

// Each row starts from an empty record, so the result is the converted code itself and not the
// outcome of a contest with an earlier one.
TEST_P(OsErrorTable, ConvertsSystemErrors) {
   tStatus s;
   setFromOsError(GetParam().osError, s, "unit", 3);
   EXPECT_EQ(s.code, GetParam().code);
   // System error 0 sets nothing, so that row has no texts to check.
   if (GetParam().code != 0) {
      EXPECT_STREQ(s.component, "krjexfu");
      EXPECT_STREQ(s.file, "unit");
   }
}

// 997 is the one row that gives a positive code, a warning. 12345 and 3 give -52003, the same code
// as 31 and 1117.
INSTANTIATE_TEST_SUITE_P(
    Table, OsErrorTable,
    ::testing::Values(tOsErrorCase{0, 0}, tOsErrorCase{997, 52011}, tOsErrorCase{8, -52000},
                      tOsErrorCase{1450, -52000}, tOsErrorCase{50, -52002}, tOsErrorCase{1, -52002},
                      tOsErrorCase{31, -52003}, tOsErrorCase{1117, -52003},
                      tOsErrorCase{87, -52005}, tOsErrorCase{2, -52006}, tOsErrorCase{121, -52007},
                      tOsErrorCase{1359, -52008}, tOsErrorCase{5, -52009}, tOsErrorCase{21, -52010},
                      tOsErrorCase{1617, -52020}, tOsErrorCase{38, -52012},
                      tOsErrorCase{122, -52019}, tOsErrorCase{639, -52021},
                      tOsErrorCase{183, -52013}, tOsErrorCase{0xE0000204u, -52006},
                      tOsErrorCase{12345, -52003}, tOsErrorCase{3, -52003}));

TEST(StatusRecord, OsErrorZeroLeavesTheRecordAsItWas) {
   tStatus s;
   setCode(s, 6, "krjexfu", "unit", 2);
   setFromOsError(0, s, "other", 5);
   EXPECT_EQ(s.code, 6);
   EXPECT_STREQ(s.file, "unit");
}

TEST(Allocation, NewWithStatusDoesNotAllocateOverAnError) {
   tStatus s;
   setCode(s, -5, "krjexfu", "unit", 1);
   tAllocationHooks::resetCounter();
   // The allocator is not even asked, as the count of 0 shows, and the caller's -5 survives.
   EXPECT_EQ(newWithStatus(16, s), nullptr);
   EXPECT_EQ(tAllocationHooks::count(), 0u);
   EXPECT_EQ(s.code, -5);
}

TEST(Allocation, AFailedAllocationDisplacesAWarning) {
   for (bool array : {false, true}) {
      tStatus s;
      // Puts the warning 52011 into the record; unlike an error it does not keep the allocation
      // from being tried.
      setFromOsError(997, s, "unit", 1);
      ASSERT_EQ(s.code, 52011);
      // Reset on both passes, so that the 1 refers to the allocation of this pass.
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(1);
      void* p = array ? newArrayWithStatus(16, s) : newWithStatus(16, s);
      tAllocationHooks::setFailure(0);
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(s.code, -52000);
      EXPECT_STREQ(s.file, "krapal/protons/cppNewDelete/memoryAllocation");
      // Both functions record the same file name; the line tells them apart, 308 for the array
      // form and 253 for the single one.
      EXPECT_EQ(s.line, array ? 308u : 253u);
   }
}

} // namespace
