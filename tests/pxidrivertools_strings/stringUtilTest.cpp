/*
 * Checks the conversions between UTF-8 and UTF-16 text in both directions, along with their error
 * handling and their use of memory. The output string is filled beforehand in many tests, which
 * shows whether a call replaced it or left it alone. The allocation hooks count allocations or
 * make a chosen one fail; they are process-wide state, so a test resets the counter right before
 * the call it measures and disarms the failure right after.
 */
#include <gtest/gtest.h>

#include <string>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "pxidrivertools/StringUtil.h"

using namespace nKRJEX_3_0::nKRAPAL000;
using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;

namespace {

struct tConversionCase {
   const char* narrow;
   const char16_t* wide;
};

class Conversions : public ::testing::TestWithParam<tConversionCase> {};

TEST_P(Conversions, ConvertBothWays) {
   tStatus status;
   tWString wide(u"old content");
   toWide(GetParam().narrow, wide, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(wide, GetParam().wide);
   tString narrow("old content");
   toNarrow(GetParam().wide, narrow, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(narrow, GetParam().narrow);
}

// The literal is split before "e" because a hexadecimal escape takes in all hex digits that follow
// it. The last case is one character outside the 16-bit range: four bytes in UTF-8, two code units
// in UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Texts, Conversions,
    ::testing::Values(tConversionCase{"", u""}, tConversionCase{"Korvath", u"Korvath"},
                      tConversionCase{"C:\\KR\\Hardware Descriptions\\",
                                      u"C:\\KR\\Hardware Descriptions\\"},
                      tConversionCase{"Gr\xC3\xBC\xC3\x9F"
                                      "e",
                                      u"Gr\u00FC\u00DFe"},
                      tConversionCase{"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97",
                                      u"\u6F22\u5B57\u6F22\u5B57"},
                      tConversionCase{"\xF0\x9F\x98\x80", u"\U0001F600"}),
    [](const ::testing::TestParamInfo<tConversionCase>& info) {
       return "Text" + std::to_string(info.index);
    });

TEST(StringUtil, ThreeByteCharactersConvertOnTheSecondAttempt) {
   // Each of these code units needs three bytes: the first buffer of two bytes per unit is too
   // small, the second of four bytes per unit holds the text.
   const char16_t* cjk = u"\u6F22\u5B57\u6F22\u5B57\u6F22\u5B57\u6F22\u5B57";
   tStatus status;
   tString out;
   tAllocationHooks::resetCounter();
   toNarrow(cjk, out, status);
   // The count is read before the expected text is built, so that nothing but the conversion can
   // add to it.
   const uint64_t allocations = tAllocationHooks::count();
   EXPECT_EQ(status.code, 0);
   std::string expected;
   // Eight characters of three bytes make 24 bytes: more than the 16 of the first buffer, within
   // the 32 of the second.
   for (int i = 0; i < 4; ++i) {
      expected += "\xE6\xBC\xA2\xE5\xAD\x97";
   }
   EXPECT_EQ(std::string(out.c_str()), expected);
   // Two conversion buffers and the result text.
   EXPECT_EQ(allocations, 3u);

   // When the second buffer cannot be had, the conversion stops with -52000 and out is kept.
   tStatus failing;
   tString kept("kept");
   tAllocationHooks::resetCounter();
   tAllocationHooks::setFailure(2);
   toNarrow(cjk, kept, failing);
   tAllocationHooks::setFailure(0);
   EXPECT_EQ(failing.code, -52000);
   // The status names the allocation source as its origin, not the conversion that passed the
   // error on.
   EXPECT_STREQ(failing.file, "krapal/protons/cppNewDelete/memoryAllocation");
   EXPECT_EQ(kept, "kept");

   // An ASCII text converts on the first attempt.
   tString ascii;
   tAllocationHooks::resetCounter();
   toNarrow(u"abc", ascii, status);
   // One allocation covers the conversion buffer, with none left over for a retry or for the short
   // result.
   EXPECT_EQ(tAllocationHooks::count(), 1u);
   EXPECT_EQ(ascii, "abc");
}

TEST(StringUtil, UnpairedSurrogatesGiveWhatTheSystemConversionGives) {
   tStatus status;
   tString out;
   // 0xD800 opens a surrogate pair that "b" does not complete. It comes out as the bytes EF BF BD,
   // the replacement character U+FFFD, and the text after it is kept.
   const char16_t text[] = {u'a', char16_t(0xD800), u'b', 0};
   toNarrow(text, out, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(out, "a\xEF\xBF\xBD"
                  "b");
}

TEST(StringUtil, NothingHappensOverAnError) {
   tStatus status;
   setCode(status, -7, "krjexfu", "unit", 1);
   tWString wide(u"kept");
   tString narrow("kept");
   tAllocationHooks::resetCounter();
   toWide("new", wide, status);
   toNarrow(u"new", narrow, status);
   EXPECT_EQ(tAllocationHooks::count(), 0u);
   EXPECT_EQ(status.code, -7);
   EXPECT_EQ(wide, u"kept");
   EXPECT_EQ(narrow, "kept");
}

// A positive code does not stop the conversion, unlike the negative one in the test above, and
// success does not reset it to 0.
TEST(StringUtil, AWarningOnEntryStays) {
   tStatus status;
   setCode(status, 5, "krjexfu", "unit", 1);
   tWString wide;
   toWide("abc", wide, status);
   EXPECT_EQ(status.code, 5);
   EXPECT_EQ(wide, u"abc");
}

TEST(StringUtil, EveryAllocationFailureIsReportedAndLeavesOutAsItWas) {
   const char* longText = "a text of some length that will not fit any small string buffer";
   // Round n makes the nth allocation fail. The loop ends in the first round where no failure
   // occurred, which means the conversion needs fewer than n allocations, so the test holds no
   // fixed number.
   for (uint64_t n = 1;; ++n) {
      // Each round needs a new status, since a kept error would stop the next conversion before it
      // allocates.
      tStatus status;
      tWString out(u"before");
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(n);
      toWide(longText, out, status);
      tAllocationHooks::setFailure(0);
      if (tAllocationHooks::failedCount() == 0) {
         EXPECT_EQ(status.code, 0);
         EXPECT_EQ(out.size(), std::char_traits<char>::length(longText));
         // Ending at n = 1 would mean that no failure was ever tried.
         EXPECT_GT(n, 1u);
         break;
      }
      EXPECT_EQ(status.code, -52000) << "allocation " << n;
      EXPECT_EQ(out, u"before");
   }
}

} // namespace
