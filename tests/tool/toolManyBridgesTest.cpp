// krjexfu list on a dump with more bridges of one identity than the library's first bridge search
// has room for: every one of them is listed.
#include "shared/pciDumps.h"
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace nToolTest;
namespace fs = std::filesystem;

namespace {

TEST(ToolManyBridges, ADumpOf300LikeBridgesListsThemAll) {
   const fs::path root = fs::temp_directory_path() / ("krjexfu-many-" + std::to_string(::getpid()));
   fs::remove_all(root);
   const fs::path base = root / "c" / "KR";
   fs::create_directories(base / "Hardware Descriptions" / "Controllers");
   fs::create_directories(base / "UpstreamJEX");
   std::ofstream(base / "Hardware Descriptions" / "Controllers" / "many.ini")
       << "[Controller]\nType = Bridge\nVendor = Korvath\nModel = PXI-MANY\nRequireUserID = No\n"
          "PossibleLinkTypes = Jex4\n\n[Bridge]\nFunctionList = 0\n\n[Function0]\n"
          "Type = ExternalBridge\nManufCode = 10B5\nModelCode = 8111\n";
   // 300 bridges 10b5:8111 at function 0 of the devices of buses 00 to 09, every one naming bus
   // ff behind it, as lspci -xxx prints them.
   std::string dump;
   std::set<std::string> expected;
   for (int i = 0; i < 300; ++i) {
      char at[16];
      std::snprintf(at, sizeof(at), "%02x:%02x.0", i / 32, i % 32);
      dump += nPciDumps::configDump(at, 0x10b5, 0x8111, std::pair(0xff, 0xff));
      char name[64];
      std::snprintf(name, sizeof(name), "Korvath PXI-MANY %02x/%02x/0", i / 32, i % 32);
      expected.insert(name);
   }
   std::ofstream(root / "many.txt", std::ios::binary) << dump;
   std::ofstream(root / "system.json") << R"({ "format": 1, "drives": { "C": "c" },
     "registry": { "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion":
                   { "Path": "C:\\KR\\" } },
     "pci": { "lspci": "many.txt" } })";

   const tRun run = runTool({"list", "--json", "--system", (root / "system.json").string()});
   fs::remove_all(root);
   ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
   const auto controllers = nlohmann::json::parse(run.out)["controllers"];
   EXPECT_EQ(controllers["status"]["code"], 0) << controllers["status"].dump();
   std::set<std::string> names;
   for (const auto& device : controllers["devices"]) {
      names.insert(device["name"].get<std::string>());
   }
   EXPECT_EQ(names, expected);
}

} // namespace
