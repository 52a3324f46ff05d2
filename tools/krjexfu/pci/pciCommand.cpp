// krjexfu pci: the PCI hierarchy as the library's bridge-access operations show it, as a list of
// functions, as the tree that lspci -tn draws, or as one JSON document.
#include "commands.h"
#include "common/commandLine.h"
#include "common/statusCodes.h"
#include "common/systemLoad.h"
#include "common/terminalText.h"
#include "common/toolOutput.h"
#include "pci/hierarchyOpening.h"
#include "pci/linkHealth.h"
#include "pci/pciHierarchy.h"
#include "pci/pciSelect.h"

#if !defined(_WIN32)
#include <krjexfu/virtual_system.h>
#endif

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace nKrjexfuTool {

namespace {

std::string hex(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
   char buf[32];
   std::snprintf(buf, sizeof buf, format, a, b, c);
   return buf;
}

std::string location(const tPciFunctionFacts& f) {
   return hex("%02x:%02x.%x", f.bus, f.device, f.function);
}

// As lspci: no subsystem vendor 0000 or ffff (none, or a bridge without the capability).
bool hasSubsystem(const tPciFunctionFacts& f) {
   return f.subsystemVendorId != 0 && f.subsystemVendorId != 0xFFFF;
}

// The functions that -s and -d choose; all of them without a selection.
struct tSelection {
   std::optional<tSlotFilter> slot;
   std::optional<tIdFilter> ids;

   bool any() const { return slot || ids; }

   bool chooses(const tPciHierarchy& h, const tPciFunctionFacts& f) const {
      tPciAddress at;
      at.domain = h.domain;
      at.bus = f.bus;
      at.device = f.device;
      at.function = f.function;
      return (!slot || slot->matches(at)) &&
             (!ids || (f.idsStatus >= 0 &&
                       ids->matches(f.vendorId, f.deviceId,
                                    f.classCode ? std::optional<uint32_t>(f.classCode->code)
                                                : std::nullopt)));
   }

   // In bus order.
   std::vector<const tPciFunctionFacts*> of(const tPciHierarchy& h) const {
      std::vector<const tPciFunctionFacts*> chosen;
      for (const tPciFunctionFacts* f : h.functionsInBusOrder()) {
         if (chooses(h, *f)) {
            chosen.push_back(f);
         }
      }
      return chosen;
   }
};

// Draws the tree as lspci -tn does: one line buffer that each printed line turns into the
// connectors of the lines below it.
//
// With -s or -d the tree is pruned as lspci prunes it: a function is drawn when it is chosen or
// when it is a bridge with something drawn below it; a chosen bridge shows its bus range even
// when nothing below it is drawn. Root buses with nothing drawn are left out, also empty ones
// (which the tree without a selection shows), and when nothing at all is drawn the tree is the
// single line "-". The connectors stay those of the whole tree: a function keeps "+-" when
// functions after it on its bus are left out, and the first function drawn on a bus takes the
// line of the bridge above it.
class cTreeDrawer {
public:
   cTreeDrawer(const tPciHierarchy& h, const tSelection& selection, std::ostream& out)
       : h_(h), selection_(selection), out_(out), drawsBus_(h.buses.size(), kUnknown) {}

   void draw() {
      if (h_.roots.empty() && !selection_.any()) {
         return;
      }
      const size_t p = put(0, "-");
      bool anyRoot = false;
      for (size_t root : h_.roots) {
         anyRoot = anyRoot || drawsSomething(root);
      }
      if (!anyRoot) {
         printLine(p);
         return;
      }
      if (h_.roots.size() == 1) {
         bus(h_.roots[0], put(p, rootName(h_.roots[0])));
         return;
      }
      for (size_t i = 0; i < h_.roots.size(); ++i) {
         if (!drawsSomething(h_.roots[i])) {
            continue;
         }
         const bool last = i + 1 == h_.roots.size();
         bus(h_.roots[i], put(p, (last ? "\\-" : "+-") + rootName(h_.roots[i])));
      }
   }

private:
   static constexpr signed char kUnknown = -1;

   // Whether a bus is drawn with something on it: always without a selection (an empty bus
   // too), else when a function on it is drawn.
   bool drawsSomething(size_t busIndex) {
      if (!selection_.any()) {
         return true;
      }
      if (drawsBus_[busIndex] == kUnknown) {
         bool any = false;
         for (const tPciFunctionFacts& f : h_.buses[busIndex].functions) {
            any = drawn(f) || any; // every function, so each bus below is decided once
         }
         drawsBus_[busIndex] = any ? 1 : 0;
      }
      return drawsBus_[busIndex] == 1;
   }

   // Buses below a bridge are walked from it only once (tPciHierarchy::childBus), so this ends.
   bool drawn(const tPciFunctionFacts& f) {
      if (!selection_.any() || selection_.chooses(h_, f)) {
         return true;
      }
      return f.childBus && drawsSomething(*f.childBus);
   }

   std::string rootName(size_t index) const {
      return hex("[%04x:%02x]-", h_.domain, h_.buses[index].number);
   }

   size_t put(size_t p, const std::string& text) {
      line_.resize(p, ' ');
      line_ += text;
      return line_.size();
   }

   void printLine(size_t p) {
      line_.resize(p);
      out_ << line_ << '\n';
      for (char& c : line_) {
         c = c == '+' || c == '|' ? '|' : ' ';
      }
      line_ += ' ';
   }

   void bus(size_t busIndex, size_t p) {
      const auto& functions = h_.buses[busIndex].functions;
      if (functions.empty() || !drawsSomething(busIndex)) {
         printLine(p);
         return;
      }
      if (functions.size() == 1) {
         device(functions[0], put(p, "--"));
         return;
      }
      for (size_t i = 0; i < functions.size(); ++i) {
         if (drawn(functions[i])) {
            device(functions[i], put(p, i + 1 == functions.size() ? "\\-" : "+-"));
         }
      }
   }

   void device(const tPciFunctionFacts& f, size_t p) {
      p = put(p, hex("%02x.%x", f.device, f.function));
      if (!f.secondaryBus) {
         printLine(p);
         return;
      }
      const unsigned secondary = *f.secondaryBus;
      const unsigned subordinate = f.subordinateBus.value_or(*f.secondaryBus);
      p = put(p, secondary == subordinate ? hex("-[%02x]-", secondary)
                                          : hex("-[%02x-%02x]-", secondary, subordinate));
      p = put(p, "-");
      if (f.childBus) {
         bus(*f.childBus, p);
      } else {
         printLine(p); // its bus is shown elsewhere
      }
   }

   const tPciHierarchy& h_;
   const tSelection& selection_;
   std::ostream& out_;
   std::string line_;
   std::vector<signed char> drawsBus_; // per bus index: kUnknown, 0 or 1
};

// With `domains` (-D, or a domain other than 0, as lspci shows it) each line starts with the
// domain: "0001:00:02.0".
void printList(const tPciHierarchy& h, const tSelection& selection, bool domains,
               std::ostream& out) {
   for (const tPciFunctionFacts* f : selection.of(h)) {
      if (domains || h.domain != 0) {
         out << hex("%04x:", h.domain);
      }
      out << location(*f);
      // As lspci -n begins its line: the class, the identifiers and a revision other than 0.
      if (f->classCode) {
         out << ' ' << hex("%04x:", f->classCode->code >> 8);
      }
      if (f->idsStatus < 0) {
         out << " (identifiers: " << describeStatus(f->idsStatus) << ")";
      } else {
         out << ' ' << hex("%04x:%04x", f->vendorId, f->deviceId);
      }
      if (f->classCode && f->classCode->revision != 0) {
         out << hex(" (rev %02x)", f->classCode->revision);
      }
      if (f->idsStatus >= 0 && hasSubsystem(*f)) {
         out << ' ' << hex("%04x:%04x", f->subsystemVendorId, f->subsystemId);
      }
      if (f->secondaryBus) {
         out << " -> bus " << hex("%02x", *f->secondaryBus);
      } else if (f->bridgeStatus < 0) {
         out << " (secondary bus: " << describeStatus(f->bridgeStatus) << ")";
      }
      if (f->link) {
         out << "  link " << linkText(f->link->speed, f->link->width) << " (capable "
             << linkText(f->link->capableSpeed, f->link->capableWidth) << ")";
      }
      out << '\n';
   }
}

nlohmann::ordered_json statusJson(int32_t code) {
   return {{"code", code}, {"meaning", statusMeaning(code)}};
}

nlohmann::ordered_json toJson(const tPciHierarchy& h, const tSelection& selection,
                              const std::string& system) {
   nlohmann::ordered_json doc;
   doc["system"] = system;
   doc["status"] = statusJson(h.status);
   if (h.failed()) {
      doc["failedOperation"] = h.failedOperation;
   }
   doc["domain"] = h.domain;
   doc["rootBuses"] = h.rootBuses;
   auto functions = nlohmann::ordered_json::array();
   for (const tPciFunctionFacts* f : selection.of(h)) {
      nlohmann::ordered_json j;
      j["at"] = location(*f);
      if (f->idsStatus < 0) {
         j["id"] = nullptr;
         j["idsStatus"] = statusJson(f->idsStatus);
      } else {
         j["id"] = hex("%04x:%04x", f->vendorId, f->deviceId);
         j["subsystem"] = hex("%04x:%04x", f->subsystemVendorId, f->subsystemId);
      }
      if (f->classCode) {
         j["class"] = hex("%04x", f->classCode->code >> 8);
         j["programmingInterface"] = hex("%02x", f->classCode->code & 0xFF);
         j["revision"] = hex("%02x", f->classCode->revision);
      }
      if (f->secondaryBus) {
         j["secondaryBus"] = *f->secondaryBus;
         j["subordinateBus"] = f->subordinateBus.value_or(*f->secondaryBus);
      } else if (f->bridgeStatus < 0) {
         j["bridgeStatus"] = statusJson(f->bridgeStatus);
      }
      if (f->link) {
         j["link"] = {{"speed", linkSpeedText(f->link->speed)},
                      {"width", f->link->width},
                      {"capableSpeed", linkSpeedText(f->link->capableSpeed)},
                      {"capableWidth", f->link->capableWidth}};
      }
      functions.push_back(j);
   }
   doc["functions"] = functions;
   auto failedOpens = nlohmann::ordered_json::array();
   for (const auto& o : h.failedOpens) {
      failedOpens.push_back({{"at", hex("%02x:%02x.%x", o.bus, o.device, o.function)},
                             {"status", statusJson(o.status)}});
   }
   doc["failedOpens"] = failedOpens;
   return doc;
}

} // namespace

CLI::App* addPciCommand(CLI::App& app, tPciOptions& options) {
   CLI::App* command = app.add_subcommand(
       "pci", "Show the PCI hierarchy as the library's bridge-access operations see it: one line "
              "per function, the tree that lspci -tn draws, or one JSON document.");
   addSystemOption(*command, options.system);
   command->add_flag("-t,--tree", options.tree, "Draw the tree as lspci -tn does, for the domain");
   command->add_flag("-D", options.domains,
                     "Show the PCI domain on every line, as lspci -D does (a domain other than 0 "
                     "is always shown)");
   command->add_flag("-n", options.numeric,
                     "Show identifiers as numbers, as lspci -n does (the output is always "
                     "numeric; taken for lspci's sake)");
   command->add_flag("--json", options.json, "Print one JSON document");
   command->get_option("--json")->excludes("--tree");
   command
       ->add_option("-s", options.slotText,
                    "Only the functions at this address, as lspci -s selects (hexadecimal; a part "
                    "left out or * matches any); with --tree, the tree pruned as lspci -t prunes "
                    "it")
       ->option_text("[[[DOMAIN:]BUS:]DEV][.FN]");
   command
       ->add_option("-d", options.idsText,
                    "Only the functions with these PCI identifiers and class, as lspci -d selects "
                    "(a function whose class is not known, as one listed in a virtual system "
                    "file, has none that a class part matches); with --tree, the tree pruned as "
                    "lspci -t prunes it")
       ->option_text("[VENDOR]:[DEVICE][:CLASS[:PROG-IF]]");
   return command;
}

int runPci(const tPciOptions& options) {
   tSelection selection;
   std::string error;
   if (options.slotText) {
      selection.slot.emplace();
      if (!selection.slot->parse(*options.slotText, error)) {
         return usageError("-s " + error, "pci");
      }
   }
   if (options.idsText) {
      selection.ids.emplace();
      if (!selection.ids->parse(*options.idsText, error)) {
         return usageError("-d " + error, "pci");
      }
   }
   tOpenedHierarchy opened;
   if (int exit = openHierarchy(options.system, options.json, opened); exit >= 0) {
      return exit;
   }
   const tPciHierarchy& h = opened.hierarchy;
   if (options.json) {
      printJson(std::cout, toJson(h, selection, opened.choice.shown));
   } else if (h.failed()) {
      sayWalkFailed(h);
   } else if (options.tree) {
      cTreeDrawer(h, selection, std::cout).draw();
   } else {
      printList(h, selection, options.domains, std::cout);
   }
   if (selection.ids && selection.ids->namesClass() && !h.failed()) {
      // Never a silent "none chosen" for functions the selection could not judge.
      const auto all = h.functionsInBusOrder();
      const size_t unknown = size_t(std::count_if(all.begin(), all.end(), [](const auto* f) {
         return f->idsStatus >= 0 && !f->classCode;
      }));
      if (unknown != 0) {
         std::cerr << "krjexfu: note: " << unknown << " of " << all.size()
                   << " functions tell no class (the machine gives none for them), so -d '"
                   << *options.idsText << "' chooses none of them\n";
      }
   }
   // The list and the document show the failures of the functions they show; the tree none.
   const bool readsFailed =
       !h.failed() &&
       sayFailedReads(
           h, [&](const tPciFunctionFacts& f) { return !options.tree && selection.chooses(h, f); },
           options.json);
   const bool anyFailed = h.failed() || readsFailed;
   return anyFailed ? kExitLibraryError : kExitSuccess;
}

} // namespace nKrjexfuTool
