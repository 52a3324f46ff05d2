/*
 * Feeds small INI texts to the engine and compares the resulting document, return codes and memory
 * use with fixed expectations. Most tests build a text, load it with loaded() or
 * loadThroughStream(), then look at the stored sections and entries through dump() or read a value
 * as a client would through valueOf(). The two views differ: dump() shows values as stored, while
 * valueOf() goes through iniGetString, which resolves escapes and reuses one buffer per document.
 * The memory tests also share the counters and the armed failure of tAllocationHooks, so each of
 * them resets the counter before measuring and disarms the failure afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "pxidrivertools/inifile/iniEngine.h"

using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;
using nKRJEX_3_0::nKRAPAL000::tAllocationHooks;

namespace {

// Ties a document from iniNew to iniFree, so it is released on every way out of a test, also when
// an ASSERT returns early. unique_ptr does not call its deleter for a null pointer.
struct tDocumentDeleter {
   void operator()(IniDocument* d) const { iniFree(d); }
};
using tDocument = std::unique_ptr<IniDocument, tDocumentDeleter>;

// Without rc the load is expected to succeed; with rc the result goes to the caller unchecked. The
// document is returned in both cases, so a test can look at what a failed load left.
tDocument loaded(const std::string& text, bool exact = false, int* rc = nullptr) {
   tDocument d(iniNew());
   EXPECT_NE(d, nullptr);
   // Must come before the load, because the load itself compares names when it merges repeated
   // headers and keys. With loose names "[a]" continues "[A]"; with exact names it opens a section
   // of its own.
   iniSetExactNames(d.get(), exact);
   // The length is passed on its own, so NUL bytes inside the text reach the engine as content and
   // do not end it.
   const int result = iniLoadBuffer(d.get(), text.data(), text.size());
   if (rc != nullptr) {
      *rc = result;
   } else {
      EXPECT_EQ(result, 0);
   }
   return d;
}

// Loads the bytes through a real stream (a temporary file).
int loadThroughStream(IniDocument* d, const std::string& text) {
   // tmpfile opens in binary update mode, so CR and LF arrive unchanged, and the file disappears
   // when it is closed.
   std::FILE* f = std::tmpfile();
   EXPECT_NE(f, nullptr);
   if (f == nullptr) {
      // No test expects -999, so the caller's own check fails as well.
      return -999;
   }
   std::fwrite(text.data(), 1, text.size(), f);
   // Switching from writing to reading needs a reposition in C stdio, and the load has to start at
   // the first byte.
   std::rewind(f);
   const int rc = iniLoadStream(d, f);
   std::fclose(f);
   return rc;
}

// "section|key=value" lines of every entry, in document order.
std::vector<std::string> dump(const IniDocument* d) {
   // A section gives its "[name]" line even when it has no entries, so "[A]" alone means that the
   // header was accepted and its lines were not.
   std::vector<std::string> out;
   for (size_t i = 0; i < d->sectionCount; ++i) {
      const IniSection& s = d->sections[i];
      out.push_back("[" + std::string(s.name) + "]");
      for (size_t j = 0; j < s.entryCount; ++j) {
         // The name is read up to its terminator but the value by valueLength, so a length that
         // does not match the stored value shows up in the comparison.
         out.push_back(std::string(s.entries[j].name) + "=" +
                       std::string(s.entries[j].value, s.entries[j].valueLength));
      }
   }
   return out;
}

// Returns a copy, so the text survives the next read of the same document, which may overwrite or
// reallocate the result buffer. Every result other than 1, an error included, becomes "<missing>",
// and the output pointer must then be null.
std::string valueOf(IniDocument* d, const char* section, const char* key) {
   const char* text = nullptr;
   const int rc = iniGetString(d, section, key, &text);
   if (rc != 1) {
      EXPECT_EQ(text, nullptr);
      return "<missing>";
   }
   return text;
}

// ---- Byte-order marks -------------------------------------------------------------------

struct tMarkCase {
   // Becomes part of the test's name, which GoogleTest requires to be unique in the suite and free
   // of blanks and punctuation.
   const char* name;
   std::string bytes;
   int rc;
   const char* value; // of [A] k, when rc is 0
};

class ByteOrderMarks : public ::testing::TestWithParam<tMarkCase> {};

// Runs each case through both ways of loading, since the mark has to be recognised whether the
// bytes come as one buffer or from a file. The content is compared only when a successful load is
// expected.
TEST_P(ByteOrderMarks, DecideWhetherAndWhereReadingStarts) {
   const auto& c = GetParam();
   for (bool stream : {false, true}) {
      tDocument d(iniNew());
      const int rc = stream ? loadThroughStream(d.get(), c.bytes)
                            : iniLoadBuffer(d.get(), c.bytes.data(), c.bytes.size());
      EXPECT_EQ(rc, c.rc) << (stream ? "stream" : "buffer");
      if (c.rc == 0) {
         EXPECT_EQ(valueOf(d.get(), "A", "k"), c.value);
      }
   }
}

// The marks of UTF-16 and UTF-32 refuse the load with -3, even when nothing follows them; the
// UTF-8 mark is skipped. If it were not, "[A]" would not stand at the start of its line and k
// would count as a key before the first header. The explicit lengths are needed because a
// std::string made from a bare literal ends at the first NUL. "OneByte" and "Empty" are shorter
// than any mark and still load.
INSTANTIATE_TEST_SUITE_P(
    Engine, ByteOrderMarks,
    ::testing::Values(tMarkCase{"Utf16Le", std::string("\xFF\xFE[\0A\0]\0", 8), -3, ""},
                      tMarkCase{"Utf16Be", std::string("\xFE\xFF\0[\0A\0]", 8), -3, ""},
                      tMarkCase{"Utf32Le", std::string("\xFF\xFE\0\0[\0\0\0", 8), -3, ""},
                      tMarkCase{"Utf32Be", std::string("\0\0\xFE\xFF\0\0\0[", 8), -3, ""},
                      tMarkCase{"Utf16LeTwoBytesOnly", std::string("\xFF\xFE", 2), -3, ""},
                      tMarkCase{"Utf8", "\xEF\xBB\xBF[A]\nk=v", 0, "v"},
                      tMarkCase{"Utf8MarkIsNotPartOfTheHeader", "\xEF\xBB\xBF[A]k=v\n[A]\nk=w", 0,
                                "w"},
                      tMarkCase{"NoMark", "[A]\r\nk=v", 0, "v"},
                      tMarkCase{"OneByte", "x", 0, "<missing>"},
                      tMarkCase{"Empty", "", 0, "<missing>"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Lines, headers, keys, values -------------------------------------------------------

struct tParseCase {
   const char* name;
   std::string text;
   std::vector<std::string> expected; // dump() of the document
};

class Parsing : public ::testing::TestWithParam<tParseCase> {};

TEST_P(Parsing, GivesTheSectionsAndEntries) {
   const auto& c = GetParam();
   auto d = loaded(c.text);
   EXPECT_EQ(dump(d.get()), c.expected);
   // The same bytes through a stream give the same document.
   tDocument s(iniNew());
   // An ASSERT, because comparing the content of a failed load would only add noise.
   ASSERT_EQ(loadThroughStream(s.get(), c.text), 0);
   EXPECT_EQ(dump(s.get()), c.expected);
}

// Runs are joined from the stored entries, not from the raw lines. "X Line1=a", "Y Line7=b" gives
// X=ab: the first part names the run, and later parts need neither the same name nor the next
// number. A replaced part keeps its place, so a, b, then Line2=c and Line1=d give "dc". A line
// with a blank value stores nothing and so does not break a run, while an ordinary entry does. In
// "LineEndsOfEveryKind" the 42 is the exact byte count including the NULs and has to change with
// the text.
INSTANTIATE_TEST_SUITE_P(
    Engine, Parsing,
    ::testing::Values(
        tParseCase{"HeaderWithBlanksAndTrailingText",
                   "[ Controller ] trailing text\nType=Bridge\n",
                   {"[Controller]", "Type=Bridge"}},
        tParseCase{"EmptyHeaderAndUnclosedHeaderAreSkipped",
                   "[]\nk=1\n[Controller\nk=2\n[   ]\nk=3\n",
                   {}},
        tParseCase{"KeysBeforeTheFirstHeaderAreIgnored", "k=1\n[A]\nk=2", {"[A]", "k=2"}},
        tParseCase{"ValueBlanksAndQuotes",
                   "[A]\nVendor = ABC   \t\nModel=\"M 1\"\nSingle='x'\nInner=a \"b\" c\n"
                   "Empty=\"\"\nOne=\"\nHalf=\"a\n",
                   {"[A]", "Vendor=ABC", "Model=M 1", "Single='x'", "Inner=a \"b\" c",
                    "Empty=", "One=\"", "Half=\"a"}},
        tParseCase{"OnlyTheOuterQuotePairGoes", "[A]\nk=\"\"x\"\"\n", {"[A]", "k=\"x\""}},
        tParseCase{"BlankValuesAndKeylessLinesAreSkipped",
                   "[A]\nKey=\nKey =   \t\n= value\nno equals sign\n   \n",
                   {"[A]"}},
        tParseCase{"CommentsStartOnlyALine",
                   "[A]\n; k=1\n   ;k=2\nk=v ; not a comment\n# k3=x\n",
                   {"[A]", "k=v ; not a comment", "# k3=x"}},
        tParseCase{"FirstEqualsSignSplits", "[A]\nk = a=b\n", {"[A]", "k=a=b"}},
        tParseCase{"RepeatedHeaderContinuesTheSection",
                   "[A]\nk=1\n[B]\nm=2\n[A]\nl=3\n[ a ]\nn=4\n",
                   {"[A]", "k=1", "l=3", "n=4", "[B]", "m=2"}},
        tParseCase{
            "RepeatedKeyReplacesInPlace", "[A]\nK=1\nL=x\nK=2\nk = 3\n", {"[A]", "K=3", "L=x"}},
        tParseCase{"LineEndsOfEveryKind",
                   std::string("[A]\r\na=1\nb=2\rc=3\n\rd=4\r\n\r\ne=5\n\nf=6\0g=7\0\0h=8", 42),
                   {"[A]", "a=1", "b=2", "c=3", "d=4", "e=5", "f=6", "g=7", "h=8"}},
        tParseCase{"ContinuationRun",
                   "[A]\nName Line1=ab\nName Line2=cd\nName Line3=ef\nOther=x\n",
                   {"[A]", "Name=abcdef", "Other=x"}},
        tParseCase{"ContinuationWithoutFirstLineIsNotJoined",
                   "[A]\nName Line2=cd\nName Line3=ef\n",
                   {"[A]", "Name Line2=cd", "Name Line3=ef"}},
        tParseCase{"ContinuationNamesMustEndInDigits",
                   "[A]\nName Line1x=ab\nName Line=cd\nName line1=ef\n",
                   {"[A]", "Name Line1x=ab", "Name Line=cd", "Name line1=ef"}},
        tParseCase{"ContinuationRunsEndAtANewFirstLine",
                   "[A]\nX Line1=a\nY Line7=b\nW Line1=c\nW Line3=d\nZ=e\nV Line2=f\n",
                   {"[A]", "X=ab", "W=cd", "Z=e", "V Line2=f"}},
        tParseCase{"ContinuationTrimmedPartsAndQuotedBlanks",
                   "[A]\nDescription Line1=Slot one\nDescription Line2= of two\n"
                   "Quoted Line1=\"Slot one\"\nQuoted Line2=\" of two\"\n",
                   {"[A]", "Description=Slot oneof two", "Quoted=Slot one of two"}},
        tParseCase{"ContinuationNumberMustFit32Bits",
                   "[A]\nN Line1=a\nN Line4294967296=b\nM Line1=c\nM Line4294967295=d\n",
                   {"[A]", "N=a", "N Line4294967296=b", "M=cd"}},
        tParseCase{"ContinuationFirstMarkerCounts",
                   "[A]\nA Line2 Line1=a\nB Line1=b\n",
                   {"[A]", "A Line2 Line1=a", "B=b"}},
        tParseCase{"ContinuationRunPerSection",
                   "[A]\nT Line1=a\n[B]\nT Line2=b\n[A]\nT Line2=c\n",
                   {"[A]", "T=ac", "[B]", "T Line2=b"}},
        // Runs whose parts do not lie together in the text: a part replaced by a later line,
        // lines between them that hold other entries (also an invalid and a comment line with
        // "=" or "["), a run beside the other values of its section.
        tParseCase{"ContinuationPartReplacedLater",
                   "[A]\nN Line1=a\nN Line2=b\nk=1\nN Line2=c\nN Line1=d\n",
                   {"[A]", "N=dc", "k=1"}},
        tParseCase{"ContinuationPartsApart",
                   "[A]\nN Line1 = \"a \"\n; x=y\nN Line2 = b\n\nk=\nN Line3=c\n; [B]\nN Line4=d\n"
                   "[B]\nM Line1=e\n  \r\nM Line2 =\"f\"\r\nm=g\n",
                   {"[A]", "N=a bcd", "[B]", "M=ef", "m=g"}},
        tParseCase{"ContinuationAfterValuesItMustNotTouch",
                   "[A]\nv=1\nN Line1=ab\nN Line2=cd\nw=2\n[B]\nx=3\n[A]\nN Line1=ef\n",
                   {"[A]", "v=1", "N=efcd", "w=2", "[B]", "x=3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Engine, JoinedRunNameIsBounded) {
   const std::string longName(300, 'N');
   auto d = loaded("[A]\n" + longName + " Line1=a\n" + longName + " Line2=b\n");
   ASSERT_EQ(d->sectionCount, 1u);
   ASSERT_EQ(d->sections[0].entryCount, 1u);
   const IniEntry& e = d->sections[0].entries[0];
   // Only the name is cut. Both parts of the run still contribute their values, and nameLength
   // agrees with the terminated text after the cut.
   EXPECT_EQ(e.nameLength, kIniJoinedNameMaximum);
   EXPECT_EQ(std::string(e.name), std::string(kIniJoinedNameMaximum, 'N'));
   EXPECT_STREQ(e.value, "ab");
}

TEST(Engine, LinesLongerThanAReadChunkAreWhole) {
   // The value starts at byte 17 of the text and so ends 34 bytes past the end of the third chunk.
   // The line has to be put together from several reads, and the line after it must still be
   // found.
   const std::string value(3 * kIniReadChunkSize + 17, 'v');
   const std::string text = "[A]\nfirst=1\nlong=" + value + "\r\nlast=2";
   tDocument d(iniNew());
   ASSERT_EQ(loadThroughStream(d.get(), text), 0);
   EXPECT_EQ(valueOf(d.get(), "A", "long"), value);
   EXPECT_EQ(valueOf(d.get(), "A", "last"), "2");
}

TEST(Engine, LineEndPairSplitAcrossReadChunks) {
   // CR at the end of one chunk, LF at the start of the next.
   std::string text = "[A]\n";
   // The 3 stands for "k=" and the CR: 4 bytes of header, 2 of key, the filler of chunk size minus
   // 7, and 1 for the CR make exactly one chunk. The assertion below guards this sum.
   text += "k=" + std::string(kIniReadChunkSize - text.size() - 3, 'x') + "\r";
   ASSERT_EQ(text.size(), kIniReadChunkSize);
   text += "\nm=2\n";
   tDocument d(iniNew());
   ASSERT_EQ(loadThroughStream(d.get(), text), 0);
   // The header, k and m: the LF that opens the second chunk must add nothing of its own.
   EXPECT_EQ(dump(d.get()).size(), 3u);
   EXPECT_EQ(valueOf(d.get(), "A", "m"), "2");
}

TEST(Engine, LoadingAgainDiscardsTheEarlierContent) {
   auto d = loaded("[A]\nk=1\n");
   ASSERT_NE(iniFindSection(d.get(), "A"), nullptr);
   // The 8 is the exact length of the literal, so its terminator is not handed over as part of the
   // text.
   ASSERT_EQ(iniLoadBuffer(d.get(), "[B]\nk=2\n", 8), 0);
   EXPECT_EQ(iniFindSection(d.get(), "A"), nullptr);
   EXPECT_EQ(valueOf(d.get(), "B", "k"), "2");
}

TEST(Engine, MissingFileCannotBeOpened) {
   tDocument d(iniNew());
   EXPECT_EQ(iniLoadFile(d.get(), u"Z:\\no\\such\\file.ini"), kIniCannotOpen);
   // A null path gives the same result as a path that does not open.
   EXPECT_EQ(iniLoadFile(d.get(), nullptr), kIniCannotOpen);
}

// ---- Name comparison and lookup ---------------------------------------------------------

struct tNameCase {
   const char* wanted;
   bool exact;
   bool found;
};

class NameComparison : public ::testing::TestWithParam<tNameCase> {};

// One flag covers two lookups, the section's and the key's, so both must follow the same
// comparison rule.
TEST_P(NameComparison, FindsSectionsAndKeys) {
   const auto& c = GetParam();
   auto d = loaded("[Controller]\nModelCode=1\n", c.exact);
   EXPECT_EQ(iniFindSection(d.get(), c.wanted) != nullptr, c.found);
   // Spelled as stored, so this lookup succeeds in both modes and the key can be tested even where
   // c.wanted finds no section.
   IniSection* s = iniFindSection(d.get(), "Controller");
   ASSERT_NE(s, nullptr);
   // Gives the key the same deviation as the section name has: blanks and lower case, lower case
   // only, or none.
   const std::string key = c.wanted == std::string(" controller ") ? " modelcode "
                           : c.wanted == std::string("controller") ? "modelcode"
                                                                   : "ModelCode";
   EXPECT_EQ(iniFindEntry(s, key.c_str()) != nullptr, c.found);
}

// Loose comparison ignores case and surrounding blanks; exact comparison accepts neither
// difference.
INSTANTIATE_TEST_SUITE_P(Engine, NameComparison,
                         ::testing::Values(tNameCase{"Controller", false, true},
                                           tNameCase{"controller", false, true},
                                           tNameCase{" controller ", false, true},
                                           tNameCase{"Controller", true, true},
                                           tNameCase{"controller", true, false},
                                           tNameCase{" controller ", true, false}));

TEST(Engine, ExactNamesKeepSectionsThatDifferInCase) {
   auto exact = loaded("[A]\nk=1\nK=2\n[a]\nk=3\n", true);
   EXPECT_EQ(dump(exact.get()), (std::vector<std::string>{"[A]", "k=1", "K=2", "[a]", "k=3"}));
   auto loose = loaded("[A]\nk=1\nK=2\n[a]\nk=3\n", false);
   // Everything falls together: K=2 replaces the value of k, then "[a]" continues "[A]" and k=3
   // replaces it again. The spelling that came first stays for both names.
   EXPECT_EQ(dump(loose.get()), (std::vector<std::string>{"[A]", "k=3"}));
}

TEST(Engine, SectionLookupIsCached) {
   auto d = loaded("[A]\nk=1\n[B]\nk=2\n");
   // Loading does not fill the cache, only a lookup does.
   EXPECT_EQ(d->cachedSection, nullptr);
   IniSection* b = iniFindSection(d.get(), "B");
   EXPECT_EQ(d->cachedSection, b);
   // The cached section is also found under another spelling, since names are compared loosely
   // here.
   EXPECT_EQ(iniFindSection(d.get(), "b"), b);
   EXPECT_EQ(iniFindSection(d.get(), "C"), nullptr);
   EXPECT_EQ(d->cachedSection, b); // a failed lookup keeps the cache
   IniSection* a = iniFindSection(d.get(), "A");
   EXPECT_EQ(d->cachedSection, a);
   ASSERT_EQ(iniLoadBuffer(d.get(), "[A]\n", 4), 0);
   // The cache pointed into the sections that the new load discarded, so it must not outlive them,
   // even though the new text has an "[A]" as well.
   EXPECT_EQ(d->cachedSection, nullptr);
}

// ---- Escapes and the result buffer ------------------------------------------------------

struct tEscapeCase {
   // The text as it stands in the file, after C++ has resolved its own escapes: the literal
   // "C:\\temp" puts a single backslash into the file.
   const char* stored;
   std::string expected;
};

class Escapes : public ::testing::TestWithParam<tEscapeCase> {};

TEST_P(Escapes, AreResolvedByGetString) {
   const auto& c = GetParam();
   auto d = loaded(std::string("[A]\nk=") + c.stored + "\n");
   const char* text = nullptr;
   ASSERT_EQ(iniGetString(d.get(), "A", "k", &text), 1);
   EXPECT_EQ(std::string(text, std::strlen(text)), c.expected);
}

// A doubled backslash gives one, and an unknown escape such as \q just loses its backslash. \x
// takes at most two hexadecimal digits: \x414 is "A" (0x41) followed by "4", \x4g is the byte 4
// followed by "g", and \x without a digit leaves the "x". A backslash at the very end is dropped.
// So "C:\temp" written with a single backslash comes back with a tab, and paths need doubled ones.
INSTANTIATE_TEST_SUITE_P(
    Engine, Escapes,
    ::testing::Values(tEscapeCase{"C:\\\\temp", "C:\\temp"}, tEscapeCase{"C:\\temp", "C:\temp"},
                      tEscapeCase{"a\\nb", "a\nb"}, tEscapeCase{"\\x41\\x6a\\x4A", "AjJ"},
                      tEscapeCase{"\\q\\\"", "q\""}, tEscapeCase{"ends\\", "ends"},
                      tEscapeCase{"x\\x", "xx"}, tEscapeCase{"x\\x4", "x\x04"},
                      tEscapeCase{"x\\xg1", "xxg1"}, tEscapeCase{"x\\x4g", "x\x04g"},
                      tEscapeCase{"x\\x414", "xA4"},
                      tEscapeCase{"quote\"inside", "quote\"inside"}));

TEST(Engine, EscapeAtTheEndNeverReadsPastTheValue) {
   // Each value stops in the middle of an escape while more text follows on the next line, so a
   // reader that looked for the missing digits beyond the value would find other bytes there.
   auto d = loaded("[A]\nk=ab\\x\nm=\\x4\nn=\\\n");
   EXPECT_EQ(valueOf(d.get(), "A", "k"), "abx");
   EXPECT_EQ(valueOf(d.get(), "A", "m"), "\x04");
   // The key is found and its value is empty, which differs from "<missing>": the lone backslash
   // is a value in the file, and only resolving it leaves nothing.
   EXPECT_EQ(valueOf(d.get(), "A", "n"), "");
}

TEST(Engine, MissingKeyGivesNullAndZero) {
   auto d = loaded("[A]\nk=1\n");
   // A non-null start value proves that the call itself writes the null.
   const char* text = "untouched";
   EXPECT_EQ(iniGetString(d.get(), "A", "missing", &text), 0);
   EXPECT_EQ(text, nullptr);
   // Set again because the first call has already made the pointer null; without this the second
   // check would prove nothing.
   text = "untouched";
   EXPECT_EQ(iniGetString(d.get(), "B", "k", &text), 0);
   EXPECT_EQ(text, nullptr);
}

TEST(Engine, ResultBufferIsSharedAndResizedByItsRule) {
   // The sizes are chosen for the shrink rule: 3001 bytes are needed for big and 1501 for mid, a
   // surplus of 1500, which is above the limit of 1024.
   const std::string big(3000, 'b');
   const std::string mid(1500, 'm');
   auto d = loaded("[A]\nsmall=s\nbig=" + big + "\nmid=" + mid + "\n");
   EXPECT_EQ(d->resultSize, kIniResultBufferMinimum);
   const char* first = nullptr;
   ASSERT_EQ(iniGetString(d.get(), "A", "small", &first), 1);
   const char* second = nullptr;
   ASSERT_EQ(iniGetString(d.get(), "A", "small", &second), 1);
   // Both reads return the same address, so a text from iniGetString holds only until the next
   // read of that document; a caller that needs it longer has to copy it.
   EXPECT_EQ(first, second);
   EXPECT_EQ(d->resultSize, kIniResultBufferMinimum);
   ASSERT_EQ(iniGetString(d.get(), "A", "big", &first), 1);
   // Growth goes to exactly what the text and its terminator need, with no reserve.
   EXPECT_EQ(d->resultSize, big.size() + 1);
   // 1501 bytes in a 3001-byte buffer: more than 1024 bytes too large, so it shrinks.
   ASSERT_EQ(iniGetString(d.get(), "A", "mid", &first), 1);
   EXPECT_EQ(d->resultSize, mid.size() + 1);
   // 2 bytes in 1501: shrinks, but not below the minimum.
   ASSERT_EQ(iniGetString(d.get(), "A", "small", &first), 1);
   EXPECT_EQ(d->resultSize, kIniResultBufferMinimum);
   EXPECT_STREQ(first, "s");
}

// ---- Numbers ----------------------------------------------------------------------------

struct tNumberCase {
   const char* stored;
   // 1 means that a number was read, 0 that there is none, and -5021 (signed) or -5022 (unsigned)
   // that the text is no number of that range. The value beside it counts only when the code is 1.
   int intRc;
   int32_t intValue;
   int uintRc;
   uint32_t uintValue;
};

class Numbers : public ::testing::TestWithParam<tNumberCase> {};

TEST_P(Numbers, ParseWithTheLimitsOf32Bits) {
   const auto& c = GetParam();
   auto d = loaded(std::string("[A]\nk=") + c.stored + "\n");
   // Start values that no case expects as a result, so the checks below can tell an output left
   // alone from one that was written.
   int32_t i = 12345;
   EXPECT_EQ(iniGetInt(d.get(), "A", "k", &i), c.intRc);
   EXPECT_EQ(i, c.intRc == 1 ? c.intValue : 12345);
   uint32_t u = 54321;
   EXPECT_EQ(iniGetUInt(d.get(), "A", "k", &u), c.uintRc);
   EXPECT_EQ(u, c.uintRc == 1 ? c.uintValue : 54321u);
}

// The limits are tried on both sides: 2147483647 fits both types, 2147483648 only the unsigned
// one, 4294967296 neither. A minus sign rules out the unsigned type even for "-0", while a plus
// sign suits both. Signs need a digit directly after them, and hexadecimal or exponent forms are
// refused. A quoted blank value gives 0 like a missing key, although the entry exists; the quotes
// of "42" are already gone when the number is read.
INSTANTIATE_TEST_SUITE_P(
    Engine, Numbers,
    ::testing::Values(tNumberCase{"   -2147483648   ", 1, INT32_MIN, -5022, 0},
                      tNumberCase{"2147483647", 1, INT32_MAX, 1, 2147483647u},
                      tNumberCase{"2147483648", -5021, 0, 1, 2147483648u},
                      tNumberCase{"-2147483649", -5021, 0, -5022, 0},
                      tNumberCase{"4294967295", -5021, 0, 1, 4294967295u},
                      tNumberCase{"4294967296", -5021, 0, -5022, 0},
                      tNumberCase{"99999999999999999999", -5021, 0, -5022, 0},
                      tNumberCase{"12 34", -5021, 0, -5022, 0}, tNumberCase{"+7", 1, 7, 1, 7},
                      tNumberCase{"-0", 1, 0, -5022, 0}, tNumberCase{"- 1", -5021, 0, -5022, 0},
                      tNumberCase{"+", -5021, 0, -5022, 0}, tNumberCase{"0x10", -5021, 0, -5022, 0},
                      tNumberCase{"1e3", -5021, 0, -5022, 0}, tNumberCase{"\"\"", 0, 0, 0, 0},
                      tNumberCase{"\"  \"", 0, 0, 0, 0}, tNumberCase{"\"42\"", 1, 42, 1, 42}));

// A missing key and a missing section look the same to the caller: the result is 0 and the output
// keeps its value, so a default can be set beforehand.
TEST(Engine, NumbersOfMissingKeysAreNotFound) {
   auto d = loaded("[A]\nk=1\n");
   int32_t i = 3;
   uint32_t u = 4;
   EXPECT_EQ(iniGetInt(d.get(), "A", "x", &i), 0);
   EXPECT_EQ(iniGetUInt(d.get(), "X", "k", &u), 0);
   EXPECT_EQ(i, 3);
   EXPECT_EQ(u, 4u);
}

// ---- Hostile sizes: the results stay those of the plain rules ---------------------------

TEST(Engine, ManyKeysInOneSection) {
   std::string text = "[A]\n";
   for (int i = 0; i < 100000; ++i) {
      text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
   }
   // Repeats a key after 100000 others and in another case. It has to replace the value at index
   // 5, so the entry count stays at 100000 and the order does not change.
   text += "KEY5=again\n";
   auto d = loaded(text);
   ASSERT_EQ(d->sectionCount, 1u);
   ASSERT_EQ(d->sections[0].entryCount, 100000u);
   EXPECT_STREQ(d->sections[0].entries[5].value, "again");
   EXPECT_STREQ(d->sections[0].entries[99999].name, "key99999");
}

TEST(Engine, ManySections) {
   std::string text;
   for (int i = 0; i < 100000; ++i) {
      text += "[S" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
   }
   // Reopens the eighth section after all the others: no section is added, and m becomes the
   // second entry at index 7.
   text += "[s7]\nm=x\n";
   auto d = loaded(text);
   ASSERT_EQ(d->sectionCount, 100000u);
   EXPECT_EQ(d->sections[7].entryCount, 2u);
   EXPECT_EQ(valueOf(d.get(), "S99999", "k"), "99999");
   EXPECT_EQ(valueOf(d.get(), "S7", "m"), "x");
}

TEST(Engine, TenMegabyteLine) {
   const std::string value(10 * 1024 * 1024, 'z');
   tDocument d(iniNew());
   // The text has no line end, so the end of the stream has to complete the last line, however
   // long it is.
   ASSERT_EQ(loadThroughStream(d.get(), "[A]\nk=" + value), 0);
   ASSERT_EQ(d->sections[0].entryCount, 1u);
   EXPECT_EQ(d->sections[0].entries[0].valueLength, value.size());
}

// ---- Memory shortage --------------------------------------------------------------------

// A description-like text of `parts` times five sections.
std::string descriptionParts(int parts) {
   std::string text;
   for (int n = 0; n < parts; ++n) {
      // The number keeps the section names of the rounds apart, so no header continues an earlier
      // section and the count stays at exactly five per round.
      const std::string f = "Function" + std::to_string(n);
      text += "; bridge " + std::to_string(n) + "\r\n[" + f +
              "]\r\nType = InternalBridge\r\nManufCode = 10B5\r\nDeviceList = 0,1\r\n[" + f +
              "Device0]\r\nFunctionList = 0\r\n[" + f +
              "Device0Function0]\r\nType = Device\r\nModelCode = 7121\r\n"
              "Description Line1 = \"a \"\r\nDescription Line2 = b\r\n[" +
              f + "Device1]\r\nFunctionList = 0\r\n[" + f +
              "Device1Function0]\r\nType = Device\r\n";
   }
   return text;
}

TEST(Engine, LoadAllocatesPerBlockNotPerEntry) {
   // The text, the sections array, the index and the entry blocks grow geometrically or by
   // blocks of thousands of entries: four times the text costs a handful more allocations,
   // where one per section or entry would cost thousands.
   uint64_t allocations[2] = {};
   for (int i = 0; i < 2; ++i) {
      const std::string text = descriptionParts(i == 0 ? 500 : 2000);
      tDocument d(iniNew());
      // Reset after the text and the document exist, so that only the allocations of the load are
      // counted.
      tAllocationHooks::resetCounter();
      ASSERT_EQ(iniLoadBuffer(d.get(), text.data(), text.size()), 0);
      allocations[i] = tAllocationHooks::count();
      ASSERT_EQ(d->sectionCount, size_t(i == 0 ? 2500 : 10000));
      EXPECT_EQ(valueOf(d.get(), "Function7Device0Function0", "Description"), "a b");
   }
   EXPECT_LT(allocations[0], 40u);
   // The bound is relative on purpose: an array that doubles needs just two more steps for four
   // times the content, so 12 leaves room for several such arrays but not for a cost per section.
   EXPECT_LE(allocations[1], allocations[0] + 12) << allocations[0];
}

// Repeats the same work with the first, second, third and so on allocation failing, until a round
// gets through the load without meeting a failure. Each round must end in success or
// kIniOutOfMemory, and must give back every block.
TEST(Engine, EveryFailedAllocationEndsTheLoadCleanly) {
   std::string text = "[A]\nName Line1=ab\nName Line2=cd\n[B]\n";
   for (int i = 0; i < 200; ++i) {
      // The values grow by 40 characters each, which forces the load's storage to grow repeatedly.
      // k199 has 199 * 40 = 7960 characters, more than the first result buffer holds, so reading
      // it needs memory too. k0 has a blank value and is not stored.
      text += "k" + std::to_string(i) + "=" + std::string(size_t(i) * 40, 'v') + "\n";
   }
   const int64_t before = tAllocationHooks::liveBlocks();
   bool sawSuccess = false;
   // The upper bound only stops a loop that would otherwise not end; the check after it fails if
   // no round succeeded.
   for (uint64_t n = 1; !sawSuccess && n < 10000; ++n) {
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(n);
      IniDocument* d = iniNew();
      if (d != nullptr) {
         const int rc = iniLoadBuffer(d, text.data(), text.size());
         EXPECT_TRUE(rc == 0 || rc == kIniOutOfMemory) << "allocation " << n << ": " << rc;
         // A result of 0 is not enough to stop, since a load may get over a failed allocation.
         // Only a round without any failure shows that n has passed the last allocation of the
         // load.
         sawSuccess = rc == 0 && tAllocationHooks::failedCount() == 0;
         const char* value = nullptr;
         // Reads even after a failed load, because the document must remain usable: the key is
         // there, is missing, or the read itself runs out of memory.
         const int get = iniGetString(d, "B", "k199", &value);
         EXPECT_TRUE(get == 1 || get == 0 || get == kIniOutOfMemory);
         iniFree(d);
      }
      tAllocationHooks::setFailure(0);
      // Compared with the count before the loop, also for rounds in which iniNew failed, so a
      // partly built document must not leave a block behind.
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before) << "allocation " << n;
   }
   EXPECT_TRUE(sawSuccess);
}

} // namespace

namespace {

// Sections of every size find their repeated keys, on both sides of the size where the load
// switches from a direct search to the index.
class RepeatedKeysBySectionSize : public ::testing::TestWithParam<int> {};

// Fills [A] with n keys, leaves it for [B], then comes back and repeats its first and last key and
// adds a new one. Only the new key may lengthen the section.
TEST_P(RepeatedKeysBySectionSize, ReplaceInPlace) {
   const int n = GetParam();
   for (bool exact : {false, true}) {
      std::string text = "[A]\n";
      for (int i = 0; i < n; ++i) {
         text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
      }
      // [B] gets a Key0 of its own, which the repeat in [A] must not touch: a key is looked up
      // within its section only.
      text += "[B]\nKey0=b\n[A]\n";
      // Exact mode needs the same spelling to hit the key; loose mode uses the chance to repeat it
      // in capitals.
      text += (exact ? "Key0" : "KEY0") + std::string("=first\n");
      text += "Key" + std::to_string(n - 1) + "=last\n";
      text += "Extra=x\n";
      auto d = loaded(text, exact);
      ASSERT_EQ(d->sectionCount, 2u);
      const IniSection& a = d->sections[0];
      ASSERT_EQ(a.entryCount, size_t(n) + 1) << n;
      // With one key, Key0 is both first and last, so the second repeat wins.
      EXPECT_STREQ(a.entries[0].value, n == 1 ? "last" : "first");
      EXPECT_STREQ(a.entries[n - 1].value, "last");
      EXPECT_STREQ(a.entries[n].name, "Extra");
      EXPECT_STREQ(d->sections[1].entries[0].value, "b");
   }
}

INSTANTIATE_TEST_SUITE_P(Engine, RepeatedKeysBySectionSize,
                         ::testing::Values(1, 2, 15, 16, 17, 18, 33, 1000));

} // namespace

namespace {

// Line ends at every position within a word of eight bytes, next to bytes of every value.
TEST(Engine, LineEndsAreFoundAtEveryOffset) {
   // Bytes that can mislead a search that tests a whole word at once: 0x80 and 0xFF have the top
   // bit set, 0x01 is next to NUL, and 0x0B differs from LF in the lowest bit only.
   const std::string fillers[] = {"x", "\x80", "\xFF", "\x01", "\x0B"};
   for (const char end : {'\n', '\r', '\0'}) {
      for (const std::string& filler : fillers) {
         // The line end falls on byte 9 + offset of the text, so bytes 9 to 28 are tried, which
         // covers each position in an eight-byte word at least twice.
         for (size_t offset = 0; offset < 20; ++offset) {
            std::string value;
            for (size_t i = 0; i <= offset; ++i) {
               value += filler;
            }
            value = "v" + value + "w"; // white space fillers stay inside the value
            // The line end is added as a one-character string because '\0' as part of a literal
            // would be lost.
            const std::string text = "[A]\nk=" + value + std::string(1, end) + "m=1";
            auto d = loaded(text);
            EXPECT_EQ(valueOf(d.get(), "A", "k"), value) << int(end) << " " << offset;
            EXPECT_EQ(valueOf(d.get(), "A", "m"), "1") << int(end) << " " << offset;
         }
      }
   }
}

} // namespace

namespace {

TEST(Engine, StreamReadErrorIs5002) {
   // A stream opened for writing only fails every read.
   const std::string path = ::testing::TempDir() + "ini-write-only.ini";
   std::FILE* f = std::fopen(path.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   tDocument d(iniNew());
   // An error must not pass for the end of the stream: an empty text loads with 0.
   EXPECT_EQ(iniLoadStream(d.get(), f), kIniReadError);
   std::fclose(f);
   std::remove(path.c_str());
}

#if defined(__GLIBC__)
// A stream that yields its text and then fails.
struct tFailingStream {
   std::string text;
   size_t at = 0;
};

// Hands out the text in pieces of at most the requested size. Once it is used up the function
// returns -1 where an ordinary stream would return 0 for its end.
ssize_t readThenFail(void* cookie, char* buffer, size_t size) {
   auto* s = static_cast<tFailingStream*>(cookie);
   if (s->at == s->text.size()) {
      errno = EIO;
      return -1;
   }
   const size_t n = std::min(size, s->text.size() - s->at);
   std::memcpy(buffer, s->text.data() + s->at, n);
   s->at += n;
   return ssize_t(n);
}

// Follows the fopencookie contract: the new position is stored in the cookie and also written back
// through offset. The engine repositions the stream it loads, so without this function the load
// would end before the first read.
int seekFailing(void* cookie, off64_t* offset, int whence) {
   auto* s = static_cast<tFailingStream*>(cookie);
   const off64_t base = whence == SEEK_SET   ? 0
                        : whence == SEEK_END ? off64_t(s->text.size())
                                             : off64_t(s->at);
   s->at = size_t(base + *offset);
   *offset = off64_t(s->at);
   return 0;
}

TEST(Engine, ReadErrorKeepsTheWholeLinesReadBeforeIt) {
   // The lines read before the failure stay; the part of a line after the last line end does
   // not, and runs are not joined.
   tFailingStream source{"[A]\nk=1\nN Line1=a\nN Line2=b\r\nm=2", 0};
   // The functions stand in the order read, write, seek, close. With no close function, fclose
   // leaves the cookie alone; source is a local that outlives the stream.
   std::FILE* f = fopencookie(&source, "r", {readThenFail, nullptr, seekFailing, nullptr});
   ASSERT_NE(f, nullptr);
   tDocument d(iniNew());
   EXPECT_EQ(iniLoadStream(d.get(), f), kIniReadError);
   std::fclose(f);
   EXPECT_EQ(dump(d.get()), (std::vector<std::string>{"[A]", "k=1", "N Line1=a", "N Line2=b"}));
   EXPECT_EQ(d->lookup, nullptr);
}
#endif

TEST(Engine, StreamThatCannotBeRepositionedGivesTheSeekResult) {
   // The doubled backslashes leave \n for the shell's printf, which turns it into line ends.
   std::FILE* pipe = popen("printf '[A]\\nk=v\\n'", "r");
   ASSERT_NE(pipe, nullptr);
   tDocument d(iniNew());
   // A pipe has readable data but cannot seek, and the load returns the -1 of the failed seek and
   // not kIniReadError.
   EXPECT_EQ(iniLoadStream(d.get(), pipe), -1);
   pclose(pipe);
}

} // namespace

namespace {

// Texts of few names and values among many comments, so that the load moves the names and
// values out of the text: in a large text, in the text's own order, they move towards its
// start; otherwise into a block of their own. Either way the document is that of the same text
// without the comments (which keeps its text as it is), and a shortage of memory at any allocation
// gives that document or -12.
TEST(Engine, NamesAndValuesMovedOutOfACommentedTextKeepTheDocument) {
   const std::string comment = "; " + std::string(200, 'c') + "\n";
   struct tCase {
      const char* name;
      std::vector<std::string> lines;
      bool inOrder;
   };
   // The order in question is that of the stored entries compared with the text. In "a repeated
   // header" j is stored with [A], ahead of m, but stands after it in the text; in "a replaced
   // value" k keeps its first place while its value 3 comes from the last line. A run with a
   // comment between its parts is still in order.
   const tCase cases[] = {
       {"in order", {"[A]", "k = 1", "N Line1 = \"a \"", "N Line2 = b", "[B]", "m=2"}, true},
       {"a repeated header", {"[A]", "k=1", "[B]", "m=2", "[A]", "j=3"}, false},
       {"a replaced value", {"[A]", "k=1", "m=2", "k=3"}, false},
       {"a run whose parts lie apart", {"[A]", "N Line1=a", "; x=1", "N Line2=b"}, true},
   };
   for (const tCase& c : cases) {
      SCOPED_TRACE(c.name);
      std::string plain;
      std::string commented;
      for (const std::string& line : c.lines) {
         plain += line + "\n";
         // Three comment lines of 203 bytes go with each line, so names and values are a small
         // part of the text.
         commented += comment + comment + line + "\n" + comment;
      }
      // The temporary document lives until the end of this statement, and dump() returns copies,
      // so nothing refers to it afterwards.
      const std::vector<std::string> expected = dump(loaded(plain).get());
      auto d = loaded(commented);
      EXPECT_EQ(dump(d.get()), expected);
      EXPECT_EQ(d->text, nullptr) << "a small text's names and values move to a block";
      // A text of 32 MB or more keeps them in its own block when they come in its order.
      const std::string large = "; " + std::string(32u << 20, 'c') + "\n" + commented;
      auto big = loaded(large);
      EXPECT_EQ(dump(big.get()), expected);
      EXPECT_EQ(big->text != nullptr, c.inOrder) << "moved in place: the text's block stays";
      // The cases in order contain the joined run N, the others do not and are read through k.
      EXPECT_EQ(valueOf(big.get(), "A", c.inOrder ? "N" : "k"),
                valueOf(loaded(plain).get(), "A", c.inOrder ? "N" : "k"));
      // Taken while d and big are still alive, so their blocks are part of the count on both sides
      // of the comparison.
      const int64_t before = tAllocationHooks::liveBlocks();
      bool sawSuccess = false;
      for (uint64_t n = 1; !sawSuccess && n < 1000; ++n) {
         tAllocationHooks::resetCounter();
         tAllocationHooks::setFailure(n);
         IniDocument* faulted = iniNew();
         if (faulted != nullptr) {
            // Uses the small commented text and not the 32 MB one, as the whole load is repeated
            // for each allocation.
            const int rc = iniLoadBuffer(faulted, commented.data(), commented.size());
            EXPECT_TRUE(rc == 0 || rc == kIniOutOfMemory) << "allocation " << n << ": " << rc;
            if (rc == 0) {
               EXPECT_EQ(dump(faulted), expected) << "allocation " << n;
            }
            sawSuccess = rc == 0 && tAllocationHooks::failedCount() == 0;
            iniFree(faulted);
         }
         tAllocationHooks::setFailure(0);
         EXPECT_EQ(tAllocationHooks::liveBlocks(), before) << "allocation " << n;
      }
      EXPECT_TRUE(sawSuccess);
   }
}

} // namespace
