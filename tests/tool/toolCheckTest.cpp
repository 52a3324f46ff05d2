// `krjexfu check` on the example description files and on broken ones.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <map>

using namespace nToolTest;

namespace {

// ---- check --------------------------------------------------------------------------------

TEST(ToolCheck, SaysWhichKindsAcceptEachFile) {
   tRun run =
       runTool({"check", "--json", kControllers + "/PXI-JEX-4.ini", kControllers + "/PXI-JEX-2.ini",
                kUpstream + "/PCIe-JEX-4.ini", kUpstream + "/ExpressCard-JEX-2.ini"});
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   auto j = nlohmann::json::parse(run.out);
   // Per file, the one kind that accepts it.
   const uint32_t expectedKind[] = {0x0004, 0x0008, 0x0040, 0x0020};
   ASSERT_EQ(j["files"].size(), 4u);
   for (size_t f = 0; f < 4; ++f) {
      const auto& file = j["files"][f];
      EXPECT_TRUE(file["accepted"]);
      ASSERT_EQ(file["kinds"].size(), 5u);
      for (const auto& k : file["kinds"]) {
         EXPECT_EQ(k["accepted"].get<bool>(), k["kind"] == expectedKind[f])
             << file["file"] << " kind " << k["kind"];
      }
   }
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
                            "            at [Controller] Model\n"
                            "            set by pxidrivertools/inifile/cIniFile:");
   EXPECT_CONTAINS(run.out, "=> rejected by every kind: the library skips this file");
}

TEST(ToolCheck, SourcePlacesOnlyWhenVerbose) {
   tRun plain = runTool({"check", kControllers + "/PXI-JEX-8.ini"});
   EXPECT_EQ(plain.exitCode, 1);
   EXPECT_NOT_CONTAINS(plain.out, "set by");
   EXPECT_CONTAINS(plain.out, "            at [Controller] Model\n  rejected  0x0008");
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
      std::ofstream out(path, std::ios::binary);
      out << readFile(kControllers + "/PXI-JEX-4.ini") << ";" << std::string(1048576, 'x');
   }
   tRun run = runTool({"check", path});
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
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
   ASSERT_NE(at, std::string::npos);
   text.erase(at, std::strlen("RequireUserID=No\n"));
   const std::string path =
       ::testing::TempDir() + "krjexfu-check-nouid-" + std::to_string(::getpid()) + ".ini";
   {
      std::ofstream out(path, std::ios::binary);
      out << text;
   }
   tRun run = runTool({"check", "--json", path});
   std::remove(path.c_str());
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   const auto j = nlohmann::json::parse(run.out);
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
   EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "  rejected  0x0008 kPxi1RemoteControllerUserIdRequired: -313330: "
                            "the file is not of this kind (its acceptance check failed)\n"
                            "            at [Controller] RequireUserID: the value is \"No\"; this "
                            "kind needs \"Yes\"\n");
   EXPECT_CONTAINS(run.out, "=> accepted by 1 of 5 kinds");
}

struct tBrokenDescriptionCase {
   std::string name;
   std::string file;
   int code;
   std::string section;
   std::string key;
};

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
   const auto& first = file["kinds"][0];
   EXPECT_EQ(first["status"]["code"], c.code);
   if (c.section.empty()) {
      EXPECT_TRUE(first["section"].is_null());
   } else {
      EXPECT_EQ(first["section"], c.section);
      EXPECT_EQ(first["key"], c.key);
   }
}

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
   tRun broken = runTool(args, "KRJEXFU_SYSTEM=" + quote(kData + "/malformed.json"), kControllers);
   EXPECT_EQ(plain.exitCode, 1);
   EXPECT_EQ(broken.exitCode, plain.exitCode);
   EXPECT_EQ(broken.out, plain.out);
   EXPECT_CONTAINS(plain.out, "  accepted  0x0004 kPxi1RemoteControllerUserIdNotRequired");
   // The checker's own file services do not read the file; the shared library, which the
   // check does not use, may still report it once when the process ends.
   size_t reports = 0;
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
   const char* file;
   const char* line; // the "at" line of the first kind
};

class ToolCheckShowsTheFile : public ::testing::TestWithParam<tFoundCase> {};

TEST_P(ToolCheckShowsTheFile, AtThePlaceOfTheFault) {
   tRun run = runTool({"check", kData + "/" + GetParam().file});
   EXPECT_EQ(run.exitCode, 1) << run.err;
   std::string first = run.out.substr(0, run.out.find("  rejected  0x0008"));
   EXPECT_CONTAINS(first, std::string("            at ") + GetParam().line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ToolCheckShowsTheFile,
    ::testing::Values(
        tFoundCase{"misspelt-type.ini", "[Controller] Type: the value is \"Brdige\""},
        tFoundCase{"bad-yes-no.ini", "[Controller] RequireUserID: the value is \"yes\""},
        tFoundCase{"lower-case-key.ini", "[Controller] Vendor: the file has [Controller] vendor: "
                                         "names match exactly, letter case included"},
        tFoundCase{"lower-case-section.ini", "[Controller] Type: the file has [controller] Type: "
                                             "names match exactly, letter case included"},
        // Read by the kinds' own check alone, after validation: the same hint.
        tFoundCase{"lower-case-require-user-id.ini",
                   "[Controller] RequireUserID: the file has [Controller] requireUserID: names "
                   "match exactly, letter case included"},
        tFoundCase{"missing-function-list.ini", "[Bridge] FunctionList"}));

TEST(ToolCheck, AMissingFileIsNamedOnce) {
   tRun run = runTool({"check", "--json", kData + "/no-such-file.ini"});
   EXPECT_EQ(run.exitCode, 1);
   auto j = nlohmann::json::parse(run.out);
   EXPECT_EQ(j["files"][0]["accepted"], false);
   EXPECT_EQ(j["files"][0]["error"], "No such file or directory");
   EXPECT_EQ(j["files"][0]["kinds"].size(), 0u);
   tRun text = runTool({"check", kData + "/no-such-file.ini"});
   EXPECT_NOT_CONTAINS(text.out, "-313316");
}

TEST(ToolCheck, AFolderIsNamedAsOne) {
   tRun run = runTool({"check", kData});
   EXPECT_EQ(run.exitCode, 1);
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
   EXPECT_EQ(controllers["kinds"], nlohmann::json::array({4, 8}));
   std::vector<std::string> files;
   for (const auto& f : controllers["files"]) {
      files.push_back(f["file"]);
      EXPECT_EQ(f["kinds"].size(), 2u);
      EXPECT_EQ(f["loaded"], f["file"].get<std::string>().find("PXI-JEX-8") == std::string::npos);
   }
   const std::string base = "C:\\Korvath\\KR-RIVAR\\Hardware Descriptions\\Controllers\\";
   EXPECT_EQ(files, (std::vector<std::string>{base + "PXI-JEX-2.ini", base + "PXI-JEX-4.ini",
                                              base + "PXI-JEX-8.ini"}));
   EXPECT_EQ(j["folders"][1]["folder"], "C:\\Korvath\\KR-RIVAR\\UpstreamJEX\\");
   EXPECT_EQ(j["folders"][1]["kinds"].size(), 3u);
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
   void SetUp() override {
      root_ = std::filesystem::temp_directory_path() /
              ("krjexfu-tool-system-" + std::to_string(::getpid()));
      std::filesystem::remove_all(root_);
      std::filesystem::create_directories(root_);
      std::filesystem::copy(kDemo, root_, std::filesystem::copy_options::recursive);
   }
   void TearDown() override { std::filesystem::remove_all(root_); }
   std::string system() const { return (root_ / "system.json").string(); }
   std::filesystem::path base() const { return root_ / "c-drive/Korvath/KR-RIVAR"; }

   std::filesystem::path root_;
};

TEST_F(ToolCheckSystemCopy, ALaterFileWithTheSameKeyIsSkipped) {
   std::filesystem::copy_file(base() / "Hardware Descriptions/Controllers/PXI-JEX-4.ini",
                              base() / "Hardware Descriptions/Controllers/PXI-JEX-4Z.ini");
   tRun run = runTool({"check", "--system", system()});
   EXPECT_EQ(run.exitCode, 1);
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
   EXPECT_EQ(json.err, list.err);
   EXPECT_EQ(nlohmann::json::parse(json.out)["upstreamBoards"]["status"]["code"], -313327);
}

TEST(ToolCheckSystem, UsageAndBrokenSystems) {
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
   EXPECT_CONTAINS(noBase.out, "Kinds 0x0004, 0x0008, 0x0020, 0x0040, 0x0080: no description "
                               "folder (-313329: ");
}

} // namespace
