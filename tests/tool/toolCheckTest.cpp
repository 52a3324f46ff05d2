// `krjexfu check` on the example description files and on broken ones.
#include "toolRun.h"

#include <nlohmann/json.hpp>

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
   tRun run = runTool({"check", kControllers + "/PXI-JEX-8.ini"});
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   EXPECT_CONTAINS(run.out, "  rejected  0x0004 kPxi1RemoteControllerUserIdNotRequired: -313322: "
                            "a required section or key is missing\n"
                            "            at [Controller] Model\n"
                            "            set by pxidrivertools/inifile/cIniFile:");
   EXPECT_CONTAINS(run.out, "=> rejected by every kind: the library skips this file");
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
    ::testing::Values(tBrokenDescriptionCase{"MissingFile", kData + "/no-such-file.ini", -313316,
                                             "", ""},
                      tBrokenDescriptionCase{"MissingKey", kData + "/missing-function-list.ini",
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
   EXPECT_CONTAINS(run.out, "-313316: a file cannot be opened or loaded");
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
