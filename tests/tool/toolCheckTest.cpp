// `krjexfu check` on the example description files and on broken ones.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include <sys/stat.h>

using namespace nToolTest;

namespace {

// ---- check --------------------------------------------------------------------------------

TEST(ToolCheck, SaysWhichKindsAcceptEachFile) {
   // The four files go in the order of expectedKind below, and the results are read back by
   // position: files[0] is PXI-JEX-4.ini and must pair with 0x0004, files[3] is
   // ExpressCard-JEX-2.ini and must pair with 0x0020. Adding or moving a file here means changing
   // that array, the expected size and the loop bound together.
   tRun run =
       runTool({"check", "--json", kControllers + "/PXI-JEX-4.ini", kControllers + "/PXI-JEX-2.ini",
                kUpstream + "/PCIe-JEX-4.ini", kUpstream + "/ExpressCard-JEX-2.ini"});
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   auto j = nlohmann::json::parse(run.out);
   // Per file, the one kind that accepts it.
   const uint32_t expectedKind[] = {0x0004, 0x0008, 0x0040, 0x0020};
   // The sizes are asserted before indexing because operator[] on a non-const JSON array pads it
   // with nulls past its end. A missing entry would then show up as a confusing type error and not
   // as a wrong count.
   ASSERT_EQ(j["files"].size(), 4u);
   for (size_t f = 0; f < 4; ++f) {
      const auto& file = j["files"][f];
      EXPECT_TRUE(file["accepted"]);
      ASSERT_EQ(file["kinds"].size(), 5u);
      for (const auto& k : file["kinds"]) {
         // The comparison works in both directions: the expected kind must accept and the other
         // four must refuse. For files[0] that means true for 0x0004 and false for the rest, so a
         // tool that accepted everything would fail here.
         EXPECT_EQ(k["accepted"].get<bool>(), k["kind"] == expectedKind[f])
             << file["file"] << " kind " << k["kind"];
      }
   }
   // The kinds are taken by position: 0 is 0x0004, 1 is 0x0008 and 2 is the first of the upstream
   // kinds. The three positions show three different outcomes for one file: accepted, refused by
   // the acceptance check, and refused for a missing key.
   const auto& jex4 = j["files"][0]["kinds"];
   EXPECT_EQ(jex4[0]["vendor"], "Korvath");
   EXPECT_EQ(jex4[0]["model"], "PXI-JEX-4");
   // Accepted by the class but not by the other kind's check.
   EXPECT_EQ(jex4[1]["status"]["code"], -313330);
   EXPECT_EQ(jex4[1]["section"], "Controller");
   EXPECT_EQ(jex4[1]["key"], "RequireUserID");
   // The upstream class rejects a controller file on its first key.
   EXPECT_EQ(jex4[2]["status"]["code"], -313322);
   EXPECT_EQ(jex4[2]["section"], "UpstreamJEX");
   EXPECT_EQ(jex4[2]["key"], "Vendor");
}

TEST(ToolCheck, ExplainsTheRejectedExampleFile) {
   tRun run = runTool({"check", "--verbose", kControllers + "/PXI-JEX-8.ini"});
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "  rejected  0x0004 kPxi1RemoteControllerUserIdNotRequired: -313322: "
                            "a required section or key is missing\n"
                            "            at " +
                                kControllers +
                                "/PXI-JEX-8.ini:3: [Controller] Model\n"
                                "            set by pxidrivertools/inifile/cIniFile:");
   EXPECT_CONTAINS(run.out, "=> rejected by every kind: the library skips this file");
}

TEST(ToolCheck, SourcePlacesOnlyWhenVerbose) {
   tRun plain = runTool({"check", kControllers + "/PXI-JEX-8.ini"});
   EXPECT_EQ(plain.exitCode, 1);
   EXPECT_NOT_CONTAINS(plain.out, "set by");
   // The expected text runs across the line break into the next "rejected" line. This proves that
   // nothing is printed between the place and the next kind, so an extra line of any wording would
   // fail here, not just one with "set by".
   EXPECT_CONTAINS(plain.out, "            at " + kControllers +
                                  "/PXI-JEX-8.ini:3: [Controller] Model\n  rejected  0x0008");
   tRun verbose = runTool({"check", "--verbose", kControllers + "/PXI-JEX-8.ini"});
   EXPECT_CONTAINS(verbose.out, "set by");
   // The document holds the place either way.
   auto j =
       nlohmann::json::parse(runTool({"check", "--json", kControllers + "/PXI-JEX-8.ini"}).out);
   EXPECT_EQ(j["files"][0]["kinds"][0]["status"]["file"], "pxidrivertools/inifile/cIniFile");
}

TEST(ToolCheck, SaysThatAFileOverOneMegabyteIsTooLargeToBeADescription) {
   const std::string path =
       ::testing::TempDir() + "krjexfu-check-big-" + std::to_string(::getpid()) + ".ini";
   {
      // The inner scope closes the stream before the tool runs. Without it the last part of the
      // text could still sit in the stream's buffer, and the tool would see a shorter file.
      std::ofstream out(path, std::ios::binary);
      // The text is an accepted description followed by one long comment line, so size is the only
      // ground for refusing it. The x characters alone number 1048576, which puts the total over
      // the limit by the length of the example file plus the semicolon.
      out << readFile(kControllers + "/PXI-JEX-4.ini") << ";" << std::string(1048576, 'x');
   }
   tRun run = runTool({"check", path});
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   // The byte count that follows depends on the length of the example file, so this check ends
   // just before the number and the next one picks up right after it.
   EXPECT_CONTAINS(run.out, "  rejected  0x0004 kPxi1RemoteControllerUserIdNotRequired: -313332: "
                            "the file is larger than a description may be (1 MB, 1048576 "
                            "bytes)\n            the file has ");
   EXPECT_CONTAINS(run.out, " bytes; a description has at most 1048576\n");
   EXPECT_CONTAINS(run.out, "=> rejected by every kind: the library skips this file");
   std::remove(path.c_str());
}

// A controller without RequireUserID is valid in every other respect, but no controller kind
// takes it: both name the missing key, which only the kinds' own check reads.
TEST(ToolCheck, AControllerWithoutRequireUserIdBelongsToNeitherControllerKind) {
   std::string text = readFile(kControllers + "/PXI-JEX-4.ini");
   const size_t at = text.find("RequireUserID=No\n");
   // The assertion has to stop the test here: erasing at npos throws std::out_of_range, which
   // would hide that the example file no longer holds this line.
   ASSERT_NE(at, std::string::npos);
   // The line break is erased together with the key, so the line disappears entirely and the lines
   // after it move up by one.
   text.erase(at, std::strlen("RequireUserID=No\n"));
   const std::string path =
       ::testing::TempDir() + "krjexfu-check-nouid-" + std::to_string(::getpid()) + ".ini";
   {
      std::ofstream out(path, std::ios::binary);
      out << text;
   }
   tRun run = runTool({"check", "--json", path});
   // The file is removed before the first check, so it does not stay behind when a later assertion
   // or the JSON parser ends the test early.
   std::remove(path.c_str());
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   const auto j = nlohmann::json::parse(run.out);
   // Positions 0 and 1 are the two controller kinds, 0x0004 and 0x0008. They give the same answer
   // here, unlike for a file with RequireUserID=No, where the first accepts and the second reports
   // -313330.
   for (size_t k = 0; k < 2; ++k) {
      const auto& kind = j["files"][0]["kinds"][k];
      EXPECT_FALSE(kind["accepted"].get<bool>());
      EXPECT_EQ(kind["status"]["code"], -313322);
      EXPECT_EQ(kind["status"]["file"], "pxidrivertools/inifile/cIniFile");
      EXPECT_EQ(kind["section"], "Controller");
      EXPECT_EQ(kind["key"], "RequireUserID");
   }
}

TEST(ToolCheck, NamesTheValueThatFailsTheKindsCheck) {
   tRun run = runTool({"check", kControllers + "/PXI-JEX-4.ini"});
   // One accepting kind is enough for exit status 0. The refusal by 0x0008 is still printed with
   // its reason, but it does not make the run a failure.
   EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
   EXPECT_CONTAINS(run.out,
                   "  rejected  0x0008 kPxi1RemoteControllerUserIdRequired: -313330: "
                   "the file is not of this kind (its acceptance check failed)\n"
                   "            at " +
                       kControllers +
                       "/PXI-JEX-4.ini:9: [Controller] RequireUserID: the value is \"No\"; this "
                       "kind needs \"Yes\"\n");
   EXPECT_CONTAINS(run.out, "=> accepted by 1 of 5 kinds");
}

// One broken file and the answer expected from the first kind. The file is a full path here,
// unlike in tFoundCase further down. The name becomes the last part of the test's name, so it must
// be unique within the suite and made of letters, digits and underscores.
struct tBrokenDescriptionCase {
   std::string name;
   std::string file;
   int code;
   std::string section;
   std::string key;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as the struct. Without it, a parameter is shown in test listings and failure messages as a dump
// of its raw bytes.
void PrintTo(const tBrokenDescriptionCase& c, std::ostream* os) {
   *os << c.name;
}

class ToolCheckBroken : public ::testing::TestWithParam<tBrokenDescriptionCase> {};

TEST_P(ToolCheckBroken, NoKindAcceptsItAndTheReasonIsGiven) {
   const auto& c = GetParam();
   tRun run = runTool({"check", "--json", c.file});
   ASSERT_EQ(run.exitCode, 1) << run.out << run.err;
   auto j = nlohmann::json::parse(run.out);
   const auto& file = j["files"][0];
   EXPECT_FALSE(file["accepted"]);
   // The first kind that its class can be asked about: the remote controller kind 0x0004.
   ASSERT_EQ(file["kinds"].size(), 5u);
   // The cases hold the answer of this kind alone. The other kinds may refuse the same file for
   // other reasons: the upstream ones, for example, look for their own UpstreamJEX section.
   const auto& first = file["kinds"][0];
   EXPECT_EQ(first["status"]["code"], c.code);
   if (c.section.empty()) {
      EXPECT_TRUE(first["section"].is_null());
   } else {
      EXPECT_EQ(first["section"], c.section);
      EXPECT_EQ(first["key"], c.key);
   }
}

// The first two cases share the code -313322 but differ in the section that lacks the key: Bridge
// in one, the section of a single node in the other. The third has the key with a malformed value,
// hence -313323.
INSTANTIATE_TEST_SUITE_P(
    Files, ToolCheckBroken,
    ::testing::Values(tBrokenDescriptionCase{"MissingKey", kData + "/missing-function-list.ini",
                                             -313322, "Bridge", "FunctionList"},
                      tBrokenDescriptionCase{"MissingNodeKey", kData + "/missing-model-code.ini",
                                             -313322, "Function0Device0Function0", "ModelCode"},
                      tBrokenDescriptionCase{"BadYesNo", kData + "/bad-yes-no.ini", -313323,
                                             "Controller", "RequireUserID"}),
    [](const auto& info) { return info.param.name; });

TEST(ToolCheck, ExitStatusOneWhenAnyFileIsRejected) {
   // The good file comes first and the missing one second, so the status must cover both results
   // and not just the first. The checks below also show that a file that cannot be read does not
   // suppress the report of the one that can.
   tRun run = runTool({"check", kControllers + "/PXI-JEX-4.ini", kData + "/no-such-file.ini"});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.out, "  accepted  0x0004 kPxi1RemoteControllerUserIdNotRequired: Korvath "
                            "PXI-JEX-4\n");
   EXPECT_CONTAINS(run.out, "no-such-file.ini\n  cannot read the file: No such file or directory\n"
                            "  => the library skips this file\n");
}

TEST(ToolCheck, DoesNotReadTheMachineOfTheEnvironment) {
   const std::vector<std::string> args = {"check", "PXI-JEX-4.ini", "PXI-JEX-8.ini"};
   tRun plain = runTool(args, "", kControllers);
   // The second argument of runTool is put in front of the command, here as an environment
   // assignment and further down as a time limit. The file names are relative and resolve against
   // the third argument, the working folder, so both runs print the same names and can be compared
   // whole.
   tRun broken = runTool(args, "KRJEXFU_SYSTEM=" + quote(kData + "/malformed.json"), kControllers);
   EXPECT_EQ(plain.exitCode, 1);
   EXPECT_EQ(broken.exitCode, plain.exitCode);
   EXPECT_EQ(broken.out, plain.out);
   EXPECT_CONTAINS(plain.out, "  accepted  0x0004 kPxi1RemoteControllerUserIdNotRequired");
   // The checker's own file services do not read the file; the shared library, which the
   // check does not use, may still report it once when the process ends.
   size_t reports = 0;
   // The search restarts one character after each hit and ends at npos, so reports holds the
   // number of times the file is named on standard error. Zero and one both pass; a second mention
   // would mean that the checker had read the file as well.
   for (size_t at = broken.err.find("malformed.json"); at != std::string::npos;
        at = broken.err.find("malformed.json", at + 1)) {
      ++reports;
   }
   EXPECT_LE(reports, 1u) << broken.err;
}

} // namespace

namespace {

// A repeated number is read once, so the file is accepted; check points each repeat out.
TEST(ToolCheck, PointsOutRepeatedNumbers) {
   const std::string file = kData + "/repeated-numbers.ini";
   tRun run = runTool({"check", file});
   EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
   // The two notes must directly follow the accepted line of 0x0004, in this order. The file still
   // counts as accepted, so a repeat is a remark and does not change the exit status.
   EXPECT_CONTAINS(run.out, "  accepted  0x0004 kPxi1RemoteControllerUserIdNotRequired: Korvath "
                            "PXI-REPEAT\n"
                            "            [Function0] DeviceList names 1 again: read once\n"
                            "            [Bridge] FunctionList names 0 again: read once\n");
   tRun json = runTool({"check", "--json", file});
   ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
   const auto repeats = nlohmann::json::parse(json.out)["files"][0]["kinds"][0]["repeatedNumbers"];
   EXPECT_EQ(repeats["count"], 2);
   ASSERT_EQ(repeats["first"].size(), 2u);
   EXPECT_EQ(repeats["first"][0]["section"], "Function0");
   EXPECT_EQ(repeats["first"][0]["key"], "DeviceList");
   EXPECT_EQ(repeats["first"][0]["number"], 1);
}

} // namespace

namespace {

// ---- what the file holds at the place of the fault ------------------------------------------

struct tFoundCase {
   // A name relative to kData, which the test puts in front. The same joined path is then expected
   // in the output, because the tool prints a file as it was given.
   const char* file;
   uint32_t lineInFile; // where the "at" line locates the place
   const char* line;    // the "at" line of the first kind, after the place
};

class ToolCheckShowsTheFile : public ::testing::TestWithParam<tFoundCase> {};

TEST_P(ToolCheckShowsTheFile, AtThePlaceOfTheFault) {
   const std::string file = kData + "/" + GetParam().file;
   tRun run = runTool({"check", file});
   EXPECT_EQ(run.exitCode, 1) << run.err;
   // Keeps just the part of the output that belongs to the first kind. The second kind often fails
   // at the same place and prints the same line, so a search through the whole output could pass
   // although the first kind reported something else.
   std::string first = run.out.substr(0, run.out.find("  rejected  0x0008"));
   // The closing line break makes the expected text reach the end of the line. For
   // missing-function-list.ini this also proves that no hint follows the key, since the file has
   // no similar name to point to.
   EXPECT_CONTAINS(first, "            at " + file + ":" + std::to_string(GetParam().lineInFile) +
                              ": " + GetParam().line + "\n");
}

// The odd spellings are the point of these cases: "Brdige" is not a known type, and "yes" in lower
// case is not taken for "Yes". Correcting them here or in the data files would remove the fault
// under test.
INSTANTIATE_TEST_SUITE_P(
    Files, ToolCheckShowsTheFile,
    ::testing::Values(
        tFoundCase{"misspelt-type.ini", 3, "[Controller] Type: the value is \"Brdige\""},
        tFoundCase{"bad-yes-no.ini", 6, "[Controller] RequireUserID: the value is \"yes\""},
        // The name in other letter case: its line.
        tFoundCase{"lower-case-key.ini", 5,
                   "[Controller] Vendor: the file has [Controller] vendor: names match exactly, "
                   "letter case included"},
        tFoundCase{"lower-case-section.ini", 3,
                   "[Controller] Type: the file has [controller] Type: names match exactly, "
                   "letter case included"},
        // Read by the kinds' own check alone, after validation: the same hint.
        tFoundCase{"lower-case-require-user-id.ini", 7,
                   "[Controller] RequireUserID: the file has [Controller] requireUserID: names "
                   "match exactly, letter case included"},
        // Missing from its section: the section's header.
        tFoundCase{"missing-function-list.ini", 9, "[Bridge] FunctionList"}));

TEST(ToolCheck, AMissingFileIsNamedOnce) {
   tRun run = runTool({"check", "--json", kData + "/no-such-file.ini"});
   EXPECT_EQ(run.exitCode, 1);
   auto j = nlohmann::json::parse(run.out);
   EXPECT_EQ(j["files"][0]["accepted"], false);
   EXPECT_EQ(j["files"][0]["error"], "No such file or directory");
   // For a file given by name that cannot be read, the kinds are left out and the reason is given
   // once. The code -313316, which the library gives for a file it cannot load, must therefore not
   // appear in the text form either.
   EXPECT_EQ(j["files"][0]["kinds"].size(), 0u);
   tRun text = runTool({"check", kData + "/no-such-file.ini"});
   EXPECT_NOT_CONTAINS(text.out, "-313316");
}

TEST(ToolCheck, AFolderIsNamedAsOne) {
   tRun run = runTool({"check", kData});
   EXPECT_EQ(run.exitCode, 1);
   // The whole output is compared, so any additional line, such as a verdict for a kind, fails the
   // test. The folder is reported as one unreadable file; the description files inside it are not
   // looked at.
   EXPECT_EQ(run.out, kData + "\n  cannot read the file: Is a directory\n"
                              "  => the library skips this file\n");
   auto j = nlohmann::json::parse(runTool({"check", "--json", kData}).out);
   EXPECT_EQ(j["files"][0]["error"], "Is a directory");
   EXPECT_EQ(j["files"][0]["kinds"].size(), 0u);
}

// ---- check --system -------------------------------------------------------------------------

TEST(ToolCheckSystem, ChecksEveryFileOfTheDescriptionFolders) {
   tRun run = runTool({"check", "--json", "--system", kDemoSystem});
   EXPECT_EQ(run.exitCode, 1) << "the example holds a file that the library skips";
   auto j = nlohmann::json::parse(run.out);
   ASSERT_EQ(j["folders"].size(), 2u);
   const auto& controllers = j["folders"][0];
   EXPECT_EQ(controllers["folder"], "C:\\Korvath\\KR-RIVAR\\Hardware Descriptions\\Controllers\\");
   // Files in a machine's folder are tried against the kinds of that folder alone, two here and
   // three for the upstream folder, not against all five as for files given by name. JSON carries
   // them as plain numbers, so 0x0004 and 0x0008 appear as 4 and 8.
   EXPECT_EQ(controllers["kinds"], nlohmann::json::array({4, 8}));
   std::vector<std::string> files;
   for (const auto& f : controllers["files"]) {
      files.push_back(f["file"]);
      EXPECT_EQ(f["kinds"].size(), 2u);
      // Expects loaded to be false for PXI-JEX-8 and true for the other two, in one comparison.
      // The skipped file stays in the list, so the list shows what the folder holds and loaded
      // shows what the library took.
      EXPECT_EQ(f["loaded"], f["file"].get<std::string>().find("PXI-JEX-8") == std::string::npos);
   }
   const std::string base = "C:\\Korvath\\KR-RIVAR\\Hardware Descriptions\\Controllers\\";
   EXPECT_EQ(files, (std::vector<std::string>{base + "PXI-JEX-2.ini", base + "PXI-JEX-4.ini",
                                              base + "PXI-JEX-8.ini"}));
   EXPECT_EQ(j["folders"][1]["folder"], "C:\\Korvath\\KR-RIVAR\\UpstreamJEX\\");
   EXPECT_EQ(j["folders"][1]["kinds"].size(), 3u);
   // With --system the top-level "files" is a count, whereas for files given by name it is an
   // array. The total is the three controllers above plus two upstream files, and the one skipped
   // is PXI-JEX-8.ini.
   EXPECT_EQ(j["files"], 5);
   EXPECT_EQ(j["skipped"], 1);

   tRun text = runTool({"check", "--system", kDemoSystem});
   EXPECT_CONTAINS(text.out, base + "PXI-JEX-8.ini\n  rejected  0x0004");
   EXPECT_CONTAINS(text.out, "  => skipped: no kind of this folder accepts it\n");
   EXPECT_CONTAINS(text.out, "\n5 description files, 1 skipped by the library\n");
}

// A scratch copy of the example system, changed by each test.
class ToolCheckSystemCopy : public ::testing::Test {
protected:
   // The process id keeps test processes running at the same time apart. Tests within one process
   // share the path, so the folder is removed first and copied afresh; otherwise changes from an
   // earlier test, or leftovers of an aborted run, would alter the file counts.
   void SetUp() override {
      root_ = std::filesystem::temp_directory_path() /
              ("krjexfu-tool-system-" + std::to_string(::getpid()));
      std::filesystem::remove_all(root_);
      std::filesystem::create_directories(root_);
      std::filesystem::copy(kDemo, root_, std::filesystem::copy_options::recursive);
   }
   void TearDown() override { std::filesystem::remove_all(root_); }
   std::string system() const { return (root_ / "system.json").string(); }
   // The folder that stands for the machine's C:\Korvath\KR-RIVAR\. Files changed below it show up
   // in the tool's output under their Windows paths.
   std::filesystem::path base() const { return root_ / "c-drive/Korvath/KR-RIVAR"; }

   std::filesystem::path root_;
};

TEST_F(ToolCheckSystemCopy, ALaterFileWithTheSameKeyIsSkipped) {
   // The copy has the same vendor and model under a different file name. Files are taken in name
   // order, and "PXI-JEX-4.ini" sorts before "PXI-JEX-4Z.ini" because a dot precedes a letter, so
   // the copy is the one that comes too late.
   std::filesystem::copy_file(base() / "Hardware Descriptions/Controllers/PXI-JEX-4.ini",
                              base() / "Hardware Descriptions/Controllers/PXI-JEX-4Z.ini");
   tRun run = runTool({"check", "--system", system()});
   EXPECT_EQ(run.exitCode, 1);
   // A kind accepting a file and the library keeping it are separate matters: the copy passes the
   // check of 0x0004 and is skipped all the same. The total is therefore the five files of the
   // example plus the copy, with two skipped: the copy and PXI-JEX-8.ini.
   EXPECT_CONTAINS(run.out, "PXI-JEX-4Z.ini\n  accepted  0x0004 kPxi1RemoteControllerUserIdNot"
                            "Required: Korvath PXI-JEX-4\n");
   EXPECT_CONTAINS(run.out, "  => skipped: C:\\Korvath\\KR-RIVAR\\Hardware Descriptions\\"
                            "Controllers\\PXI-JEX-4.ini came first with the same vendor and "
                            "model\n");
   EXPECT_CONTAINS(run.out, "\n6 description files, 2 skipped by the library\n");
   // list counts it too, on standard error.
   tRun list = runTool({"list", "--system", system()});
   EXPECT_EQ(list.err, "krjexfu: 2 of 6 description files skipped by the library; 'krjexfu check "
                       "--system " +
                           system() + "' tells why\n");
}

TEST_F(ToolCheckSystemCopy, AMissingFolderIsNamed) {
   std::filesystem::remove_all(base() / "UpstreamJEX");
   // The one rejected file is removed too, so that the exit status of 1 can come from the missing
   // folder alone. Of the five files, the two upstream ones and this one are gone, which leaves
   // two with none skipped.
   std::filesystem::remove(base() / "Hardware Descriptions/Controllers/PXI-JEX-8.ini");
   tRun run = runTool({"check", "--system", system()});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.out, "Folder C:\\Korvath\\KR-RIVAR\\UpstreamJEX\\ (kinds 0x0020, 0x0040, "
                            "0x0080): cannot be listed (-313327: ");
   EXPECT_CONTAINS(run.out, "\n2 description files, 0 skipped by the library\n");

   tRun list = runTool({"list", "--system", system()});
   EXPECT_EQ(list.exitCode, 1);
   EXPECT_CONTAINS(list.out, "Upstream boards: list failed (-313327: a description directory "
                             "cannot be listed (missing or unreadable))\n");
   EXPECT_EQ(list.err, "krjexfu: the description folder C:\\Korvath\\KR-RIVAR\\UpstreamJEX\\ "
                       "cannot be listed (-313327: a description directory cannot be listed "
                       "(missing or unreadable))\n");
   tRun json = runTool({"list", "--json", "--system", system()});
   // The JSON form sends the same message to standard error, which keeps standard output a single
   // document that can be parsed. The failure is repeated inside that document as a status code.
   EXPECT_EQ(json.err, list.err);
   EXPECT_EQ(nlohmann::json::parse(json.out)["upstreamBoards"]["status"]["code"], -313327);
}

TEST(ToolCheckSystem, UsageAndBrokenSystems) {
   // Status 2 stands for a wrong command line: files together with --system, or neither of them. A
   // system file that cannot be opened, or one that leads to no description folder, gives 1 as the
   // command itself was well formed.
   EXPECT_EQ(runTool({"check", "--system", kDemoSystem, kControllers + "/PXI-JEX-4.ini"}).exitCode,
             2);
   tRun none = runTool({"check", "--json"});
   EXPECT_EQ(none.exitCode, 2);
   EXPECT_CONTAINS(none.err, "krjexfu: check needs description files, or --system FILE");
   tRun missing = runTool({"check", "--system", kData + "/no-such-system.json"});
   EXPECT_EQ(missing.exitCode, 1);
   EXPECT_CONTAINS(missing.err, "No such file or directory");
   tRun noBase = runTool({"check", "--system", kData + "/no-registry.json"});
   EXPECT_EQ(noBase.exitCode, 1);
   // The failure is expected on standard output, as the result of the check, and names all five
   // kinds because none of them has a folder to look in. A system file that cannot be opened is
   // instead reported on standard error.
   EXPECT_CONTAINS(noBase.out, "Kinds 0x0004, 0x0008, 0x0020, 0x0040, 0x0080: no description "
                               "folder (-313329: ");
}

} // namespace

namespace {

// ---- where in the file a rejection lies -----------------------------------------------------

// A controller that the kind 0x0004 accepts; the cases below change it. Its lines:
//  1 ; comment        6 Model=PLACE              10 [Bridge]        13 [Function0]
//  2                  7 RequireUserID=No         11 FunctionList=0  14 Type=ExternalBridge
//  3 [Controller]     8 PossibleLinkTypes=JEX4                      15 ManufCode=10B5
//  4 Type=Bridge                                                    16 ModelCode=8111
//  5 Vendor=Acme
const std::string kPlaced = "; a controller for the places of its rejections\n"
                            "\n"
                            "[Controller]\n"
                            "Type=Bridge\n"
                            "Vendor=Acme\n"
                            "Model=PLACE\n"
                            "RequireUserID=No\n"
                            "PossibleLinkTypes=JEX4\n"
                            "\n"
                            "[Bridge]\n"
                            "FunctionList=0\n"
                            "\n"
                            "[Function0]\n"
                            "Type=ExternalBridge\n"
                            "ManufCode=10B5\n"
                            "ModelCode=8111\n";

// Puts a carriage return before each line feed and copies the other characters unchanged. The
// input must have bare line feeds, as kPlaced has; a text that already ends its lines with CR LF
// would get two carriage returns.
std::string crLf(const std::string& text) {
   std::string out;
   for (char c : text) {
      out += c == '\n' ? std::string("\r\n") : std::string(1, c);
   }
   return out;
}

// One text and where its rejection must be located. The code, section, key and line are those
// expected from the kind at the given position, so the same text can serve several cases: kPlaced
// is accepted by 0x0004 but gives a place for positions 1 and 2.
struct tPlaceCase {
   std::string name;
   std::string text;
   size_t kind; // index of the kind looked at: 0 is 0x0004
   int code;
   std::string section;
   std::string key;
   uint32_t line; // 0: none
};

void PrintTo(const tPlaceCase& c, std::ostream* os) {
   *os << c.name;
}

std::vector<tPlaceCase> placeCases() {
   const std::string malformed = edited(kPlaced, "RequireUserID=No", "RequireUserID=maybe");
   return {
       // The key is there: its line.
       {"ValueTheKindRefuses", kPlaced, 1, -313330, "Controller", "RequireUserID", 7},
       {"MalformedValue", malformed, 0, -313323, "Controller", "RequireUserID", 7},
       {"InvalidValue", edited(kPlaced, "Type=Bridge", "Type=Brdige"), 0, -313320, "Controller",
        "Type", 4},
       {"TheLastOfARepeatedKeyIsRead",
        edited(kPlaced, "RequireUserID=No\n", "RequireUserID=No\nRequireUserID=maybe\n"), 0,
        -313323, "Controller", "RequireUserID", 8},
       {"LinesEndedByCrLf", crLf(malformed), 0, -313323, "Controller", "RequireUserID", 7},
       // There in other letter case, as the hint says: the line of that name.
       {"KeyInOtherLetterCase", edited(kPlaced, "Vendor=", "vendor="), 0, -313322, "Controller",
        "Vendor", 5},
       {"SectionInOtherLetterCase", edited(kPlaced, "[Controller]", "[controller]"), 0, -313322,
        "Controller", "Type", 4},
       // A key missing from a section that is there: the section's header.
       {"MissingKey", edited(kPlaced, "Model=PLACE\n", ""), 0, -313322, "Controller", "Model", 3},
       {"MissingKeyOnlyTheKindsCheckReads", edited(kPlaced, "RequireUserID=No\n", ""), 0, -313322,
        "Controller", "RequireUserID", 3},
       {"MissingKeyOfANode", edited(kPlaced, "ModelCode=8111\n", ""), 0, -313322, "Function0",
        "ModelCode", 13},
       // The section is missing too: no line.
       {"MissingSectionOfTheKind", kPlaced, 2, -313322, "UpstreamJEX", "Vendor", 0},
       {"MissingListedSection", edited(kPlaced, "[Bridge]\nFunctionList=0\n", ""), 0, -313322,
        "Bridge", "FunctionList", 0},
   };
}

// The line after the "rejected" line of the kind `bits` ("0x0004") in a check's text output.
std::string atLineOf(const std::string& out, const std::string& bits) {
   // The space after the bits ends the number, so the search matches that kind and no longer run
   // of digits. For "0x0004" the result is the line that starts with "            at ", without
   // its line break. A kind that was not rejected gives an empty string, which then fails the
   // caller's prefix check.
   const size_t rejected = out.find("  rejected  " + bits + " ");
   if (rejected == std::string::npos) {
      return "";
   }
   const size_t start = out.find('\n', rejected) + 1;
   return out.substr(start, out.find('\n', start) - start);
}

class ToolCheckPlaces : public cDescriptionFileTest<tPlaceCase> {};

TEST_P(ToolCheckPlaces, TheAtLineStartsWithTheFileAndLine) {
   const auto& c = GetParam();
   const tRun json = runTool({"check", "--json", path_});
   // Held by value because the parsed document is a temporary that is gone after this statement; a
   // reference to one of its elements would dangle. The size check that follows matters as well,
   // since indexing a const JSON array past its end is undefined.
   const auto kinds = nlohmann::json::parse(json.out)["files"][0]["kinds"];
   ASSERT_EQ(kinds.size(), 5u) << json.out;
   const auto& kind = kinds[c.kind];
   EXPECT_FALSE(kind["accepted"].get<bool>());
   EXPECT_EQ(kind["status"]["code"], c.code);
   EXPECT_EQ(kind["section"], c.section);
   EXPECT_EQ(kind["key"], c.key);
   if (c.line == 0) {
      // The table uses 0 for "no line", while the tool writes null in JSON and leaves the file and
      // line out of the text. The three forms of the same fact are matched here and in the text
      // checks below.
      EXPECT_TRUE(kind["line"].is_null()) << kind.dump(2);
   } else {
      EXPECT_EQ(kind["line"], c.line) << kind.dump(2);
   }

   const tRun text = runTool({"check", path_});
   // Rebuilds the form that the text output uses from the number in the JSON: kind 4 becomes
   // "0x0004", six characters and the terminating zero, which fits in the eight bytes.
   char bits[8];
   std::snprintf(bits, sizeof bits, "0x%04X", kind["kind"].get<unsigned>());
   const std::string place = c.line == 0 ? "" : path_ + ":" + std::to_string(c.line) + ": ";
   const std::string at = atLineOf(text.out, bits);
   // A search with rfind from position 0 can only match at the very start, so this tests a prefix.
   // What follows the key, such as the value found or the hint about letter case, is left to the
   // other tests.
   EXPECT_EQ(at.rfind("            at " + place + "[" + c.section + "] " + c.key, 0), 0u)
       << text.out;
   if (c.line == 0) {
      EXPECT_NOT_CONTAINS(at, path_);
   }
}

INSTANTIATE_TEST_SUITE_P(Texts, ToolCheckPlaces, ::testing::ValuesIn(placeCases()),
                         [](const auto& info) { return info.param.name; });

// Two files of one name in two folders: each place names the file that was read, as given.
TEST(ToolCheckPlacesOfFiles, EachFileOfTheSameNameIsNamedAsGiven) {
   const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                      ("krjexfu-check-same-name-" + std::to_string(::getpid()));
   std::filesystem::remove_all(root);
   std::filesystem::create_directories(root / "a");
   std::filesystem::create_directories(root / "b");
   // The stream is a temporary that is destroyed at the end of the statement, so the file is
   // complete and closed before the tool runs.
   std::ofstream(root / "a" / "X.ini", std::ios::binary)
       << edited(kPlaced, "RequireUserID=No", "RequireUserID=maybe");
   std::ofstream(root / "b" / "X.ini", std::ios::binary)
       << edited(kPlaced, "Type=Bridge", "Type=Brdige");
   // Both names are relative to the working folder, and the output must repeat them in that form.
   // Since the two files share a name but fail at different lines, 7 and 4, a place taken from the
   // wrong file would be noticed.
   const tRun run = runTool({"check", "a/X.ini", "b/X.ini"}, "", root.string());
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.out, "a/X.ini\n  rejected  0x0004 kPxi1RemoteControllerUserIdNotRequired: "
                            "-313323: a value is malformed (yes/no word, hexadecimal number or "
                            "list element)\n            at a/X.ini:7: [Controller] RequireUserID: "
                            "the value is \"maybe\"\n");
   EXPECT_CONTAINS(run.out, "b/X.ini\n  rejected  0x0004 kPxi1RemoteControllerUserIdNotRequired: "
                            "-313320: a value is invalid or out of range, or a file time cannot "
                            "be read\n            at b/X.ini:4: [Controller] Type: the value is "
                            "\"Brdige\"\n");
   std::filesystem::remove_all(root);
}

// ---- a small machine of its own -------------------------------------------------------------

const std::string kSmallControllers = "C:\\KR\\Hardware Descriptions\\Controllers\\";

// A machine whose description folders are those of the base directory C:\KR\, both empty.
class ToolCheckSmallSystem : public ::testing::Test {
protected:
   // Both description folders are created even though the tests put files in just one of them. A
   // missing folder makes the check fail by itself with status 1, which would blur what these
   // tests look at.
   void SetUp() override {
      root_ = std::filesystem::temp_directory_path() /
              ("krjexfu-check-small-" + std::to_string(::getpid()));
      std::filesystem::remove_all(root_);
      std::filesystem::create_directories(controllers());
      std::filesystem::create_directories(root_ / "c/KR/UpstreamJEX");
      // Drive C is mapped to the folder "c" beside this file, and the registry value gives the
      // base directory. The backslashes are escaped twice, once for C++ and once for JSON: four in
      // the source become two in the file and one in the path, which ends up as C:\KR\.
      std::ofstream(root_ / "system.json", std::ios::binary)
          << "{ \"format\": 1, \"drives\": { \"C\": \"c\" }, \"registry\": { "
             "\"SOFTWARE\\\\WOW6432Node\\\\Korvath\\\\KR-RIVAR\\\\CurrentVersion\": "
             "{ \"Path\": \"C:\\\\KR\\\\\" } } }\n";
   }
   void TearDown() override { std::filesystem::remove_all(root_); }
   std::string system() const { return (root_ / "system.json").string(); }
   std::filesystem::path controllers() const {
      return root_ / "c/KR/Hardware Descriptions/Controllers";
   }
   // Binary mode and a std::string keep the text byte for byte, zero bytes included, as the UTF-16
   // test below needs.
   void write(const std::string& name, const std::string& text) const {
      std::ofstream(controllers() / name, std::ios::binary) << text;
   }

   std::filesystem::path root_;
};

// The place of a rejection names the file of the machine that the library read: of two names
// that differ in letter case alone, each its own, with its own lines.
TEST_F(ToolCheckSmallSystem, EachPlaceNamesTheFileRead) {
   // This test needs a host file system that tells letter case apart. On one that does not, the
   // second write would replace the first file and the expected count of two would fail.
   write("x.ini", edited(kPlaced, "RequireUserID=No", "RequireUserID=maybe"));
   write("X.ini", edited(kPlaced, "Type=Bridge", "Type=Brdige"));
   const tRun run = runTool({"check", "--system", system()});
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "\n            at " + kSmallControllers +
                                "x.ini:7: [Controller] RequireUserID: the value is \"maybe\"\n");
   EXPECT_CONTAINS(run.out, "\n            at " + kSmallControllers +
                                "X.ini:4: [Controller] Type: the value is \"Brdige\"\n");
   const auto files = nlohmann::json::parse(
       runTool({"check", "--json", "--system", system()}).out)["folders"][0]["files"];
   ASSERT_EQ(files.size(), 2u);
   for (const auto& f : files) {
      EXPECT_EQ(f["kinds"][0]["line"], f["file"] == kSmallControllers + "x.ini" ? 7 : 4)
          << f.dump(2);
      EXPECT_FALSE(f.contains("error"));
   }
}

// A FIFO or a device where a description file should be: the library's file services refuse
// anything but a regular file, opened without waiting; check says what it is, given by name
// and as a file of the machine, and waits on nothing.
TEST_F(ToolCheckSmallSystem, AFifoOrADeviceIsNamedForWhatItIs) {
   // A readable file beside the two special ones shows that they do not stop the rest of the
   // folder from being checked: it is counted among the three files but not among the two skipped.
   write("Good.ini", kPlaced);
   ASSERT_EQ(::mkfifo((controllers() / "Pipe.ini").c_str(), 0600), 0);
   // The entry is a link, and the answer must describe its target: a character device, not a link.
   std::filesystem::create_symlink("/dev/null", controllers() / "Null.ini");
   // A run that waited on the FIFO fails instead of holding the test.
   const std::string limit = "timeout 60";

   const std::string fifo = (controllers() / "Pipe.ini").string();
   // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
   // does so here. If the tool waited, timeout would end it and return 124, so the comparison with
   // 1 below fails.
   const tRun byName = runTool({"check", fifo, "/dev/null"}, limit);
   EXPECT_EQ(byName.exitCode, 1) << byName.err;
   EXPECT_EQ(byName.out, fifo + "\n  cannot read the file: a FIFO, not a regular file\n"
                                "  => the library skips this file\n"
                                "/dev/null\n  cannot read the file: a character device, not a "
                                "regular file\n  => the library skips this file\n");

   const tRun run = runTool({"check", "--system", system()}, limit);
   EXPECT_EQ(run.exitCode, 1) << run.err;
   // Null.ini comes before Pipe.ini because the folder is listed in name order. The last line of
   // each entry differs from the one for files given by name: it speaks of skipping, as for other
   // files of a machine.
   EXPECT_CONTAINS(run.out, "\n" + kSmallControllers +
                                "Null.ini\n  cannot read the file: a character device, not a "
                                "regular file\n  => skipped: the library cannot read it\n" +
                                kSmallControllers +
                                "Pipe.ini\n  cannot read the file: a FIFO, not a regular file\n"
                                "  => skipped: the library cannot read it\n");
   // The text form replaces the library's code with the plain reason. The JSON form carries both:
   // the reason in "error" and the code in the status of each kind, as checked below.
   EXPECT_NOT_CONTAINS(run.out, "-313316");
   EXPECT_CONTAINS(run.out, "\n3 description files, 2 skipped by the library\n");

   const tRun json = runTool({"check", "--json", "--system", system()}, limit);
   EXPECT_EQ(json.exitCode, 1);
   const auto files = nlohmann::json::parse(json.out)["folders"][0]["files"];
   ASSERT_EQ(files.size(), 3u);
   EXPECT_EQ(files[0]["file"], kSmallControllers + "Good.ini");
   EXPECT_FALSE(files[0].contains("error"));
   EXPECT_EQ(files[1]["error"], "a character device, not a regular file");
   EXPECT_EQ(files[2]["error"], "a FIFO, not a regular file");
   // Starts at 1 to pass over Good.ini, which sorts first and was loaded.
   for (size_t i = 1; i < 3; ++i) {
      EXPECT_FALSE(files[i]["loaded"].get<bool>());
      // The library's own verdicts stay: it could not load the file.
      for (const auto& k : files[i]["kinds"]) {
         EXPECT_EQ(k["status"]["code"], -313316);
      }
   }
   // Still a FIFO: nothing replaced it.
   EXPECT_TRUE(std::filesystem::is_fifo(controllers() / "Pipe.ini"));
}

// A file that the library cannot load although the host reads it (a UTF-16 text) keeps the
// library's verdicts: the host has no reason to give.
TEST_F(ToolCheckSmallSystem, AFileTheHostReadsKeepsTheLibrarysVerdict) {
   // The length is given because the text contains zero bytes; without it the string would end
   // after the bracket. The six bytes are the UTF-16 little-endian byte order mark FF FE, followed
   // by "[" and "C" with a zero byte after each.
   write("Wide.ini", std::string("\xFF\xFE[\0C\0", 6));
   const tRun run = runTool({"check", "--system", system()});
   EXPECT_EQ(run.exitCode, 1);
   // The counterpart of the FIFO test: there the host knows why the file cannot be read and its
   // reason replaces the code, while here the host reads the file without trouble, so the
   // library's -313316 has to be shown or the rejection would go unexplained.
   EXPECT_CONTAINS(run.out, kSmallControllers + "Wide.ini\n  rejected  0x0004 kPxi1Remote"
                                                "ControllerUserIdNotRequired: -313316: ");
   EXPECT_NOT_CONTAINS(run.out, "cannot read the file");
}

} // namespace
