// libFuzzer target of the description classes with their component trees: the input is one
// description file. In a fixed machine (the example system's PCI hierarchy and interfaces, with
// drive C: on a scratch folder) it is tried as each of the five kinds, then, placed in both
// description directories, it goes through a whole list pass with every query of both
// families. The checks: at most one controller kind and one upstream kind accept a file; a file
// that no kind of a family accepts gives that family no device; every device found is named
// after the one description's vendor and model; and the exported interface keeps its promises
// (common/exportedPass.h). With KRJEXFU_FUZZ_SHOW set, each input's answers go to standard
// error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/exportedPass.h"
#include "krapal/os/virtual/virtualSystem.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxiHardwareDatabase/iPxiJexIni.h"
#include "pxidrivertools/StringUtil.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKrFuzz::check;

namespace {

namespace fs = std::filesystem;

constexpr const char* kControllerFolder = "KR/Hardware Descriptions/Controllers";
constexpr const char* kUpstreamFolder = "KR/UpstreamJEX";
constexpr const char16_t* kControllerFile = u"C:\\KR\\Hardware Descriptions\\Controllers\\fuzz.ini";
constexpr const char16_t* kUpstreamFile = u"C:\\KR\\UpstreamJEX\\fuzz.ini";

struct tMachine {
   fs::path drive;
   nVirtual::cVirtualSystem system;
};

void removeDrive();

const tMachine& machine() {
   static tMachine* m = [] {
      auto* made = new tMachine;
      char folder[] = "/tmp/krjexfu-fuzz-descriptions-XXXXXX";
      check(mkdtemp(folder) != nullptr);
      made->drive = folder;
      fs::create_directories(made->drive / kControllerFolder);
      fs::create_directories(made->drive / kUpstreamFolder);
      nVirtual::cVirtualSystem demo;
      nVirtual::tLoadError error;
      check(nVirtual::readSystemFile(std::string(KRJEXFU_SOURCE_DIR) + "/examples/demo/system.json",
                                     demo, error));
      for (const auto& f : demo.pciFunctions()) {
         made->system.addPciFunction(f);
      }
      for (const auto& d : demo.interfaces()) {
         made->system.addInterface(d);
      }
      made->system.setDrive('C', made->drive.string());
      made->system.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion",
                                     "Path", "C:\\KR\\");
      std::atexit(removeDrive);
      nVirtual::useSimulatedClock(true);
      return made;
   }();
   return *m;
}

void removeDrive() {
   std::error_code ignored;
   fs::remove_all(machine().drive, ignored);
}

void writeInput(const char* folder, const uint8_t* data, size_t size) {
   std::ofstream out(machine().drive / folder / "fuzz.ini", std::ios::binary | std::ios::trunc);
   out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
   check(out.good());
}

struct tAccepted {
   int kinds = 0;
   std::string prefix; // "vendor model "
};

// Tries the file as each kind of the family; the vendor and model of the kind that takes it.
tAccepted tryKinds(cPxiPsDeviceDbManager& manager, const tPxiPsDeviceKind* kinds, size_t count,
                   const char16_t* path) {
   tAccepted accepted;
   for (size_t i = 0; i < count; ++i) {
      nKRAPAL000::tStatus status;
      iPxiDeviceIni* description = nullptr;
      manager.createDescription(kinds[i], path, &description, status);
      if (description == nullptr) {
         check(status.code < 0);
         continue;
      }
      check(status.code >= 0);
      ++accepted.kinds;
      nKRAPAL000::tWString vendor;
      nKRAPAL000::tWString model;
      description->getVendor(vendor, status);
      description->getModel(model, status);
      nKRAPAL000::tString narrowVendor;
      nKRAPAL000::tString narrowModel;
      nKrPxiDriverTools_1_0::toNarrow(vendor.c_str(), narrowVendor, status);
      nKrPxiDriverTools_1_0::toNarrow(model.c_str(), narrowModel, status);
      auto* jex = dynamic_cast<iPxiJexIni*>(description);
      check(jex != nullptr);
      nKRAPAL000::tList<cJexComponentNode*> components;
      jex->getComponents(components, status);
      nKRAPAL000::tList<nKRAPAL000::tString> linkTypes;
      jex->getPossibleLinkTypes(linkTypes, status);
      check(status.code >= 0);
      accepted.prefix =
          std::string(narrowVendor.view()) + " " + std::string(narrowModel.view()) + " ";
      delete description;
   }
   return accepted;
}

bool startsWith(const std::string& text, const std::string& prefix) {
   return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const tMachine& m = machine();
   writeInput(kControllerFolder, data, size);
   writeInput(kUpstreamFolder, data, size);
   check(nVirtual::installSystem(m.system));

   // The five kinds, one by one.
   static constexpr tPxiPsDeviceKind kControllerKinds[] = {kPxi1RemoteControllerUserIdNotRequired,
                                                           kPxi1RemoteControllerUserIdRequired};
   static constexpr tPxiPsDeviceKind kUpstreamKinds[] = {kUpstreamJexPxi1, kUpstreamJexPxie,
                                                         kUpstreamJexOther};
   tAccepted controller;
   tAccepted upstream;
   {
      cPxiPsDeviceDbManager manager;
      controller = tryKinds(manager, kControllerKinds, 2, kControllerFile);
      upstream = tryKinds(manager, kUpstreamKinds, 3, kUpstreamFile);
   }
   check(controller.kinds <= 1 && upstream.kinds <= 1);

   // A whole pass through the exported interface.
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
   const nKrFuzz::tPassResult pass = nKrFuzz::exportedPass();
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
   if (std::getenv("KRJEXFU_FUZZ_SHOW") != nullptr) {
      std::fprintf(stderr, "kinds %d %d\n%s", controller.kinds, upstream.kinds,
                   pass.transcript.c_str());
   }

   check(controller.kinds == 1 || pass.controllers.empty());
   for (const std::string& name : pass.controllers) {
      check(startsWith(name, controller.prefix));
   }
   check(upstream.kinds == 1 || pass.upstreamBoards.empty());
   for (const std::string& name : pass.upstreamBoards) {
      check(startsWith(name, upstream.prefix));
   }
   return 0;
}
