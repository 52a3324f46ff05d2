/*
 * Checks the exact text that traces send to the debugger output, and how it is split into calls.
 * The fixture replaces the output with a sink that stores each call as one string. Tests then
 * drive a trace in the order beginLine, append, endLine, or ask it for a whole assertion report.
 * Comparing the list of strings shows both the content and the buffering, as a line that fits
 * arrives as a single string. The last tests cover the shared process trace and the console
 * destination by itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krapal/os/os.h"
#include "krapal/trace/tConsoleTraceDestination.h"
#include "krapal/trace/tTrace.h"

using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

// Collects every debugger-output text of the test.
class TraceOutput : public ::testing::Test {
protected:
   // The sink gets a pointer to this fixture's own list, so TearDown has to remove it before the
   // fixture is destroyed.
   void SetUp() override { nOs::setDebugOutputSink(collect, &texts); }
   void TearDown() override { nOs::setDebugOutputSink(nullptr, nullptr); }
   static void collect(const char* text, void* context) {
      static_cast<std::vector<std::string>*>(context)->push_back(text);
   }
   std::string all() const {
      std::string s;
      for (const auto& t : texts) {
         s += t;
      }
      return s;
   }
   // One string for each sink call, so the size tells how many pieces were written.
   std::vector<std::string> texts;
   tTrace trace{&consoleTraceDestination()};
};

// Builds the expected header. For example [k--2--u has 8 characters, so 41 dashes follow and the
// bracket lands at index 49. Fields longer than 49 are not cut here.
std::string padded(const std::string& fields) {
   std::string header = fields;
   while (header.size() < 49) {
      header += '-';
   }
   return header + "] ";
}

TEST_F(TraceOutput, HeaderNamesComponentLineAndFileNameAndIsPaddedTo49) {
   trace.beginLine("krjexfu", 212, "krapal/protons/driver/windowsU/tDeviceInterfaceProxy.cpp");
   trace.append("text");
   trace.endLine();
   ASSERT_EQ(texts.size(), 1u);
   EXPECT_EQ(texts[0], padded("[krjexfu--212--tDeviceInterfaceProxy.cpp") + "text\n");
   EXPECT_EQ(texts[0].find("] "), 49u);
}

TEST_F(TraceOutput, TheFileNameIsTheTextAfterTheLastSlashOrBackslash) {
   // Both separators are mixed on purpose: the last one, a backslash, decides, and unit.cpp
   // remains.
   trace.beginLine("c", 1, "a\\b/c\\unit.cpp");
   trace.endLine();
   trace.beginLine("c", 1, "plain.cpp");
   trace.endLine();
   ASSERT_EQ(texts.size(), 2u);
   EXPECT_EQ(texts[0], padded("[c--1--unit.cpp") + "\n");
   EXPECT_EQ(texts[1], padded("[c--1--plain.cpp") + "\n");
}

TEST_F(TraceOutput, FieldsThatFillTheHeaderGetNoDashesAndAreCutAt49) {
   // The fields before the name take 13 characters, so 36 of these 60 still fit in front of the
   // bracket.
   const std::string file(60, 'f');
   trace.beginLine("krjexfu", 7, file.c_str());
   trace.endLine();
   ASSERT_EQ(texts.size(), 1u);
   const std::string fields = "[krjexfu--7--" + file;
   EXPECT_EQ(texts[0], fields.substr(0, 49) + "] \n");

   texts.clear();
   // 49 less 13 gives a name of 36 characters, which fills the header exactly: no dash is added
   // and nothing is cut.
   const std::string exact(49 - std::string("[krjexfu--7--").size(), 'g');
   trace.beginLine("krjexfu", 7, exact.c_str());
   trace.endLine();
   EXPECT_EQ(texts.at(0), "[krjexfu--7--" + exact + "] \n");
}

TEST_F(TraceOutput, ALineLongerThanTheBufferIsWrittenInPiecesOf253) {
   trace.beginLine("krjexfu", 1, "unit.cpp");
   const std::string text(600, 'x');
   trace.append(text.c_str());
   trace.endLine();
   const std::string expected = padded("[krjexfu--1--unit.cpp") + text + "\n";
   // Header 51, text 600 and newline 1 make 652 characters, written as 253, 253 and 146.
   ASSERT_EQ(texts.size(), 3u);
   EXPECT_EQ(texts[0].size(), 253u);
   EXPECT_EQ(texts[1].size(), 253u);
   EXPECT_EQ(all(), expected);
}

TEST_F(TraceOutput, ANewlineInsideTheTextEndsTheLine) {
   trace.beginLine("k", 2, "u");
   trace.append("one\ntwo");
   trace.endLine();
   ASSERT_EQ(texts.size(), 2u);
   EXPECT_EQ(texts[0], padded("[k--2--u") + "one\n");
   // The rest after the newline goes out as a text of its own, without a second header, and
   // endLine closes it.
   EXPECT_EQ(texts[1], "two\n");
}

struct tReportCase {
   const char* kind;
   const char* prefix;
};

// Takes the parameter through WithParamInterface because TraceOutput already derives from Test;
// TestWithParam would add a second Test base.
class AssertionReport : public TraceOutput, public ::testing::WithParamInterface<tReportCase> {};

TEST_P(AssertionReport, PrefixFollowsTheKind) {
   trace.assertionReport(GetParam().kind, "krjexfu", 88, "src/tDeviceInterfaceProxy.cpp",
                         "CHECK (lastError != ERROR_IO_PENDING)");
   ASSERT_EQ(texts.size(), 1u);
   EXPECT_EQ(texts[0], padded("[krjexfu--88--tDeviceInterfaceProxy.cpp") + GetParam().prefix +
                           "CHECK (lastError != ERROR_IO_PENDING)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AssertionReport,
    ::testing::Values(tReportCase{"default", "ASSERTION FAILED: "},
                      tReportCase{"warning", "ASSERTION WARNING: "},
                      tReportCase{"paranoid", "ASSERTION FAILED (paranoid): "}),
    [](const ::testing::TestParamInfo<tReportCase>& info) { return std::string(info.param.kind); });

TEST_F(TraceOutput, TheProcessTraceHasTheFixedSettingsAndWritesToTheDebuggerOutput) {
   // Another object than the fixture's trace, yet its text reaches the same sink.
   tTrace& process = tTrace::process();
   const tTraceSettings& s = process.settings();
   EXPECT_TRUE(s.enabled && s.showComponent && s.showSourceLine && s.showSourceFile);
   EXPECT_TRUE(s.sourceFileNameOnly && s.indentLines && s.limitHeaderWidth);
   EXPECT_FALSE(s.showTimeStamp || s.showUptimeTicks || s.showThreadId || s.useOwnLock);
   EXPECT_EQ(s.indentLevel, 0u);
   // The width counts the closing bracket: 49 characters of fields and dashes, then the bracket as
   // the fiftieth.
   EXPECT_EQ(s.headerWidth, 50u);
   process.beginLine("krjexfu", 3, "x/y.cpp");
   process.append("Windows asynchronous I/O is not supported.");
   process.endLine();
   ASSERT_EQ(texts.size(), 1u);
   EXPECT_EQ(texts[0],
             padded("[krjexfu--3--y.cpp") + "Windows asynchronous I/O is not supported.\n");
}

TEST_F(TraceOutput, ConsoleDestinationSlots) {
   tConsoleTraceDestination& d = consoleTraceDestination();
   const std::string longText(2000, 'z');
   d.writeLine(longText.c_str());
   d.writeWithLimit("abcdef", 3);
   ASSERT_EQ(texts.size(), 2u);
   // Unlike a trace line, the 2000 characters are cut to 1023 and the rest is dropped, not sent as
   // another piece.
   EXPECT_EQ(texts[0], std::string(1023, 'z'));
   EXPECT_EQ(texts[1], "abc");

   char buffer[64];
   // 20 is the 19 characters of the text and the terminator. The small buffer below gets the same
   // answer, so the result is the size needed and not the size written.
   EXPECT_EQ(d.getDescription(buffer, sizeof(buffer)), 20u);
   EXPECT_STREQ(buffer, " --destination apal");
   char small[5];
   EXPECT_EQ(d.getDescription(small, sizeof(small)), 20u);
   // Five bytes hold four characters and the terminator.
   EXPECT_STREQ(small, " --d");
   EXPECT_TRUE(d.isAvailable());
   EXPECT_STREQ(d.getName(), "nKRAPAL200_printf");
}

} // namespace
