// krjexfu draw: one picture of the PCI hierarchy as the bridge-access operations show it, with
// the found devices drawn over the functions they consist of: SVG, or PNG or PDF rendered from
// it where the tool is built with librsvg.
#include "commands.h"
#include "common/commandLine.h"
#include "common/console.h"
#include "common/statusCodes.h"
#include "common/systemLoad.h"
#include "common/terminalText.h"
#include "common/toolFiles.h"
#include "common/toolOutput.h"
#include "draw/pictureBuild.h"
#include "draw/pictureFormat.h"
#include "draw/svgWriter.h"
#include "draw/treeLayout.h"
#include "list/deviceFacts.h"
#include "pci/hierarchyOpening.h"
#include "pci/linkHealth.h"
#include "pci/pciHierarchy.h"

#if !defined(_WIN32)
#include <krjexfu/virtual_system.h>
#endif

#include "explain/passExplain.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <system_error>

namespace nKrjexfuTool {

using namespace nKrjexfuDraw;

namespace {

// Flattens the per-bus function lists into one list, because the picture refers to functions by a
// single index. firstOfBus keeps where each bus starts in it: buses with 3, 2 and 4 functions
// start at 0, 3 and 5, so function 1 of the third bus has index 6.
nKrjexfuDraw::tPciView viewOf(const tPciHierarchy& h) {
   tPciView view;
   view.domain = h.domain;
   std::vector<size_t> firstOfBus(h.buses.size());
   for (size_t b = 0; b < h.buses.size(); ++b) {
      firstOfBus[b] = view.functions.size();
      for (const tPciFunctionFacts& f : h.buses[b].functions) {
         tPciFunctionView v;
         v.bus = f.bus;
         v.device = f.device;
         v.function = f.function;
         // A negative status means that the ids were not read; the box then says "ids unknown"
         // instead of showing the values.
         v.idsKnown = f.idsStatus >= 0;
         v.vendorId = f.vendorId;
         v.deviceId = f.deviceId;
         v.subsystemVendorId = f.subsystemVendorId;
         v.subsystemId = f.subsystemId;
         v.secondaryBus = f.secondaryBus;
         v.subordinateBus = f.subordinateBus;
         if (const std::optional<tLinkHealth> link = linkFromAbove(h, f)) {
            v.link = linkText(link->link.speed, link->link.width);
            v.linkDegraded = link->verdict.degraded();
         }
         view.functions.push_back(v);
      }
   }
   // A second pass, because childBus may name a bus further down the list, whose start is known
   // only once the first pass is over. Nothing is added to view.functions here, so the reference
   // to children stays valid.
   for (size_t b = 0; b < h.buses.size(); ++b) {
      for (size_t i = 0; i < h.buses[b].functions.size(); ++i) {
         const auto& child = h.buses[b].functions[i].childBus;
         if (child) {
            auto& children = view.functions[firstOfBus[b] + i].children;
            for (size_t k = 0; k < h.buses[*child].functions.size(); ++k) {
               children.push_back(firstOfBus[*child] + k);
            }
         }
      }
   }
   // Roots are indexes into h.buses, not bus numbers; the number that is drawn comes from the bus
   // itself.
   for (size_t r : h.roots) {
      tPciView::tRoot root;
      root.bus = h.buses[r].number;
      for (size_t k = 0; k < h.buses[r].functions.size(); ++k) {
         root.functions.push_back(firstOfBus[r] + k);
      }
      view.roots.push_back(std::move(root));
   }
   return view;
}

// The location that ends an instance name ("Korvath PXI-JEX-4 04/00/0").
void parseLocation(const std::string& name, tDeviceView& d) {
   const size_t blank = name.rfind(' ');
   const std::string text = blank == std::string::npos ? name : name.substr(blank + 1);
   unsigned bus = 0, device = 0, function = 0;
   // Takes a character left over after the three numbers. "4/00/0z" also has seven characters, but
   // it fills this fourth field, so sscanf returns 4 and the name is refused. A refused name
   // leaves all three parts unset, and buildPicture then notes the device as not drawn.
   char end = 0;
   if (text.size() == 7 &&
       std::sscanf(text.c_str(), "%2x/%2x/%1x%c", &bus, &device, &function, &end) == 3) {
      d.topBus = uint8_t(bus);
      d.topDevice = uint8_t(device);
      d.topFunction = uint8_t(function);
   }
}

std::vector<tDeviceView> deviceViews(const tSystemFacts& facts) {
   std::vector<tDeviceView> views;
   // The address of the list tells the two families apart. The order within a family matters
   // later: when two devices of one kind claim the same box, the one listed first gets it.
   for (const auto* family : {&facts.upstreamBoards, &facts.controllers}) {
      const bool controllers = family == &facts.controllers;
      for (const tDeviceFacts& f : family->devices) {
         tDeviceView d;
         d.kind = controllers ? tDeviceKind::kController : tDeviceKind::kUpstreamBoard;
         d.name = f.name;
         parseLocation(f.name, d);
         // Without a slot path the text stays empty, and the device can be placed only by its
         // matched functions or its top bridge.
         if (f.slotPath.value) {
            d.slotRootBus = f.slotPath.value->rootBus;
            d.slotPath = f.slotPath.value->text;
         }
         if (controllers) {
            std::string line;
            if (f.controllerType.value) {
               line = "type " + std::to_string(*f.controllerType.value);
            }
            if (f.linkStats.value) {
               // The comma depends on the part before it: type 3 with statistics 10 and 2 gives
               // "type 3, link statistics 10, 2", and without a type the line starts at "link
               // statistics".
               line += std::string(line.empty() ? "" : ", ") + "link statistics " +
                       std::to_string(f.linkStats.value->first) + ", " +
                       std::to_string(f.linkStats.value->second);
            }
            if (!line.empty()) {
               d.facts.push_back(line);
            }
         } else if (f.serialNumber.value) {
            d.facts.push_back("serial number " + *f.serialNumber.value);
         }
         views.push_back(std::move(d));
      }
   }
   return views;
}

// The functions each found device consists of: a pass of the finders with the walk observed
// gives, per key, where the walk that produced it matched its description's nodes.
void addMatchedFunctions(const std::string& system, std::vector<tDeviceView>& devices) {
   std::vector<nKrjexfuExplain::tFamily> families;
   // A failed pass is no error of the drawing: matched stays empty for every device, and
   // buildPicture falls back to the slot paths.
   if (nKrjexfuExplain::explainPasses(system, true, true, families) < 0) {
      return;
   }
   std::map<std::string, std::vector<tPciLocation>> byKey;
   for (const auto& family : families) {
      for (const auto& description : family.descriptions) {
         std::vector<tPciLocation> walk;
         for (const auto& step : description.steps) {
            // The range is checked before the narrowing to uint8_t, where a bus of 256 would turn
            // into bus 0 and point at another function.
            if ((step.what == "bridgeNode" || step.what == "deviceNode") &&
                step.outcome == "matches" && step.hasPlace && step.bus < 256 && step.device < 256 &&
                step.function < 256) {
               walk.push_back({uint8_t(step.bus), uint8_t(step.device), uint8_t(step.function)});
            } else if (step.what == "walkEnd" && step.outcome == "found") {
               // A later walk that finds the same key replaces the earlier one. The clear after
               // the move puts the list back into a known, empty state for the next walk.
               byKey[step.key] = std::move(walk);
               walk.clear();
            } else if (step.what == "walkEnd" || step.what == "bridgeSearch" ||
                       step.what == "foundBridge") {
               // A walk that ends without a find, or a new search or bridge, drops the nodes
               // gathered so far; otherwise they would be counted to the next device found.
               walk.clear();
            }
         }
      }
   }
   for (tDeviceView& d : devices) {
      // The key has to equal the whole device name; a device without such a key keeps an empty
      // list.
      auto it = byKey.find(d.name);
      if (it != byKey.end()) {
         d.matched = it->second;
      }
   }
}

std::string counted(size_t n, const char* one, const char* many) {
   return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

constexpr int32_t kNoRegistryKey = -313329;

// A machine without a description base has no devices to find: its hierarchy is the picture.
bool withoutDescriptionBase(const tFamilyFacts& family) {
   // Just this one status is excused. Any other failure of a family is reported by familyNote and
   // makes runDraw return an error.
   return family.status() == kNoRegistryKey;
}

// Names the step that failed: a negative initializeStatus means initialising, anything else
// listing. A missing description base is left out here, since runDraw says it once for both
// families.
void familyNote(const char* what, const tFamilyFacts& family) {
   if (family.failed() && !withoutDescriptionBase(family)) {
      std::cerr << "krjexfu: " << what << ": "
                << (family.initializeStatus < 0 ? "initialise" : "list") << " failed ("
                << describeStatus(family.status()) << "); none drawn\n";
   }
}

} // namespace

CLI::App* addDrawCommand(CLI::App& app, tDrawOptions& options) {
   CLI::App* command = app.add_subcommand(
       "draw", "Draw the PCI hierarchy and the found devices over it as one SVG picture.");
   addSystemOption(*command, options.system);
   // The help follows what the build can write, so PNG and PDF are not offered without the
   // renderer. The test compares with the exact text that formatsWritten returns, so the two have
   // to change together.
   static const std::string outputHelp =
       "Write the picture to this file, not standard output; an existing file is replaced (gather "
       "-o, a whole folder, asks for --force); " +
       std::string(formatsWritten() == "SVG"
                       ? "as SVG (this build writes no other format)"
                       : "SVG, PNG or PDF by its extension (.svg, .png, .pdf), SVG without one");
   command->add_option("-o", options.output, outputHelp)->option_text("FILE");
   return command;
}

// All messages go to standard error, since standard output may carry the picture. A failed family
// or failed reads do not stop the drawing: the picture is still written, and only the exit code
// tells of them.
int runDraw(const tDrawOptions& options) {
   // The name says the format; one that names another is refused before anything is done.
   tPictureFormat format = tPictureFormat::kSvg;
   std::string formatError;
   if (!options.output.empty() && !formatOfName(options.output, format, formatError)) {
      return usageError("cannot write " + terminalText(options.output) + ": " + formatError,
                        "draw");
   }
   tOpenedHierarchy opened;
   // Zero or more is an exit code to hand on; a negative result means that the hierarchy is open
   // and the work goes on.
   if (int exit = openHierarchy(options.system, false, opened); exit >= 0) {
      return exit;
   }
   const tSystemChoice& choice = opened.choice;
   const std::string system = choice.fromEnvironment ? choice.file : choice.shown;
   const tPciHierarchy& h = opened.hierarchy;
   // A failed walk ends the command without a picture, unlike single failed reads, which are
   // reported further down.
   if (h.failed()) {
      sayWalkFailed(h);
      return kExitLibraryError;
   }
   tSystemFacts facts;
   collectFacts(facts);
   familyNote("remote controllers", facts.controllers);
   familyNote("upstream boards", facts.upstreamBoards);
   if (withoutDescriptionBase(facts.controllers) || withoutDescriptionBase(facts.upstreamBoards)) {
      std::cerr << "krjexfu: no description base (" << describeStatus(kNoRegistryKey)
                << "); the PCI hierarchy is drawn without found devices\n";
   }

   std::vector<tDeviceView> devices = deviceViews(facts);
   // Has to come before buildPicture, which prefers the matched functions to the slot path.
   addMatchedFunctions(options.system, devices);
   tBuildResult built = buildPicture(viewOf(h), devices);
   tPicture& picture = built.picture;
   picture.title = "PCI hierarchy of " + system;
   std::vector<std::string> subtitle;
   // Counts the devices that were found, not those drawn: one that a note calls "not drawn" is
   // still counted here.
   subtitle.push_back(
       counted(built.functions, "function", "functions") + ", " +
       counted(facts.controllers.devices.size(), "remote controller", "remote controllers") + ", " +
       counted(facts.upstreamBoards.devices.size(), "upstream board", "upstream boards"));
   // Greater than zero only when the hierarchy has more than kCollapseAbove functions. A collapsed
   // box holds at least two, so the plural is always right.
   if (built.collapsedFunctions > 0) {
      subtitle.push_back(std::to_string(built.collapsedFunctions) +
                         " functions without found devices are drawn as one box per bus");
   }
   // Gives the boxes their places, so it stands after buildPicture has made them and before
   // writeSvg draws them.
   layOut(picture);
   for (const auto& note : built.notes) {
      std::cerr << "krjexfu: " << terminalText(note) << "\n";
   }
   // The picture shows no status: every failed read is said here, and fails the run.
   const bool readsFailed = sayFailedReads(h, [](const tPciFunctionFacts&) { return false; });

   if (options.output.empty()) {
      writeSvg(picture, subtitle, std::cout);
   } else {
      // The picture is finished in memory first, so a failed rendering returns before the output
      // file is touched.
      std::ostringstream text;
      writeSvg(picture, subtitle, text);
      std::string bytes;
      std::string renderError;
      if (!renderPicture(text.str(), format, bytes, renderError)) {
         std::cerr << "krjexfu: cannot draw " << terminalText(options.output) << " (" << renderError
                   << ")\n";
         return kExitLibraryError;
      }
      if (!writeOutputFile(options.output, bytes)) {
         return kExitLibraryError;
      }
   }
   // A missing description base alone still ends in success, and so do the notes on devices that
   // could not be placed.
   const bool failed =
       (facts.controllers.failed() && !withoutDescriptionBase(facts.controllers)) ||
       (facts.upstreamBoards.failed() && !withoutDescriptionBase(facts.upstreamBoards)) ||
       readsFailed;
   return failed ? kExitLibraryError : kExitSuccess;
}

} // namespace nKrjexfuTool
