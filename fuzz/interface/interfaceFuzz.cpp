// libFuzzer target of the exported interface as a whole: the input is one virtual system file
// (relative drive folders are taken from the project's root, so the seeds reach the project's
// description files). A machine that is accepted is installed and the library loaded on it;
// the version functions and every finder function then run (common/exportedPass.h), twice,
// each time on the machine installed afresh and in a freshly loaded library: the second run
// must answer exactly as the first. Requests that drivers leave pending run on the simulated
// clock, so a time-out costs no time. With KRJEXFU_FUZZ_SHOW set, each input's answers go to
// standard error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/exportedPass.h"
#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/virtual_system.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKrFuzz::check;

namespace {

bool prepare() {
   setenv("KRJEXFU_SYSTEM", "", 1);
   // No host's machine either: no PCI folder and no settings file can lie below /dev/null.
   setenv("KRJEXFU_SYSFS", "/dev/null/sys", 1);
   setenv("KRJEXFU_CONFIG", "/dev/null/krjexfu.conf", 1);
   nVirtual::useSimulatedClock(true);
   return true;
}

void versions() {
   int32_t status = 0;
   const tSSVersion current = getCurrentVersion(status);
   const tSSVersion oldest = getOldestCompatibleVersion(status);
   check(status == 0 && uint32_t(oldest) <= uint32_t(current));
   compareVersion(current, oldest, status, "fuzz_interface");
   check(status == 0);
}

std::string loadedPass(const nVirtual::cVirtualSystem& system) {
   check(nVirtual::installSystem(system));
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
   versions();
   const std::string transcript = nKrFuzz::exportedPass().transcript;
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
   return transcript;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static const bool ready = prepare();
   (void)ready;
   const std::string_view text(reinterpret_cast<const char*>(data), size);
   nVirtual::cVirtualSystem system;
   nVirtual::tLoadError error;
   if (!nVirtual::parseSystemText(text, KRJEXFU_SOURCE_DIR, system, error)) {
      check(!error.message.empty());
      return 0;
   }
   std::string why;
   if (!system.validate(why)) {
      check(!why.empty());
      return 0;
   }
   const std::string first = loadedPass(system);
   const std::string second = loadedPass(system);
   if (std::getenv("KRJEXFU_FUZZ_SHOW") != nullptr) {
      std::fputs(first.c_str(), stderr);
   }
   check(first == second);
   int32_t status = 0;
   KrVirtualSystem_Load(nullptr, &status);
   check(status == 0);
   return 0;
}
