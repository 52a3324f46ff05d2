// krjexfu pci: the bus range of a listed bridge is the subordinate bus its record gives, not the
// highest bus the walk finds below it; without one, the walk's.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace nToolTest;
namespace fs = std::filesystem;

namespace {

TEST(PciBusRange, AListedBridgesSubordinateBusIsItsRange) {
   const fs::path file =
       fs::temp_directory_path() / ("krjexfu-pci-range-" + std::to_string(::getpid()) + ".json");
   // 00:1c.0 names buses 02 to 09, of which the walk finds 02 and 03 only; 00:1d.0 names its
   // secondary bus alone; 02:00.0 names none.
   std::ofstream(file) << R"({ "format": 1, "pci": { "functions": [
        { "at": "00:1c.0", "id": "8086:2448", "secondaryBus": 2, "subordinateBus": 9 },
        { "at": "00:1d.0", "id": "8086:244a", "secondaryBus": 10, "subordinateBus": 10 },
        { "at": "02:00.0", "id": "10b5:8111", "secondaryBus": 3 },
        { "at": "03:00.0", "id": "1093:7121" } ] } })";
   const tRun tree = runTool({"pci", "--system", file.string(), "--tree"});
   EXPECT_EQ(tree.exitCode, 0) << tree.err;
   EXPECT_EQ(tree.out, "-[0000:00]-+-1c.0-[02-09]----00.0-[03]----00.0\n"
                       "           \\-1d.0-[0a]--\n");
   const tRun json = runTool({"pci", "--system", file.string(), "--json"});
   ASSERT_EQ(json.exitCode, 0) << json.err;
   const auto doc = nlohmann::json::parse(json.out);
   ASSERT_EQ(doc["functions"].size(), 4u);
   EXPECT_EQ(doc["functions"][0]["subordinateBus"], 9);
   EXPECT_EQ(doc["functions"][1]["subordinateBus"], 10);
   EXPECT_EQ(doc["functions"][2]["subordinateBus"], 3);
   fs::remove(file);
}

} // namespace
