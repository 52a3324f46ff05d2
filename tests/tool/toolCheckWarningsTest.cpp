// `krjexfu check` and `krjexfu explain` warn where an accepted description file says something
// that the library reads otherwise than it is written.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace nToolTest;

namespace {

// A controller that every remote controller check accepts and that gives no warning; the
// cases below change it. Its lines, for the expected line numbers:
//  1 [Controller]         8 [Bridge]          11 [Function0]         17 [Function0Device0]
//  2 Type=Bridge          9 FunctionList=0    12 Type=InternalBridge 18 FunctionList=0
//  3 Vendor=Acme                              13 ManufCode=10B5
//  4 Model=WARN                               14 ModelCode=8112      20 [Function0Device0Function0]
//  5 RequireUserID=No                         15 DeviceList=0        21 Type=ExternalBridge
//  6 PossibleLinkTypes=JEX4                                          22 ManufCode=10B5
//                                                                    23 ModelCode=8111
const std::string kController = "[Controller]\n"
                                "Type=Bridge\n"
                                "Vendor=Acme\n"
                                "Model=WARN\n"
                                "RequireUserID=No\n"
                                "PossibleLinkTypes=JEX4\n"
                                "\n"
                                "[Bridge]\n"
                                "FunctionList=0\n"
                                "\n"
                                "[Function0]\n"
                                "Type=InternalBridge\n"
                                "ManufCode=10B5\n"
                                "ModelCode=8112\n"
                                "DeviceList=0\n"
                                "\n"
                                "[Function0Device0]\n"
                                "FunctionList=0\n"
                                "\n"
                                "[Function0Device0Function0]\n"
                                "Type=ExternalBridge\n"
                                "ManufCode=10B5\n"
                                "ModelCode=8111\n";

// An upstream board of the kind PXIe, without warnings.
//  1 [UpstreamJEX]  4 InterfaceToHost=PXIe    7 [Bridge]        10 [Function0]
//  2 Vendor=Acme    5 PossibleLinkTypes=JEX4  8 FunctionList=0  11 Type=ExternalBridge
//  3 Model=UP                                                   12 ManufCode=10B5
//                                                               13 ModelCode=8111
const std::string kUpstreamBoard = "[UpstreamJEX]\n"
                                   "Vendor=Acme\n"
                                   "Model=UP\n"
                                   "InterfaceToHost=PXIe\n"
                                   "PossibleLinkTypes=JEX4\n"
                                   "\n"
                                   "[Bridge]\n"
                                   "FunctionList=0\n"
                                   "\n"
                                   "[Function0]\n"
                                   "Type=ExternalBridge\n"
                                   "ManufCode=10B5\n"
                                   "ModelCode=8111\n";

// Replaces from left to right and resumes after the inserted text, so turning "\n" into "\r\n"
// ends: the "\n" just written is not found again. `from` must not be empty, because an empty
// string is found at every position and the loop would never end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
   for (size_t at = text.find(from); at != std::string::npos;
        at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
   }
   return text;
}

// Made to be appended to kController, whose 23 lines end with a line break: the leading blank line
// becomes 24, [Function0Device1] stands on 25 and [Function0Device1Function0] on 28. Cases that
// also insert lines into the controller would shift these numbers.
const std::string kDevice1 = "\n[Function0Device1]\nFunctionList=0\n\n[Function0Device1Function0]\n"
                             "Type=Device\nManufCode=1093\nModelCode=7121\n";

// One warning as the JSON output must give it, field by field; the text output is checked with
// `line` and `message` alone.
struct tExpected {
   std::string what;
   std::string section;
   // Empty for a warning about a whole section, which the JSON output gives as a null key.
   std::string key;
   // Counted from 1 in the text after the case's edits, so a line inserted above moves it.
   int line;
   std::string message; // the words, as check prints them after "warning   "
};

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The name "RejectedFile" also decides which exit status the test expects.
struct tWarningCase {
   std::string name;
   std::string text;
   // In the order in which check reports them, since the test compares them by index.
   std::vector<tExpected> warnings;
};

// GoogleTest finds this by the argument's type and prints the case's name with it; without it a
// failure would show the bytes of the struct.
void PrintTo(const tWarningCase& c, std::ostream* os) {
   *os << c.name;
}

// The complete words for a key that resembles no key of its section; where one is near, the cases
// spell out the longer wording that names it.
const std::string kIgnored = "no kind reads this key in this section: the library ignores it";
// Only the start of the message: unreachedAt appends the reason, which brings its own leading
// blank and brackets, or is empty when no list could have led to the section.
const std::string kUnread = "the library reads nothing of this section: no DeviceList or "
                            "FunctionList leads to it";

// The warnings as check words them: "[SECTION] KEY: " and what is said of the key, or
// "[SECTION]: " and kUnread with the reason, if one is known; the text output puts
// "FILE:LINE: warning: " before them.
tExpected keyWarning(const std::string& what, const std::string& section, const std::string& key,
                     int line, const std::string& words) {
   // For example section "Bridge", key "Comment" and the words of kIgnored give "[Bridge] Comment:
   // no kind reads this key in this section: the library ignores it".
   return {what, section, key, line, "[" + section + "] " + key + ": " + words};
}
// For a value that is read only up to some character, with the rest dropped.
tExpected readInPartAt(const std::string& section, const std::string& key, int line,
                       const std::string& words) {
   return keyWarning("partialNumber", section, key, line, words);
}
// For a key whose value has no effect, be its name unknown or known but without meaning beside the
// other keys, such as TopologyDepth on a PXIe board.
tExpected unreadKeyAt(const std::string& section, const std::string& key, int line,
                      const std::string& words) {
   return keyWarning("unreadKey", section, key, line, words);
}
// The key stays empty, and the line is that of the section's heading.
tExpected unreachedAt(const std::string& section, int line, const std::string& reason) {
   return {"unreachedSection", section, "", line, "[" + section + "]: " + kUnread + reason};
}

// Each case edits one of the two plain texts above and lists what check must then say, so a change
// to those texts or to their line order changes the expected lines of many cases.
std::vector<tWarningCase> warningCases() {
   // A number that the library reads in part, and its warning: the same with other line ends.
   const std::string readInPart = edited(kController, "ModelCode=8112", "ModelCode=81G2");
   const tExpected readInPartWarning = readInPartAt(
       "Function0", "ModelCode", 14, "the library reads \"81G2\" as 0x0081 and ignores \"G2\"");
   return {
       {"PlainController", kController, {}},
       {"PlainUpstreamBoard", kUpstreamBoard, {}},
       {"HexNumberReadInPart", readInPart, {readInPartWarning}},
       {"HexPrefixCaseAndBlanksAreRead",
        edited(edited(kController, "ManufCode=10B5", "ManufCode = 0x10b5  "), "ModelCode=8112",
               "ModelCode=\"0X8112\""),
        {}},
       {"ZeroXAloneIsReadAsZero",
        edited(edited(kController, "Type=InternalBridge", "Type=Device"), "ModelCode=8112",
               "ModelCode=0x"),
        {readInPartAt("Function0", "ModelCode", 14,
                      "the library reads \"0x\" as 0x0000 and ignores \"x\""),
         unreadKeyAt("Function0", "DeviceList", 15,
                     "not read: only an InternalBridge node has devices behind it"),
         unreachedAt("Function0Device0", 17,
                     " ([Function0] is no InternalBridge, so its DeviceList is not read)"),
         unreachedAt("Function0Device0Function0", 20,
                     " ([Function0] is no InternalBridge, so its DeviceList is not read)")}},
       {"ListNumberReadInPart",
        edited(kController, "DeviceList=0", "DeviceList=0,1x") + kDevice1,
        {readInPartAt("Function0", "DeviceList", 15,
                      "the library reads \"0,1x\" as 0,1 and ignores \"x\"")}},
       {"ListPartsWithTextAfterThem",
        edited(kController, "DeviceList=0", "DeviceList=0 1, 1 (link)") + kDevice1,
        {readInPartAt(
            "Function0", "DeviceList", 15,
            "the library reads \"0 1, 1 (link)\" as 0,1 and ignores \"1\" and \"(link)\"")}},
       {"ListBlanksSignAndTrailingCommaAreRead",
        edited(kController, "FunctionList=0", "FunctionList= +0 ,"),
        {}},
       {"LowerCaseSubsystemKey",
        edited(kController, "ModelCode=8112\n",
               "ModelCode=8112\nsubsystemmanufcode=1093\nSubsystemModelCode=7222\n"),
        {unreadKeyAt(
             "Function0", "subsystemmanufcode", 15,
             "no kind reads this key in this section; the library reads SubsystemManufCode (names "
             "match exactly, letter case included), so the subsystem is not compared"),
         unreadKeyAt("Function0", "SubsystemModelCode", 16,
                     "not read: the library reads it only beside SubsystemManufCode, so the "
                     "subsystem is not compared")}},
       {"MisspeltKeyBesideTheRightOne",
        edited(kController, "PossibleLinkTypes=JEX4\n",
               "PossibleLinkTypes=JEX4\nPossibleLinkType=JEX4x4\n"),
        {unreadKeyAt("Controller", "PossibleLinkType", 7,
                     "no kind reads this key in this section; the nearest key that the library "
                     "reads here is PossibleLinkTypes")}},
       {"MisspeltOptionalKey",
        edited(kController, "RequireUserID=No\n", "RequireUserID=No\nIntergated=Yes\n"),
        {unreadKeyAt("Controller", "Intergated", 6,
                     "no kind reads this key in this section; the nearest key that the library "
                     "reads here is Integrated, so it counts as \"No\"")}},
       {"KeyNearNoKnownOne",
        edited(kController, "[Bridge]\n", "[Bridge]\nComment=spare\n"),
        {unreadKeyAt("Bridge", "Comment", 9, kIgnored)}},
       {"JoinedLinesAreOneKey",
        edited(kController, "Vendor=Acme\n", "Vendor Line1=Ac\nVendor Line2=me\n"),
        {}},
       {"FunctionNoListNames",
        kController + "\n[Function1]\nType=Device\nManufCode=1093\nModelCode=7121\n",
        {unreachedAt("Function1", 25, " ([Bridge] FunctionList does not name 1)")}},
       {"DeviceNoListNames",
        kController + kDevice1,
        {unreachedAt("Function0Device1", 25, " ([Function0] DeviceList does not name 1)"),
         unreachedAt("Function0Device1Function0", 28,
                     " ([Function0] DeviceList does not name 1)")}},
       {"SectionOfNoKnownPlace",
        kController + "\n[Notes]\nText=spare\n",
        {unreachedAt("Notes", 25, "")}},
       {"LinesEndedByCrLf", replaceAll(readInPart, "\n", "\r\n"), {readInPartWarning}},
       {"LinesEndedByCr", replaceAll(readInPart, "\n", "\r"), {readInPartWarning}},
       {"AfterAByteOrderMark", "\xEF\xBB\xBF" + readInPart, {readInPartWarning}},
       {"JoinedKeyOfALongName",
        edited(kController, "[Bridge]\n",
               "[Bridge]\n" + std::string(300, 'N') + " Line1=a\n" + std::string(300, 'N') +
                   " Line2=b\n"),
        {unreadKeyAt("Bridge", std::string(255, 'N'), 9, kIgnored)}},
       {"TheLastOfARepeatedKeyIsRead",
        edited(kController, "ModelCode=8112\n", "ModelCode=8112\nModelCode=8112h\n"),
        {readInPartAt("Function0", "ModelCode", 15,
                      "the library reads \"8112h\" as 0x8112 and ignores \"h\"")}},
       {"TopologyDepthOfAPxieBoard",
        edited(kUpstreamBoard, "InterfaceToHost=PXIe\n", "InterfaceToHost=PXIe\nTopologyDepth=2\n"),
        {unreadKeyAt("UpstreamJEX", "TopologyDepth", 5,
                     "not read: the library reads it only when InterfaceToHost is \"PXI1\"")}},
       {"TopologyDepthOfAPxi1Board",
        edited(kUpstreamBoard, "InterfaceToHost=PXIe\n", "InterfaceToHost=PXI1\nTopologyDepth=2\n"),
        {}},
       {"BridgeOfAnImplicitDownstream",
        edited(kUpstreamBoard, "InterfaceToHost=PXIe\n",
               "InterfaceToHost=PXIe\nDownstreamImplicit=Yes\n"),
        {unreachedAt("Bridge", 8, " (DownstreamImplicit is \"Yes\", so no Bridge section is read)"),
         unreachedAt("Function0", 11, "")}},
       // What the library does not read at all is no warning: the rejection says why.
       {"RejectedFile", edited(readInPart, "Vendor", "V"), {}},
   };
}

class ToolCheckWarnings : public cDescriptionFileTest<tWarningCase> {};

// Runs check twice on the same file: the JSON output gives the facts to compare one by one, the
// text output must carry the same message at the same line.
TEST_P(ToolCheckWarnings, GivesTheWarningsOfTheFile) {
   const auto& c = GetParam();
   tRun json = runTool({"check", "--json", path_});
   // The rejected file still has ModelCode=81G2 in it, so the case shows that a rejection with
   // status 1 comes with an empty list of warnings.
   ASSERT_EQ(json.exitCode, c.name == "RejectedFile" ? 1 : 0) << json.out << json.err;
   // A copy, not a reference: the parsed document is a temporary that is gone after this
   // statement.
   const auto warnings = nlohmann::json::parse(json.out)["files"][0]["warnings"];
   // Indexing a non-const document inserts null for a missing member, and the size of null is 0.
   // Without this check a case that expects no warnings would pass on output that has no such
   // list.
   ASSERT_TRUE(warnings.is_array()) << json.out;
   // Has to stop the test, because the loop below indexes the JSON list by the expected count.
   ASSERT_EQ(warnings.size(), c.warnings.size()) << warnings.dump(2);
   tRun text = runTool({"check", path_});
   for (size_t i = 0; i < c.warnings.size(); ++i) {
      const auto& want = c.warnings[i];
      const auto& got = warnings[i];
      EXPECT_EQ(got["warning"], want.what) << i;
      EXPECT_EQ(got["section"], want.section) << i;
      if (want.key.empty()) {
         EXPECT_TRUE(got["key"].is_null()) << i;
      } else {
         EXPECT_EQ(got["key"], want.key) << i;
      }
      EXPECT_EQ(got["line"], want.line) << i;
      EXPECT_EQ(got["message"], want.message) << i;
      // Located as compilers locate a warning, at the start of its line.
      EXPECT_CONTAINS(text.out, "\n" + path_ + ":" + std::to_string(want.line) +
                                    ": warning: " + want.message + "\n");
   }
   // The loop above does nothing for such a case, so this is what holds the text output to
   // silence.
   if (c.warnings.empty()) {
      EXPECT_NOT_CONTAINS(text.out, "warning");
   }
}

// The generator names each test after its case, so a failure tells which text it was instead of a
// number.
INSTANTIATE_TEST_SUITE_P(Texts, ToolCheckWarnings, ::testing::ValuesIn(warningCases()),
                         [](const auto& info) { return info.param.name; });

// Checks the separate JSON members that a program can use without taking the message apart. The
// indexes rely on the order of the warnings in the data file, so a line added there can shift
// them.
TEST(ToolCheckWarningsJson, FactsBesideTheWords) {
   const std::string file = kData + "/read-otherwise.ini";
   tRun run = runTool({"check", "--json", file});
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   const auto w = nlohmann::json::parse(run.out)["files"][0]["warnings"];
   ASSERT_EQ(w.size(), 5u) << w.dump(2);
   // An unknown key carries the nearest known one. `letterCase` tells whether the two differ in
   // letter case alone: false here, true for w[2], whose nearest key is SubsystemManufCode.
   EXPECT_EQ(w[0]["reason"], "unknown");
   EXPECT_EQ(w[0]["nearest"], "PossibleLinkTypes");
   EXPECT_EQ(w[0]["letterCase"], false);
   EXPECT_EQ(w[1]["value"], "81G2");
   EXPECT_EQ(w[1]["read"], "0x0081");
   // An array, since one value can leave several pieces unread: the list "0 1, 1 (link)" in the
   // cases above leaves "1" and "(link)".
   EXPECT_EQ(w[1]["notRead"], nlohmann::json::array({"G2"}));
   EXPECT_EQ(w[2]["nearest"], "SubsystemManufCode");
   EXPECT_EQ(w[2]["letterCase"], true);
   EXPECT_EQ(w[3]["reason"], "onlyWithSubsystemManufCode");
   EXPECT_EQ(w[4]["reason"], "notNamed");
   // The list that would have to name the section, and the number missing from it: [Function0]
   // DeviceList does not name 1.
   EXPECT_EQ(w[4]["parent"],
             (nlohmann::json{{"section", "Function0"}, {"key", "DeviceList"}, {"number", 1}}));

   // The exit status stays that of the kinds; the summary counts the warnings.
   tRun text = runTool({"check", file});
   EXPECT_EQ(text.exitCode, 0);
   EXPECT_CONTAINS(text.out, "\n  => accepted by 1 of 5 kinds; 5 warnings\n");
}

// Every description file of the examples and the tests reads as it is written, but for those
// that are there to show a warning.
TEST(ToolCheckWarningsFiles, NoFileOfTheProjectGivesOneUnlessItShowsIt) {
   const std::string source = KRJEXFU_SOURCE_DIR;
   // Paths relative to the source directory, written as the walk below builds them, since they are
   // compared as strings with the names that check reports.
   const std::set<std::string> showing = {
       // shows continuation lines: its Description, joined from two, is read by no class
       "tests/data/descriptions/korvath-pxi-jex-4.ini",
       "tests/tool/data/read-otherwise.ini",
   };
   std::vector<std::string> files;
   for (const char* top : {"examples", "tests"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(source + "/" + top)) {
         std::string extension = entry.path().extension().string();
         // The extension is lowered so that a file ending in .INI is checked too. The parameter is
         // an unsigned char because std::tolower is undefined for negative values other than EOF.
         std::transform(extension.begin(), extension.end(), extension.begin(),
                        [](unsigned char c) { return char(std::tolower(c)); });
         if (entry.is_regular_file() && extension == ".ini") {
            // Relative, so that the names match the entries of `showing` wherever the source tree
            // lies; the run below is given `source` for them to resolve against.
            files.push_back(std::filesystem::relative(entry.path(), source).string());
         }
      }
   }
   // A directory walk has no specified order; sorting keeps the command line the same from run to
   // run.
   std::sort(files.begin(), files.end());
   // Guards against a walk that finds next to nothing, with which the checks below would pass
   // without having tested much.
   ASSERT_GT(files.size(), 20u);
   std::vector<std::string> args = {"check", "--json"};
   args.insert(args.end(), files.begin(), files.end());
   tRun run = runTool(args, "", source);
   const auto documents = nlohmann::json::parse(run.out)["files"];
   ASSERT_EQ(documents.size(), files.size());
   std::set<std::string> seen;
   for (const auto& d : documents) {
      const std::string file = d["file"];
      const bool warns = !d["warnings"].empty();
      // Works both ways: a file outside the list must give no warning, and a file in the list must
      // give at least one.
      EXPECT_EQ(warns, showing.count(file) != 0) << file << "\n" << d["warnings"].dump(2);
      seen.insert(file);
   }
   // The loop above sees only files that exist, so an entry whose file was moved or deleted would
   // otherwise go unnoticed.
   for (const auto& f : showing) {
      EXPECT_EQ(seen.count(f), 1u) << f << " is gone: drop it from the list";
   }
}

// ---- beside the description: check --system and explain ------------------------------------

class ToolWarningsOfASystem : public ::testing::Test {
protected:
   // Gives each test its own copy of the example system with one description changed, so the
   // example that other tests read stays as it is. The process number keeps test programs that run
   // at the same time apart.
   void SetUp() override {
      root_ = std::filesystem::temp_directory_path() /
              ("krjexfu-tool-warnings-" + std::to_string(::getpid()));
      // Clears what an interrupted run with the same process number may have left; the copy below
      // overwrites nothing and would fail on files that are already there.
      std::filesystem::remove_all(root_);
      std::filesystem::create_directories(root_);
      std::filesystem::copy(kDemo, root_, std::filesystem::copy_options::recursive);
      const auto file =
          root_ / "c-drive/Korvath/KR-RIVAR/Hardware Descriptions/Controllers" / "PXI-JEX-4.ini";
      // Still found: the library reads 8112.
      const std::string text = readFile(file.string());
      std::ofstream(file, std::ios::binary)
          << edited(text, "ModelCode=8112\n", "ModelCode=8112 rev B\n");
   }
   void TearDown() override { std::filesystem::remove_all(root_); }
   // The system file of the copy, so that the tool meets the edited description.
   std::string system() const { return (root_ / "system.json").string(); }

   std::filesystem::path root_;
};

// The file changed in SetUp, under the path that the virtual system gives it and the tool prints,
// not its place in the temporary directory.
const std::string kJex4 =
    "C:\\Korvath\\KR-RIVAR\\Hardware Descriptions\\Controllers\\PXI-JEX-4.ini";
// The message alone, as JSON gives it; the text output puts the file, the line and "warning: "
// before it.
const std::string kRevB =
    "[Function0] ModelCode: the library reads \"8112 rev B\" as 0x8112 and ignores \"rev B\"";

TEST_F(ToolWarningsOfASystem, CheckShowsThemWithTheFile) {
   tRun run = runTool({"check", "--system", system()});
   EXPECT_EQ(run.exitCode, 1) << "PXI-JEX-8.ini is still skipped";
   // One string across several lines on purpose: it pins the warning directly after the previous
   // file's rejection and directly before this file's own result, which stays "loaded".
   EXPECT_CONTAINS(run.out, "this kind needs \"Yes\"\n" + kJex4 + ":20: warning: " + kRevB +
                                "\n  => loaded; 1 warning\n");
   EXPECT_CONTAINS(run.out, "\n5 description files, 1 skipped by the library, 1 with warnings\n");
   const auto j = nlohmann::json::parse(runTool({"check", "--json", "--system", system()}).out);
   // The loop runs over the named `j`; a range taken from inside a temporary document would refer
   // to memory already freed.
   for (const auto& f : j["folders"][0]["files"]) {
      EXPECT_EQ(f["warnings"].size(), f["file"] == kJex4 ? 1u : 0u) << f["file"];
   }
}

TEST_F(ToolWarningsOfASystem, ExplainShowsThemBesideTheDescription) {
   tRun run = runTool({"explain", "--controllers", "--system", system()});
   EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
   // The warning stands between the description's heading and its first node, and the device is
   // still found below, since "8112 rev B" is read as 0x8112.
   EXPECT_CONTAINS(run.out, "Korvath PXI-JEX-4  (" + kJex4 + ", kind 0x0004)\n" + kJex4 +
                                ":20: warning: " + kRevB + "\n  top bridge node Function0");
   EXPECT_CONTAINS(run.out, "  => found: Korvath PXI-JEX-4 04/00/0\n");
   const auto j = nlohmann::json::parse(
       runTool({"explain", "--json", "--controllers", "--system", system()}).out);
   for (const auto& d : j["controllers"]["descriptions"]) {
      // Stops the test on a wrong count, because the edited file's first warning is indexed next.
      ASSERT_EQ(d["warnings"].size(), d["file"] == kJex4 ? 1u : 0u) << d["file"];
      if (d["file"] == kJex4) {
         EXPECT_EQ(d["warnings"][0]["message"], kRevB);
         EXPECT_EQ(d["warnings"][0]["read"], "0x8112");
      }
   }
}

} // namespace
