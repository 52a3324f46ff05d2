// The device nodes of a discovery pass against the device interfaces of the finder's classes.
// A generated controller has 256 device functions behind each of its 1 to 4 top-level bridges
// (up to 1,024 device nodes, every one matched through its own interface), on a machine with
// those interfaces and 0 or 3,000 more at other places.
//
// The yardstick in the same run is the limit of any pass that looks at the interfaces: one walk
// of the class reading each interface's seven "BusProperties" values once (BM_ReadEveryInterface).
// The pass costs a small multiple of that, growing with nodes plus interfaces, not their product.
//
//   build/release/bench/bench_deviceSearch --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;

namespace {

namespace fs = std::filesystem;

const nKRAPAL000::nOs::tGuid kLinkClass =
    *nVirtual::parseGuid("{DFC32E22-044D-41A4-831C-A68E8740CC0B}");

// The description of a controller with `bridges` top-level internal bridges, each with 32
// devices of 8 functions.
std::string description(int bridges) {
   std::string text = "[Controller]\nType = Bridge\nVendor = Korvath\nModel = PXI-WIDE\n"
                      "RequireUserID = No\nPossibleLinkTypes = Jex4\n\n[Bridge]\nFunctionList = ";
   for (int b = 0; b < bridges; ++b) {
      text += (b == 0 ? "" : ",") + std::to_string(b);
   }
   text += "\n\n";
   for (int b = 0; b < bridges; ++b) {
      const std::string bridge = "Function" + std::to_string(b);
      text += "[" + bridge + "]\nType = InternalBridge\nManufCode = 1ab1\nModelCode = 000" +
              std::to_string(b) + "\nDeviceList = 0";
      for (int d = 1; d < 32; ++d) {
         text += "," + std::to_string(d);
      }
      text += "\n\n";
      for (int d = 0; d < 32; ++d) {
         const std::string device = bridge + "Device" + std::to_string(d);
         text += "[" + device + "]\nFunctionList = 0,1,2,3,4,5,6,7\n\n";
         for (int f = 0; f < 8; ++f) {
            text += "[" + device + "Function" + std::to_string(f) +
                    "]\nType = Device\nManufCode = 1093\nModelCode = 7121\n\n";
         }
      }
   }
   return text;
}

nVirtual::cVirtualSystem machine(int bridges, int extraInterfaces) {
   const fs::path drive =
       fs::temp_directory_path() / "krjexfu-bench" / ("device-search-" + std::to_string(bridges));
   const fs::path folder = drive / "KR" / "Hardware Descriptions" / "Controllers";
   fs::create_directories(folder);
   std::ofstream(folder / "wide.ini") << description(bridges);
   nVirtual::cVirtualSystem system;
   system.setDrive('C', drive.string());
   system.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path",
                            "C:\\KR\\");
   for (int b = 0; b < bridges; ++b) {
      const uint8_t bus = uint8_t(1 + b);
      system.addPciFunction({0x00, 0x01, uint8_t(b)}, 0x1ab1, uint16_t(b), bus);
      for (uint8_t d = 0; d < 32; ++d) {
         for (uint8_t f = 0; f < 8; ++f) {
            system.addPciFunction({bus, d, f}, 0x1093, 0x7121);
            system
                .addInterface(kLinkClass, "\\\\?\\pci#link-" + std::to_string(bus) + "-" +
                                              std::to_string(d) + "-" + std::to_string(f))
                .function = nVirtual::tPciLocation{bus, d, f};
         }
      }
   }
   for (int i = 0; i < extraInterfaces; ++i) {
      auto& other = system.addInterface(kLinkClass, "\\\\?\\pci#other-" + std::to_string(i));
      other.hasHardwareKey = true;
      other.hardwareKey.setDword("BusProperties", "pciBusNumber", 0x80 + uint32_t(i / 256));
      other.hardwareKey.setDword("BusProperties", "pciDeviceNumber", uint32_t(i % 32));
      other.hardwareKey.setDword("BusProperties", "pciFunctionNumber", uint32_t(i / 32 % 8));
      other.hardwareKey.setDword("BusProperties", "pciVendorID", 0x1093);
      other.hardwareKey.setDword("BusProperties", "pciDeviceID", 0x7121);
   }
   return system;
}

class cLoaded {
public:
   explicit cLoaded(const nVirtual::cVirtualSystem& system) {
      if (!nVirtual::installSystem(system)) {
         std::abort();
      }
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
   }
   ~cLoaded() {
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
      nVirtual::installEmptySystem();
   }
   cLoaded(const cLoaded&) = delete;
   cLoaded& operator=(const cLoaded&) = delete;
};

// One list pass of the controller finder (the description database is loaded before the
// first timed pass and then only checks its folder's time).
void BM_DiscoveryPass(benchmark::State& state) {
   const int bridges = int(state.range(0));
   cLoaded loaded(machine(bridges, int(state.range(1))));
   cPxi1ControllerFinder finder;
   nKRAPAL000::tStatus status;
   finder.runDiscovery(kPxi1RemoteControllers, status);
   if (status.code != 0 || finder.instances().size() != 1) {
      state.SkipWithError("the generated controller was not found");
      return;
   }
   for (auto _ : state) {
      nKRAPAL000::clear(status);
      finder.runDiscovery(kPxi1RemoteControllers, status);
      benchmark::DoNotOptimize(finder.instances().size());
   }
   state.counters["nodes"] = double(bridges * 256);
   state.counters["interfaces"] = double(bridges * 256 + state.range(1));
}

// The limit: every interface of the class walked once, its seven values read once.
void BM_ReadEveryInterface(benchmark::State& state) {
   const int bridges = int(state.range(0));
   cLoaded loaded(machine(bridges, int(state.range(1))));
   static const char* const kValues[] = {"pciBusNumber",  "pciDeviceNumber", "pciFunctionNumber",
                                         "pciVendorID",   "pciDeviceID",     "pciSubsystemVendorID",
                                         "pciSubsystemID"};
   for (auto _ : state) {
      nKRAPAL000::tStatus status;
      nKRAPAL000::tDeviceInterfaceIterator it(kLinkClass, status);
      uint64_t sum = 0;
      for (; it.hasInterface(); it.next()) {
         for (const char* name : kValues) {
            uint32_t value = 0;
            nKRAPAL000::tStatus read;
            it.getProperty("BusProperties", name, &value, sizeof(value), nullptr, read);
            sum += value;
         }
      }
      benchmark::DoNotOptimize(sum);
   }
   state.counters["interfaces"] = double(bridges * 256 + state.range(1));
}

void sizes(benchmark::internal::Benchmark* b) {
   for (int bridges : {1, 4}) {
      for (int extra : {0, 3000}) {
         b->Args({bridges, extra});
      }
   }
}

BENCHMARK(BM_DiscoveryPass)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryInterface)->Apply(sizes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
