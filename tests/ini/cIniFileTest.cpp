/*
 * Checks cIniFile, which opens an INI file and reads typed values from it, and then the load
 * functions of the engine. Texts are written into a test folder and opened from there, and results
 * come back through an output argument and a tStatus. A status that already holds an error turns
 * later calls into no-ops, so a test that goes on after a failure takes a fresh one. Output
 * arguments are filled with a marker first, which shows whether a failed read touched them. The
 * last tests of both halves fail one allocation after another and compare the count of live blocks
 * before and after.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "ini/testFolder.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "pxidrivertools/inifile/cIniFile.h"
#include "pxidrivertools/inifile/iniEngine.h"

using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;
using nKRJEX_3_0::nKRAPAL000::tAllocationHooks;
using nKRJEX_3_0::nKRAPAL000::tList;
using nKRJEX_3_0::nKRAPAL000::tStatus;
using nKRJEX_3_0::nKRAPAL000::tString;
using nKRJEX_3_0::nKRAPAL000::tWString;
using nKrTest::cTestFolder;

namespace {

// Shared base of the tests that need files. The parameterized suites below derive from it together
// with WithParamInterface, so they get the same folder and helpers.
class IniFile : public ::testing::Test {
protected:
   // A fatal failure here keeps the test body from running, so no test works on a folder that was
   // not installed.
   void SetUp() override { ASSERT_TRUE(folder_.installed()); }

   // Opens a file with the given text (options as given) and expects success.
   void openText(cIniFile& ini, const std::string& text, uint32_t options = 0) {
      // Each call rewrites the same file.ini, so a second openText in one test replaces the text
      // as well as the document. The ASSERT below leaves only this helper: after a failed open the
      // calling test still runs on.
      const std::string path = folder_.write("file.ini", text);
      tStatus status;
      ini.open(path.c_str(), options, status);
      ASSERT_EQ(status.code, 0) << status.file << ":" << status.line;
   }

   // Component and source file are compared only for a nonzero code. Errors merged from elsewhere,
   // such as the allocation failure -52000, name another file and have to be checked by hand.
   static void expectCode(const tStatus& status, int32_t code) {
      EXPECT_EQ(status.code, code);
      if (code != 0) {
         EXPECT_STREQ(status.component, "krjexfu");
         EXPECT_STREQ(status.file, "pxidrivertools/inifile/cIniFile");
      }
   }

   cTestFolder folder_;
};

// ---- open ---------------------------------------------------------------------------------

TEST_F(IniFile, OpenLoadsAndStoresBothPaths) {
   cIniFile ini;
   // The folder hands out paths on the virtual drive T:, which is why the stored path can be
   // compared with a fixed text whatever the real folder is.
   openText(ini, "[A]\nk=v\n", kIniOption1);
   EXPECT_TRUE(ini.isOpen());
   EXPECT_TRUE(ini.option1());
   EXPECT_EQ(ini.path(), "T:\\file.ini");
   EXPECT_EQ(ini.widePath(), tWString(u"T:\\file.ini"));
   tStatus status;
   tString out;
   ini.getString("A", "k", out, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(out, "v");
}

TEST_F(IniFile, EmptyPathLeavesTheEarlierDocument) {
   cIniFile ini;
   openText(ini, "[A]\nk=v\n");
   // The four forms are narrow null, narrow empty, wide null and wide empty. They run against the
   // same object, so the key must survive all four refusals in a row.
   for (int form = 0; form < 4; ++form) {
      tStatus status;
      if (form == 0) {
         ini.open(static_cast<const char*>(nullptr), 0, status);
      } else if (form == 1) {
         ini.open("", 0, status);
      } else if (form == 2) {
         ini.open(static_cast<const char16_t*>(nullptr), 0, status);
      } else {
         ini.open(u"", 0, status);
      }
      expectCode(status, kStatusIniEmptyPath);
      // The status of the refused open holds an error and would stop keyExists, so the lookup
      // takes its own.
      tStatus read;
      EXPECT_TRUE(ini.keyExists("A", "k", read)) << form;
   }
}

struct tLoadFailureCase {
   const char* name;
   std::string bytes; // null: the file does not exist
   // Decides whether a file is written at all. When false, bytes is ignored and the open goes to
   // missing.ini, a name this test never writes.
   bool exists;
};

class IniFileLoadFailure : public IniFile,
                           public ::testing::WithParamInterface<tLoadFailureCase> {};

// Unlike an empty path, a load that fails leaves the object open, with a document that has no
// keys. That is why the read afterwards gives kStatusIniMissing and not kStatusIniNotOpen.
TEST_P(IniFileLoadFailure, GivesCode313316AndKeepsTheNewDocument) {
   const auto& c = GetParam();
   std::string path = cTestFolder::path("missing.ini");
   if (c.exists) {
      path = folder_.write("bad.ini", c.bytes);
   }
   cIniFile ini;
   tStatus status;
   ini.open(path.c_str(), 0, status);
   expectCode(status, kStatusIniLoadFailed);
   EXPECT_TRUE(ini.isOpen());
   tStatus read;
   tString out("unchanged");
   ini.getString("A", "k", out, read);
   EXPECT_EQ(read.code, kStatusIniMissing);
   EXPECT_EQ(out, "unchanged");
}

// The byte strings contain zeros, so their lengths are given. Without them the UTF-16 text would
// end after its third byte, "[", and the UTF-32 mark, which begins with a zero, would become an
// empty file.
INSTANTIATE_TEST_SUITE_P(
    Open, IniFileLoadFailure,
    ::testing::Values(tLoadFailureCase{"Missing", "", false},
                      tLoadFailureCase{"Utf16", std::string("\xFF\xFE[\0A\0]\0", 8), true},
                      tLoadFailureCase{"Utf32", std::string("\0\0\xFE\xFF", 4), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFile, OpenOfANegativeStatusDoesNothing) {
   cIniFile ini;
   const std::string path = folder_.write("file.ini", "[A]\nk=v\n");
   // The file exists and is well formed, so the negative status on entry is the only thing that
   // can keep the object closed.
   tStatus status;
   status.code = -7;
   ini.open(path.c_str(), 0, status);
   EXPECT_EQ(status.code, -7);
   EXPECT_FALSE(ini.isOpen());
}

// The wide open continues through the virtual narrow open.
class cCountingIni : public cIniFile {
public:
   using cIniFile::open;
   // Records the arguments before passing them to the base class. Overriding one overload hides
   // the others of that name, so the using declaration above is what keeps the wide open callable
   // on this class.
   void open(const char* path, uint32_t options, tStatus& status) override {
      ++narrowOpens;
      lastPath = path;
      lastOptions = options;
      cIniFile::open(path, options, status);
   }
   int narrowOpens = 0;
   std::string lastPath;
   uint32_t lastOptions = 0;
};

TEST_F(IniFile, WideOpenRunsTheOverriddenNarrowOpenOnce) {
   folder_.write("w\xC3\xA9.ini", "[A]\nk=v\n");
   cCountingIni ini;
   tStatus status;
   // U+00E9 has to arrive in the narrow open as the two UTF-8 bytes C3 A9, the options must pass
   // through unchanged, and widePath must still give the character back as one unit.
   ini.open(u"T:\\w\u00E9.ini", 3, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(ini.narrowOpens, 1);
   EXPECT_EQ(ini.lastPath, "T:\\w\xC3\xA9.ini");
   EXPECT_EQ(ini.lastOptions, 3u);
   EXPECT_EQ(ini.widePath(), tWString(u"T:\\w\u00E9.ini"));
}

// ---- Reads before open --------------------------------------------------------------------

TEST(IniFileClosed, EveryReadSets313317) {
   using tRead = void (*)(cIniFile&, tStatus&);
   // The lambdas capture nothing and so convert to plain function pointers, which lets reads of
   // different output types stand in one table. A new typed read needs an entry here to be
   // covered.
   const tRead reads[] = {
       [](cIniFile& f, tStatus& s) { (void)f.keyExists("A", "k", s); },
       [](cIniFile& f, tStatus& s) {
          tString o;
          f.getString("A", "k", o, s);
       },
       [](cIniFile& f, tStatus& s) {
          tWString o;
          f.getWideString("A", "k", o, s);
       },
       [](cIniFile& f, tStatus& s) {
          uint32_t o = 0;
          f.getHex("A", "k", o, s);
       },
       [](cIniFile& f, tStatus& s) {
          int32_t o = 0;
          f.getInt("A", "k", o, s);
       },
       [](cIniFile& f, tStatus& s) {
          uint32_t o = 0;
          f.getUInt("A", "k", o, s);
       },
       [](cIniFile& f, tStatus& s) {
          tList<int32_t> o;
          f.getIntList("A", "k", o, s);
       },
       [](cIniFile& f, tStatus& s) {
          tList<tString> o;
          f.getStringList("A", "k", o, s);
       },
   };
   for (const tRead read : reads) {
      // Object and status are new in each round. With a shared status the first kStatusIniNotOpen
      // would stop the remaining reads, and the check would pass without testing them.
      cIniFile ini;
      tStatus status;
      read(ini, status);
      EXPECT_EQ(status.code, kStatusIniNotOpen);
      EXPECT_STREQ(status.file, "pxidrivertools/inifile/cIniFile");
   }
}

// ---- Typed reads --------------------------------------------------------------------------

TEST_F(IniFile, MissingKeyLeavesOutputAndStopsLaterReads) {
   cIniFile ini;
   openText(ini, "[A]\nk=v\nn=5\n");
   tStatus status;
   tString out("before");
   ini.getString("A", "missing", out, status);
   expectCode(status, kStatusIniMissing);
   EXPECT_EQ(out, "before");
   EXPECT_STREQ(ini.failedSection(), "A");
   EXPECT_STREQ(ini.failedKey(), "missing");
   // The line is kept because a second failure could set the same code again. An unchanged line,
   // together with n staying 0 instead of becoming 5, shows that the later read did not run.
   const uint32_t line = status.line;
   int32_t n = 0;
   ini.getInt("A", "n", n, status); // does nothing now
   EXPECT_EQ(n, 0);
   EXPECT_EQ(status.line, line);
   ini.getString("A", "k", out, status);
   EXPECT_EQ(out, "before");
}

TEST_F(IniFile, KeyExistsLooksOnlyAtNames) {
   cIniFile ini;
   // The value is an empty quoted string, for which getInt and getUInt report kStatusIniMissing,
   // yet the key counts as existing. An absent key or section is an ordinary false answer here and
   // leaves the status at 0.
   openText(ini, "[A]\nk=\"\"\n");
   tStatus status;
   EXPECT_TRUE(ini.keyExists("A", "k", status));
   EXPECT_FALSE(ini.keyExists("A", "x", status));
   EXPECT_FALSE(ini.keyExists("B", "k", status));
   EXPECT_EQ(status.code, 0);
}

TEST_F(IniFile, WideStringIsConvertedFromUtf8) {
   cIniFile ini;
   openText(ini, "[A]\nVendor=K\xC3\xB3rvath \xE6\x97\xA5\n");
   tStatus status;
   // The old content must be replaced, not appended to. The file's bytes C3 B3 become the single
   // unit U+00F3, and E6 97 A5 become U+65E5.
   tWString out(u"old");
   ini.getWideString("A", "Vendor", out, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(out, tWString(u"K\u00F3rvath \u65E5"));
}

// One stored text with its expected outcome. The value counts only when code is 0; otherwise the
// output must keep its marker.
struct tHexCase {
   const char* stored;
   int32_t code;
   uint32_t value;
};

class IniFileHex : public IniFile, public ::testing::WithParamInterface<tHexCase> {};

TEST_P(IniFileHex, ParsesLikePercentXWithDefinedLimits) {
   const auto& c = GetParam();
   cIniFile ini;
   openText(ini, std::string("[A]\nk=") + c.stored + "\n");
   tStatus status;
   uint32_t out = 0xDEADBEEF;
   ini.getHex("A", "k", out, status);
   expectCode(status, c.code);
   EXPECT_EQ(out, c.code == 0 ? c.value : 0xDEADBEEFu);
}

// Parsing stops at the first character that is no hex digit, so "12zz" gives 0x12, and "0xg" gives
// 0 because the leading zero already counts as a digit. "zz" has no digit and fails. Values beyond
// 32 bits stop at 0xFFFFFFFF, while a minus sign wraps: "-10" is 2^32 - 0x10 = 0xFFFFFFF0. An
// empty value is kStatusIniNotANumber here, not kStatusIniMissing.
INSTANTIATE_TEST_SUITE_P(
    Reads, IniFileHex,
    ::testing::Values(
        tHexCase{"1A2", 0, 0x1A2}, tHexCase{"0x10", 0, 0x10}, tHexCase{"0X1f", 0, 0x1F},
        tHexCase{"ffff", 0, 0xFFFF}, tHexCase{"10000", 0, 0x10000}, tHexCase{"12zz", 0, 0x12},
        tHexCase{"+A", 0, 0xA}, tHexCase{"0x", 0, 0}, tHexCase{"0xg", 0, 0},
        tHexCase{"FFFFFFFF", 0, 0xFFFFFFFF}, tHexCase{"100000000", 0, 0xFFFFFFFF},
        tHexCase{"123456789ABCDEF0123", 0, 0xFFFFFFFF}, tHexCase{"-1", 0, 0xFFFFFFFF},
        tHexCase{"-10", 0, 0xFFFFFFF0}, tHexCase{"zz", kStatusIniNotANumber, 0},
        tHexCase{"x1", kStatusIniNotANumber, 0}, tHexCase{"-", kStatusIniNotANumber, 0},
        tHexCase{"\"\"", kStatusIniNotANumber, 0}, tHexCase{"\" \"", kStatusIniNotANumber, 0}));

// One stored text read both as signed and as unsigned, with a separate outcome for each. A value
// next to a nonzero code is not used.
struct tIntCase {
   const char* stored;
   int32_t intCode;
   int32_t intValue;
   int32_t uintCode;
   uint32_t uintValue;
};

class IniFileInt : public IniFile, public ::testing::WithParamInterface<tIntCase> {};

TEST_P(IniFileInt, MapsEngineCodes) {
   const auto& c = GetParam();
   cIniFile ini;
   openText(ini, std::string("[A]\nk=") + c.stored + "\n");
   tStatus status;
   int32_t i = 77;
   ini.getInt("A", "k", i, status);
   expectCode(status, c.intCode);
   EXPECT_EQ(i, c.intCode == 0 ? c.intValue : 77);
   // The signed read may have failed by design, and its status would then keep getUInt from
   // running.
   tStatus status2;
   uint32_t u = 77;
   ini.getUInt("A", "k", u, status2);
   expectCode(status2, c.uintCode);
   EXPECT_EQ(u, c.uintCode == 0 ? c.uintValue : 77u);
}

// 2147483648 is one above INT32_MAX, so only the unsigned read takes it. The unsigned read refuses
// any of the minus signs tried here, even in "-0", whose value would fit. Nothing is clamped, in
// contrast to the list read further down.
INSTANTIATE_TEST_SUITE_P(
    Reads, IniFileInt,
    ::testing::Values(tIntCase{"-5", 0, -5, kStatusIniBadValue, 0},
                      tIntCase{"2147483648", kStatusIniBadValue, 0, 0, 2147483648u},
                      tIntCase{"-0", 0, 0, kStatusIniBadValue, 0},
                      tIntCase{"x", kStatusIniBadValue, 0, kStatusIniBadValue, 0},
                      tIntCase{"\"\"", kStatusIniMissing, 0, kStatusIniMissing, 0}));

TEST_F(IniFile, NumbersOfMissingKeysAre313322) {
   cIniFile ini;
   openText(ini, "[A]\nk=1\n");
   tStatus a;
   int32_t i = 0;
   ini.getInt("A", "none", i, a);
   expectCode(a, kStatusIniMissing);
   // The first read names a missing key in an existing section, this one an existing key name in a
   // missing section. Both give the same code.
   tStatus b;
   uint32_t u = 0;
   ini.getUInt("B", "k", u, b);
   expectCode(b, kStatusIniMissing);
}

struct tIntListCase {
   const char* stored;
   int32_t code;
   // The numbers added before the read ended, also when it ended with an error: "4,,5" fails at
   // its empty second part and leaves the 4 in the list.
   std::vector<int32_t> appended;
};

class IniFileIntList : public IniFile, public ::testing::WithParamInterface<tIntListCase> {};

TEST_P(IniFileIntList, AppendsUntilAPartFails) {
   const auto& c = GetParam();
   cIniFile ini;
   openText(ini, std::string("[A]\nk=") + c.stored + "\n");
   tStatus status;
   tList<int32_t> out;
   out.push_back(-99); // not cleared first
   ini.getIntList("A", "k", out, status);
   expectCode(status, c.code);
   std::vector<int32_t> got(out.begin(), out.end());
   std::vector<int32_t> expected{-99};
   expected.insert(expected.end(), c.appended.begin(), c.appended.end());
   EXPECT_EQ(got, expected);
}

// A comma at the end opens no further part, so "7," is just 7, but an empty or blank part before
// another comma fails. Text after the digits is ignored, as in "3x,4". Numbers out of range are
// clamped without an error, so 99999999999 becomes INT32_MAX, where getInt refuses a value that is
// too large.
INSTANTIATE_TEST_SUITE_P(
    Reads, IniFileIntList,
    ::testing::Values(tIntListCase{"0,1,2", 0, {0, 1, 2}},
                      tIntListCase{"4,,5", kStatusIniNotANumber, {4}}, tIntListCase{"7,", 0, {7}},
                      tIntListCase{"\"\"", 0, {}}, tIntListCase{" 1 , +2,-3 ", 0, {1, 2, -3}},
                      tIntListCase{"3x,4", 0, {3, 4}}, tIntListCase{",1", kStatusIniNotANumber, {}},
                      tIntListCase{"1,a", kStatusIniNotANumber, {1}},
                      tIntListCase{"1, ,2", kStatusIniNotANumber, {1}},
                      tIntListCase{"99999999999,-99999999999", 0, {INT32_MAX, INT32_MIN}},
                      tIntListCase{"2147483647,-2147483648", 0, {INT32_MAX, INT32_MIN}}));

struct tStringListCase {
   const char* stored;
   std::vector<std::string> appended;
};

class IniFileStringList : public IniFile, public ::testing::WithParamInterface<tStringListCase> {};

TEST_P(IniFileStringList, CutsAtCommasKeepingBlanks) {
   const auto& c = GetParam();
   cIniFile ini;
   openText(ini, std::string("[A]\nk=") + c.stored + "\n");
   tStatus status;
   tList<tString> out;
   // The existing element must stay in front: the read appends and does not clear the list.
   out.push_back(tString("first"));
   ini.getStringList("A", "k", out, status);
   EXPECT_EQ(status.code, 0);
   std::vector<std::string> got;
   for (const auto& s : out) {
      got.emplace_back(s.c_str());
   }
   std::vector<std::string> expected{"first"};
   expected.insert(expected.end(), c.appended.begin(), c.appended.end());
   EXPECT_EQ(got, expected);
}

// Blanks around a part belong to it, and an empty part is a valid element, unlike in the integer
// list. The final comma only closes the last part: "," gives one empty string, not two, and an
// empty value gives none.
INSTANTIATE_TEST_SUITE_P(Reads, IniFileStringList,
                         ::testing::Values(tStringListCase{"A, B ,", {"A", " B "}},
                                           tStringListCase{"a,,b", {"a", "", "b"}},
                                           tStringListCase{"\"\"", {}}, tStringListCase{"x", {"x"}},
                                           tStringListCase{",", {""}},
                                           tStringListCase{"x1, x4, x8", {"x1", " x4", " x8"}}));

// The list's allocation-failure flag is merged as every container's flag is, also when the
// value adds nothing to the list.
TEST_F(IniFile, StringListMergesTheFlagOfTheList) {
   cIniFile ini;
   openText(ini, "[A]\nk=x\nempty=\"\"\n");
   // The list outlives both passes on purpose. The failure raised while adding "x" stays recorded
   // in it, so the read of the empty value, which adds no element, must report it as well.
   tList<tString> out;
   for (const char* key : {"k", "empty"}) {
      tStatus status;
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(1); // the first cell of the list
      ini.getStringList("A", key, out, status);
      tAllocationHooks::setFailure(0);
      EXPECT_EQ(status.code, -52000) << key;
      EXPECT_STREQ(status.file, "krapal/protons/status/stlStatus");
      EXPECT_EQ(status.line, 46u);
      EXPECT_TRUE(out.empty());
   }
}

TEST_F(IniFile, ListsOfMissingKeysAre313322) {
   cIniFile ini;
   openText(ini, "[A]\nk=1\n");
   tStatus a;
   tList<int32_t> numbers;
   ini.getIntList("A", "none", numbers, a);
   expectCode(a, kStatusIniMissing);
   tStatus b;
   tList<tString> texts;
   ini.getStringList("A", "none", texts, b);
   expectCode(b, kStatusIniMissing);
   EXPECT_TRUE(numbers.empty());
   EXPECT_TRUE(texts.empty());
}

// ---- Name matching ------------------------------------------------------------------------

struct tMatchCase {
   uint32_t options;
   const char* section;
   const char* key;
   bool found;
};

class IniFileNames : public IniFile, public ::testing::WithParamInterface<tMatchCase> {};

// The options are given once, at open, and then govern both keyExists and getString. Both are
// asked so that the two lookups cannot differ in how they match names.
TEST_P(IniFileNames, MatchExactlyOnlyWithOption2) {
   const auto& c = GetParam();
   cIniFile ini;
   openText(ini, "[Controller]\nType=Bridge\n", c.options);
   tStatus status;
   EXPECT_EQ(ini.keyExists(c.section, c.key, status), c.found);
   tString out;
   ini.getString(c.section, c.key, out, status);
   EXPECT_EQ(status.code, c.found ? 0 : kStatusIniMissing);
}

// Without options, letter case and blanks around a name do not matter. With kIniExactNames either
// difference makes the name unknown, and the last row shows that this still holds when another
// option bit is set too.
INSTANTIATE_TEST_SUITE_P(Names, IniFileNames,
                         ::testing::Values(tMatchCase{0, "controller", "type", true},
                                           tMatchCase{0, " Controller ", " Type", true},
                                           tMatchCase{kIniExactNames, "Controller", "Type", true},
                                           tMatchCase{kIniExactNames, "controller", "Type", false},
                                           tMatchCase{kIniExactNames, "Controller", "type", false},
                                           tMatchCase{kIniExactNames | kIniOption1, "Controller ",
                                                      "Type", false}));

// ---- The remembered failed read -----------------------------------------------------------

TEST_F(IniFile, RemembersTheReadThatFailed) {
   cIniFile ini;
   openText(ini, "[Function0]\nManufCode=zz\nList=1,x\n");
   // Before any failure the names are empty strings, not null, so callers can print them without a
   // test.
   EXPECT_STREQ(ini.failedSection(), "");
   EXPECT_STREQ(ini.failedKey(), "");
   tStatus status;
   uint32_t code = 0;
   ini.getHex("Function0", "ManufCode", code, status);
   EXPECT_EQ(status.code, kStatusIniNotANumber);
   EXPECT_STREQ(ini.failedSection(), "Function0");
   EXPECT_STREQ(ini.failedKey(), "ManufCode");
   // A fresh status is needed for the list read to run at all and to replace ManufCode as the
   // remembered key.
   tStatus second;
   tList<int32_t> list;
   ini.getIntList("Function0", "List", list, second);
   EXPECT_STREQ(ini.failedKey(), "List");
   // A name longer than the buffer is cut to kIniFailedNameSize - 1 characters, which leaves room
   // for the terminator. The next successful open clears what was remembered.
   ini.noteFailedRead("S", std::string(400, 'k').c_str());
   EXPECT_EQ(std::string(ini.failedKey()), std::string(kIniFailedNameSize - 1, 'k'));
   openText(ini, "[A]\n");
   EXPECT_STREQ(ini.failedSection(), "");
}

// ---- The observer of reads ----------------------------------------------------------------

struct tToldRead {
   std::string section;
   std::string key;
   tIniReadForm form;
   // Kept apart from value because the observer may be told a null pointer, which would otherwise
   // look the same as an empty text.
   bool found;
   std::string value;
   bool operator==(const tToldRead&) const = default;
};

// The context is the vector handed to observeReads. The texts are copied into strings, so the
// records do not depend on how long the pointers stay valid.
void tellRead(void* context, const char* section, const char* key, tIniReadForm form,
              const char* value) {
   static_cast<std::vector<tToldRead>*>(context)->push_back(
       {section, key, form, value != nullptr, value != nullptr ? value : ""});
}

TEST_F(IniFile, TellsTheObserverEveryReadWithTheTextItParsed) {
   cIniFile ini;
   openText(ini, "[S]\nHex=81G2\nList=3,4x\nText=a\\tb\nNames=A, B\nInt=-2\nUInt=7\n");
   std::vector<tToldRead> told;
   ini.observeReads(&tellRead, &told);
   tStatus status;
   uint32_t hex = 0;
   ini.getHex("S", "Hex", hex, status);
   tList<int32_t> numbers;
   ini.getIntList("S", "List", numbers, status);
   tWString wide;
   ini.getWideString("S", "Text", wide, status);
   tList<tString> names;
   ini.getStringList("S", "Names", names, status);
   int32_t signedValue = 0;
   ini.getInt("S", "Int", signedValue, status);
   uint32_t unsignedValue = 0;
   ini.getUInt("S", "UInt", unsignedValue, status);
   EXPECT_TRUE(ini.keyExists("S", "Hex", status));
   EXPECT_EQ(status.code, 0);
   tString missing;
   ini.getString("S", "Missing", missing, status);
   EXPECT_EQ(status.code, kStatusIniMissing);
   ini.getString("S", "Text", missing, status); // not made after the error: not told
   ini.observeReads(nullptr, nullptr);
   // The earlier status holds kStatusIniMissing and would stop this read. With a fresh one the
   // read does run, so its absence from the records is due to the observer having been removed.
   tStatus fresh;
   ini.getHex("S", "Hex", hex, fresh);
   EXPECT_EQ(hex, 0x81u);
   // Ten reads are made and eight are told: the one after the error and the one after the removal
   // are not. Hex carries its whole text although parsing stopped at G, and Text carries a real
   // tab, so it is told after the escape is resolved. The integer reads and the key test pass no
   // value even though their keys exist, so found being false does not by itself mean a missing
   // key.
   const std::vector<tToldRead> expected = {
       {"S", "Hex", tIniReadForm::kHex, true, "81G2"},
       {"S", "List", tIniReadForm::kDecimalList, true, "3,4x"},
       {"S", "Text", tIniReadForm::kText, true, "a\tb"},
       {"S", "Names", tIniReadForm::kTextList, true, "A, B"},
       {"S", "Int", tIniReadForm::kSigned, false, ""},
       {"S", "UInt", tIniReadForm::kUnsigned, false, ""},
       {"S", "Hex", tIniReadForm::kKeyTest, false, ""},
       {"S", "Missing", tIniReadForm::kText, false, ""},
   };
   EXPECT_EQ(told, expected);
}

// ---- Memory shortage ----------------------------------------------------------------------

TEST_F(IniFile, EveryFailedAllocationOfOpenAndReadsEndsCleanly) {
   std::string text = "[Controller]\nType=Bridge\nVendor=Korvath\nPossibleLinkTypes=a,b,c\n";
   for (int i = 0; i < 60; ++i) {
      // The values grow from 0 to 1180 characters, so the load has to cope with both short and
      // long lines while allocations fail.
      text += "Key" + std::to_string(i) + "=" + std::string(size_t(i) * 20, 'v') + "\n";
   }
   const std::string path = folder_.write("sweep.ini", text);
   const int64_t before = tAllocationHooks::liveBlocks();
   bool completed = false;
   // Round n lets the n-th allocation fail. The upper limit only keeps the loop from running
   // forever; reaching it makes the final check fail.
   for (uint64_t n = 1; !completed && n < 5000; ++n) {
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(n);
      {
         // The objects live in an inner block so that they are destroyed before the live blocks
         // are counted. Otherwise their own memory would look like a leak.
         cIniFile ini;
         tStatus status;
         ini.open(path.c_str(), kIniExactNames, status);
         tWString vendor;
         ini.getWideString("Controller", "Vendor", vendor, status);
         tList<tString> types;
         ini.getStringList("Controller", "PossibleLinkTypes", types, status);
         nKRJEX_3_0::nKRAPAL000::mergeAllocationFailure(types, status);
         tString last;
         ini.getString("Controller", "Key59", last, status);
         // Memory that runs out is reported as such, never as a fault of the file.
         const bool allowed = status.code == 0 || status.code == -52000;
         EXPECT_TRUE(allowed) << "allocation " << n << ": " << status.code << " " << status.file;
         // No failed allocation means that n lies beyond the last one made, so each earlier
         // allocation has had its turn. Only then can the full result be expected.
         completed = tAllocationHooks::failedCount() == 0;
         if (completed) {
            EXPECT_EQ(status.code, 0);
            EXPECT_EQ(vendor, tWString(u"Korvath"));
            EXPECT_EQ(types.size(), 3u);
         }
      }
      tAllocationHooks::setFailure(0);
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before) << "allocation " << n;
   }
   EXPECT_TRUE(completed);
}

} // namespace

namespace {

using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;
using nKRJEX_3_0::nKRAPAL000::tAllocationHooks;

// Pairs iniNew with iniFree. A unique_ptr does not call its deleter for null, so a failed iniNew
// needs no extra care.
struct tDocumentDeleter {
   void operator()(IniDocument* d) const { iniFree(d); }
};
using tDocument = std::unique_ptr<IniDocument, tDocumentDeleter>;

// A key that is not found gives a text of its own, so that it cannot be confused with a key whose
// value is empty.
std::string valueOf(IniDocument* d, const char* section, const char* key) {
   const char* text = nullptr;
   return iniGetString(d, section, key, &text) == 1 ? std::string(text) : "<missing>";
}

// "[section]" and "key=value" lines of the whole document, with the load's code first.
std::vector<std::string> documentOf(IniDocument* d, int rc) {
   // Sections and entries follow in stored order, so comparing two such lists also compares the
   // order and any repeated names, which a lookup by name would not show.
   std::vector<std::string> out{std::to_string(rc)};
   for (size_t i = 0; i < d->sectionCount; ++i) {
      const IniSection& s = d->sections[i];
      out.push_back("[" + std::string(s.name) + "]");
      for (size_t j = 0; j < s.entryCount; ++j) {
         out.push_back(std::string(s.entries[j].name) + "=" + s.entries[j].value);
      }
   }
   return out;
}

// A file read with a size known beforehand gives what the load that asks the stream gives: when
// the size is right, when the file is larger or smaller than told (it changed after its folder
// was listed), with a byte-order mark of UTF-8 or UTF-16, empty, and longer than a read chunk.
TEST(IniLoadOfKnownSize, GivesTheDocumentOfTheLoadThatAsksTheStream) {
   nKrTest::cTestFolder folder;
   ASSERT_TRUE(folder.installed());
   std::string longText = "[Big]\r\n";
   for (int i = 0; longText.size() < 3 * kIniReadChunkSize; ++i) {
      longText += "Key" + std::to_string(i) + " = value " + std::to_string(i) + "\r\n";
   }
   const std::string texts[] = {"[A]\r\nk = 1\r\nN Line1 = a\r\nN Line2 = b\r\n",
                                "\xEF\xBB\xBF[A]\nk=1\n",
                                std::string("\xFF\xFE[\0A\0]\0", 8),
                                "",
                                "[A]\nk=",
                                longText};
   for (const std::string& text : texts) {
      const std::u16string path = folder.widePath("known.ini");
      folder.write("known.ini", text);
      tDocument asked(iniNew());
      // The load is an argument of documentOf and is therefore complete before the sections are
      // walked.
      const std::vector<std::string> expected =
          documentOf(asked.get(), iniLoadFile(asked.get(), path.c_str()));
      // The told sizes are the true one, zero, half, three bytes and 100 too many. For the empty
      // text the first three are all 0, and every other size is too large.
      for (const uint64_t told : {uint64_t(text.size()), uint64_t(0), uint64_t(text.size() / 2),
                                  uint64_t(3), uint64_t(text.size() + 100)}) {
         SCOPED_TRACE(std::to_string(text.size()) + " bytes, told " + std::to_string(told));
         tDocument d(iniNew());
         EXPECT_EQ(documentOf(d.get(), iniLoadFileOfSize(d.get(), path.c_str(), told)), expected);
         EXPECT_EQ(valueOf(d.get(), "A", "k"), valueOf(asked.get(), "A", "k"));
      }
   }
   tDocument d(iniNew());
   EXPECT_EQ(iniLoadFileOfSize(d.get(), folder.widePath("missing.ini").c_str(), 10),
             kIniCannotOpen);
   // The file known.ini is still there from the last round, so the null document is the only cause
   // of the error. It shares its code with a missing file.
   EXPECT_EQ(iniLoadFileOfSize(nullptr, folder.widePath("known.ini").c_str(), 10), kIniCannotOpen);
}

TEST(IniLoadOfKnownSize, EveryFailedAllocationEndsTheLoadCleanly) {
   nKrTest::cTestFolder folder;
   ASSERT_TRUE(folder.installed());
   std::string text = "[A]\nName Line1=ab\nName Line2=cd\n[B]\n";
   for (int i = 0; i < 200; ++i) {
      text += "k" + std::to_string(i) + "=" + std::string(size_t(i) * 40, 'v') + "\n";
   }
   folder.write("sweep.ini", text);
   const std::u16string path = folder.widePath("sweep.ini");
   tDocument whole(iniNew());
   // The reference is loaded with the same understated size as in the sweep, but with no
   // allocation failing.
   const std::vector<std::string> expected =
       documentOf(whole.get(), iniLoadFileOfSize(whole.get(), path.c_str(), text.size() / 3));
   // Counted after the reference document was loaded. That document lives to the end of the test,
   // so its blocks are part of the baseline.
   const int64_t before = tAllocationHooks::liveBlocks();
   bool sawSuccess = false;
   for (uint64_t n = 1; !sawSuccess && n < 10000; ++n) {
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(n);
      IniDocument* d = iniNew();
      // In the rounds where iniNew itself runs out of memory there is nothing to load or free, but
      // the block count below is still checked.
      if (d != nullptr) {
         // Told a third of the size, so that the text block grows too.
         const int rc = iniLoadFileOfSize(d, path.c_str(), text.size() / 3);
         EXPECT_TRUE(rc == 0 || rc == kIniOutOfMemory) << "allocation " << n << ": " << rc;
         // A return code of 0 alone does not end the sweep; the round must also have had no failed
         // allocation, which shows that n has passed the last one.
         sawSuccess = rc == 0 && tAllocationHooks::failedCount() == 0;
         if (sawSuccess) {
            EXPECT_EQ(documentOf(d, rc), expected);
         }
         iniFree(d);
      }
      tAllocationHooks::setFailure(0);
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before) << "allocation " << n;
   }
   EXPECT_TRUE(sawSuccess);
}

} // namespace
