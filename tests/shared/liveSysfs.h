// Folders shaped like a Linux host's /sys and /etc/krjexfu, stood up by the tests of the live
// machine: devices/pci0000:00/DDDD:BB:DD.F/config, the links of bus/pci/devices, and `driver`
// links into bus/pci/drivers/NAME; beside them a settings file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace nLiveSysfs {

namespace fs = std::filesystem;

struct tFunction {
   std::string at; // "BB:DD.F"
   uint16_t vendor = 0;
   uint16_t device = 0;
   uint16_t subsystemVendor = 0;
   uint16_t subsystem = 0;
   std::optional<uint8_t> secondaryBus; // a PCI-to-PCI bridge
   std::string driver;                  // bound driver, or none
   std::optional<uint64_t> serial;      // a Device Serial Number capability at 0x100
};

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
   b[at] = uint8_t(v);
   b[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
   put16(b, at, uint16_t(v));
   put16(b, at + 2, uint16_t(v >> 16));
}

// The configuration space of a function, `size` bytes of the 4096 it has: a bridge keeps its
// subsystem in a Subsystem Vendor ID capability at 0x40 (past the 64 bytes Linux lets others
// than root read), a serial number lies in the extended space at 0x100.
inline std::vector<uint8_t> configOf(const tFunction& f, size_t size) {
   std::vector<uint8_t> b(4096, 0);
   put16(b, 0x00, f.vendor);
   put16(b, 0x02, f.device);
   if (f.secondaryBus) {
      b[0x0E] = 1;
      b[0x18] = 0; // primary bus: not read
      b[0x19] = *f.secondaryBus;
      b[0x1A] = *f.secondaryBus;
      put16(b, 0x06, 0x0010); // a capability list
      b[0x34] = 0x40;
      b[0x40] = 0x0D; // Subsystem Vendor ID, the last capability
      b[0x41] = 0x00;
      put16(b, 0x44, f.subsystemVendor);
      put16(b, 0x46, f.subsystem);
   } else {
      put16(b, 0x2C, f.subsystemVendor);
      put16(b, 0x2E, f.subsystem);
   }
   if (f.serial) {
      put32(b, 0x100, 0x00010003); // Device Serial Number, version 1, the last one
      put32(b, 0x104, uint32_t(*f.serial));
      put32(b, 0x108, uint32_t(*f.serial >> 32));
   }
   b.resize(size);
   return b;
}

// A fresh folder below the temporary folder, removed with the object.
class cHostFolders {
public:
   explicit cHostFolders(const std::string& name)
       : root_(fs::temp_directory_path() /
               ("krjexfu-live-" + std::to_string(::getpid()) + "-" + name)) {
      fs::remove_all(root_);
      fs::create_directories(sys() / "bus/pci/devices");
   }
   ~cHostFolders() {
      std::error_code ec;
      fs::remove_all(root_, ec);
   }
   cHostFolders(const cHostFolders&) = delete;
   cHostFolders& operator=(const cHostFolders&) = delete;

   fs::path root() const { return root_; }
   fs::path sys() const { return root_ / "sys"; }
   fs::path settings() const { return root_ / "etc/krjexfu/krjexfu.conf"; }

   // One function of domain 0000, with `size` bytes of configuration space.
   void add(const tFunction& f, size_t size = 4096) {
      const std::string name = "0000:" + f.at;
      const fs::path device = sys() / "devices/pci0000:00" / name;
      fs::create_directories(device);
      const std::vector<uint8_t> bytes = configOf(f, size);
      std::ofstream(device / "config", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      fs::create_directory_symlink("../../../devices/pci0000:00/" + name,
                                   sys() / "bus/pci/devices" / name);
      if (!f.driver.empty()) {
         fs::create_directories(sys() / "bus/pci/drivers" / f.driver);
         fs::create_directory_symlink("../../../bus/pci/drivers/" + f.driver, device / "driver");
      }
   }
   void addAll(const std::vector<tFunction>& functions, size_t size = 4096) {
      for (const tFunction& f : functions) {
         add(f, size);
      }
   }
   void writeSettings(const std::string& text) {
      fs::create_directories(settings().parent_path());
      std::ofstream(settings(), std::ios::binary) << text;
   }

private:
   fs::path root_;
};

// The classes of the two finders' tables that the tests map drivers to.
inline constexpr const char* kLinkClass = "{DFC32E22-044D-41A4-831C-A68E8740CC0B}";
inline constexpr const char* kSecondControllerClass = "{0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}";
inline constexpr const char* kUpstreamClass = "{0CF2A7C6-A390-44EF-9FAC-B9F44A04C15F}";

// The example system's machine (examples/demo/system.json) as a live host: the PCIe-JEX-4 host
// board's link device bound to "krjexup" with serial number 0x01A2B3C4, the PXI-JEX-4's link
// device bound to "krlink", the rest bound to drivers that no settings map.
inline std::vector<tFunction> demoMachine() {
   return {
       {"00:00.0", 0x8086, 0x2440, 0, 0, std::nullopt, "", std::nullopt},
       {"00:02.0", 0x8086, 0x2442, 0, 0, std::nullopt, "i915", std::nullopt},
       {"00:1c.0", 0x8086, 0x2448, 0, 0, 2, "pcieport", std::nullopt},
       {"00:1c.1", 0x8086, 0x244a, 0, 0, 10, "pcieport", std::nullopt},
       {"02:00.0", 0x10b5, 0x8114, 0x1093, 0x75a1, 3, "pcieport", std::nullopt},
       {"03:00.0", 0x1093, 0x75a2, 0x1093, 0x75a1, std::nullopt, "krjexup", 0x01A2B3C4},
       {"03:01.0", 0x10b5, 0x8114, 0, 0, 4, "pcieport", std::nullopt},
       {"04:00.0", 0x10b5, 0x8112, 0x1093, 0x7222, 5, "", std::nullopt},
       {"05:00.0", 0x1093, 0x7121, 0x1093, 0x7222, std::nullopt, "krlink", std::nullopt},
       {"05:01.0", 0x10b5, 0x8111, 0, 0, 6, "", std::nullopt},
       {"06:0d.0", 0x1093, 0x7b12, 0x1093, 0x7b12, std::nullopt, "", std::nullopt},
       {"0a:00.0", 0x104c, 0x8231, 0x1093, 0x70a2, 11, "", std::nullopt},
       {"0b:0f.0", 0x1093, 0x70b8, 0, 0, std::nullopt, "", std::nullopt},
   };
}

// Settings whose base is the example system's description folder, written in another letter
// case than the folder has, with both link drivers mapped.
inline std::string demoSettings(const std::string& sourceDir) {
   return "; the example system's descriptions\n"
          "[Descriptions]\n"
          "Path = " +
          sourceDir +
          "/examples/demo/c-drive/korvath/kr-rivar/   ; the base\n"
          "[Interfaces]\n"
          "krlink = " +
          kLinkClass +
          "\n"
          "krjexup = " +
          kUpstreamClass + "\n";
}

} // namespace nLiveSysfs
