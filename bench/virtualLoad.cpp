// Loading a virtual system file of M PCI functions (M = 1,000 to 50,000) with KrVirtualSystem_Load:
// reading, parsing, the consistency check and installing. The files are generated into the
// temporary folder on first use: bridges on bus 0 to as many buses as needed, each bus filled
// with up to 256 functions. The cost should grow linearly: "time per function" stays flat.
//  - registryKeys: a file of N registry keys of one value each; registryValues: one key with N
//    values (N = 4,000 and 32,000). "time per name" stays about flat (a search of the names
//    before each, log N), where a pass over every earlier name would grow it 8 times.
//
//   build/release/bench/bench_virtualLoad --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/virtual_system.h"

namespace fs = std::filesystem;

namespace {

std::string systemFile(int64_t m) {
   const fs::path dir = fs::temp_directory_path() / "krjexfu-bench";
   fs::create_directories(dir);
   const fs::path path = dir / ("system-" + std::to_string(m) + ".json");
   if (fs::exists(path)) {
      return path.string();
   }
   const int64_t buses = (m + 255) / 256;
   std::string text = "{\n  \"format\": 1,\n  \"pci\": {\n    \"functions\": [\n";
   char line[128];
   int64_t written = 0;
   for (int64_t b = 1; b <= buses && written < m; ++b, ++written) {
      std::snprintf(
          line, sizeof line,
          "      {\"at\": \"00:%02x.%x\", \"id\": \"8086:2448\", \"secondaryBus\": %d},\n",
          unsigned((b - 1) / 8), unsigned((b - 1) % 8), int(b));
      text += line;
   }
   for (int64_t i = 0; written < m; ++i, ++written) {
      const int64_t bus = 1 + i / 256;
      std::snprintf(line, sizeof line,
                    "      {\"at\": \"%02x:%02x.%x\", \"id\": \"1093:7121\", "
                    "\"subsystem\": \"1093:7222\"},\n",
                    unsigned(bus), unsigned((i / 8) % 32), unsigned(i % 8));
      text += line;
   }
   text.erase(text.size() - 2, 1); // the last comma
   text += "    ]\n  }\n}\n";
   std::ofstream(path, std::ios::binary) << text;
   return path.string();
}

void load(benchmark::State& state) {
   const std::string path = systemFile(state.range(0));
   for (auto _ : state) {
      int32_t status = 0;
      KrVirtualSystem_Load(path.c_str(), &status);
      if (status != 0) {
         state.SkipWithError("the generated system did not load");
      }
   }
   state.counters["time per function"] = benchmark::Counter(
       double(state.iterations()) * double(state.range(0)),
       benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
   nKRJEX_3_0::nVirtual::installEmptySystem();
}
BENCHMARK(load)->ArgName("M")->Arg(1000)->Arg(5000)->Arg(10000)->Arg(50000)->Unit(
    benchmark::kMillisecond);

std::string registryFile(int64_t n, bool manyKeys) {
   const fs::path dir = fs::temp_directory_path() / "krjexfu-bench";
   fs::create_directories(dir);
   const fs::path path = dir / ("registry-" + std::string(manyKeys ? "keys-" : "values-") +
                                std::to_string(n) + ".json");
   if (fs::exists(path)) {
      return path.string();
   }
   std::string text = "{\n  \"format\": 1,\n  \"registry\": {\n";
   if (!manyKeys) {
      text += "    \"SOFTWARE\\\\Large\": {\n";
   }
   for (int64_t i = 0; i < n; ++i) {
      const std::string sep = i + 1 < n ? ",\n" : "\n";
      if (manyKeys) {
         text += "    \"SOFTWARE\\\\Large\\\\Key" + std::to_string(i) +
                 "\": {\"Value\": " + std::to_string(i) + "}" + sep;
      } else {
         text += "      \"Value" + std::to_string(i) + "\": " + std::to_string(i) + sep;
      }
   }
   text += manyKeys ? "  }\n}\n" : "    }\n  }\n}\n";
   std::ofstream(path, std::ios::binary) << text;
   return path.string();
}

void registry(benchmark::State& state, bool manyKeys) {
   const std::string path = registryFile(state.range(0), manyKeys);
   for (auto _ : state) {
      int32_t status = 0;
      KrVirtualSystem_Load(path.c_str(), &status);
      if (status != 0) {
         state.SkipWithError("the generated system did not load");
      }
   }
   state.counters["time per name"] = benchmark::Counter(
       double(state.iterations()) * double(state.range(0)),
       benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
   nKRJEX_3_0::nVirtual::installEmptySystem();
}

void registryKeys(benchmark::State& state) {
   registry(state, true);
}

void registryValues(benchmark::State& state) {
   registry(state, false);
}

BENCHMARK(registryKeys)->ArgName("N")->Arg(4000)->Arg(32000)->Unit(benchmark::kMillisecond);
BENCHMARK(registryValues)->ArgName("N")->Arg(4000)->Arg(32000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
