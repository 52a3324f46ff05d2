/*
 * Reports, as text or as one JSON document, which kinds accept each description file, why the
 * others reject it and what in it draws a warning. Control takes one of two routes: named files
 * are judged one by one, or the description folders of a system are judged together, where a file
 * can also lose to an earlier one with the same vendor and model. Both routes get verdicts and
 * warnings from nKrjexfuCheck and hand them to the same helpers for output. Paths and text read
 * from description files pass through terminalText on the way to the terminal, while the JSON gets
 * them unchanged. Warnings never change the exit status; a file that no kind accepts does.
 */
#include "check/descriptionCheck.h"
#include "check/warningText.h"
#include "commands.h"
#include "common/commandLine.h"
#include "common/statusCodes.h"
#include "common/systemLoad.h"
#include "common/terminalText.h"
#include "common/toolFiles.h"
#include "common/toolOutput.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace nKrjexfuTool {

namespace {

using nKrjexfuCheck::tKindVerdict;

// The number is padded to four hex digits, so kind 4 starts with "0x0004"; a larger value gets
// more digits and still fits the buffer.
std::string kindText(const tKindVerdict& v) {
   char bits[16];
   std::snprintf(bits, sizeof bits, "0x%04X", v.kind);
   return std::string(bits) + " " + v.kindName;
}

// "[SECTION] KEY", after "FILE:LINE: " where the file has the place, so that an editor jumps
// there as it does to a warning.
std::string placeText(const std::string& file, const tKindVerdict& v) {
   // An empty result tells printVerdicts that there is no place to show, so it leaves out the "at"
   // line.
   if (v.section.empty() && v.key.empty()) {
      return "";
   }
   std::string text = v.placeLine == 0 ? "" : file + ":" + std::to_string(v.placeLine) + ": ";
   text += "[" + v.section + "]";
   if (!v.key.empty()) {
      text += " " + v.key;
   }
   return text;
}

// A number repeated in a list names the same device or function again; the library reads it
// once, which keeps the file working, but the repeat is most likely a typing slip.
void printRepeats(const tKindVerdict& v, std::ostream& out) {
   for (const auto& r : v.repeats) {
      out << "            [" << terminalText(r.section) << "] " << terminalText(r.key) << " names "
          << r.number << " again: read once\n";
   }
   // The list may hold fewer entries than were counted. The comparison comes before the
   // subtraction because the difference is unsigned and would wrap if the list were the longer
   // one. A count of 12 with 10 entries listed prints "and 2 more repeated numbers".
   if (v.repeatCount > v.repeats.size()) {
      out << "            and " << (v.repeatCount - v.repeats.size()) << " more repeated numbers\n";
   }
}

// The fields depend on the verdict: an accepted kind carries vendor and model, a rejected one
// carries status, section, key and line. A reader has to look at "accepted" before it asks for the
// others.
nlohmann::ordered_json kindJson(const tKindVerdict& v) {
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
            repeats.push_back({{"section", r.section}, {"key", r.key}, {"number", r.number}});
         }
         // "count" is the full number of repeats, while "first" holds just the listed ones and can
         // be shorter.
         k["repeatedNumbers"] = {{"count", v.repeatCount}, {"first", repeats}};
      }
   } else {
      // The file and line inside "status" say where the status was set, which the text output
      // shows as "set by". The "line" beside "section" and "key" is the place in the description
      // file.
      k["status"] = {
          {"code", v.code}, {"meaning", statusMeaning(v.code)}, {"file", v.file}, {"line", v.line}};
      // Section, key and line are present for every rejected kind and null when unknown, whereas
      // "detail" is left out when empty.
      k["section"] =
          v.section.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.section);
      k["key"] = v.key.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.key);
      k["line"] =
          v.placeLine == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.placeLine);
      if (!v.detail.empty()) {
         k["detail"] = v.detail;
      }
   }
   return k;
}

void printVerdicts(const std::string& file, const std::vector<tKindVerdict>& verdicts, bool verbose,
                   std::ostream& out) {
   for (const auto& v : verdicts) {
      if (v.accepted) {
         out << "  accepted  " << kindText(v) << ": " << terminalText(v.vendor) << " "
             << terminalText(v.model) << "\n";
         printRepeats(v, out);
         continue;
      }
      out << "  rejected  " << kindText(v) << ": " << describeStatus(v.code) << "\n";
      // The place is assembled from the raw path, section and key and converted once as a whole,
      // so callers pass the path unconverted.
      const std::string place = terminalText(placeText(file, v));
      const std::string detail = terminalText(v.detail);
      if (!place.empty()) {
         out << "            at " << place << (detail.empty() ? "" : ": ") << detail << "\n";
      } else if (!detail.empty()) {
         out << "            " << detail << "\n";
      }
      // v.file is where the status was set, not the description file passed in as file.
      if (verbose && !v.file.empty()) {
         out << "            set by " << v.file << ":" << v.line << "\n";
      }
   }
}

// What an accepted file says that the library reads otherwise than it is written, each at the
// start of a line as compilers write a warning.
void printWarnings(const std::string& file,
                   const std::vector<nKrjexfuCheck::tDescriptionWarning>& warnings,
                   std::ostream& out) {
   for (const auto& w : warnings) {
      out << terminalText(locatedWarning(file, w)) << "\n";
   }
}

// The text begins with "; " because it is appended to a finished summary, as in "accepted by 1 of
// 5 kinds; 1 warning". Without warnings it adds nothing.
std::string warningCount(const std::vector<nKrjexfuCheck::tDescriptionWarning>& warnings) {
   if (warnings.empty()) {
      return "";
   }
   return "; " + std::to_string(warnings.size()) +
          (warnings.size() == 1 ? " warning" : " warnings");
}

size_t acceptedCount(const std::vector<tKindVerdict>& verdicts) {
   size_t accepted = 0;
   for (const auto& v : verdicts) {
      accepted += v.accepted ? 1 : 0;
   }
   return accepted;
}

// Every file is checked even after one has failed, and the exit status covers them all. One
// accepting kind is enough for a file to pass.
int checkFiles(const tCheckOptions& options) {
   bool allFilesAccepted = true;
   auto documents = nlohmann::ordered_json::array();
   for (const auto& path : options.files) {
      std::vector<tKindVerdict> verdicts;
      std::vector<nKrjexfuCheck::tDescriptionWarning> warnings;
      // A file that cannot be read fails every kind alike: say why once.
      std::string reason = unreadableFileReason(path);
      if (reason.empty()) {
         nKrjexfuCheck::checkDescriptionFile(path, verdicts, warnings);
      }
      // An unreadable file has no verdicts, so it counts as accepted by none and makes the command
      // fail without a separate test.
      size_t accepted = acceptedCount(verdicts);
      allFilesAccepted = allFilesAccepted && accepted > 0;

      if (options.json) {
         nlohmann::ordered_json file;
         file["file"] = path;
         file["accepted"] = accepted > 0;
         if (!reason.empty()) {
            file["error"] = reason;
         }
         auto kinds = nlohmann::ordered_json::array();
         for (const auto& v : verdicts) {
            kinds.push_back(kindJson(v));
         }
         file["kinds"] = kinds;
         file["warnings"] = warningsJson(warnings);
         // Entries are gathered here and printed after the loop, so that several files still give
         // a single JSON document.
         documents.push_back(file);
         continue;
      }

      std::cout << terminalText(path) << "\n";
      if (!reason.empty()) {
         std::cout << "  cannot read the file: " << reason << "\n"
                   << "  => the library skips this file\n";
         continue;
      }
      printVerdicts(path, verdicts, options.verbose, std::cout);
      printWarnings(path, warnings, std::cout);
      if (accepted == 0) {
         std::cout << "  => rejected by every kind: the library skips this file\n";
      } else {
         std::cout << "  => accepted by " << accepted << " of " << verdicts.size() << " kinds"
                   << warningCount(warnings) << "\n";
      }
   }
   if (options.json) {
      printJson(std::cout, nlohmann::ordered_json{{"files", documents}});
   }
   return allFilesAccepted ? kExitSuccess : kExitLibraryError;
}

// Kinds 4 and 8 give "0x0004, 0x0008".
std::string kindsText(const std::vector<uint32_t>& kinds) {
   std::string text;
   for (uint32_t k : kinds) {
      char bits[16];
      std::snprintf(bits, sizeof bits, "0x%04X", k);
      text += (text.empty() ? "" : ", ") + std::string(bits);
   }
   return text;
}

// Why the host does not let the library read a file of the machine that its file services
// could not open ("a FIFO, not a regular file"), or "" when the host has no reason to give.
std::string hostReason(const nKrjexfuCheck::tFolderFile& file) {
   // Without a host path there is nothing to look up on the host, and the verdicts have to explain
   // the failure.
   return file.hostPath.empty() ? "" : unreadableFileReason(file.hostPath);
}

// Works in three steps: choose the system and collect the folders, add up the totals, then print.
// The totals come first because both output forms and the exit status use them.
int checkSystem(const tCheckOptions& options) {
   // The Windows tool checks the folders of the machine it runs on.
   const std::string system = options.system.empty() ? "the machine as it is" : options.system;
   const std::string systemShown = terminalText(system);
   std::string message;
   // Only a negative status stops the check; a positive one goes on.
   if (int32_t status = nKrjexfuCheck::useSystem(options.system, false, &message); status < 0) {
      return systemLoadFailed(chooseSystem(options.system), status, message, options.json);
   }
   std::vector<nKrjexfuCheck::tDescriptionFolder> folders;
   // The folders have to be read while the chosen system is in use, before the next call selects
   // another. Everything below works from the collected results.
   nKrjexfuCheck::checkSystemFolders(folders);
   nKrjexfuCheck::useSystem("");

   size_t files = 0;
   size_t skipped = 0;
   size_t withWarnings = 0;
   bool folderFailed = false;
   for (const auto& f : folders) {
      files += f.files.size();
      skipped += f.skipped();
      folderFailed = folderFailed || f.code < 0;
      for (const auto& file : f.files) {
         // Counts files, not warnings: a file with three warnings adds one.
         withWarnings += file.warnings.empty() ? 0 : 1;
      }
   }

   if (options.json) {
      nlohmann::ordered_json j;
      j["system"] = system;
      auto list = nlohmann::ordered_json::array();
      for (const auto& f : folders) {
         nlohmann::ordered_json folder;
         // A null folder means that these kinds have no description folder; "status" then holds
         // the reason.
         folder["folder"] =
             f.folder.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(f.folder);
         folder["kinds"] = f.kinds;
         folder["status"] = {{"code", f.code}, {"meaning", statusMeaning(f.code)}};
         auto fileList = nlohmann::ordered_json::array();
         for (const auto& file : f.files) {
            nlohmann::ordered_json entry;
            entry["file"] = file.path;
            entry["loaded"] = file.loaded;
            entry["keyTakenBy"] = file.keyTakenBy.empty() ? nlohmann::ordered_json(nullptr)
                                                          : nlohmann::ordered_json(file.keyTakenBy);
            // The JSON keeps the kinds beside the error, while the text output prints the reason
            // in place of the verdicts.
            if (const std::string reason = hostReason(file); !reason.empty()) {
               entry["error"] = reason;
            }
            auto kinds = nlohmann::ordered_json::array();
            for (const auto& v : file.verdicts) {
               kinds.push_back(kindJson(v));
            }
            entry["kinds"] = kinds;
            entry["warnings"] = warningsJson(file.warnings);
            fileList.push_back(entry);
         }
         folder["files"] = fileList;
         list.push_back(folder);
      }
      j["folders"] = list;
      j["files"] = files;
      j["skipped"] = skipped;
      printJson(std::cout, j);
   } else {
      std::cout << "System: " << systemShown << "\n";
      for (const auto& f : folders) {
         std::cout << "\n";
         // Tested before the failed listing, since without a folder there is no name to print.
         if (f.folder.empty()) {
            std::cout << "Kinds " << kindsText(f.kinds) << ": no description folder ("
                      << describeStatus(f.code) << ")\n";
            continue;
         }
         std::cout << "Folder " << terminalText(f.folder) << " (kinds " << kindsText(f.kinds)
                   << ")";
         if (f.code < 0) {
            std::cout << ": cannot be listed (" << describeStatus(f.code) << ")\n";
            continue;
         }
         std::cout << ": " << f.files.size() << (f.files.size() == 1 ? " file" : " files") << "\n";
         for (const auto& file : f.files) {
            std::cout << terminalText(file.path) << "\n";
            // As for a file given by name: said once for every kind.
            if (const std::string reason = hostReason(file); !reason.empty()) {
               std::cout << "  cannot read the file: " << reason << "\n"
                         << "  => skipped: the library cannot read it\n";
               // Leaves out the verdicts, which would repeat the same failure for each kind.
               continue;
            }
            printVerdicts(file.path, file.verdicts, options.verbose, std::cout);
            printWarnings(file.path, file.warnings, std::cout);
            // The order of these cases matters: a file beaten by an earlier one may well have been
            // accepted by a kind, so keyTakenBy is asked before the rejection is blamed on the
            // kinds.
            if (file.loaded) {
               std::cout << "  => loaded" << warningCount(file.warnings) << "\n";
            } else if (!file.keyTakenBy.empty()) {
               std::cout << "  => skipped: " << terminalText(file.keyTakenBy)
                         << " came first with the same vendor and model\n";
            } else {
               std::cout << "  => skipped: no kind of this folder accepts it\n";
            }
         }
      }
      std::cout << "\n"
                << files << (files == 1 ? " description file, " : " description files, ") << skipped
                << " skipped by the library"
                << (withWarnings == 0 ? "" : ", " + std::to_string(withWarnings) + " with warnings")
                << "\n";
   }
   // A folder with a negative code fails the command even when no file was skipped, because its
   // files could not be counted.
   return skipped == 0 && !folderFailed ? kExitSuccess : kExitLibraryError;
}

} // namespace

// On Windows named files decide the route; elsewhere a named system does, and the files are used
// only without one.
int runCheck(const tCheckOptions& options) {
#if defined(_WIN32)
   // Without files, every file of this machine's description folders.
   return options.files.empty() ? checkSystem(options) : checkFiles(options);
#else
   if (options.files.empty() && options.system.empty()) {
      return usageError("check needs description files, or --system FILE", "check");
   }
   return options.system.empty() ? checkFiles(options) : checkSystem(options);
#endif
}

} // namespace nKrjexfuTool
