// Opening controller descriptions through the virtual file services: a 1 KB file and a file of
// exactly the largest size read (1 MB), whose component tree is as large as fits in it (9,729
// nodes, reported as the counter "nodes"), each next to loading the same text into the INI
// engine alone (engineLoad), so that "open / engineLoad" tells what reading and checking every
// value adds to the load. memoryPerDescription keeps 1,000 opened descriptions of
// a 569-byte file and reports the heap they hold, per description.
//
//   build/release/bench/bench_descriptionOpen --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#include "pxidrivertools/inifile/iniEngine.h"

using namespace nKRJEX_3_0;
namespace fs = std::filesystem;

namespace {

enum tFile : int64_t { kOneKilobyte = 0, kAtLimit = 1, kSmall = 2 };

const char16_t* kPaths[] = {u"C:\\one-kilobyte.ini", u"C:\\at-limit.ini", u"C:\\small.ini"};

std::string header(const std::string& model, const std::string& padding) {
   return "; Generated controller description" + padding +
          "\r\n[Controller]\r\nType = Bridge\r\nVendor = \"Korvath\"\r\nModel = \"" + model +
          "\"\r\nRequireUserID = No\r\nIntegrated = No\r\nPossibleLinkTypes = x1, x4\r\n"
          "Description Line1 = \"PXI remote controller, \"\r\nDescription Line2 = \"generated\"\r\n"
          "\r\n[Bridge]\r\nFunctionList = 0\r\n\r\n";
}

// The tree of the PXI-JEX-4: a bridge with the link device and the bridge into the chassis.
std::string smallTree() {
   return "[Function0]\r\nType = InternalBridge\r\nManufCode = 10B5\r\nModelCode = 8111\r\n"
          "DeviceList = 0,1\r\n\r\n[Function0Device0]\r\nFunctionList = 0\r\n\r\n"
          "[Function0Device0Function0]\r\nType = Device\r\nManufCode = 1093\r\n"
          "ModelCode = 7121\r\nSubsystemManufCode = 1093\r\nSubsystemModelCode = 7222\r\n\r\n"
          "[Function0Device1]\r\nFunctionList = 0\r\n\r\n[Function0Device1Function0]\r\n"
          "Type = ExternalBridge\r\nManufCode = 10B5\r\nModelCode = 8112\r\n";
}

// A text of exactly `size` bytes: the small tree, padded in the first comment. Below 700 bytes
// the lines end with LF alone and the description lines are left out.
std::string sized(const std::string& model, size_t size) {
   auto text = [&](const std::string& padding) {
      std::string t = header(model, padding) + smallTree();
      if (size >= 700) {
         return t;
      }
      std::string compact;
      size_t start = 0;
      while (start < t.size()) {
         size_t end = t.find("\r\n", start);
         const std::string line = t.substr(start, end - start);
         if (line.rfind("Description Line", 0) != 0) {
            compact += line + "\n";
         }
         start = end == std::string::npos ? t.size() : end + 2;
      }
      return compact;
   };
   const size_t bare = text("").size();
   if (bare > size) {
      std::abort();
   }
   return text(std::string(size - bare, '.'));
}

// A bridge with 32 devices of 8 functions, `bridges` of them bridges with 32 devices of 8
// functions each, the others devices: 1 + 256 + bridges * 256 nodes.
std::string treeText(int bridges, const std::string& padding) {
   std::string text = header("AT-LIMIT", padding);
   const std::string all = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,"
                           "26,27,28,29,30,31";
   text += "[Function0]\r\nType = InternalBridge\r\nManufCode = 10B5\r\nModelCode = 8111\r\n"
           "DeviceList = " +
           all + "\r\n";
   int middle = 0;
   for (int d = 0; d < 32; ++d) {
      const std::string device = "Function0Device" + std::to_string(d);
      text += "[" + device + "]\r\nFunctionList = 0,1,2,3,4,5,6,7\r\n";
      for (int f = 0; f < 8; ++f, ++middle) {
         const std::string function = device + "Function" + std::to_string(f);
         if (middle >= bridges) {
            text +=
                "[" + function + "]\r\nType = Device\r\nManufCode = 1093\r\nModelCode = 7121\r\n";
            continue;
         }
         text += "[" + function +
                 "]\r\nType = InternalBridge\r\nManufCode = 10B5\r\n"
                 "ModelCode = 8111\r\nDeviceList = " +
                 all + "\r\n";
         for (int d2 = 0; d2 < 32; ++d2) {
            const std::string inner = function + "Device" + std::to_string(d2);
            text += "[" + inner + "]\r\nFunctionList = 0,1,2,3,4,5,6,7\r\n";
            for (int f2 = 0; f2 < 8; ++f2) {
               text += "[" + inner + "Function" + std::to_string(f2) +
                       "]\r\nType = Device\r\nManufCode = 1093\r\nModelCode = 7121\r\n";
            }
         }
      }
   }
   return text;
}

// The largest tree whose text fits in the largest description read, padded to exactly that size.
std::string atLimitText(int& nodes) {
   int bridges = 0;
   while (treeText(bridges + 1, "").size() <= nKRJEX_3_0::kMaxDescriptionFileBytes) {
      ++bridges;
   }
   nodes = 1 + 256 + bridges * 256;
   const size_t bare = treeText(bridges, "").size();
   return treeText(bridges, std::string(nKRJEX_3_0::kMaxDescriptionFileBytes - bare, '.'));
}

// The drive folder with the three files, and a machine that maps C: to it.
struct tDrive {
   tDrive() {
      const fs::path dir = fs::temp_directory_path() / "krjexfu-bench" / "descriptions";
      fs::create_directories(dir);
      write(dir / "one-kilobyte.ini", sized("ONE-KB", 1024));
      write(dir / "small.ini", sized("SMALL", 569));
      write(dir / "at-limit.ini", atLimitText(nodes));
      nVirtual::cVirtualSystem system;
      system.setDrive('C', dir.string());
      if (!nVirtual::installSystem(system)) {
         std::abort();
      }
      for (int i = 0; i < 3; ++i) {
         bytes[i] = double(fs::file_size(dir / (i == 0   ? "one-kilobyte.ini"
                                                : i == 1 ? "at-limit.ini"
                                                         : "small.ini")));
      }
   }
   static void write(const fs::path& path, const std::string& text) {
      std::ofstream(path, std::ios::binary) << text;
   }
   double bytes[3] = {};
   int nodes = 0;
};

const tDrive& drive() {
   static const tDrive d;
   return d;
}

void open(benchmark::State& state) {
   const int64_t file = state.range(0);
   const char16_t* path = kPaths[file];
   drive();
   for (auto _ : state) {
      nKRAPAL000::tStatus status;
      auto* d = new (status) cPxi1RemoteControllerIni();
      d->open(path, 0, status);
      if (status.code != 0) {
         state.SkipWithError("the description did not open");
      }
      delete d;
   }
   state.SetBytesProcessed(int64_t(double(state.iterations()) * drive().bytes[file]));
   if (file == kAtLimit) {
      state.counters["nodes"] = drive().nodes;
   }
}
BENCHMARK(open)->ArgName("file")->Arg(kOneKilobyte)->Arg(kAtLimit)->Unit(benchmark::kMillisecond);

void engineLoad(benchmark::State& state) {
   const int64_t file = state.range(0);
   const char16_t* path = kPaths[file];
   drive();
   for (auto _ : state) {
      nKrPxiDriverTools_1_0::IniDocument* d = nKrPxiDriverTools_1_0::iniNew();
      nKrPxiDriverTools_1_0::iniSetExactNames(d, true);
      if (nKrPxiDriverTools_1_0::iniLoadFile(d, path) != 0) {
         state.SkipWithError("the engine did not load the file");
      }
      nKrPxiDriverTools_1_0::iniFree(d);
   }
   state.SetBytesProcessed(int64_t(double(state.iterations()) * drive().bytes[file]));
}
BENCHMARK(engineLoad)
    ->ArgName("file")
    ->Arg(kOneKilobyte)
    ->Arg(kAtLimit)
    ->Unit(benchmark::kMillisecond);

void memoryPerDescription(benchmark::State& state) {
   drive();
   constexpr int kKept = 1000;
   double perDescription = 0;
   for (auto _ : state) {
      std::vector<cPxi1RemoteControllerIni*> kept;
      kept.reserve(kKept);
      const size_t before = mallinfo2().uordblks;
      for (int i = 0; i < kKept; ++i) {
         nKRAPAL000::tStatus status;
         auto* d = new (status) cPxi1RemoteControllerIni();
         d->open(kPaths[kSmall], 0, status);
         if (status.code != 0) {
            state.SkipWithError("the description did not open");
         }
         kept.push_back(d);
      }
      perDescription = double(mallinfo2().uordblks - before) / kKept;
      for (cPxi1RemoteControllerIni* d : kept) {
         delete d;
      }
   }
   state.counters["file bytes"] = drive().bytes[kSmall];
   state.counters["heap bytes per description"] = perDescription;
   state.counters["per file byte"] = perDescription / drive().bytes[kSmall];
}
BENCHMARK(memoryPerDescription)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
