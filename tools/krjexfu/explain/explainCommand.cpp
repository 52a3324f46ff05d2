// krjexfu explain: why a controller or board is found or not. The pass explainer module runs the
// library's own discovery pass with an observer; this file words the facts it hands back.
#include "check/warningText.h"
#include "commands.h"
#include "common/commandLine.h"
#include "common/statusCodes.h"
#include "common/systemLoad.h"
#include "common/terminalText.h"
#include "explain/passExplain.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace nKrjexfuTool {

namespace {

using nKrjexfuExplain::tDescription;
using nKrjexfuExplain::tFamily;
using nKrjexfuExplain::tIds;
using nKrjexfuExplain::tStatusFact;
using nKrjexfuExplain::tStep;
using nlohmann::ordered_json;

// The digit count is a minimum width, not a cut: hex(0x8a, 4) gives "008a", while hex(0x1234, 2)
// still gives "1234". The calls here ask for 2 or 4 digits and a 32-bit value needs at most 8, so
// 16 bytes hold the text and its terminator.
std::string hex(uint32_t value, int digits) {
   char buffer[16];
   std::snprintf(buffer, sizeof buffer, "%0*x", digits, unsigned(value));
   return buffer;
}

std::string idPair(uint32_t a, uint32_t b) {
   return hex(a, 4) + ":" + hex(b, 4);
}

// The " sub " part appears only when hasSubsystem is set, so its absence means that the node names
// no subsystem, not that the subsystem is zero.
std::string wantedText(const tIds& ids) {
   std::string text = idPair(ids.vendor, ids.device);
   if (ids.hasSubsystem) {
      text += " sub " + idPair(ids.subsystemVendor, ids.subsystem);
   }
   return text;
}

// Bus and device are hexadecimal, the function is decimal: bus 5, device 31, function 0 reads
// "05:1f.0". A description may hold a function number too large for PCI, and that number is still
// written out in full. hasPlace is not tested here, so the caller must know that the step has a
// place.
std::string placeText(const tStep& s) {
   return hex(s.bus, 2) + ":" + hex(s.device, 2) + "." + std::to_string(s.function);
}

// Only the code is worded; the source file and line that the fact also carries are not shown.
std::string statusText(const tStatusFact& status) {
   return describeStatus(status.code);
}

std::string kindText(uint32_t kind) {
   char buffer[16];
   std::snprintf(buffer, sizeof buffer, "0x%04X", unsigned(kind));
   return buffer;
}

// The words of one step, without its indentation.
std::string stepText(const tStep& s, const tFamily& family) {
   // Built before the kind of step is known. A bridgeSearch step has no place, so its branch words
   // its own beginning and leaves this prefix unused.
   const std::string at = "at " + placeText(s) + "  " + s.section + "  ";
   if (s.what == "bridgeSearch") {
      std::string text = "top bridge node " + s.section + "  " + wantedText(s.wanted) + ": ";
      if (s.outcome == "failed") {
         return text + "search failed: " + statusText(s.status) +
                " (skipped, warning 1; the next bridge node is tried)";
      }
      if (s.count == 0) {
         return text + "no bridge found";
      }
      return text + std::to_string(s.count) + (s.count == 1 ? " bridge found" : " bridges found");
   }
   if (s.what == "foundBridge") {
      // What failed here is reading the place itself, so the text gives no address, although the
      // step carries one.
      if (s.outcome == "failed") {
         return "a found bridge's place cannot be read: " + statusText(s.status) +
                " (skipped, warning 1)";
      }
      return at + "a bridge of these identifiers at another function than the node's: not "
                  "this node, no instance";
   }
   if (s.what == "bridgeNode") {
      if (s.outcome == "matches") {
         // The slot path is added to this step after it was recorded, when the finder reports it
         // to the observer. An external bridge whose step got none falls through to the secondary
         // bus below.
         if (s.nodeType == "ExternalBridge" && s.hasSlotPath) {
            if (s.slotPathStatus.code < 0) {
               return at + "matches, external bridge: its slot path cannot be built: " +
                      statusText(s.slotPathStatus);
            }
            return at + "matches, external bridge: slot path " + s.slotPath;
         }
         return at + "matches, secondary bus " + hex(s.secondaryBus, 2);
      }
      if (s.outcome == "functionTooLarge") {
         return at + "function " + std::to_string(s.function) +
                " does not fit 8 bits: no PCI function has it";
      }
      if (s.outcome == "nothingAnswers") {
         return at + "nothing answers there";
      }
      if (s.outcome == "identifiersDiffer") {
         return at + "identifiers " + idPair(s.found.vendor, s.found.device) + ", wanted " +
                idPair(s.wanted.vendor, s.wanted.device);
      }
      if (s.outcome == "subsystemDiffers") {
         // The main identifiers agree in this case, so the wanted side gives the subsystem pair
         // alone. The closing hint is added when the bridge's configuration space was read only in
         // part, because the difference may then come from the short read and not from the board.
         return at + "identifiers " + idPair(s.found.vendor, s.found.device) +
                " match; subsystem " + idPair(s.found.subsystemVendor, s.found.subsystem) +
                ", wanted " + idPair(s.wanted.subsystemVendor, s.wanted.subsystem) +
                (s.subsystemBeyondConfig
                     ? " (its configuration space was read only in part: the bridge's subsystem "
                       "capability lies beyond; Linux lets only root read past 64 bytes, so run "
                       "as root)"
                     : "");
      }
      if (s.outcome == "noSecondaryBus") {
         return at + "its secondary bus cannot be read: " + statusText(s.status) +
                " (skipped, warning 1)";
      }
      // The one outcome left for a bridge node is "failed".
      return at + "cannot be examined: " + statusText(s.status);
   }
   if (s.what == "deviceNode") {
      std::string text = at + "device " + wantedText(s.wanted) + ": ";
      if (s.outcome == "matches") {
         if (s.interfacePathStatus.code < 0) {
            return text + "an interface matches; its path cannot be read: " +
                   statusText(s.interfacePathStatus);
         }
         return text + "interface " + s.interfacePath + " matches";
      }
      if (s.outcome == "failed") {
         return text + "a property of an interface cannot be read: " + statusText(s.status);
      }
      // From here on the outcome is "noInterface". With the classes {A} and {B} and three
      // interfaces seen, the parenthesis reads "({A}, {B}: 3 interfaces seen)".
      std::string classes;
      for (const auto& c : s.classes) {
         classes += (classes.empty() ? "" : ", ") + c;
      }
      text += "no device interface of the finder's classes at that place (" + classes + ": " +
              std::to_string(s.interfacesSeen) +
              (s.interfacesSeen == 1 ? " interface seen)" : " interfaces seen)");
      // The count may cover several interfaces, but the step keeps a single set of identifiers, so
      // two differing interfaces are reported as "2 there" with one pair.
      if (s.differing > 0) {
         text += "; " + std::to_string(s.differing) + " there with other identifiers, " +
                 idPair(s.found.vendor, s.found.device);
         if (s.found.hasSubsystem) {
            text += " sub " + idPair(s.found.subsystemVendor, s.found.subsystem);
         }
      }
      // The recorder sets this flag only when the family has a live settings file, so the file
      // name in both messages is not empty. An empty boundDriver means that the question was asked
      // and no driver is bound.
      if (s.hasBoundDriver) {
         // On a Linux host the interfaces are those of bound drivers that the settings map.
         const std::string cls = s.classes.empty() ? "{CLASS}" : s.classes.front();
         // For a driver foo and a first searched class {A}, the advice ends in "write foo = {A}".
         // The word {CLASS} takes the place of the class when the step lists none.
         text += s.boundDriver.empty()
                     ? "; no driver is bound to the function there (a driver bound to it and "
                       "mapped in [Interfaces] of " +
                           family.liveSettings + " makes it an interface)"
                     : "; the function there is bound to the driver " + s.boundDriver +
                           ", which [Interfaces] of " + family.liveSettings +
                           " does not map: write " + s.boundDriver + " = " + cls;
      }
      return text;
   }
   // walkEnd
   const std::string from = "walk from " + placeText(s) + ": ";
   if (s.outcome == "found") {
      return from + "found " + s.key;
   }
   if (s.outcome == "keyTaken") {
      return from + "the whole tree matches, but " + s.key +
             " was found first by another walk: dropped";
   }
   if (s.outcome == "keyTooLong") {
      return from + "the whole tree matches, but its name is " + std::to_string(s.key.size()) +
             " characters, over 255: not stored (warning 1)";
   }
   if (s.outcome == "failed") {
      return from + "cannot be completed: " + statusText(s.status) + " (skipped, warning 1)";
   }
   return from + "not matched";
}

// The verdict words are those that the recorder sets in onDescription and finish. The last return
// answers for "noMatch", so a new verdict without a branch of its own here would be reported as a
// tree that did not match.
std::string verdictText(const tDescription& d) {
   if (d.verdict == "found") {
      std::string keys;
      for (const auto& k : d.keys) {
         keys += (keys.empty() ? "" : ", ") + k;
      }
      return "found: " + keys;
   }
   const std::string no = "not found: ";
   // This is the one verdict that comes with a status of its own; for the others the reasons stand
   // in the steps.
   if (d.verdict == "unreadable") {
      return no + "its component tree or names cannot be read: " + statusText(d.status) +
             " (skipped, warning 1)";
   }
   if (d.verdict == "noBridgeNode") {
      return no + "it has no top-level bridge node";
   }
   if (d.verdict == "searchFailed") {
      return no + "no search of a top-level bridge node succeeded (warning 1)";
   }
   if (d.verdict == "noBridgeFound") {
      return no + "no bridge has the identifiers of its deciding top-level bridge node";
   }
   if (d.verdict == "notThisNode") {
      return no + "every bridge found sits at another function than the node's";
   }
   if (d.verdict == "keyTaken") {
      return no + "its name was found first by another walk";
   }
   if (d.verdict == "keyTooLong") {
      return no + "its name is longer than 255 characters";
   }
   if (d.verdict == "failed") {
      return no + "a walk could not be completed (warning 1)";
   }
   return no + "no found bridge matched its whole tree";
}

// The file name part of a path written with either separator, in lower case.
std::string fileName(const std::string& path) {
   // Whichever separator comes last ends the folder part, so "C:\a/B.INI" gives "b.ini". A path
   // with neither separator is taken whole.
   const size_t slash = path.find_last_of("/\\");
   std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
   // The character goes to tolower as unsigned char, because a negative value other than EOF,
   // which a byte above 127 can become, is undefined there.
   std::transform(name.begin(), name.end(), name.begin(),
                  [](unsigned char c) { return char(std::tolower(c)); });
   return name;
}

// An empty filter selects every file. Otherwise one match is enough, on the exact path or on the
// file name without regard to folder and case: "x/A.ini" selects "y/a.ini" too.
bool wanted(const std::vector<std::string>& files, const std::string& file) {
   if (files.empty()) {
      return true;
   }
   return std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      return f == file || fileName(f) == fileName(file);
   });
}

// Identifiers are written as hex strings, since JSON numbers have no hexadecimal form and would
// drop leading zeros. The subsystem members are left out, not set to null, when there is no
// subsystem.
ordered_json idsJson(const tIds& ids) {
   ordered_json j = {{"vendor", hex(ids.vendor, 4)}, {"device", hex(ids.device, 4)}};
   if (ids.hasSubsystem) {
      j["subsystemVendor"] = hex(ids.subsystemVendor, 4);
      j["subsystem"] = hex(ids.subsystem, 4);
   }
   return j;
}

ordered_json statusJson(const tStatusFact& s) {
   // The JSON library turns a braced list into an object when each element is a pair that starts
   // with a string. The other braced objects in these functions rely on the same rule, so a bare
   // value among the pairs would turn the result into an array.
   return {{"code", s.code}, {"meaning", statusMeaning(s.code)}};
}

// A member is left out where it does not apply to the step; null means that the fact was asked for
// but has no value. Readers of the JSON can tell the two apart, so a change should keep that
// difference.
ordered_json stepJson(const tStep& s) {
   ordered_json j;
   j["step"] = s.what;
   j["section"] = s.section;
   j["nodeType"] = s.nodeType;
   j["wanted"] = idsJson(s.wanted);
   if (s.hasPlace) {
      j["at"] = placeText(s);
   }
   j["outcome"] = s.outcome;
   if (s.what == "bridgeSearch") {
      j["bridgesFound"] = s.count;
   }
   if (s.hasFound) {
      j["found"] = idsJson(s.found);
   }
   if (s.what == "bridgeNode" && s.outcome == "matches") {
      j["secondaryBus"] = s.secondaryBus;
      if (s.hasSlotPath) {
         // Three states are kept apart: no slotPath member when none was reported, null when the
         // path could not be built, and an object otherwise. The explicit ordered_json on both
         // arms gives the conditional one common type.
         j["slotPath"] = s.slotPathStatus.code < 0
                             ? ordered_json(nullptr)
                             : ordered_json({{"rootBus", s.rootBus}, {"text", s.slotPath}});
      }
   }
   if (s.what == "bridgeNode" && s.outcome == "subsystemDiffers") {
      j["subsystemBeyondConfig"] = s.subsystemBeyondConfig;
   }
   if (s.hasBoundDriver) {
      j["boundDriver"] =
          s.boundDriver.empty() ? ordered_json(nullptr) : ordered_json(s.boundDriver);
   }
   if (s.what == "deviceNode") {
      j["classes"] = s.classes;
      j["interfacesSeen"] = s.interfacesSeen;
      j["differing"] = s.differing;
      if (s.outcome == "matches") {
         j["interface"] =
             s.interfacePathStatus.code < 0 ? ordered_json(nullptr) : ordered_json(s.interfacePath);
         if (s.interfacePathStatus.code < 0) {
            j["interfaceStatus"] = statusJson(s.interfacePathStatus);
         }
      }
   }
   if (!s.key.empty()) {
      j["key"] = s.key;
   }
   // Any code but zero is written, so a positive status, which the text output does not treat as a
   // failure, is visible here as well.
   if (s.status.code != 0) {
      j["status"] = statusJson(s.status);
   }
   return j;
}

// The filter acts on the printing alone: the pass has already examined every description. So a
// description may be reported as "keyTaken" although the one that took the name is filtered out.
void printText(const tFamily& family, const std::vector<std::string>& files) {
   std::cout << (family.upstream ? "Upstream boards" : "Remote controllers") << ":";
   // When initialization fails, explainFamily returns before its pass, so there are neither
   // descriptions nor rejected files to print.
   if (family.initializeStatus.code < 0) {
      std::cout << " Initialize failed: " << statusText(family.initializeStatus) << "\n";
      return;
   }
   std::cout << " list " << describeStatus(family.listStatus.code) << "\n";
   for (const tDescription& d : family.descriptions) {
      if (!wanted(files, d.file)) {
         continue;
      }
      std::cout << terminalText(d.vendor) << " " << terminalText(d.model) << "  ("
                << terminalText(d.file) << ", kind " << kindText(d.kind) << ")\n";
      for (const auto& w : d.warnings) {
         std::cout << terminalText(locatedWarning(d.file, w)) << "\n";
      }
      for (const tStep& s : d.steps) {
         // Searches are indented by two spaces and the other steps by four, so the nodes examined
         // stand below the search that led to them.
         const bool top = s.what == "bridgeSearch";
         // One walk from one found bridge ends quietly when it found or missed; every other
         // end is worth a line of its own.
         if (s.what == "walkEnd" && (s.outcome == "found" || s.outcome == "notMatched")) {
            continue;
         }
         std::cout << (top ? "  " : "    ") << terminalText(stepText(s, family)) << "\n";
      }
      std::cout << "  => " << terminalText(verdictText(d)) << "\n";
   }
   for (const auto& r : family.rejected) {
      if (!wanted(files, r.file)) {
         continue;
      }
      std::cout << terminalText(r.file) << "\n";
      for (const auto& k : r.kinds) {
         std::cout << "  kind " << kindText(k.kind) << ": " << statusText(k.status);
         if (!k.section.empty() || !k.key.empty()) {
            // Located as compilers locate a fault, where the file holds the place.
            const std::string place =
                k.line == 0 ? "" : r.file + ":" + std::to_string(k.line) + ": ";
            std::cout << " at " << terminalText(place) << "[" << terminalText(k.section) << "]"
                      << (k.key.empty() ? "" : " " + terminalText(k.key));
         }
         std::cout << "\n";
      }
      std::cout << "  => rejected by every kind: the library skips this file\n";
   }
}

// The file filter narrows the descriptions and the rejected files, while the names and the two
// statuses still cover the whole family.
ordered_json familyJson(const tFamily& family, const std::vector<std::string>& files) {
   ordered_json j;
   j["initializeStatus"] = statusJson(family.initializeStatus);
   j["status"] = statusJson(family.listStatus);
   j["names"] = family.names;
   if (!family.liveSettings.empty()) {
      j["liveSettings"] = family.liveSettings;
   }
   // Created as an array at once, so that a family with nothing selected gives []. A
   // default-constructed value that nothing was pushed to would be written as null.
   auto descriptions = ordered_json::array();
   for (const tDescription& d : family.descriptions) {
      if (!wanted(files, d.file)) {
         continue;
      }
      ordered_json dj;
      dj["vendor"] = d.vendor;
      dj["model"] = d.model;
      dj["file"] = d.file;
      // A plain number here, where the text output writes hexadecimal. Zero means that the
      // recorder did not find the description among the family's kinds.
      dj["kind"] = d.kind;
      dj["warnings"] = warningsJson(d.warnings);
      auto steps = ordered_json::array();
      for (const tStep& s : d.steps) {
         steps.push_back(stepJson(s));
      }
      dj["steps"] = steps;
      dj["verdict"] = d.verdict;
      dj["found"] = d.keys;
      if (d.status.code != 0) {
         dj["status"] = statusJson(d.status);
      }
      descriptions.push_back(dj);
   }
   j["descriptions"] = descriptions;
   auto rejected = ordered_json::array();
   for (const auto& r : family.rejected) {
      if (!wanted(files, r.file)) {
         continue;
      }
      auto kinds = ordered_json::array();
      for (const auto& k : r.kinds) {
         ordered_json kj = {{"kind", k.kind}, {"status", statusJson(k.status)}};
         // Section, key and line each become null when unknown, so these members are present for
         // every kind, unlike the optional members of a step.
         kj["section"] = k.section.empty() ? ordered_json(nullptr) : ordered_json(k.section);
         kj["key"] = k.key.empty() ? ordered_json(nullptr) : ordered_json(k.key);
         kj["line"] = k.line == 0 ? ordered_json(nullptr) : ordered_json(k.line);
         kinds.push_back(kj);
      }
      rejected.push_back({{"file", r.file}, {"kinds", kinds}});
   }
   j["rejected"] = rejected;
   return j;
}

} // namespace

// CLI11 keeps references to the fields of options and fills them while parsing, so options must
// live at least until the parse is done. The returned subcommand belongs to app and must not be
// deleted.
CLI::App* addExplainCommand(CLI::App& app, tExplainOptions& options) {
   auto* command = app.add_subcommand(
       "explain", "Run a discovery pass and tell, for every description, each step of its "
                  "match: where it broke, or what it found.");
   addSystemOption(*command, options.system);
   auto* controllers =
       command->add_flag("--controllers", options.controllers, "Only the remote controllers");
   auto* upstream = command->add_flag("--upstream", options.upstream, "Only the upstream boards");
   // CLI11 notes an exclusion on both options, so one call covers either order on the command
   // line.
   controllers->excludes(upstream);
   command->add_flag("--json", options.json, "Print one JSON document");
   command->add_option("DESCRIPTION-FILE", options.files,
                       "Explain only these description files (by path or file name)");
   return command;
}

int runExplain(const tExplainOptions& options) {
   // With neither flag given both families are explained; with one given, its own test in the call
   // below selects that family alone.
   const bool both = !options.controllers && !options.upstream;
   std::vector<tFamily> families;
   // The file that KRJEXFU_SYSTEM names is loaded as --system is, so that a broken one fails
   // the same way.
   const tSystemChoice choice = chooseSystem(options.system);
   std::string message;
   const int32_t loaded = nKrjexfuExplain::explainPasses(
       choice.file, both || options.controllers, both || options.upstream, families, &message);
   // A negative result leaves no family to show, so it is answered before any output begins.
   if (loaded < 0) {
      return systemLoadFailed(choice, loaded, message, options.json);
   }
   bool failed = false;
   for (const tFamily& f : families) {
      // Only a failed initialization or listing makes the command fail. A description that was not
      // found, or a rejected file, is an ordinary answer and leaves the exit code at success.
      failed = failed || f.initializeStatus.code < 0 || f.listStatus.code < 0;
   }
   if (options.json) {
      ordered_json j;
      // Holds the option as it was given; a system that came from the environment variable is not
      // named in the document.
      if (!options.system.empty()) {
         j["system"] = options.system;
      }
      for (const tFamily& f : families) {
         j[f.upstream ? "upstreamBoards" : "controllers"] = familyJson(f, options.files);
      }
      std::cout << j.dump(2) << "\n";
   } else {
      bool first = true;
      for (const tFamily& f : families) {
         // The blank line goes before each family but the first, so the output neither starts nor
         // ends with one.
         std::cout << (first ? "" : "\n");
         first = false;
         printText(f, options.files);
      }
   }
   return failed ? kExitLibraryError : kExitSuccess;
}

} // namespace nKrjexfuTool
