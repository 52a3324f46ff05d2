/*
 * Puts description files through the library's check and reports how each kind judged them, as
 * indented text or as one JSON document. For each file runCheck fills a fresh list of verdicts,
 * counts the accepted ones and passes single verdicts to the small text helpers. Text goes out
 * file by file, while JSON is collected and printed once after the last file. Both forms feed the
 * same flag, which alone decides the exit status.
 */
#include "commands.h"
#include "descriptionCheck.h"
#include "statusCodes.h"
#include "toolOutput.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace nKrjexfuTool {

namespace {

std::string kindText(const nKrjexfuCheck::tKindVerdict& v) {
   // Four digits are the least that is printed: 0x2A shows as 0x002A, and a larger value keeps all
   // its digits.
   char bits[16];
   std::snprintf(bits, sizeof bits, "0x%04X", v.kind);
   return std::string(bits) + " " + v.kindName;
}

// Empty text means that the verdict has no place, and runCheck then leaves out the "at" line.
std::string placeText(const nKrjexfuCheck::tKindVerdict& v) {
   if (v.section.empty() && v.key.empty()) {
      return "";
   }
   std::string text = "[" + v.section + "]";
   if (!v.key.empty()) {
      text += " " + v.key;
   }
   return text;
}

// A number repeated in a list names the same device or function again; the library reads it
// once, which keeps the file working, but the repeat is most likely a typing slip.
void printRepeats(const nKrjexfuCheck::tKindVerdict& v) {
   for (const auto& r : v.repeats) {
      std::cout << "            [" << r.section << "] " << r.key << " names " << r.number
                << " again: read once\n";
   }
   // The list may hold fewer entries than the count: with 12 repeats and 10 of them listed, this
   // line says 2 more. The comparison keeps the difference above zero.
   if (v.repeatCount > v.repeats.size()) {
      std::cout << "            and " << (v.repeatCount - v.repeats.size())
                << " more repeated numbers\n";
   }
}

} // namespace

int runCheck(const tCheckOptions& options) {
   bool allFilesAccepted = true;
   // Made an array at once, because a default JSON value is null and a run without files would
   // print null instead of [].
   auto documents = nlohmann::ordered_json::array();
   for (const auto& path : options.files) {
      std::vector<nKrjexfuCheck::tKindVerdict> verdicts;
      nKrjexfuCheck::checkDescriptionFile(path, verdicts);
      size_t accepted = 0;
      for (const auto& v : verdicts) {
         accepted += v.accepted ? 1 : 0;
      }
      // One accepting kind is enough for a file, and an empty verdict list counts as a failure.
      // Once false, the flag stays false, whatever later files give.
      allFilesAccepted = allFilesAccepted && accepted > 0;

      if (options.json) {
         nlohmann::ordered_json file;
         file["file"] = path;
         file["accepted"] = accepted > 0;
         auto kinds = nlohmann::ordered_json::array();
         for (const auto& v : verdicts) {
            nlohmann::ordered_json k;
            k["kind"] = v.kind;
            k["kindName"] = v.kindName;
            k["class"] = v.className;
            k["accepted"] = v.accepted;
            if (v.accepted) {
               k["vendor"] = v.vendor;
               k["model"] = v.model;
               if (v.repeatCount > 0) {
                  auto repeats = nlohmann::ordered_json::array();
                  for (const auto& r : v.repeats) {
                     repeats.push_back(
                         {{"section", r.section}, {"key", r.key}, {"number", r.number}});
                  }
                  // "count" is the full number of repeats and "first" holds those listed, so a
                  // reader can tell when the list was cut short.
                  k["repeatedNumbers"] = {{"count", v.repeatCount}, {"first", repeats}};
               }
            } else {
               k["status"] = {{"code", v.code},
                              {"meaning", statusMeaning(v.code)},
                              {"file", v.file},
                              {"line", v.line}};
               // Section and key stay present as null when empty, so a rejected kind has the same
               // members each time; only "detail" is left out.
               k["section"] = v.section.empty() ? nlohmann::ordered_json(nullptr)
                                                : nlohmann::ordered_json(v.section);
               k["key"] =
                   v.key.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.key);
               if (!v.detail.empty()) {
                  k["detail"] = v.detail;
               }
            }
            kinds.push_back(k);
         }
         file["kinds"] = kinds;
         documents.push_back(file);
         // Nothing is printed for this file yet, so that standard output holds a single JSON
         // document.
         continue;
      }

      std::cout << path << "\n";
      for (const auto& v : verdicts) {
         if (v.accepted) {
            std::cout << "  accepted  " << kindText(v) << ": " << v.vendor << " " << v.model
                      << "\n";
            printRepeats(v);
            continue;
         }
         std::cout << "  rejected  " << kindText(v) << ": " << describeStatus(v.code) << "\n";
         std::string place = placeText(v);
         if (!place.empty()) {
            // The detail shares the line with the place when there is one, and otherwise gets a
            // line of its own below.
            std::cout << "            at " << place << (v.detail.empty() ? "" : ": ") << v.detail
                      << "\n";
         } else if (!v.detail.empty()) {
            std::cout << "            " << v.detail << "\n";
         }
         if (!v.file.empty()) {
            std::cout << "            set by " << v.file << ":" << v.line << "\n";
         }
      }
      if (accepted == 0) {
         std::cout << "  => rejected by every kind: the library skips this file\n";
      } else {
         std::cout << "  => accepted by " << accepted << " of " << verdicts.size() << " kinds\n";
      }
   }
   if (options.json) {
      printJson(std::cout, nlohmann::ordered_json{{"files", documents}});
   }
   return allFilesAccepted ? kExitSuccess : kExitLibraryError;
}

} // namespace nKrjexfuTool
