#include "check/descriptionCheck.h"
#include "commands.h"
#include "common/commandLine.h"
#include "common/statusCodes.h"
#include "common/systemLoad.h"
#include "common/terminalText.h"
#include "common/toolOutput.h"
#include "list/deviceFacts.h"
#include "list/listOutput.h"
#include "pci/linkHealth.h"
#include "pci/pciHierarchy.h"

#if !defined(_WIN32)
#include <krjexfu/virtual_system.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <system_error>
#include <vector>

namespace nKrjexfuTool {

namespace {

constexpr int32_t kNoRegistryKey = -313329;

// The location that ends an instance name ("Korvath PXI-JEX-4 04/00/0"), as "%02x/%02x/%01x".
std::optional<tPciAddress> locationOfName(const std::string& name) {
   size_t blank = name.rfind(' ');
   std::string text = blank == std::string::npos ? name : name.substr(blank + 1);
   unsigned bus = 0;
   unsigned device = 0;
   unsigned function = 0;
   char end = 0;
   if (text.size() != 7 ||
       std::sscanf(text.c_str(), "%2x/%2x/%1x%c", &bus, &device, &function, &end) != 3) {
      return std::nullopt;
   }
   tPciAddress address;
   address.bus = uint8_t(bus);
   address.device = uint8_t(device);
   address.function = uint8_t(function);
   return address;
}

#if !defined(_WIN32)
// Where an installed tool finds its example system: share/krjexfu/ beside its bin/.
std::string installedExample() {
   std::error_code ec;
   auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
   if (!ec) {
      auto example = exe.parent_path().parent_path() / "share/krjexfu/examples/demo/system.json";
      if (std::filesystem::exists(example, ec)) {
         return example.lexically_normal().string();
      }
   }
   return "";
}

void hintAtNoDescriptionBase() {
   const char* env = std::getenv("KRJEXFU_CONFIG");
   const std::string settings =
       env != nullptr && *env != '\0' ? std::string(env) : std::string("/etc/krjexfu/krjexfu.conf");
   std::error_code ec;
   const bool exists = std::filesystem::exists(settings, ec);
   std::string example = installedExample();
   std::cerr
       << "krjexfu: this machine has no description base: "
       << (exists ? settings + " has no Path in its section [Descriptions]"
                  : settings + " does not exist")
       << ".\n"
          "krjexfu: Write the folder that holds \"Hardware Descriptions\" and \"UpstreamJEX\" "
          "there:\n"
          "krjexfu:   [Descriptions]\n"
          "krjexfu:   Path = /opt/kr/\n"
          "krjexfu: (KRJEXFU_CONFIG names another settings file.) Or give a virtual system "
          "with\n"
          "krjexfu: --system FILE or KRJEXFU_SYSTEM=FILE, such as "
       << (example.empty() ? "share/krjexfu/examples/demo/system.json of the installation"
                           : "the installed example " + example)
       << "\n";
}
#endif

// What the checker learns on its own copy of the same machine: which description files the
// library skips. It needs nothing of the library's answers, so it is asked while the library
// lists; the checker's core and the library's are separate copies that share no state.
struct tCheckerFacts {
   bool machineLoaded = false;
   std::vector<nKrjexfuCheck::tDescriptionFolder> folders;
};

tCheckerFacts checkDescriptionFiles(const std::string& systemFile) {
   tCheckerFacts facts;
   facts.machineLoaded = nKrjexfuCheck::useSystem(systemFile, true) >= 0;
   if (facts.machineLoaded) {
      nKrjexfuCheck::findSkippedFiles(facts.folders);
   }
   return facts;
}

// Asks the checker, on its own copy of the same machine, for the identifiers of each top
// bridge, and adds what it learnt of the description files.
void addMachineFacts(tSystemFacts& facts, const tCheckerFacts& checked) {
   if (!checked.machineLoaded) {
      return;
   }
   for (auto* family : {&facts.controllers, &facts.upstreamBoards}) {
      for (auto& d : family->devices) {
         d.topBridge = locationOfName(d.name);
         tPciIds ids;
         if (d.topBridge &&
             nKrjexfuCheck::pciFunctionIds(d.topBridge->bus, d.topBridge->device,
                                           d.topBridge->function, ids.vendor, ids.device)) {
            d.topBridgeIds = ids;
         }
      }
   }
   tDescriptionFacts descriptions;
   for (const auto& f : checked.folders) {
      descriptions.files += f.files.size();
      descriptions.skipped += f.skipped();
      descriptions.foldersRead += f.code < 0 ? 0 : 1;
      if (f.code < 0) {
         tFolderTrouble trouble;
         trouble.folder = f.folder;
         trouble.code = f.code;
         trouble.controllers = !f.kinds.empty() && f.kinds.front() < 0x0010;
         descriptions.troubles.push_back(trouble);
      }
   }
   facts.descriptions = descriptions;
   nKrjexfuCheck::useSystem("");
}

// The function a slot path ends at: from its root bus down through the bridges of its steps.
std::optional<tPciAddress> endOfSlotPath(const tPciHierarchy& h, const tSlotPath& path) {
   std::vector<std::pair<int, int>> steps;
   if (!parseSlotPath(path.text, steps) || steps.empty()) {
      return std::nullopt;
   }
   uint8_t bus = path.rootBus;
   for (size_t i = 0; i < steps.size(); ++i) {
      const tPciFunctionFacts* f =
          functionAt(h, bus, uint8_t(steps[i].first), uint8_t(steps[i].second));
      if (f == nullptr) {
         return std::nullopt;
      }
      if (i + 1 == steps.size()) {
         tPciAddress at;
         at.bus = f->bus;
         at.device = f->device;
         at.function = f->function;
         return at;
      }
      if (!f->secondaryBus) {
         return std::nullopt;
      }
      bus = *f->secondaryBus;
   }
   return std::nullopt;
}

// The links of the found devices, from one walk of the hierarchy the library sees.
void addLinks(tSystemFacts& facts) {
   if (facts.controllers.devices.empty() && facts.upstreamBoards.devices.empty()) {
      return;
   }
   const tPciHierarchy h = walkPciHierarchy();
   if (h.failed()) {
      return;
   }
   for (auto* family : {&facts.controllers, &facts.upstreamBoards}) {
      for (auto& d : family->devices) {
         if (d.topBridge) {
            d.link = linkHealthAt(h, d.topBridge->bus, d.topBridge->device, d.topBridge->function);
         }
         if (family == &facts.upstreamBoards && d.slotPath.value) {
            d.externalBridge = endOfSlotPath(h, *d.slotPath.value);
            if (d.externalBridge) {
               d.cableLink = linkHealthAt(h, d.externalBridge->bus, d.externalBridge->device,
                                          d.externalBridge->function);
            }
         }
      }
   }
}

void select(tFamilyFacts& family, const tListOptions& options) {
   std::vector<tDeviceFacts> chosen;
   for (auto& d : family.devices) {
      bool slot = !options.slot || (d.topBridge && options.slot->matches(*d.topBridge));
      bool ids = !options.ids || (d.topBridgeIds && options.ids->matches(d.topBridgeIds->vendor,
                                                                         d.topBridgeIds->device));
      if (slot && ids) {
         chosen.push_back(std::move(d));
      }
   }
   family.devices = std::move(chosen);
}

} // namespace

bool parseListSelection(const std::string& slot, const std::string& ids, tListOptions& options) {
   std::string error;
   if (!slot.empty()) {
      tSlotFilter filter;
      if (!filter.parse(slot, error)) {
         usageError("-s " + error, "list");
         return false;
      }
      options.slot = filter;
   }
   if (!ids.empty()) {
      tIdFilter filter;
      if (!filter.parse(ids, error)) {
         usageError("-d " + error, "list");
         return false;
      }
      if (filter.namesClass()) {
         // The finders hand out no class of a device's top bridge.
         usageError("-d '" + ids +
                        "': list selects the top bridge by [VENDOR]:[DEVICE] only (krjexfu pci -d "
                        "selects by class too)",
                    "list");
         return false;
      }
      options.ids = filter;
   }
   return true;
}

int runList(const tListOptions& options) {
   tSystemFacts facts;
   const tSystemChoice choice = chooseSystem(options.system);
   const bool givenSystem = !choice.file.empty();
   facts.system = choice.shown;
   facts.systemFile = choice.file;
   if (int exit = loadSystem(choice, options.json); exit >= 0) {
      return exit;
   }

   // The checker works on a thread of its own while the library lists (on this one, when no
   // thread can be started).
   std::future<tCheckerFacts> checking;
   try {
      checking = std::async(std::launch::async, checkDescriptionFiles, facts.systemFile);
   } catch (const std::system_error&) {
   }
   collectFacts(facts);
   facts.controllers.found = facts.controllers.devices.size();
   facts.upstreamBoards.found = facts.upstreamBoards.devices.size();
   addMachineFacts(facts,
                   checking.valid() ? checking.get() : checkDescriptionFiles(facts.systemFile));
   addLinks(facts);
   if (options.slot || options.ids) {
      facts.selected = true;
      select(facts.controllers, options);
      select(facts.upstreamBoards, options);
   }

   if (options.json) {
      printJson(std::cout, toJson(facts));
   } else if (options.tree) {
      printTree(facts, std::cout);
   } else {
      printText(facts, std::cout);
   }
   // Notes on what the output shows; when it could not be written, the write error is the
   // one message.
   if (!outputFailed()) {
      printDescriptionNotes(facts, std::cerr);
   }
#if !defined(_WIN32)
   if (!givenSystem && (facts.controllers.status() == kNoRegistryKey ||
                        facts.upstreamBoards.status() == kNoRegistryKey)) {
      hintAtNoDescriptionBase();
   }
#else
   (void)givenSystem;
#endif
   return facts.controllers.failed() || facts.upstreamBoards.failed() ? kExitLibraryError
                                                                      : kExitSuccess;
}

} // namespace nKrjexfuTool
