// Loading speed of the INI engine on generated files of two shapes, side by side with the readers
// a C++ user would pick, each when its Debian package is present, and the physical limit. The
// arguments are the size in MB and the shape: 0 the benchmark text (sections of a dozen keys, 1,
// 10 and 100 MB), 1 description-shaped text (the sections of a controller description, many
// small ones with comments between, 1 MB as the largest description file read and 10 MB).
//  - engineLoad: the engine reads the file through a stdio stream and builds the whole document
//    (every section and entry stored, the lookup index built); its counter "heap per byte" is
//    the heap the loaded document holds (glibc's count of bytes in use, taken around one more
//    load after the timed ones), per byte of the file;
//  - inihLoad: the inih C parser handing each entry to a counting handler (stores nothing);
//  - inireaderLoad: inih's C++ INIReader, which stores every value in a map;
//  - simpleiniLoad: SimpleIni's CSimpleIniA::LoadFile, as Debian builds it;
//  - ptreeLoad: Boost.PropertyTree's read_ini into a ptree;
//  - limitRead: the physical limit, reading the file in the engine's chunk size and finding each
//    line end with memchr.
// Throughput is in bytes_per_second; the ratios of docs/benchmarks.md come from one run of
//
//   build/release/bench/bench_iniLoad --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <malloc.h>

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

// The benchmark text: sections of a dozen keys with hexadecimal codes, lists, quoted texts and
// comments.
std::string benchmarkSection(uint64_t n) {
   std::string block;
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
   return block;
}

// Description-shaped text: the tree of a controller description (a bridge with the link device
// and the bridge into the chassis), repeated under numbered functions, each part with the
// comment and the blank line that a written description has: sections of one to five keys.
std::string descriptionPart(uint64_t n) {
   const std::string f = "Function" + std::to_string(n);
   std::string block;
   if (n == 0) {
      block += "; Hardware description of a generated remote controller.\r\n\r\n[Controller]\r\n"
               "Type = Bridge\r\nVendor = \"Korvath\"\r\nModel = \"PXI-JEX-4\"\r\n"
               "RequireUserID = No\r\nIntegrated = No\r\nPossibleLinkTypes = x1, x4\r\n"
               "Description Line1 = \"PXI remote controller, \"\r\n"
               "Description Line2 = \"fourth-generation Jex link\"\r\n\r\n[Bridge]\r\n"
               "FunctionList = 0\r\n\r\n";
   }
   block += "; The bridge at the far end of cable " + std::to_string(n) + ".\r\n";
   block += "[" + f +
            "]\r\nType = InternalBridge\r\nManufCode = 10B5\r\nModelCode = 8111\r\n"
            "DeviceList = 0,1\r\n\r\n";
   block += "[" + f + "Device0]\r\nFunctionList = 0\r\n\r\n; The link device.\r\n";
   block += "[" + f +
            "Device0Function0]\r\nType = Device\r\nManufCode = 1093\r\n"
            "ModelCode = 7121\r\nSubsystemManufCode = 1093\r\nSubsystemModelCode = 7222\r\n\r\n";
   block += "[" + f + "Device1]\r\nFunctionList = 0\r\n\r\n";
   block += "; The bridge into the chassis backplane.\r\n[" + f +
            "Device1Function0]\r\n"
            "Type = ExternalBridge\r\nManufCode = 10B5\r\nModelCode = 8112\r\n\r\n";
   return block;
}

std::string generatedFile(size_t megabytes, int shape) {
   namespace fs = std::filesystem;
   const fs::path dir = fs::temp_directory_path() / "krjexfu-bench";
   fs::create_directories(dir);
   const fs::path path =
       dir / ((shape == 0 ? "ini-" : "ini-description-") + std::to_string(megabytes) + "MB.ini");
   const uintmax_t bytes = uintmax_t(megabytes) * 1024 * 1024;
   std::string text;
   for (uint64_t n = 0; text.size() < bytes; ++n) {
      text += shape == 0 ? benchmarkSection(n) : descriptionPart(n);
   }
   // Exactly the size: the last part cut at a line end, padded in a comment.
   text.resize(text.rfind("\r\n", bytes - 32) + 2);
   text += "; " + std::string(bytes - text.size() - 4, '.') + "\r\n";
   std::error_code ec;
   if (fs::exists(path, ec) && fs::file_size(path, ec) == bytes) {
      return path.string();
   }
   std::FILE* f = std::fopen(path.string().c_str(), "wb");
   if (f == nullptr) {
      std::abort();
   }
   std::fwrite(text.data(), 1, text.size(), f);
   std::fclose(f);
   return path.string();
}

const std::string& fileOf(const benchmark::State& state) {
   static std::string paths[2][3];
   const int64_t megabytes = state.range(0);
   const int shape = int(state.range(1));
   const int i = megabytes == 1 ? 0 : megabytes == 10 ? 1 : 2;
   if (paths[shape][i].empty()) {
      paths[shape][i] = generatedFile(size_t(megabytes), shape);
   }
   return paths[shape][i];
}

// The files measured: the benchmark text of 1, 10 and 100 MB, description-shaped text of 1 and
// 10 MB.
void files(benchmark::internal::Benchmark* b) {
   b->ArgNames({"MB", "shape"});
   for (int64_t mb : {1, 10, 100}) {
      b->Args({mb, 0});
   }
   for (int64_t mb : {1, 10}) {
      b->Args({mb, 1});
   }
   b->Unit(benchmark::kMillisecond);
}

size_t heapInUse() {
   const struct mallinfo2 m = mallinfo2();
   return m.uordblks + m.hblkhd;
}

void setThroughput(benchmark::State& state, const std::string& path) {
   std::error_code ec;
   const auto size = std::filesystem::file_size(path, ec);
   state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void engineLoad(benchmark::State& state) {
   const std::string& path = fileOf(state);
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
   std::FILE* f = std::fopen(path.c_str(), "rb");
   const size_t before = heapInUse();
   IniDocument* d = iniNew();
   iniLoadStream(d, f);
   const size_t held = heapInUse() - before;
   iniFree(d);
   std::fclose(f);
   std::error_code ec;
   state.counters["heap per byte"] = double(held) / double(std::filesystem::file_size(path, ec));
}
BENCHMARK(engineLoad)->Apply(files);

#ifdef KRJEXFU_HAVE_INIH
int countEntry(void* user, const char*, const char*, const char*) {
   ++*static_cast<uint64_t*>(user);
   return 1;
}

void inihLoad(benchmark::State& state) {
   const std::string& path = fileOf(state);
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
BENCHMARK(inihLoad)->Apply(files);
#endif

#ifdef KRJEXFU_HAVE_INIREADER
void inireaderLoad(benchmark::State& state) {
   const std::string& path = fileOf(state);
   for (auto _ : state) {
      INIReader reader(path);
      if (reader.ParseError() != 0) {
         state.SkipWithError("INIReader failed to parse the file");
      }
      benchmark::DoNotOptimize(reader.HasSection("Function0"));
   }
   setThroughput(state, path);
}
BENCHMARK(inireaderLoad)->Apply(files);
#endif

#ifdef KRJEXFU_HAVE_SIMPLEINI
void simpleiniLoad(benchmark::State& state) {
   const std::string& path = fileOf(state);
   for (auto _ : state) {
      CSimpleIniA ini;
      if (ini.LoadFile(path.c_str()) < 0) {
         state.SkipWithError("SimpleIni failed to load the file");
      }
      benchmark::DoNotOptimize(ini.GetValue("Function0", "Type"));
   }
   setThroughput(state, path);
}
BENCHMARK(simpleiniLoad)->Apply(files);
#endif

#ifdef KRJEXFU_HAVE_BOOST_PTREE
void ptreeLoad(benchmark::State& state) {
   const std::string& path = fileOf(state);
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
BENCHMARK(ptreeLoad)->Apply(files);
#endif

// The physical limit: the bytes read in the engine's chunk size, each line end found.
void limitRead(benchmark::State& state) {
   const std::string& path = fileOf(state);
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
BENCHMARK(limitRead)->Apply(files);

} // namespace

BENCHMARK_MAIN();
