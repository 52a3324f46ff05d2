// `krjexfu list` against the library's own work over the same machine, each a process of its
// own started the same way: the library's is the C demo program (load the library, Initialize
// both families, list both, Finalize), the tool's is `krjexfu list`, both with KRJEXFU_SYSTEM
// naming a generated system of N controller descriptions (one in 50 of them broken, so that the
// tool has skipped files to tell about; 8 match a bridge) and N / 10 upstream board descriptions.
// Each iteration runs the two one after the other; "ratio" is the tool's time over the
// library's, both from the same iterations.
//
//   build/release/bench/bench_toolList --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kMatching = 8;

std::string controller(int i, bool matching) {
   char ids[32];
   std::snprintf(ids, sizeof ids, "%04X", matching ? 0x81A0 + i : 0x9000 + (i % 0x6000));
   return "[Controller]\r\nType = Bridge\r\nVendor = Korvath\r\nModel = GEN-" + std::to_string(i) +
          "\r\nRequireUserID = " + (i % 2 == 0 ? "No" : "Yes") +
          "\r\nPossibleLinkTypes = x1, x4\r\n\r\n[Bridge]\r\nFunctionList = 0\r\n\r\n"
          "[Function0]\r\nType = ExternalBridge\r\nManufCode = 10B5\r\nModelCode = " +
          ids + "\r\n";
}

std::string upstream(int i) {
   return "[UpstreamJEX]\r\nVendor = Korvath\r\nModel = UP-" + std::to_string(i) +
          "\r\nInterfaceToHost = " + (i % 2 == 0 ? "PXI1" : "PXIe") +
          "\r\nTopologyDepth = 1\r\nPossibleLinkTypes = x1, x4" +
          "\r\n\r\n[Bridge]\r\nFunctionList = 0\r\n\r\n[Function0]\r\nType = ExternalBridge\r\n"
          "ManufCode = 10B5\r\nModelCode = " +
          std::to_string(7000 + i % 1000) + "\r\n";
}

// The system file of N descriptions, made once per N.
std::string systemOf(int64_t n) {
   const fs::path dir = fs::temp_directory_path() / "krjexfu-bench" / ("tool-" + std::to_string(n));
   const fs::path file = dir / "system.json";
   if (fs::exists(dir / "complete")) {
      return file.string();
   }
   const fs::path controllers = dir / "drive" / "KR" / "Hardware Descriptions" / "Controllers";
   const fs::path boards = dir / "drive" / "KR" / "UpstreamJEX";
   fs::create_directories(controllers);
   fs::create_directories(boards);
   for (int i = 0; i < n; ++i) {
      std::ofstream(controllers / ("gen-" + std::to_string(i) + ".ini"), std::ios::binary)
          << (i % 50 == 49 ? std::string("[Controller]\r\nVendor = Korvath\r\n")
                           : controller(i, i < kMatching));
   }
   for (int i = 0; i < n / 10; ++i) {
      std::ofstream(boards / ("up-" + std::to_string(i) + ".ini"), std::ios::binary) << upstream(i);
   }
   std::string text = "{ \"format\": 1, \"drives\": { \"C\": \"drive\" }, \"registry\": { "
                      "\"SOFTWARE\\\\WOW6432Node\\\\Korvath\\\\KR-RIVAR\\\\CurrentVersion\": "
                      "{ \"Path\": \"C:\\\\KR\\\\\" } }, \"pci\": { \"functions\": [";
   for (int i = 0; i < kMatching; ++i) {
      char line[128];
      std::snprintf(line, sizeof line,
                    "%s{\"at\": \"00:%02x.0\", \"id\": \"10b5:%04x\", "
                    "\"secondaryBus\": %d}",
                    i == 0 ? "" : ", ", 0x10 + i, 0x81A0 + i, 0x10 + i);
      text += line;
   }
   text += "] } }\n";
   std::ofstream(file, std::ios::binary) << text;
   std::ofstream(dir / "complete") << "ok";
   return file.string();
}

// Runs the program with KRJEXFU_SYSTEM set, its output thrown away; its time in seconds, or a
// negative number when it did not end well.
double run(const std::vector<std::string>& argv, const std::string& system) {
   std::vector<std::string> env = {"KRJEXFU_SYSTEM=" + system};
   for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("KRJEXFU_SYSTEM=", 0) != 0) {
         env.emplace_back(*e);
      }
   }
   std::vector<char*> args;
   for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
   }
   args.push_back(nullptr);
   std::vector<char*> envp;
   for (auto& e : env) {
      envp.push_back(e.data());
   }
   envp.push_back(nullptr);
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   const auto start = std::chrono::steady_clock::now();
   pid_t pid = 0;
   const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
   posix_spawn_file_actions_destroy(&actions);
   if (spawned != 0) {
      return -1;
   }
   int wstatus = 0;
   ::waitpid(pid, &wstatus, 0);
   const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
   return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) <= 1 ? took.count() : -1;
}

void toolList(benchmark::State& state) {
   const std::string system = systemOf(state.range(0));
   double library = 0;
   double tool = 0;
   // Once each untimed, so that both find the files in the host's cache.
   run({KRJEXFU_DEMO_PATH}, system);
   run({KRJEXFU_TOOL_PATH, "list"}, system);
   for (auto _ : state) {
      const double l = run({KRJEXFU_DEMO_PATH}, system);
      const double t = run({KRJEXFU_TOOL_PATH, "list"}, system);
      if (l < 0 || t < 0) {
         state.SkipWithError("a program did not run");
         break;
      }
      library += l;
      tool += t;
      state.SetIterationTime(t);
   }
   state.counters["library ms"] = 1000 * library / double(state.iterations());
   state.counters["ratio"] = library > 0 ? tool / library : 0;
}
BENCHMARK(toolList)->ArgName("N")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(
    benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
