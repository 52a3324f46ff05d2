// `krjexfu gather` records the description files of the registry view the library reads the
// base directory through: the 32-bit view from Windows XP (5.1) on, the only view before it.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace nToolTest;
namespace fs = std::filesystem;

namespace {

struct tViewCase {
   const char* version;
   const char* recorded; // the folder whose descriptions are recorded
   const char* other;    // the folder of the other view, not recorded
};

class GatherRegistryView : public ::testing::TestWithParam<tViewCase> {};

TEST_P(GatherRegistryView, RecordsTheDescriptionsOfTheViewTheLibraryReads) {
   const tViewCase& c = GetParam();
   char pattern[] = "/tmp/krjexfu-gather-view-XXXXXX";
   ASSERT_NE(mkdtemp(pattern), nullptr);
   const fs::path root = pattern;
   const std::string descriptions = std::string(KRJEXFU_TEST_DATA_DIR) + "/data/descriptions/";
   for (const char* folder : {"KR32", "KR64"}) {
      const fs::path controllers = root / "c" / folder / "Hardware Descriptions" / "Controllers";
      fs::create_directories(controllers);
      fs::copy_file(descriptions + "korvath-pxi-jex-4.ini",
                    controllers / (std::string(folder) + ".ini"));
   }
   const fs::path system = root / "system.json";
   std::ofstream(system) << R"({ "format": 1, "windowsVersion": ")" << c.version
                         << R"(", "drives": { "C": "c" }, "registry": {
        "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion": { "Path": "C:\\KR32\\" },
        "SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion": { "Path": "C:\\KR64\\" } } })";

   const std::string folder = (root / "recorded").string();
   const tRun gather = runTool({"gather", "-o", folder, "--system", system.string()});
   ASSERT_EQ(gather.exitCode, 0) << gather.out << gather.err;
   const std::string controllers = "/Hardware Descriptions/Controllers/";
   EXPECT_TRUE(fs::exists(folder + "/c/" + c.recorded + controllers + c.recorded + ".ini"))
       << c.version;
   EXPECT_FALSE(fs::exists(folder + "/c/" + c.other)) << c.version;
   // Both values are recorded as they are, so the replay reads the same one.
   const auto doc = nlohmann::json::parse(readFile(folder + "/system.json"), nullptr, true, true);
   EXPECT_EQ(doc["windowsVersion"], c.version);
   EXPECT_EQ(doc["registry"]["SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion"]["Path"],
             "C:\\KR32\\");
   EXPECT_EQ(doc["registry"]["SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion"]["Path"], "C:\\KR64\\");
   fs::remove_all(root);
}

void PrintTo(const tViewCase& c, std::ostream* os) {
   *os << "Windows " << c.version;
}

INSTANTIATE_TEST_SUITE_P(Versions, GatherRegistryView,
                         ::testing::Values(tViewCase{"5.0", "KR64", "KR32"},
                                           tViewCase{"5.1", "KR32", "KR64"},
                                           tViewCase{"5.2", "KR32", "KR64"},
                                           tViewCase{"6.1", "KR32", "KR64"}));

} // namespace
