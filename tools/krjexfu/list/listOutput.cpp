/*
 * Renders the collected facts as text, as JSON or as a tree, and writes notes on skipped
 * description files. The facts are only read here, so the counts, links and selection must be
 * filled in before the output functions are called. Text and tree pass the names and strings of
 * the devices through terminalText, while the JSON document takes them as they are. A status other
 * than 0 appears beside its value in the text and in a separate `statuses` object in the JSON.
 * parseSlotPath is the one reader of slot paths for the three forms.
 */
#include "list/listOutput.h"
#include "common/terminalText.h"

#include "common/statusCodes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>

namespace nKrjexfuTool {

namespace {

std::string hex2(unsigned value) {
   char text[8];
   // The mask keeps the result at two digits: 28 gives "1c", and 300 (0x12c) gives "2c".
   std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
   return text;
}

// Shortens a map of equal bytes: four bytes of ff give "all 4 bytes 0xff", while 01 02 gives
// "0102". An empty map passes the loop as uniform, so it is excluded by its own test and gives an
// empty text.
std::string idselText(const std::vector<uint8_t>& map) {
   bool uniform = true;
   for (uint8_t b : map) {
      uniform = uniform && b == map.front();
   }
   if (uniform && !map.empty()) {
      return "all " + std::to_string(map.size()) + " bytes 0x" + hex2(map.front());
   }
   std::string text;
   for (uint8_t b : map) {
      text += hex2(b);
   }
   return text;
}

// Device in two hexadecimal digits, function as a single number: (28, 0) gives "1c.0".
std::string stepText(int device, int function) {
   return hex2(unsigned(device)) + "." + std::to_string(function);
}

// "bus 00, 1c.0 / 00.0 / 01.0 (E0,00,08)"
std::string slotPathText(const tSlotPath& path) {
   std::vector<std::pair<int, int>> steps;
   std::string text = "bus " + hex2(path.rootBus);
   // The result is tested before the steps, because a failed parse can leave the steps it read
   // before the error. Such a path shows only its bus and its raw text; an empty one shows as "bus
   // 00 (empty)".
   if (parseSlotPath(path.text, steps) && !steps.empty()) {
      text += ", ";
      for (size_t i = 0; i < steps.size(); ++i) {
         text += (i ? " / " : "") + stepText(steps[i].first, steps[i].second);
      }
   }
   return text + " (" + (path.text.empty() ? "empty" : terminalText(path.text)) + ")";
}

// "    LABEL             ": the label of a device's line, in its column.
void printLabel(std::ostream& out, const char* label) {
   char head[32];
   std::snprintf(head, sizeof head, "    %-17s ", label);
   out << head;
}

// A fact without a status of its own: its line when it is known, else none.
template <class T, class tFormat>
void printKnown(std::ostream& out, const char* label, const std::optional<T>& fact,
                tFormat format) {
   if (fact) {
      printLabel(out, label);
      out << format(*fact) << "\n";
   }
}

// Unlike printKnown, this prints the line even without a value. A value with a status other than 0
// shows both, as "value  [status]"; a missing value shows the status alone, in parentheses.
template <class T, class tFormat>
void printLine(std::ostream& out, const char* label, const tAnswer<T>& answer, tFormat format) {
   printLabel(out, label);
   if (answer.value) {
      out << format(*answer.value);
      if (answer.status != 0) {
         out << "  [" << describeStatus(answer.status) << "]";
      }
   } else {
      out << "(" << describeStatus(answer.status) << ")";
   }
   out << "\n";
}

std::string shown(const std::string& s) {
   return terminalText(s);
}

void printFamily(std::ostream& out, const char* title, const tSystemFacts& facts,
                 const tFamilyFacts& family, bool controllers) {
   out << title << ": ";
   // A family that failed to initialise has no meaningful listStatus, so this test comes first.
   // Either failure ends the family's block before its count.
   if (family.initializeStatus < 0) {
      out << "cannot initialise (" << describeStatus(family.initializeStatus) << ")\n";
      return;
   }
   if (family.listStatus < 0) {
      out << "list failed (" << describeStatus(family.listStatus) << ")\n";
      return;
   }
   // `found` was counted before the selection and `devices` holds what remained after it, so -s or
   // -d can give "3 found, 1 selected".
   out << family.found << " found";
   if (facts.selected) {
      out << ", " << family.devices.size() << " selected";
   }
   // Negative values have returned above, so what is left here is a positive status that came with
   // a usable list.
   if (family.listStatus != 0) {
      out << "  [" << describeStatus(family.listStatus) << "]";
   }
   out << "\n";
   for (const auto& d : family.devices) {
      out << "  " << terminalText(d.name) << "\n";
      printKnown(out, "top bridge", d.topBridge, addressText);
      printKnown(out, "link", d.link, linkHealthText);
      printLine(out, "slot path", d.slotPath, slotPathText);
      printLine(out, "vendor", d.vendor, shown);
      printLine(out, "model", d.model, shown);
      // The facts of the other family were not queried and hold status 0 without a value; printing
      // them would show a status that no call reported.
      if (controllers) {
         printLine(out, "controller type", d.controllerType,
                   [](uint32_t t) { return std::to_string(t); });
         printLine(out, "IDSEL map", d.idselMap, idselText);
         printLine(out, "description file", d.descriptionFile, shown);
         printLine(out, "link statistics", d.linkStats, [](const tLinkStats& s) {
            return std::to_string(s.first) + ", " + std::to_string(s.second);
         });
      } else {
         printLine(out, "serial number", d.serialNumber, shown);
         printKnown(out, "external bridge", d.externalBridge, addressText);
         printKnown(out, "cable link", d.cableLink, linkHealthText);
      }
   }
}

// An unknown link becomes null, so the key that holds it stays in the document. `otherEnd` follows
// the same rule inside the object.
nlohmann::ordered_json linkJson(const std::optional<tLinkHealth>& health) {
   if (!health) {
      return nullptr;
   }
   const tPciLinkFacts& l = health->link;
   nlohmann::ordered_json j = {{"speed", linkSpeedText(l.speed)},
                               {"width", l.width},
                               {"capableSpeed", linkSpeedText(l.capableSpeed)},
                               {"capableWidth", l.capableWidth},
                               {"degraded", health->verdict.degraded()}};
   if (health->otherEnd) {
      char at[16];
      std::snprintf(at, sizeof at, "%02x:%02x.%x", health->otherBus, health->otherDevice,
                    health->otherFunction);
      j["otherEnd"] = {{"at", at},
                       {"capableSpeed", linkSpeedText(health->otherEnd->capableSpeed)},
                       {"capableWidth", health->otherEnd->capableWidth}};
   } else {
      j["otherEnd"] = nullptr;
   }
   return j;
}

nlohmann::ordered_json statusJson(int32_t code) {
   return {{"code", code}, {"meaning", statusMeaning(code)}};
}

// The key is written for each answer, as null when there is no value, and the reason goes into
// `statuses` under the same key. A status of 0 adds no entry there. `format` has to return an
// ordered_json, so that both arms of the conditional have one type.
template <class T, class tFormat>
void putAnswer(nlohmann::ordered_json& device, nlohmann::ordered_json& statuses, const char* key,
               const tAnswer<T>& answer, tFormat format) {
   device[key] = answer.value ? format(*answer.value) : nlohmann::ordered_json(nullptr);
   if (answer.status != 0) {
      statuses[key] = statusJson(answer.status);
   }
}

nlohmann::ordered_json familyJson(const tSystemFacts& facts, const tFamilyFacts& family,
                                  bool controllers) {
   nlohmann::ordered_json j;
   // `status` sums up the family: the initialisation failure if there was one, else the list
   // status. A failed family still gets its `devices` array, which is then empty.
   j["status"] = statusJson(family.status());
   j["initializeStatus"] = statusJson(family.initializeStatus);
   // Without a selection this number would equal the length of `devices`, so it is left out.
   if (facts.selected) {
      j["found"] = family.found;
   }
   auto devices = nlohmann::ordered_json::array();
   auto plain = [](const auto& v) { return nlohmann::ordered_json(v); };
   for (const auto& d : family.devices) {
      nlohmann::ordered_json device;
      auto statuses = nlohmann::ordered_json::object();
      device["name"] = d.name;
      device["topBridge"] = d.topBridge ? nlohmann::ordered_json(addressText(*d.topBridge))
                                        : nlohmann::ordered_json(nullptr);
      device["link"] = linkJson(d.link);
      putAnswer(device, statuses, "slotPath", d.slotPath, [](const tSlotPath& p) {
         // "E0,00,08" gives the steps "1c.0", "00.0" and "01.0". A text that does not parse gives
         // an empty array, and `text` still shows what the library answered.
         auto steps = nlohmann::ordered_json::array();
         std::vector<std::pair<int, int>> parsed;
         if (parseSlotPath(p.text, parsed)) {
            for (const auto& [dev, fn] : parsed) {
               steps.push_back(stepText(dev, fn));
            }
         }
         return nlohmann::ordered_json{{"rootBus", p.rootBus}, {"steps", steps}, {"text", p.text}};
      });
      putAnswer(device, statuses, "vendor", d.vendor, plain);
      putAnswer(device, statuses, "model", d.model, plain);
      if (controllers) {
         putAnswer(device, statuses, "controllerType", d.controllerType, plain);
         // The JSON form writes out each byte, with no short form for equal bytes as in idselText.
         putAnswer(device, statuses, "idselMap", d.idselMap, [](const std::vector<uint8_t>& map) {
            std::string hex;
            for (uint8_t b : map) {
               hex += hex2(b);
            }
            return nlohmann::ordered_json(hex);
         });
         putAnswer(device, statuses, "descriptionFile", d.descriptionFile, plain);
         putAnswer(device, statuses, "linkStatistics", d.linkStats, [](const tLinkStats& s) {
            return nlohmann::ordered_json{{"first", s.first}, {"second", s.second}};
         });
      } else {
         putAnswer(device, statuses, "serialNumber", d.serialNumber, plain);
         device["externalBridge"] = d.externalBridge
                                        ? nlohmann::ordered_json(addressText(*d.externalBridge))
                                        : nlohmann::ordered_json(nullptr);
         device["cableLink"] = linkJson(d.cableLink);
      }
      device["statuses"] = statuses;
      devices.push_back(device);
   }
   j["devices"] = devices;
   return j;
}

// One node of the tree: a PCI device.function step below its parent.
struct tTreeNode {
   // Ordered by device and then function, which is the order printNode prints in. The children are
   // held by pointer because the node type is still incomplete at this point.
   std::map<std::pair<int, int>, std::unique_ptr<tTreeNode>> children;
   // Filled at the node where a device's slot path ends, and empty at bridges that are only passed
   // through. Several devices can end at the same node.
   std::vector<std::string> labels;
};

// Prints the children of `node` and recurses into each, so the depth is that of the longest slot
// path. The labels of the node passed in are not printed; a root has none, because only paths with
// at least one step are placed.
void printNode(std::ostream& out, const tTreeNode& node, const std::string& indent) {
   size_t i = 0;
   for (const auto& [step, child] : node.children) {
      bool last = ++i == node.children.size();
      out << indent << (last ? "\\-" : "+-") << stepText(step.first, step.second);
      // The bar continues the branch down to the next sibling; below the last child there is
      // nothing to connect, so blanks take its place.
      std::string childIndent = indent + (last ? "  " : "| ");
      for (size_t l = 0; l < child->labels.size(); ++l) {
         if (l == 0) {
            out << "  " << child->labels[l] << "\n";
         } else {
            // Further labels align with the first: branch, step and gap take 2 + 4 + 2 columns
            // after `indent`, and here childIndent adds 2 and the rest 6. The bar is drawn when
            // children follow, so that the line to them is not broken.
            out << childIndent << (child->children.empty() ? "  " : "| ") << "    "
                << child->labels[l] << "\n";
         }
      }
      // The label loop ends the line only when there is a label, so a bare step needs its line end
      // here.
      if (child->labels.empty()) {
         out << "\n";
      }
      printNode(out, *child, childIndent);
   }
}

} // namespace

// Splits each two-digit hexadecimal byte into device (upper five bits) and function (lower three):
// E0 is 224, so 224 >> 3 = 28 and 224 & 7 = 0. An empty text is valid and gives no steps, so
// callers that need an end point must also test for empty. On false, `steps` may hold the steps
// before the error: "E0,0" leaves (28, 0).
bool parseSlotPath(const std::string& text, std::vector<std::pair<int, int>>& steps) {
   steps.clear();
   if (text.empty()) {
      return true;
   }
   size_t pos = 0;
   while (true) {
      // The length is tested before the characters are read. It also rejects a trailing comma:
      // after "E0," the position is 3 and no two digits follow.
      if (pos + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[pos])) ||
          !std::isxdigit(static_cast<unsigned char>(text[pos + 1]))) {
         return false;
      }
      // stoi cannot throw here, since both characters are known to be hexadecimal digits.
      int value = std::stoi(text.substr(pos, 2), nullptr, 16);
      steps.emplace_back(value >> 3, value & 7);
      pos += 2;
      if (pos == text.size()) {
         return true;
      }
      if (text[pos] != ',') {
         return false;
      }
      ++pos;
   }
}

void printText(const tSystemFacts& facts, std::ostream& out) {
   out << "System: " << terminalText(facts.system) << "\n\n";
   printFamily(out, "Remote controllers", facts, facts.controllers, true);
   out << "\n";
   printFamily(out, "Upstream boards", facts, facts.upstreamBoards, false);
}

nlohmann::ordered_json toJson(const tSystemFacts& facts) {
   nlohmann::ordered_json j;
   j["system"] = facts.system;
   j["controllers"] = familyJson(facts, facts.controllers, true);
   j["upstreamBoards"] = familyJson(facts, facts.upstreamBoards, false);
   return j;
}

#if !defined(_WIN32)
namespace {

// `word` as a shell takes it: as it stands when it holds only characters that no shell treats
// specially, else in double quotes, with the four characters special inside them escaped.
std::string shellWord(const std::string& word) {
   // all_of is true for an empty word, hence the separate test: an empty word must come out as ""
   // or the shell would drop the argument. Bytes from 0x80 up count as plain, so UTF-8 names are
   // not quoted for their letters alone.
   const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) ||
             std::string_view("_./:=@%+,-").find(c) != std::string_view::npos ||
             static_cast<unsigned char>(c) >= 0x80;
   });
   if (plain) {
      return word;
   }
   // A word such as my file$1 becomes "my file\$1".
   std::string quoted = "\"";
   for (char c : word) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') {
         quoted += '\\';
      }
      quoted += c;
   }
   return quoted + "\"";
}

} // namespace
#endif

void printDescriptionNotes(const tSystemFacts& facts, std::ostream& err) {
   // Not set when the checker could not load the machine; there is then nothing to report.
   if (!facts.descriptions) {
      return;
   }
   const auto& d = *facts.descriptions;
   for (const auto& t : d.troubles) {
      // An empty folder name means that the base directory is unknown, so there is no folder to
      // name in a message.
      if (!t.folder.empty()) {
         err << "krjexfu: the description folder " << terminalText(t.folder)
             << " cannot be listed (" << describeStatus(t.code) << ")\n";
      }
   }
   if (d.foldersRead == 0 || d.skipped == 0) {
      return;
   }
#if defined(_WIN32)
   const std::string check = "krjexfu.exe check";
#else
   // The file is quoted for the shell first and made printable afterwards, so shellWord sees the
   // real characters of the name. For the machine as it is there is no file, and the word FILE is
   // printed.
   const std::string check =
       "krjexfu check --system " +
       (facts.systemFile.empty() ? "FILE" : terminalText(shellWord(facts.systemFile)));
#endif
   err << "krjexfu: " << d.skipped << " of " << d.files
       << (d.files == 1 ? " description file" : " description files")
       << " skipped by the library; '" << check << "' tells why\n";
}

// Both families go into one tree, so devices below the same bridge share its node. Devices that
// cannot be placed are collected and listed after the tree.
void printTree(const tSystemFacts& facts, std::ostream& out) {
   std::map<int, tTreeNode> roots;
   std::vector<std::string> unplaced;
   auto place = [&](const tFamilyFacts& family, const char* what) {
      for (const auto& d : family.devices) {
         std::string label = terminalText(d.name) + " (" + what + ")";
         std::vector<std::string> linkLabels;
         if (d.link) {
            linkLabels.push_back("link " + linkHealthText(*d.link));
         }
         if (d.cableLink) {
            linkLabels.push_back("cable link " + linkHealthText(*d.cableLink));
         }
         std::vector<std::pair<int, int>> steps;
         // The order matters: the value must exist before its text is parsed, and `steps` is
         // meaningful only after a successful parse. An empty path is valid but names no step, so
         // it counts as unplaced too.
         if (!d.slotPath.value || !parseSlotPath(d.slotPath.value->text, steps) || steps.empty()) {
            // The status is added only when the query gave no value; a path that is empty or does
            // not parse shows the label alone.
            unplaced.push_back(label +
                               (d.slotPath.value ? "" : ": " + describeStatus(d.slotPath.status)));
            continue;
         }
         tTreeNode* node = &roots[d.slotPath.value->rootBus];
         for (const auto& step : steps) {
            // operator[] inserts a null pointer for a new step, and `child` refers to that entry,
            // so the node made below lands in the map. A step that another device already created
            // is reused.
            auto& child = node->children[step];
            if (!child) {
               child = std::make_unique<tTreeNode>();
            }
            node = child.get();
         }
         // Appended, not assigned: a second device with the same path adds its labels below those
         // of the first. The link labels follow directly, so they stay with their device.
         node->labels.push_back(label);
         node->labels.insert(node->labels.end(), linkLabels.begin(), linkLabels.end());
      }
   };
   place(facts.controllers, "remote controller");
   place(facts.upstreamBoards, "upstream board");

   for (const auto& [bus, root] : roots) {
      out << "-[" << hex2(unsigned(bus)) << "]\n";
      printNode(out, root, " ");
   }
   if (roots.empty() && unplaced.empty()) {
      out << "(no devices found)\n";
   }
   for (const auto& label : unplaced) {
      out << "without slot path: " << label << "\n";
   }
   // Printed for positive statuses as well as for failures, and after the tree, since one family
   // can fail while the other still has devices to show.
   for (const auto* family : {&facts.controllers, &facts.upstreamBoards}) {
      if (family->status() != 0) {
         out << (family == &facts.controllers ? "remote controllers" : "upstream boards") << ": "
             << describeStatus(family->status()) << "\n";
      }
   }
}

} // namespace nKrjexfuTool
