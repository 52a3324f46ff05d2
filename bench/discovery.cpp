// The controller list on generated machines: N description files (8 of which match a bridge of
// the machine) and M PCI functions, generated into the temporary folder on first use.
//  - firstList: a fresh library (nothing read yet) lists the controllers;
//  - secondList: the same list again, with the descriptions already read (only the folder
//    times are checked);
//  - firstListAgainstReading: the first list next to listing the description folder and
//    reading every file once through the same file services, both in each iteration; "ratio"
//    is the list's time over the reading's;
//  - secondListWalked: the second list with the description folder spelled in another case than
//    the host's, so that every path is found by walking its folders (what every path cost before
//    the first try as written).
//
//   build/release/bench/bench_discovery --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/krjexfu.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
namespace fs = std::filesystem;

namespace {

constexpr int kMatching = 8;
constexpr const char* kVersionKey = "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion";

std::string description(int i, bool matching) {
   char ids[32];
   std::snprintf(ids, sizeof ids, "%04X", matching ? 0x81A0 + i : 0x9000 + (i % 0x6000));
   return "; generated controller " + std::to_string(i) +
          "\r\n[Controller]\r\nType = Bridge\r\nVendor = Korvath\r\nModel = GEN-" +
          std::to_string(i) +
          "\r\nRequireUserID = No\r\nPossibleLinkTypes = x1, x4\r\n\r\n[Bridge]\r\n"
          "FunctionList = 0\r\n\r\n[Function0]\r\nType = ExternalBridge\r\nManufCode = 10B5\r\n"
          "ModelCode = " +
          ids + "\r\n";
}

// The drive folder with N descriptions (the first 8 match), made once per N.
fs::path driveOf(int64_t n) {
   const fs::path drive =
       fs::temp_directory_path() / "krjexfu-bench" / ("discovery-" + std::to_string(n));
   const fs::path controllers = drive / "KR" / "Hardware Descriptions" / "Controllers";
   const fs::path done = drive / "complete";
   if (fs::exists(done)) {
      return drive;
   }
   fs::create_directories(controllers);
   fs::create_directories(drive / "KR" / "UpstreamJEX");
   for (int i = 0; i < n; ++i) {
      std::ofstream(controllers / ("gen-" + std::to_string(i) + ".ini"), std::ios::binary)
          << description(i, i < kMatching);
   }
   std::ofstream(done) << "ok";
   return drive;
}

// M functions: the 8 bridges the matching descriptions name on bus 0, then plain functions
// filling buses from 0x20 up.
nVirtual::cVirtualSystem machine(int64_t n, int64_t m, bool otherCase) {
   nVirtual::cVirtualSystem s;
   s.setDrive('C', driveOf(n).string());
   s.setRegistryString(kVersionKey, "Path", otherCase ? "C:\\kr\\" : "C:\\KR\\");
   for (int i = 0; i < kMatching; ++i) {
      s.addPciFunction({0, uint8_t(0x10 + i), 0}, 0x10B5, uint16_t(0x81A0 + i), uint8_t(0x10 + i));
   }
   for (int64_t i = kMatching; i < m; ++i) {
      const int64_t slot = i - kMatching;
      s.addPciFunction({uint8_t(0x20 + slot / 256), uint8_t((slot / 8) % 32), uint8_t(slot % 8)},
                       0x1234, 0x0001);
   }
   return s;
}

struct tLibrary {
   KrJexFinderHandle handle = nullptr;
   void load() {
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle, &status);
      if (status != 0) {
         std::abort();
      }
   }
   void unload() {
      KrPxiControllerFinder_Finalize();
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
   }
   uint32_t list() {
      std::array<char[KRJEXFU_NAME_SIZE], 16> entries{};
      uint32_t count = uint32_t(entries.size());
      int32_t status = 0;
      KrPxiControllerFinder_GetControllerList(handle, entries.data(), &count, &status);
      return status == 0 ? count : 0;
   }
};

void install(benchmark::State& state, bool otherCase) {
   if (!nVirtual::installSystem(machine(state.range(0), state.range(1), otherCase))) {
      state.SkipWithError("the generated machine is not consistent");
   }
}

void firstList(benchmark::State& state) {
   install(state, false);
   tLibrary library;
   for (auto _ : state) {
      library.load();
      if (library.list() != kMatching) {
         state.SkipWithError("the list did not give the 8 controllers");
      }
      state.PauseTiming();
      library.unload();
      state.ResumeTiming();
   }
   nVirtual::installEmptySystem();
}

// Lists the controllers folder and reads every file once, through the file services the
// library uses; the number of bytes read.
uint64_t listAndReadEveryFile() {
   namespace nOs = nKRAPAL000::nOs;
   const std::u16string folder = u"C:\\KR\\Hardware Descriptions\\Controllers\\";
   nOs::tWin32FindDataW data{};
   nOs::tHandle find = nOs::findFirstFileW((folder + u"*.ini").c_str(), &data);
   if (find == nOs::invalidHandleValue()) {
      return 0;
   }
   uint64_t bytes = 0;
   char buffer[4096];
   do {
      const std::u16string path = folder + data.cFileName;
      if (std::FILE* f = nOs::wfopen(path.c_str(), u"rb")) {
         size_t n = 0;
         while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            bytes += n;
         }
         std::fclose(f);
      }
   } while (nOs::findNextFileW(find, &data));
   nOs::findClose(find);
   return bytes;
}

void firstListAgainstReading(benchmark::State& state) {
   install(state, false);
   tLibrary library;
   double reading = 0;
   double listing = 0;
   for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(listAndReadEveryFile());
      auto read = std::chrono::steady_clock::now();
      library.load();
      const uint32_t found = library.list();
      auto listed = std::chrono::steady_clock::now();
      library.unload();
      if (found != kMatching) {
         state.SkipWithError("the list did not give the 8 controllers");
         break;
      }
      const std::chrono::duration<double> r = read - start;
      const std::chrono::duration<double> l = listed - read;
      reading += r.count();
      listing += l.count();
      state.SetIterationTime(l.count());
   }
   state.counters["reading ms"] = 1000 * reading / double(state.iterations());
   state.counters["ratio"] = reading > 0 ? listing / reading : 0;
   nVirtual::installEmptySystem();
}

void secondList(benchmark::State& state, bool otherCase) {
   install(state, otherCase);
   tLibrary library;
   library.load();
   library.list();
   for (auto _ : state) {
      if (library.list() != kMatching) {
         state.SkipWithError("the list did not give the 8 controllers");
      }
   }
   library.unload();
   nVirtual::installEmptySystem();
}

void secondListAsWritten(benchmark::State& state) {
   secondList(state, false);
}

void secondListWalked(benchmark::State& state) {
   secondList(state, true);
}

void sizes(benchmark::internal::Benchmark* b) {
   for (int64_t n : {10, 100, 1000, 10000}) {
      for (int64_t m : {100, 5000, 50000}) {
         b->Args({n, m});
      }
   }
   b->ArgNames({"N", "M"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(firstList)->Apply(sizes);
BENCHMARK(secondListAsWritten)->Apply(sizes);
BENCHMARK(firstListAgainstReading)
    ->Args({1000, 100})
    ->Args({10000, 100})
    ->ArgNames({"N", "M"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(secondListWalked)
    ->Args({10000, 100})
    ->ArgNames({"N", "M"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
