// Loading speed of the INI engine on generated files of 1, 10 and 100 MB, side by side with the
// readers a C++ user would pick, each when its Debian package is present, and the physical limit:
//  - engineLoad: the engine reads the file through a stdio stream and builds the whole document
//    (every section and entry stored, the lookup index built);
//  - inihLoad: the inih C parser handing each entry to a counting handler (stores nothing);
//  - inireaderLoad: inih's C++ INIReader, which stores every value in a map;
//  - simpleiniLoad: SimpleIni's CSimpleIniA::LoadFile, as Debian builds it;
//  - ptreeLoad: Boost.PropertyTree's read_ini into a ptree;
//  - limitRead: the physical limit, reading the file in the engine's chunk size and finding each
//    line end with memchr.
// Throughput is in bytes_per_second; the README's ratios come from one run of
//
//   build/release/bench/bench_iniLoad --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pxidrivertools/inifile/iniEngine.h"

#include <cstring>
#include <fstream>

#ifdef KRJEXFU_HAVE_INIH
#include <ini.h>
#endif
#ifdef KRJEXFU_HAVE_INIREADER
#include <INIReader.h>
#endif
#ifdef KRJEXFU_HAVE_SIMPLEINI
// Debian builds its library with the ICU converter; its header's default needs a file it lacks.
#define SI_CONVERT_ICU
#include <SimpleIni.h>
#endif
#ifdef KRJEXFU_HAVE_BOOST_PTREE
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#endif

using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;

namespace {

// A description-like text: sections of a dozen keys with hexadecimal codes, lists, quoted
// texts and comments, up to `bytes` long.
std::string generatedFile(size_t megabytes) {
   namespace fs = std::filesystem;
   const fs::path dir = fs::temp_directory_path() / "krjexfu-bench";
   fs::create_directories(dir);
   const fs::path path = dir / ("ini-" + std::to_string(megabytes) + "MB.ini");
   const uintmax_t bytes = uintmax_t(megabytes) * 1024 * 1024;
   std::error_code ec;
   if (fs::exists(path, ec) && fs::file_size(path, ec) >= bytes) {
      return path.string();
   }
   std::FILE* f = std::fopen(path.string().c_str(), "wb");
   if (f == nullptr) {
      std::abort();
   }
   std::string block;
   uintmax_t written = 0;
   for (uint64_t n = 0; written < bytes; ++n) {
      block.clear();
      block += "; generated section " + std::to_string(n) + "\r\n";
      block += "[Function" + std::to_string(n) + "]\r\n";
      block += "Type = InternalBridge\r\n";
      block += "ManufCode = 10B5\r\n";
      block += "ModelCode = 8" + std::to_string(n % 1000) + "\r\n";
      block += "SubsystemManufCode = 0x1093\r\n";
      block += "SubsystemModelCode = 0x7222\r\n";
      block += "DeviceList = 0,1,2,3\r\n";
      block += "Vendor = \"Korvath Instruments\"\r\n";
      block += "Model = \"PXI-JEX-" + std::to_string(n) + "\"\r\n";
      block += "Description Line1 = \"A bridge behind the link, \"\r\n";
      block += "Description Line2 = \"with four devices below it\"\r\n";
      block += "PossibleLinkTypes = x1, x4, x8\r\n";
      block += "Path = C:\\\\KR\\\\Hardware Descriptions\\\\Controllers\\\\\r\n\r\n";
      std::fwrite(block.data(), 1, block.size(), f);
      written += block.size();
   }
   std::fclose(f);
   return path.string();
}

const std::string& fileOf(int64_t megabytes) {
   static std::string paths[3];
   const int i = megabytes == 1 ? 0 : megabytes == 10 ? 1 : 2;
   if (paths[i].empty()) {
      paths[i] = generatedFile(size_t(megabytes));
   }
   return paths[i];
}

void setThroughput(benchmark::State& state, const std::string& path) {
   std::error_code ec;
   const auto size = std::filesystem::file_size(path, ec);
   state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void engineLoad(benchmark::State& state) {
   const std::string& path = fileOf(state.range(0));
   for (auto _ : state) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      IniDocument* d = iniNew();
      const int rc = iniLoadStream(d, f);
      std::fclose(f);
      if (rc != 0) {
         state.SkipWithError("the engine failed to load the file");
      }
      benchmark::DoNotOptimize(d->sectionCount);
      iniFree(d);
   }
   setThroughput(state, path);
}
BENCHMARK(engineLoad)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

#ifdef KRJEXFU_HAVE_INIH
int countEntry(void* user, const char*, const char*, const char*) {
   ++*static_cast<uint64_t*>(user);
   return 1;
}

void inihLoad(benchmark::State& state) {
   const std::string& path = fileOf(state.range(0));
   for (auto _ : state) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      uint64_t entries = 0;
      const int rc = ini_parse_file(f, countEntry, &entries);
      std::fclose(f);
      if (rc != 0) {
         state.SkipWithError("inih failed to parse the file");
      }
      benchmark::DoNotOptimize(entries);
   }
   setThroughput(state, path);
}
BENCHMARK(inihLoad)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
#endif

#ifdef KRJEXFU_HAVE_INIREADER
void inireaderLoad(benchmark::State& state) {
   const std::string& path = fileOf(state.range(0));
   for (auto _ : state) {
      INIReader reader(path);
      if (reader.ParseError() != 0) {
         state.SkipWithError("INIReader failed to parse the file");
      }
      benchmark::DoNotOptimize(reader.HasSection("Function0"));
   }
   setThroughput(state, path);
}
BENCHMARK(inireaderLoad)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
#endif

#ifdef KRJEXFU_HAVE_SIMPLEINI
void simpleiniLoad(benchmark::State& state) {
   const std::string& path = fileOf(state.range(0));
   for (auto _ : state) {
      CSimpleIniA ini;
      if (ini.LoadFile(path.c_str()) < 0) {
         state.SkipWithError("SimpleIni failed to load the file");
      }
      benchmark::DoNotOptimize(ini.GetValue("Function0", "Type"));
   }
   setThroughput(state, path);
}
BENCHMARK(simpleiniLoad)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
#endif

#ifdef KRJEXFU_HAVE_BOOST_PTREE
void ptreeLoad(benchmark::State& state) {
   const std::string& path = fileOf(state.range(0));
   for (auto _ : state) {
      boost::property_tree::ptree tree;
      try {
         boost::property_tree::read_ini(path, tree);
      } catch (const std::exception&) {
         state.SkipWithError("Boost.PropertyTree failed to read the file");
         break;
      }
      benchmark::DoNotOptimize(tree.size());
   }
   setThroughput(state, path);
}
BENCHMARK(ptreeLoad)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
#endif

// The physical limit: the bytes read in the engine's chunk size, each line end found.
void limitRead(benchmark::State& state) {
   const std::string& path = fileOf(state.range(0));
   for (auto _ : state) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      char chunk[kIniReadChunkSize];
      uint64_t lines = 0;
      for (;;) {
         const size_t n = std::fread(chunk, 1, sizeof(chunk), f);
         const char* p = chunk;
         const char* end = chunk + n;
         while (p < end) {
            const void* q = std::memchr(p, '\n', size_t(end - p));
            if (q == nullptr) {
               break;
            }
            ++lines;
            p = static_cast<const char*>(q) + 1;
         }
         if (n < sizeof(chunk)) {
            break;
         }
      }
      std::fclose(f);
      benchmark::DoNotOptimize(lines);
   }
   setThroughput(state, path);
}
BENCHMARK(limitRead)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
