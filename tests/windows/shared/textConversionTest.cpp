// One table of UTF-8 <-> UTF-16 conversion cases, run against whichever backend of the OS seam
// the program is built with: the virtual system natively, the Win32 conversion functions under
// Wine. Both must give the same results for code page 65001.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "krapal/os/os.h"

namespace {

namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;

constexpr uint32_t kMbErrInvalidChars = 0x08;
constexpr uint32_t kWcErrInvalidChars = 0x80;

// The input is converted with its length given (inputLength) or NUL-terminated (-1). On
// success the result holds every code unit written, the terminator included when it was
// converted.
struct tToWideCase {
   const char* name;
   std::string input;
   int32_t inputLength; // -1: NUL-terminated
   uint32_t flags;
   int32_t outUnits;        // room given; 0 asks for the size
   int32_t expectedResult;  // returned count, 0 on failure
   uint32_t expectedError;  // GetLastError on failure
   std::u16string expected; // the units written on success (empty for a size query)
};

struct tToNarrowCase {
   const char* name;
   std::u16string input;
   int32_t inputLength;
   uint32_t flags;
   int32_t outBytes;
   int32_t expectedResult;
   uint32_t expectedError;
   std::string expected;
};

using namespace std::string_literals;

const tToWideCase kToWideCases[] = {
    {"Empty", "", -1, 0, 16, 1, 0, u"\0"s},
    {"Ascii", "Korvath PXI-JEX-4", -1, 0, 64, 18, 0, u"Korvath PXI-JEX-4\0"s},
    {"TwoByteCharacters",
     "Gr\xC3\xB6\xC3\x9F"
     "e",
     -1, 0, 16, 6, 0, u"Gr\u00F6\u00DFe\0"s},
    {"ThreeByteCharacters", "\xE6\xB8\xAC\xE8\xA9\xA6", -1, 0, 16, 3, 0, u"\u6E2C\u8A66\0"s},
    {"FourByteCharacter", "\xF0\x9F\x98\x80", -1, 0, 16, 3, 0, u"\xD83D\xDE00\0"s},
    {"LengthGivenNoTerminator", "abc", 2, 0, 16, 2, 0, u"ab"s},
    {"LoneContinuationByte", "a\x80z", -1, 0, 16, 4, 0, u"a\xFFFDz\0"s},
    {"TruncatedSequence", "a\xE6\xB8", -1, 0, 16, 3, 0, u"a\xFFFD\0"s},
    {"InvalidLeadByte",
     "\xFF"
     "b",
     -1, 0, 16, 3, 0,
     u"\xFFFD"
     "b\0"s},
    {"SizeQuery",
     "\xE6\xB8\xAC"
     "ab",
     -1, 0, 0, 4, 0, u""s},
    {"BufferTooSmall", "abcdef", -1, 0, 3, 0, nOs::kErrorInsufficientBuffer, u""s},
    {"StrictRejectsInvalid", "a\x80z", -1, kMbErrInvalidChars, 16, 0,
     nOs::kErrorNoUnicodeTranslation, u""s},
    {"StrictAcceptsValid", "\xE6\xB8\xAC", -1, kMbErrInvalidChars, 16, 2, 0, u"\u6E2C\0"s},
};

const tToNarrowCase kToNarrowCases[] = {
    {"Empty", u""s, -1, 0, 16, 1, 0, "\0"s},
    {"Ascii", u"Korvath PXI-JEX-4"s, -1, 0, 64, 18, 0, "Korvath PXI-JEX-4\0"s},
    {"TwoByteCharacters", u"Gr\u00F6\u00DFe"s, -1, 0, 16, 8, 0,
     "Gr\xC3\xB6\xC3\x9F"
     "e\0"s},
    {"ThreeByteCharacters", u"\u6E2C\u8A66"s, -1, 0, 16, 7, 0, "\xE6\xB8\xAC\xE8\xA9\xA6\0"s},
    {"SurrogatePair", u"\xD83D\xDE00"s, -1, 0, 16, 5, 0, "\xF0\x9F\x98\x80\0"s},
    {"LengthGivenNoTerminator", u"abc"s, 2, 0, 16, 2, 0, "ab"s},
    {"UnpairedHighSurrogate", u"a\xD800z"s, -1, 0, 16, 6, 0, "a\xEF\xBF\xBDz\0"s},
    {"UnpairedLowSurrogate", u"\xDC00"s, -1, 0, 16, 4, 0, "\xEF\xBF\xBD\0"s},
    {"SizeQuery", u"\u6E2Cab"s, -1, 0, 0, 6, 0, ""s},
    // Three bytes for each ideograph do not fit into two bytes per input unit.
    {"BufferTooSmall", u"\u6E2C\u8A66"s, -1, 0, 6, 0, nOs::kErrorInsufficientBuffer, ""s},
    {"StrictRejectsUnpaired", u"a\xD800z"s, -1, kWcErrInvalidChars, 16, 0,
     nOs::kErrorNoUnicodeTranslation, ""s},
};

class TextConversionToWide : public ::testing::TestWithParam<tToWideCase> {};
class TextConversionToNarrow : public ::testing::TestWithParam<tToNarrowCase> {};

TEST_P(TextConversionToWide, GivesTheResultOfCodePage65001) {
   const tToWideCase& c = GetParam();
   std::vector<char16_t> out(64, u'#');
   nOs::setLastError(0);
   const int32_t result =
       nOs::multiByteToWideChar(nOs::kCpUtf8, c.flags, c.input.c_str(), c.inputLength,
                                c.outUnits == 0 ? nullptr : out.data(), c.outUnits);
   EXPECT_EQ(result, c.expectedResult);
   if (c.expectedResult == 0) {
      EXPECT_EQ(nOs::getLastError(), c.expectedError);
   } else if (c.outUnits != 0) {
      EXPECT_EQ(std::u16string(out.data(), size_t(result)), c.expected);
      EXPECT_EQ(out[size_t(result)], u'#') << "nothing is written behind the result";
   }
}

TEST_P(TextConversionToNarrow, GivesTheResultOfCodePage65001) {
   const tToNarrowCase& c = GetParam();
   std::vector<char> out(64, '#');
   nOs::setLastError(0);
   const int32_t result = nOs::wideCharToMultiByte(
       nOs::kCpUtf8, c.flags, c.input.c_str(), c.inputLength,
       c.outBytes == 0 ? nullptr : out.data(), c.outBytes, nullptr, nullptr);
   EXPECT_EQ(result, c.expectedResult);
   if (c.expectedResult == 0) {
      EXPECT_EQ(nOs::getLastError(), c.expectedError);
   } else if (c.outBytes != 0) {
      EXPECT_EQ(std::string(out.data(), size_t(result)), c.expected);
      EXPECT_EQ(out[size_t(result)], '#') << "nothing is written behind the result";
   }
}

template <class tCase>
std::string caseName(const ::testing::TestParamInfo<tCase>& info) {
   return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, TextConversionToWide, ::testing::ValuesIn(kToWideCases),
                         caseName<tToWideCase>);
INSTANTIATE_TEST_SUITE_P(Cases, TextConversionToNarrow, ::testing::ValuesIn(kToNarrowCases),
                         caseName<tToNarrowCase>);

} // namespace
