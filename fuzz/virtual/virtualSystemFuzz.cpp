// libFuzzer target of the virtual system file loader: parses the input; a file that is accepted
// must describe a consistent machine, which the bridge-access operations then walk; a file that
// is rejected must say where.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "krapal/os/virtual/virtualSystem.h"

using namespace nKRJEX_3_0::nVirtual;

namespace {

void check(bool condition) {
   if (!condition) {
      __builtin_trap();
   }
}

// Walks every bridge up to its root, as a slot path is built, and reads every function.
void walk(const std::shared_ptr<const cVirtualSystem>& system) {
   cPciModel pci(system);
   pci.initializeBridgeAccess();
   uint8_t roots[256];
   uint32_t count = 256;
   pci.getRootBuses(roots, &count);
   for (const tPciFunction& f : system->pciFunctions()) {
      uint32_t handle = 0;
      if (pci.openFunction(&handle, f.at.bus, f.at.device, f.at.function) < 0) {
         continue;
      }
      uint16_t ids[4];
      pci.getFunctionIds(handle, &ids[0], &ids[1], &ids[2], &ids[3]);
      uint32_t bridges[256];
      uint32_t found = 256;
      pci.findBridgesById(bridges, &found, f.vendorId, f.deviceId);
      uint8_t bus = f.at.bus;
      for (size_t steps = 0; steps <= system->pciFunctions().size(); ++steps) {
         uint32_t parent = 0;
         if (pci.getParentBridge(&parent, bus) < 0) {
            break;
         }
         uint8_t b = 0, d = 0, fn = 0;
         if (pci.getBridgeLocation(parent, &b, &d, &fn) < 0) {
            break; // a fault of the file
         }
         bus = b;
         check(steps < system->pciFunctions().size()); // no loop of bridges
      }
   }
   for (size_t i = 0; i < system->interfaces().size(); ++i) {
      (void)system->hardwareKeyOf(i);
   }
   pci.finalizeBridgeAccess();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string_view text(reinterpret_cast<const char*>(data), size);
   auto system = std::make_shared<cVirtualSystem>();
   tLoadError error;
   if (!parseSystemText(text, "/nonexistent-base", *system, error)) {
      check(!error.message.empty());
      check(error.line >= 1 || error.message.find("memory") != std::string::npos);
      return 0;
   }
   std::string why;
   check(system->validate(why));
   walk(system);
   return 0;
}
