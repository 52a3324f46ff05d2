// libFuzzer target of the pass explainer (the module behind `krjexfu explain`): it must never
// disagree with the library. One input is parts separated by lines "%%": description files and,
// last, an optional virtual system file (a part that begins with "{" after blanks and comments).
// The description files (the first 12) are written in input order as d00.ini, d01.ini, ... into the
// folders of drive C: (a file that names the section "[UpstreamJEX]" into the upstream boards'
// folder, the others into the controllers'). The machine is the system file's, or the example
// system's when the input has none, with drive C: and the base directory replaced by the scratch
// folder that holds the descriptions; other relative paths of a system file are taken from the
// project's root.
//
// The library answers first, on the machine installed afresh and without observer: both
// families initialised, listed, and every name asked its vendor, model, slot path, description
// file and (controllers) type. Then the explainer runs its pass twice on the machine installed
// afresh, and the library answers once more after it. The checks:
//  - the explainer's initialise and list statuses and names equal the library's, in order, and
//    it explains every description the pass takes (as the database lists them), in that order;
//  - every name comes from exactly one description whose verdict is "found" and which holds the
//    key; the key is made of that description's vendor, model and the found bridge's place; its
//    vendor, model, file, kind and controller type are the ones the library reports for it; its
//    slot path is the one the walk built last;
//  - every description's walk is the walk of its tree, read again here from its file: the
//    top-level bridge nodes searched in order until one search succeeds, one walk per bridge
//    found, each walk the tree's nodes in depth-first order up to the first that does not match,
//    at the places the parent bridges lead to, and an end that agrees with those steps; a
//    device node's search goes through the finder's classes and the machine's interfaces;
//  - a file the explainer lists as accepted by no kind is not one the pass took;
//  - the two explanations are the same, the library's answers after them equal those before,
//    and no handle of the machine, finder or user of the bridge access is left behind.
// A broken invariant prints what it is with every answer of the input and traps; with
// KRJEXFU_FUZZ_SHOW set, each input's answers go to standard error.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "explain/passExplain.h"
#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/krjexfu.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxiHardwareDatabase/iPxiJexIni.h"
#include "pxidrivertools/StringUtil.h"
#include "source/finder/cJexFinder.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/cPxiUpstreamJexFinder.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKrjexfuExplain::tDescription;
using nKrjexfuExplain::tFamily;
using nKrjexfuExplain::tStep;

namespace {

namespace fs = std::filesystem;

constexpr const char* kControllerFolder = "KR/Hardware Descriptions/Controllers";
constexpr const char* kUpstreamFolder = "KR/UpstreamJEX";
// Parts beyond the twelfth are dropped and the input still runs, with files d00.ini to d11.ini at
// most.
constexpr size_t kMaxDescriptionFiles = 12;
// The status on which the ask functions below try once more. They take the size or count that the
// query wrote back as the size of the second buffer.
constexpr int32_t kBufferTooSmall = -1;
// The status expected of the slot path query when no bridge of the walk built a slot path.
// familyAnswers also records it for the description file when there is no finder to ask.
constexpr int32_t kUnknownName = -2;

// ---- The answers of one input, printed when an invariant breaks -------------------------------

std::string gAnswers;

// Prints the broken invariant and then whatever gAnswers holds at that moment, so a failure before
// the first answers shows the message alone. The flush comes before the trap because the trap ends
// the process without a normal exit. Control doesn't come back, and callers rely on that: they
// dereference pointers and index vectors right after an expect that guards them.
void fail(const std::string& what) {
   std::fprintf(stderr, "fuzz_explain: broken: %s\n%s", what.c_str(), gAnswers.c_str());
   std::fflush(stderr);
   __builtin_trap();
}

// This is a function and not a macro, so the condition and the message are evaluated on every
// call, including when the condition holds. checkWalk depends on this where it inserts a key
// inside the condition.
void expect(bool condition, const std::string& what) {
   if (!condition) {
      fail(what);
   }
}

// ---- The machine -------------------------------------------------------------------------------

fs::path gDrive;

// Runs at process exit, where nothing could handle an exception, so it takes the overload that
// reports through an error code and ignores the result.
void removeDrive() {
   std::error_code ignored;
   fs::remove_all(gDrive, ignored);
}

// Makes the scratch folder and sets the environment once per process, on the first call.
// LLVMFuzzerTestOneInput calls it before anything else, so the variables are in place before the
// first machine is installed and the library first answers.
const fs::path& drive() {
   static const bool made = [] {
      // mkdtemp writes the unique name over the six X characters, so this has to be a writable
      // array and not a pointer to a literal.
      char folder[] = "/tmp/krjexfu-fuzz-explain-XXXXXX";
      if (mkdtemp(folder) == nullptr) {
         __builtin_trap();
      }
      gDrive = folder;
      // Registered after gDrive is constructed, so at exit the handler runs before gDrive is
      // destroyed and still finds the path.
      std::atexit(removeDrive);
      setenv("KRJEXFU_SYSTEM", "", 1);
      // No host's machine either: no PCI folder and no settings file can lie below /dev/null.
      setenv("KRJEXFU_SYSFS", "/dev/null/sys", 1);
      setenv("KRJEXFU_CONFIG", "/dev/null/krjexfu.conf", 1);
      nVirtual::useSimulatedClock(true);
      return true;
   }();
   (void)made;
   return gDrive;
}

// Reads the example once and never deletes it, so the reference holds until the process ends. Each
// input works on its own copy, because drive C: and the registry are changed per input. A failure
// to load traps directly: it is a broken setup and not a broken invariant.
const nVirtual::cVirtualSystem& exampleSystem() {
   static const nVirtual::cVirtualSystem* example = [] {
      auto* system = new nVirtual::cVirtualSystem;
      nVirtual::tLoadError error;
      if (!nVirtual::readSystemFile(std::string(KRJEXFU_SOURCE_DIR) + "/examples/demo/system.json",
                                    *system, error)) {
         __builtin_trap();
      }
      return system;
   }();
   return *example;
}

struct tInput {
   // Views into the fuzzer's own buffer, valid only during the LLVMFuzzerTestOneInput call that
   // made them.
   std::vector<std::string_view> descriptions;
   std::optional<std::string_view> system;
};

// True when the text's first character after blanks and comments is "{".
bool beginsWithBrace(std::string_view text) {
   size_t i = 0;
   while (i < text.size()) {
      if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') {
         ++i;
      } else if (text.compare(i, 2, "//") == 0) {
         // A line comment without a newline runs to the end of the text, which then holds no first
         // character, and the answer is false.
         const size_t end = text.find('\n', i);
         i = end == std::string_view::npos ? text.size() : end + 1;
      } else if (text.compare(i, 2, "/*") == 0) {
         const size_t end = text.find("*/", i + 2);
         i = end == std::string_view::npos ? text.size() : end + 2;
      } else {
         return text[i] == '{';
      }
   }
   return false;
}

// Cuts at whole lines "%%" only. With the text "A\n%%\n{}" the separator starts at 2, so the first
// part is "A\n" and start moves to 5; the rest, "{}", begins with a brace and becomes the system,
// which leaves one description. A "%%" inside a longer line stays part of its description.
tInput splitInput(std::string_view text) {
   std::vector<std::string_view> parts;
   size_t start = 0;
   size_t lineStart = 0;
   while (lineStart <= text.size()) {
      size_t lineEnd = text.find('\n', lineStart);
      const size_t end = lineEnd == std::string_view::npos ? text.size() : lineEnd;
      std::string_view line = text.substr(lineStart, end - lineStart);
      // Lets a separator line end in CR LF as well. Only the view used for the comparison is
      // shortened; the parts keep their carriage returns.
      if (!line.empty() && line.back() == '\r') {
         line.remove_suffix(1);
      }
      if (line == "%%") {
         parts.push_back(text.substr(start, lineStart - start));
         // A separator that ends the text without a newline puts start at the end, so an empty
         // part follows it.
         start = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
      }
      if (lineEnd == std::string_view::npos) {
         break;
      }
      lineStart = lineEnd + 1;
   }
   // Pushed without a condition, so parts is never empty and back() below is valid. An empty input
   // therefore gives one empty description and no system.
   parts.push_back(text.substr(start));
   tInput input;
   if (beginsWithBrace(parts.back())) {
      input.system = parts.back();
      parts.pop_back();
   }
   // The limit applies after the system part was taken off, so a system file behind more than
   // twelve descriptions is still used.
   for (size_t i = 0; i < parts.size() && i < kMaxDescriptionFiles; ++i) {
      input.descriptions.push_back(parts[i]);
   }
   return input;
}

// A part that names the section "[UpstreamJEX]" goes to the upstream boards' folder, every
// other to the controllers' folder.
void writeDescriptions(const std::vector<std::string_view>& descriptions) {
   // Both folders are emptied and made again for each input, since a description left from the
   // input before would be read as part of this one and make the result depend on the order of
   // inputs.
   for (const char* folder : {kControllerFolder, kUpstreamFolder}) {
      std::error_code ignored;
      fs::remove_all(drive() / folder, ignored);
      fs::create_directories(drive() / folder);
   }
   for (size_t i = 0; i < descriptions.size(); ++i) {
      // The text is looked for anywhere in the part, in a comment or a value too, so it only
      // decides the folder and not whether the file is a valid description.
      const bool upstream = descriptions[i].find("[UpstreamJEX]") != std::string_view::npos;
      char name[32];
      // The number is the part's place in the input and runs on across both folders: a controller
      // part followed by an upstream part gives d00.ini in one folder and d01.ini in the other.
      std::snprintf(name, sizeof name, "d%02zu.ini", i);
      // Binary mode and write with an explicit length keep the bytes as they are, zero bytes
      // included.
      std::ofstream out(drive() / (upstream ? kUpstreamFolder : kControllerFolder) / name,
                        std::ios::binary | std::ios::trunc);
      out.write(descriptions[i].data(), std::streamsize(descriptions[i].size()));
      if (!out.good()) {
         __builtin_trap();
      }
   }
}

// ---- The library's own answers, through the exported functions --------------------------------

struct tDeviceAnswers {
   std::string name;
   // Each status goes with the value below it. When a status is negative, the value keeps its
   // initial empty text or 0, so nothing left in a query's buffer gets into the printed answers.
   int32_t vendorStatus = 0;
   std::string vendor;
   int32_t modelStatus = 0;
   std::string model;
   int32_t slotPathStatus = 0;
   // The query returns the bus as one byte; it is held wider here to be compared with the step's
   // rootBus and to print as a number.
   uint32_t rootBus = 0;
   std::string slotPath;
   int32_t fileStatus = 0; // the finder's description path
   std::string file;
   int32_t iniStatus = 0; // controllers: the exported INI file query
   std::string ini;
   int32_t typeStatus = 0; // controllers
   uint32_t type = 0;
};

struct tFamilyAnswers {
   int32_t initializeStatus = 0;
   // Stays 0 when initialising failed, because the list isn't asked then. checkFamily returns
   // before it would compare the list in that case.
   int32_t listStatus = 0;
   std::vector<std::string> names;
   // One entry for each entry of names, in the same order.
   std::vector<tDeviceAnswers> devices;
};

using tTextQuery = void (*)(KrJexFinderHandle, const char*, char*, uint32_t*, int32_t*);

// Asks with 256 bytes first and, if the query reports that as too small, once more with the size
// it wrote back. A second "too small" is returned like any other status, so a query that names a
// wrong size shows up in the checks as a failure. The text is taken up to its terminating zero,
// and out is left alone on failure.
int32_t askText(tTextQuery query, KrJexFinderHandle handle, const std::string& name,
                std::string& out) {
   std::vector<char> buffer(256);
   for (int attempt = 0; attempt < 2; ++attempt) {
      uint32_t size = uint32_t(buffer.size());
      int32_t status = 0;
      query(handle, name.c_str(), buffer.data(), &size, &status);
      if (status == kBufferTooSmall && attempt == 0) {
         buffer.resize(size);
         continue;
      }
      if (status >= 0) {
         out.assign(buffer.data());
      }
      return status;
   }
   return kBufferTooSmall;
}

// Works like askText, with the bus as a second result. The controllers' export is called with the
// handles of both families, as it is the slot path query used for upstream boards too. The bus is
// taken over only together with a path.
int32_t askSlotPath(KrJexFinderHandle handle, const std::string& name, uint32_t& rootBus,
                    std::string& out) {
   std::vector<char> buffer(256);
   for (int attempt = 0; attempt < 2; ++attempt) {
      uint32_t size = uint32_t(buffer.size());
      int32_t status = 0;
      uint8_t bus = 0;
      KrPxiControllerFinder_GetControllerSlotPath(handle, name.c_str(), &bus, buffer.data(), &size,
                                                  &status);
      if (status == kBufferTooSmall && attempt == 0) {
         buffer.resize(size);
         continue;
      }
      if (status >= 0) {
         out.assign(buffer.data());
         rootBus = bus;
      }
      return status;
   }
   return kBufferTooSmall;
}

int32_t askIniFile(KrJexFinderHandle handle, const std::string& name, std::string& out) {
   std::vector<KrJexWChar> buffer(256);
   for (int attempt = 0; attempt < 2; ++attempt) {
      uint32_t length = uint32_t(buffer.size());
      int32_t status = 0;
      KrPxiControllerFinder_GetControllerIniFile(handle, name.c_str(), buffer.data(), &length,
                                                 &status);
      if (status == kBufferTooSmall && attempt == 0) {
         buffer.resize(length);
         continue;
      }
      if (status >= 0) {
         // On success the length must count the terminating zero: a path of 8 units has length 9
         // and a zero at index 8. The test for at least 1 comes first because length - 1 would
         // wrap round at 0.
         expect(length >= 1 && length <= buffer.size() && buffer[length - 1] == 0,
                "the INI file query's length");
         out = nVirtual::utf16ToUtf8(
             std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), length - 1));
      }
      return status;
   }
   return kBufferTooSmall;
}

using tListQuery = void (*)(KrJexFinderHandle, char (*)[KRJEXFU_NAME_SIZE], uint32_t*, int32_t*);

// Here the size argument counts entries and not bytes: 16 names first, then as many as the query
// says it needs. Names are appended only on success, in the library's order, which checkFamily
// compares.
int32_t askList(tListQuery list, KrJexFinderHandle handle, std::vector<std::string>& names) {
   std::vector<std::array<char, KRJEXFU_NAME_SIZE>> entries(16);
   for (int attempt = 0; attempt < 2; ++attempt) {
      uint32_t count = uint32_t(entries.size());
      int32_t status = 0;
      list(handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries.data()), &count, &status);
      if (status == kBufferTooSmall && attempt == 0) {
         entries.resize(count);
         continue;
      }
      if (status >= 0) {
         for (uint32_t i = 0; i < count; ++i) {
            names.emplace_back(entries[i].data());
         }
      }
      return status;
   }
   return kBufferTooSmall;
}

// Runs one family from initialise to finalise. Every question has to fall between these two calls,
// since the handle and the finder read from the library state are used for all of them. If
// initialising fails it returns without finalising. Only negative statuses count as failure, so a
// positive one goes on.
tFamilyAnswers familyAnswers(bool upstream) {
   tFamilyAnswers answers;
   KrJexFinderHandle handle = nullptr;
   int32_t status = 0;
   if (upstream) {
      KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   } else {
      KrPxiControllerFinder_Initialize(&handle, &status);
   }
   answers.initializeStatus = status;
   if (status < 0) {
      return answers;
   }
   answers.listStatus = askList(upstream ? &KrPxiUpstreamJexFinder_GetUpstreamJexList
                                         : &KrPxiControllerFinder_GetControllerList,
                                handle, answers.names);
   // Read after initialising, because the finder pointer is fetched from the state once and then
   // used for every name.
   const tLibraryStateView state = libraryState();
   cJexFinder* finder = upstream ? static_cast<cJexFinder*>(state.upstreamFinder)
                                 : static_cast<cJexFinder*>(state.controllerFinder);
   for (const std::string& name : answers.names) {
      tDeviceAnswers d;
      d.name = name;
      d.vendorStatus = askText(upstream ? &KrPxiUpstreamJexFinder_GetUpstreamJexVendorName
                                        : &KrPxiControllerFinder_GetControllerVendorName,
                               handle, name, d.vendor);
      d.modelStatus = askText(upstream ? &KrPxiUpstreamJexFinder_GetUpstreamJexModelName
                                       : &KrPxiControllerFinder_GetControllerModelName,
                              handle, name, d.model);
      d.slotPathStatus = askSlotPath(handle, name, d.rootBus, d.slotPath);
      // The upstream family has no exported query of the file: the finder behind the handle is
      // asked, as the exported controller query asks it.
      nKRAPAL000::tStatus record;
      nKRAPAL000::tWString path;
      if (finder != nullptr) {
         finder->getDescriptionPath(nKRAPAL000::tString(name.c_str()), path, record);
      } else {
         record.code = kUnknownName;
      }
      d.fileStatus = record.code;
      if (record.code >= 0) {
         d.file = nVirtual::utf16ToUtf8(std::u16string_view(path.c_str(), path.size()));
      }
      if (!upstream) {
         d.iniStatus = askIniFile(handle, name, d.ini);
         int32_t typeStatus = 0;
         uint32_t type = 0;
         KrPxiControllerFinder_GetControllerType(handle, name.c_str(), &type, &typeStatus);
         d.typeStatus = typeStatus;
         d.type = typeStatus >= 0 ? type : 0;
      }
      answers.devices.push_back(std::move(d));
   }
   if (upstream) {
      KrPxiUpstreamJexFinder_Finalize();
   } else {
      KrPxiControllerFinder_Finalize();
   }
   return answers;
}

struct tLibraryAnswers {
   tFamilyAnswers families[2]; // controllers, upstream boards
};

// The attach and detach calls enclose both families, so each call of this function starts the
// library up and shuts it down again. Index 0 must stay the controllers and index 1 the upstream
// boards: printed and the calls of checkFamily rely on it.
tLibraryAnswers libraryAnswers() {
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
   tLibraryAnswers answers;
   answers.families[0] = familyAnswers(false);
   answers.families[1] = familyAnswers(true);
   libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
   return answers;
}

// Escapes control characters, quotes, backslashes and bytes from 0x7F up, so a newline prints as
// \x0a and each answer keeps to its line. As the backslash is escaped too, two different texts
// never print alike, which matters because the printed texts are compared. The loop variable is
// unsigned so that high bytes print as two digits.
std::string quoted(const std::string& text) {
   std::string out = "\"";
   for (unsigned char c : text) {
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) {
         char escape[8];
         std::snprintf(escape, sizeof escape, "\\x%02x", c);
         out += escape;
      } else {
         out += char(c);
      }
   }
   return out + "\"";
}

// This text is not only for reading: the library's answers before and after the explainer are
// compared as these strings. A field added to the answers is part of that comparison only once it
// is printed here.
std::string printed(const tLibraryAnswers& answers) {
   std::string t;
   for (int f = 0; f < 2; ++f) {
      const tFamilyAnswers& a = answers.families[f];
      t += std::string(f == 0 ? "controllers" : "upstream") + " init " +
           std::to_string(a.initializeStatus) + " list " + std::to_string(a.listStatus) + "\n";
      for (const tDeviceAnswers& d : a.devices) {
         t += "  " + quoted(d.name) + " vendor " + std::to_string(d.vendorStatus) + " " +
              quoted(d.vendor) + " model " + std::to_string(d.modelStatus) + " " + quoted(d.model) +
              " slot " + std::to_string(d.slotPathStatus) + " " + std::to_string(d.rootBus) + " " +
              quoted(d.slotPath) + " file " + std::to_string(d.fileStatus) + " " + quoted(d.file);
         if (f == 0) {
            t += " ini " + std::to_string(d.iniStatus) + " " + quoted(d.ini) + " type " +
                 std::to_string(d.typeStatus) + " " + std::to_string(d.type);
         }
         t += "\n";
      }
   }
   return t;
}

// ---- The explanation as text ---------------------------------------------------------------

std::string printed(const nKrjexfuExplain::tStatusFact& s) {
   // The file and line are printed for a nonzero code only, warnings included; a plain 0 prints as
   // "0".
   return std::to_string(s.code) + (s.code != 0 ? " " + s.file + ":" + std::to_string(s.line) : "");
}

std::string printed(const nKrjexfuExplain::tIds& ids) {
   char text[48];
   std::snprintf(text, sizeof text, "%04x:%04x", ids.vendor, ids.device);
   std::string t = text;
   if (ids.hasSubsystem) {
      std::snprintf(text, sizeof text, " sub %04x:%04x", ids.subsystemVendor, ids.subsystem);
      t += text;
   }
   return t;
}

// The optional parts appear only when their flag is set, so a value without its flag doesn't make
// two explanations differ. All other fields are printed even when empty.
std::string printed(const tStep& s) {
   std::string t = "    " + s.what + " " + s.section + " " + s.nodeType + " " + printed(s.wanted);
   if (s.hasPlace) {
      char place[32];
      std::snprintf(place, sizeof place, " at %02x:%02x.%x", s.bus, s.device, s.function);
      t += place;
   }
   t += " " + s.outcome;
   if (s.hasFound) {
      t += " found " + printed(s.found);
   }
   t += " count " + std::to_string(s.count) + " secondary " + std::to_string(s.secondaryBus);
   if (s.hasSlotPath) {
      t += " slot " + std::to_string(s.rootBus) + " " + quoted(s.slotPath) + " " +
           printed(s.slotPathStatus);
   }
   t += " classes";
   for (const std::string& c : s.classes) {
      t += " " + c;
   }
   t += " seen " + std::to_string(s.interfacesSeen) + " differing " + std::to_string(s.differing);
   t += " interface " + quoted(s.interfacePath) + " " + printed(s.interfacePathStatus) + " key " +
        quoted(s.key) + " status " + printed(s.status) + "\n";
   return t;
}

// The two explanations of an input are compared through this text, so families, names,
// descriptions, steps and rejected files must come out in the same order both times, and only what
// is printed here is compared.
std::string printed(const std::vector<tFamily>& families) {
   std::string t;
   for (const tFamily& f : families) {
      t += std::string(f.upstream ? "upstream" : "controllers") + " init " +
           printed(f.initializeStatus) + " list " + printed(f.listStatus) + "\n  names";
      for (const std::string& n : f.names) {
         t += " " + quoted(n);
      }
      t += "\n  classes";
      for (const std::string& c : f.classes) {
         t += " " + c;
      }
      t += "\n";
      for (const tDescription& d : f.descriptions) {
         char kind[16];
         std::snprintf(kind, sizeof kind, "0x%04x", d.kind);
         t += "  " + quoted(d.vendor) + " " + quoted(d.model) + " " + quoted(d.file) + " kind " +
              kind + " verdict " + d.verdict + " " + printed(d.status) + " keys";
         for (const std::string& k : d.keys) {
            t += " " + quoted(k);
         }
         t += "\n";
         for (const tStep& s : d.steps) {
            t += printed(s);
         }
      }
      for (const auto& r : f.rejected) {
         t += "  rejected " + quoted(r.file);
         for (const auto& k : r.kinds) {
            t += " " + std::to_string(k.kind) + ":" + printed(k.status) + ":" + k.section + ":" +
                 k.key;
         }
         t += "\n";
      }
   }
   return t;
}

// ---- A description read again from its file ----------------------------------------------

struct tTreeNode {
   std::string section;
   std::string parent; // empty for a top-level node
   // Borrowed from the description object that was read. checkFamily deletes those objects only
   // after the walks have been checked against their nodes.
   const cJexComponentNode* node = nullptr;
};

struct tReadDescription {
   bool opened = false;
   std::string vendor;
   std::string model;
   int32_t controllerType = 0;
   std::vector<tTreeNode> preorder; // the walk's order
   // These point into preorder of the same structure. Moving the structure keeps them valid,
   // because a moved vector keeps its elements in place, but a copy would still point into the
   // original.
   std::vector<const tTreeNode*> topBridges;
   // Owned by whoever called readDescription, who deletes it. It can be set while opened is false,
   // when the object isn't a jex description.
   iPxiDeviceIni* object = nullptr;
};

// A node is added before its children, which gives the depth-first order that checkWalk compares
// by index. The section name grows with the depth: a child with device 4 and function 1 below
// "Function0" becomes "Function0Device4Function1", the form in which the explainer's steps name
// their section.
void addSubtree(const cJexComponentNode& node, const std::string& section,
                const std::string& parent, std::vector<tTreeNode>& out) {
   out.push_back({section, parent, &node});
   for (const cJexComponentNode* child : node.children) {
      addSubtree(*child,
                 section + "Device" + std::to_string(child->device) + "Function" +
                     std::to_string(child->function),
                 section, out);
   }
}

bool isBridgeType(tComponentType type) {
   return type == kInternalBridge || type == kExternalBridge;
}

// checkNodeStep compares these words with the step's nodeType, so they must be spelled as the
// explainer spells them.
const char* typeName(tComponentType type) {
   switch (type) {
   case kInternalBridge:
      return "InternalBridge";
   case kExternalBridge:
      return "ExternalBridge";
   case kDevice:
      return "Device";
   }
   return "?";
}

std::string narrow(const nKRAPAL000::tWString& wide) {
   nKRAPAL000::tString text;
   nKRAPAL000::tStatus status;
   nKrPxiDriverTools_1_0::toNarrow(wide.c_str(), text, status);
   return std::string(text.view());
}

// Opens the file as the given kind through the same database call as acceptedBy, but keeps the
// object so its node tree can be used. The statuses of the single reads aren't tested here; what
// they leave in the fields is compared with the explanation later.
tReadDescription readDescription(cPxiPsDeviceDbManager& manager, uint32_t kind,
                                 const std::string& file) {
   tReadDescription read;
   const std::u16string path = nVirtual::utf8ToUtf16(file);
   nKRAPAL000::tStatus status;
   manager.createDescription(tPxiPsDeviceKind(kind), path.c_str(), &read.object, status);
   auto* jex = dynamic_cast<iPxiJexIni*>(read.object);
   if (jex == nullptr) {
      return read;
   }
   read.opened = true;
   nKRAPAL000::tWString vendor;
   nKRAPAL000::tWString model;
   read.object->getVendor(vendor, status);
   read.object->getModel(model, status);
   read.vendor = narrow(vendor);
   read.model = narrow(model);
   // Only a controller description has this type; for upstream boards the field stays 0.
   if (const auto* controller = dynamic_cast<const cPxi1RemoteControllerIni*>(read.object)) {
      read.controllerType = controller->controllerType;
   }
   nKRAPAL000::tList<cJexComponentNode*> nodes;
   jex->getComponents(nodes, status);
   for (const cJexComponentNode* node : nodes) {
      addSubtree(*node, "Function" + std::to_string(node->function), "", read.preorder);
   }
   // A separate loop after the tree is complete, because adding nodes can move preorder to new
   // memory and would leave earlier pointers dangling.
   for (const tTreeNode& n : read.preorder) {
      if (n.parent.empty() && isBridgeType(n.node->type)) {
         read.topBridges.push_back(&n);
      }
   }
   return read;
}

// Only asks whether the database makes an object for this kind and deletes it at once. On refusal
// the pointer stays null and the delete does nothing.
bool acceptedBy(cPxiPsDeviceDbManager& manager, uint32_t kind, const std::string& file) {
   const std::u16string path = nVirtual::utf8ToUtf16(file);
   iPxiDeviceIni* object = nullptr;
   nKRAPAL000::tStatus status;
   manager.createDescription(tPxiPsDeviceKind(kind), path.c_str(), &object, status);
   delete object;
   return object != nullptr;
}

// ---- The checks --------------------------------------------------------------------------------

std::string location(uint32_t bus, uint32_t device, uint32_t function) {
   char text[16];
   std::snprintf(text, sizeof text, "%02x/%02x/%01x", bus, device, function);
   return text;
}

bool isNodeStep(const tStep& s) {
   return s.what == "bridgeNode" || s.what == "deviceNode";
}

bool idsEqual(const nKrjexfuExplain::tIds& a, uint32_t vendor, uint32_t device) {
   return a.vendor == vendor && a.device == device;
}

// The machine and the finder's device-interface classes of the family being checked.
const nVirtual::cVirtualSystem* gSystem = nullptr;
// checkFamily sets this for its family before any walk is checked, and LLVMFuzzerTestOneInput sets
// gSystem. Both are borrowed pointers that hold only while one input is checked.
const std::vector<std::string>* gClasses = nullptr;

// Counts the machine's present interfaces of one class. Without a path all of them count; with a
// path only those at exactly that path, which checkDeviceSearch uses to test that a reported
// interface exists.
size_t presentInterfaces(const std::string& guidText, const std::string& path = std::string()) {
   const std::optional<nVirtual::tGuid> guid = nVirtual::parseGuid(guidText);
   expect(guid.has_value(), "a class identifier as text: " + guidText);
   size_t count = 0;
   for (const nVirtual::tDeviceInterface& i : gSystem->interfaces()) {
      count += i.present && i.classGuid == *guid && (path.empty() || i.path == path) ? 1 : 0;
   }
   return count;
}

// A device node's search against the machine: the classes searched are the first of the
// finder's, all of them when none matched; a matched interface is a present one of the last
// class searched; a search that matched nothing went through every present interface of them.
void checkDeviceSearch(const tStep& s, const std::string& where) {
   // The size is compared first, because std::equal would otherwise read past the end of the
   // finder's classes.
   expect(s.classes.size() <= gClasses->size() &&
              std::equal(s.classes.begin(), s.classes.end(), gClasses->begin()),
          where + ": the finder's classes searched in order");
   uint64_t present = 0;
   for (const std::string& c : s.classes) {
      present += presentInterfaces(c);
   }
   // Only an upper bound for every outcome, since a search may stop early at a match. With 2
   // present interfaces in the first class and 3 in the second, a match may report fewer than 5,
   // but a search that found nothing must report exactly 5 and both classes.
   expect(s.interfacesSeen <= present, where + ": no more interfaces seen than there are");
   if (s.outcome == "matches") {
      expect(!s.classes.empty(), where + ": a match in a class searched");
      expect(s.interfacePath.empty() || presentInterfaces(s.classes.back(), s.interfacePath) != 0,
             where + ": the matched interface is a present one of the last class searched");
   } else if (s.outcome == "noInterface") {
      expect(s.classes.size() == gClasses->size() && s.interfacesSeen == present,
             where + ": a search that matched nothing went through every class and interface");
   }
}

// The node step against the node it names.
void checkNodeStep(const tStep& s, const tTreeNode& n, const std::string& where) {
   // Checks what can be told from the step and its node alone, and works the identifiers' verdict
   // out again instead of trusting the outcome's name. Bus and device are left to checkWalk, as
   // they depend on the found bridge and the parent's secondary bus.
   const cJexComponentNode& node = *n.node;
   expect(s.nodeType == typeName(node.type), where + ": the node's type");
   // The subsystem identifiers are compared only when the node gives them; without them the step's
   // values don't matter.
   expect(s.wanted.vendor == node.manufCode && s.wanted.device == node.modelCode &&
              s.wanted.hasSubsystem == node.hasSubsystemCodes &&
              (!node.hasSubsystemCodes || (s.wanted.subsystemVendor == node.subsystemManufCode &&
                                           s.wanted.subsystem == node.subsystemModelCode)),
          where + ": the node's identifiers");
   expect(s.what == (isBridgeType(node.type) ? "bridgeNode" : "deviceNode"),
          where + ": a bridge node reported as a bridge, a device node as a device");
   expect(s.hasPlace && s.function == node.function, where + ": the node's function");
   if (s.what == "bridgeNode") {
      // Comparing the two conditions for equality checks both directions: function 256 must give
      // this outcome, and function 255 must give another.
      expect((s.outcome == "functionTooLarge") == (node.function > 0xFF),
             where + ": a function number over 255 matches nothing, and only it");
      const bool matchedIds = s.hasFound && idsEqual(s.found, node.manufCode, node.modelCode);
      // True without subsystem codes, since such a node asks for nothing more than vendor and
      // device.
      const bool matchedSubsystem =
          !node.hasSubsystemCodes ||
          (s.hasFound && s.found.subsystemVendor == node.subsystemManufCode &&
           s.found.subsystem == node.subsystemModelCode);
      if (s.outcome == "matches") {
         expect(s.status.code >= 0 && matchedIds && matchedSubsystem,
                where + ": a matching bridge has the node's identifiers");
      } else if (s.outcome == "identifiersDiffer") {
         expect(s.hasFound && !matchedIds, where + ": differing identifiers differ");
      } else if (s.outcome == "subsystemDiffers") {
         // The identifiers must be equal here, so a device that differs in both has to be reported
         // as "identifiersDiffer": the first comparison decides.
         expect(s.hasFound && matchedIds && node.hasSubsystemCodes && !matchedSubsystem,
                where + ": a differing subsystem differs, with equal identifiers");
      } else if (s.outcome == "failed" || s.outcome == "noSecondaryBus") {
         expect(s.status.code < 0, where + ": a failed bridge node has its failure");
      } else if (s.outcome == "nothingAnswers" || s.outcome == "functionTooLarge") {
         expect(s.status.code >= 0, where + ": no failure where nothing answers");
      } else {
         fail(where + ": an unknown bridge node outcome");
      }
      // A matching external bridge may lack its slot path as far as this check goes, because the
      // walk can stop further down. checkWalk demands the path once the whole tree has matched.
      expect(!s.hasSlotPath || (s.outcome == "matches" && node.type == kExternalBridge),
             where + ": a slot path only for a matching external bridge");
   } else {
      expect(!s.hasSlotPath, where + ": no slot path for a device node");
      // A matched interface whose path cannot be read (over 251 characters) still matches.
      expect(s.interfacePath.empty() || s.interfacePathStatus.code >= 0,
             where + ": an interface path or the reason it cannot be read, not both");
      if (s.outcome == "matches") {
         expect(!s.interfacePath.empty() || s.interfacePathStatus.code < 0,
                where + ": a matching device node has its interface path, or why it has none");
      } else {
         expect(s.interfacePath.empty() && s.interfacePathStatus.code == 0,
                where + ": no interface path where no interface matched");
      }
      checkDeviceSearch(s, where);
      if (s.outcome == "failed") {
         expect(s.status.code < 0, where + ": a failed device node has its failure");
      } else {
         expect(s.outcome == "matches" || s.outcome == "noInterface",
                where + ": an unknown device node outcome");
      }
   }
}

struct tFoundWalk {
   // Index into the family's descriptions, used to pick out the walks of one description. The
   // pointers below lead into that description's steps, which must not change while walks are
   // kept.
   size_t description = 0;
   const tStep* end = nullptr;
   std::vector<const tStep*> nodes;
};

// The slot path an instance keeps: the one built last, in depth-first order of completion (an
// outer external bridge completes after those below it).
const tStep* lastSlotPath(const std::vector<const tStep*>& nodes) {
   const tStep* last = nullptr;
   for (const tStep* s : nodes) {
      if (!s->hasSlotPath) {
         continue;
      }
      // Steps come parent first, so an external bridge below the one held in last was completed
      // before it and is passed over, while one outside it takes its place. With "Function0"
      // external and "Function0Device1Function0" below it the outer one stays. The 6 is the length
      // of "Device", which keeps "Function10" from counting as below "Function1".
      const bool below = last != nullptr && s->section.compare(0, last->section.size() + 6,
                                                               last->section + "Device") == 0;
      if (!below) {
         last = s;
      }
   }
   return last;
}

// One walk from a found bridge: the node steps from `first` up to the walk's end.
size_t checkWalk(const tDescription& d, size_t di, const tReadDescription& tree,
                 const tTreeNode& searched, size_t first, std::map<std::string, size_t>& foundKeys,
                 std::vector<tFoundWalk>& walks, const std::string& where) {
   // Takes the node steps up to the first other step, which must be the walk's end, and then holds
   // them against the tree by index.
   size_t i = first;
   std::vector<const tStep*> nodes;
   while (i < d.steps.size() && isNodeStep(d.steps[i])) {
      nodes.push_back(&d.steps[i]);
      ++i;
   }
   expect(i < d.steps.size() && d.steps[i].what == "walkEnd", where + ": a walk has an end");
   const tStep& end = d.steps[i];
   const std::string w = where + " walk from " + location(end.bus, end.device, end.function);
   // The end carries the place of the found bridge the walk began at. Its function has to be that
   // of the searched top-level node, as bridges at other functions are reported without a walk.
   expect(end.section == searched.section && end.hasPlace &&
              end.function == searched.node->function,
          w + ": the walk starts at the searched node's function");
   // Has to come before the loop, which uses the same index for the steps and the tree.
   expect(nodes.size() <= tree.preorder.size(), w + ": no more nodes than the tree has");
   // The steps seen so far by section, for a node to find its parent's step. Depth-first order
   // guarantees that the parent was entered before its children.
   std::map<std::string, const tStep*> bySection;
   for (size_t k = 0; k < nodes.size(); ++k) {
      const tStep& s = *nodes[k];
      const tTreeNode& n = tree.preorder[k];
      const std::string at = w + " node " + std::to_string(k) + " " + n.section;
      expect(s.section == n.section, at + ": the tree's nodes in depth-first order");
      checkNodeStep(s, n, at);
      // All top-level nodes are functions of one device, so they share the found bridge's bus and
      // device and differ only in the function.
      if (n.parent.empty()) {
         expect(s.bus == end.bus && s.device == end.device,
                at + ": a top-level node at the found bridge's bus and device");
      } else {
         auto parent = bySection.find(n.parent);
         expect(parent != bySection.end() && parent->second->outcome == "matches",
                at + ": a node below a bridge that matched");
         // Bus numbers come from the machine and not from the description: if the parent matched
         // with secondary bus 3, its child with device 4 and function 0 must have been looked for
         // at 03:04.0.
         expect(s.bus == parent->second->secondaryBus && s.device == n.node->device,
                at + ": a node on its bridge's secondary bus, at its own device");
      }
      // Only the last step may be something other than a match. A step behind a failed one would
      // mean that the walk went on past its end.
      expect(k + 1 == nodes.size() || s.outcome == "matches",
             at + ": the walk goes on only after a match");
      bySection[n.section] = &s;
   }
   // A walk without any node step counts as not matched, which also keeps back() from being called
   // on an empty vector.
   const bool allMatched = !nodes.empty() && nodes.back()->outcome == "matches";
   const bool whole = allMatched && nodes.size() == tree.preorder.size();
   // These three ends differ only in what became of the key, so all of them need every node of the
   // tree to have matched.
   if (end.outcome == "found" || end.outcome == "keyTaken" || end.outcome == "keyTooLong") {
      expect(whole, w + ": a whole match walked the whole tree");
      expect(end.key ==
                 d.vendor + " " + d.model + " " + location(end.bus, end.device, end.function),
             w + ": the key is vendor, model and the bridge's place");
      // Equality again covers both sides: a key of 255 characters must not be reported as too
      // long, and one of 256 must be.
      expect((end.outcome == "keyTooLong") == (end.key.size() > 255),
             w + ": a key is too long when over 255 characters");
      for (const tStep* s : nodes) {
         expect(!s->hasSlotPath || (s->slotPathStatus.code >= 0 && !s->slotPath.empty()),
                w + ": a whole match has every slot path it built");
         expect(s->what != "bridgeNode" || s->nodeType != "ExternalBridge" || s->hasSlotPath,
                w + ": every external bridge of a whole match built its slot path");
      }
      if (end.outcome == "found") {
         // The insertion happens inside the condition, and second is false when the key was
         // already there. The map is shared by all descriptions of the family, so the same key
         // from two files breaks the rule too, unless the later walk ends as "keyTaken".
         expect(foundKeys.emplace(end.key, di).second, w + ": a key found once in a pass");
         walks.push_back({di, &end, nodes});
      } else if (end.outcome == "keyTaken") {
         expect(foundKeys.count(end.key) != 0, w + ": a taken key was found by an earlier walk");
      }
   } else if (end.outcome == "notMatched") {
      expect(!nodes.empty() && !allMatched && nodes.back()->outcome != "failed",
             w + ": a walk that did not match ends at a node that did not match");
   } else {
      // A walk may end as failed even when each node step matched or when there is none, so
      // nothing is asked of the nodes here.
      expect(end.outcome == "failed", w + ": an unknown walk end");
   }
   if (!nodes.empty() && nodes.back()->outcome == "failed") {
      expect(end.outcome == "failed", w + ": a node that failed fails the walk");
   }
   // A node that did not match, without a failure that outlives the walk, ends it unmatched
   // (a secondary bus that cannot be read is skipped with the warning, unless memory ran out).
   if (!nodes.empty() && nodes.back()->outcome != "matches" && nodes.back()->outcome != "failed" &&
       !(nodes.back()->outcome == "noSecondaryBus" &&
         nodes.back()->status.code == nKRAPAL000::kStatusAllocationFailed)) {
      expect(end.outcome == "notMatched",
             w + ": a node that did not match ends the walk unmatched");
   }
   // The step behind the walk's end, where checkDescription goes on with the next bridge.
   return i + 1;
}

void checkDescription(const tDescription& d, size_t di, const tReadDescription& tree,
                      std::map<std::string, size_t>& foundKeys, std::vector<tFoundWalk>& walks,
                      const std::string& where) {
   // Returns before the tree is looked at, so nothing is required of a file that the pass couldn't
   // read, even if it opens here.
   if (d.verdict == "unreadable") {
      expect(d.status.code < 0 && d.steps.empty() && d.keys.empty(),
             where + ": an unreadable description has no walk");
      return;
   }
   // Goes through the steps once with the index i: first the searches of the top-level bridge
   // nodes, then one entry for each bridge found. Every step must be accounted for by one of
   // these, so a step that fits neither fails in checkWalk or at the end of the searches.
   expect(tree.opened, where + ": a description the pass took opens as its kind");
   expect(d.vendor == tree.vendor && d.model == tree.model, where + ": vendor and model");
   if (tree.topBridges.empty()) {
      expect(d.steps.empty() && d.verdict == "noBridgeNode",
             where + ": without a top-level bridge node nothing is searched");
      return;
   }
   expect(d.verdict != "noBridgeNode", where + ": a description with a bridge node is searched");
   // The top-level bridge nodes are searched in order until one search succeeds.
   size_t i = 0;
   // Counts the searches taken. After a success the node searched last is at searched - 1, and the
   // walks are checked against that one.
   size_t searched = 0;
   const tStep* deciding = nullptr;
   while (i < d.steps.size() && d.steps[i].what == "bridgeSearch") {
      const tStep& s = d.steps[i];
      expect(searched < tree.topBridges.size() && s.section == tree.topBridges[searched]->section,
             where + ": the top-level bridge nodes searched in order");
      ++searched;
      ++i;
      if (s.outcome == "found") {
         expect(s.status.code >= 0, where + ": a search that succeeded");
         deciding = &s;
         // Stops at the first success. A further "bridgeSearch" step would then be met by the loop
         // over the bridges and fail there, which is how a search too many is noticed.
         break;
      }
      expect(s.outcome == "failed" && s.status.code < 0 && s.count == 0,
             where + ": a search that failed");
   }
   if (deciding == nullptr) {
      expect(searched == tree.topBridges.size() && i == d.steps.size(),
             where + ": every bridge node searched when every search fails");
      expect(d.keys.empty() && d.verdict == "searchFailed", where + ": no search succeeded");
      return;
   }
   const tTreeNode& node = *tree.topBridges[searched - 1];
   // Counts skipped bridges, bridges without a place and walks alike. If the search found 3
   // bridges, of which one is at another function, one can't be placed and one is walked, the
   // count still has to be 3.
   uint32_t bridges = 0;
   while (i < d.steps.size()) {
      const tStep& s = d.steps[i];
      const std::string at = where + " bridge " + std::to_string(bridges);
      ++bridges;
      // Such a bridge takes a single step and has no walk end. It arises when the search finds a
      // matching bridge at, say, function 1 while the node is "Function0".
      if (s.what == "foundBridge" && s.outcome == "notThisNode") {
         expect(s.section == node.section && s.hasPlace && s.function != node.node->function &&
                    s.status.code >= 0,
                at + ": a bridge at another function of its device");
         ++i;
         continue;
      }
      if (s.what == "foundBridge") {
         // A bridge without a place takes two steps, the failure and a walk end, so the index
         // moves on by 2. The length is tested before the second step is read.
         expect(s.outcome == "failed" && s.status.code < 0, at + ": a bridge not placed");
         expect(i + 1 < d.steps.size() && d.steps[i + 1].what == "walkEnd" &&
                    d.steps[i + 1].outcome == "failed",
                at + ": a bridge without place ends its walk as failed");
         i += 2;
         continue;
      }
      i = checkWalk(d, di, tree, node, i, foundKeys, walks, at);
   }
   expect(bridges == deciding->count, where + ": one walk for each bridge the search found");
   expect((d.verdict == "noBridgeFound") == (deciding->count == 0),
          where + ": no bridge found when the search found none");
}

// Compares one family of the explanation with the library's answers for the same family, taken
// before the explainer ran. It first compares the statuses and the order of names and files, then
// checks each description's walks, which fill foundKeys and walks, and only then the names, which
// are looked up in those two.
void checkFamily(const tFamily& f, const tFamilyAnswers& library, cPxiPsDeviceDbManager& manager) {
   const std::string family = f.upstream ? "upstream" : "controllers";
   // The order matters as well as the content: the reasons of a rejected file are compared with
   // this list by index.
   const std::vector<uint32_t> kinds =
       f.upstream ? std::vector<uint32_t>{kUpstreamJexPxi1, kUpstreamJexPxie, kUpstreamJexOther}
                  : std::vector<uint32_t>{kPxi1RemoteControllerUserIdNotRequired,
                                          kPxi1RemoteControllerUserIdRequired};
   expect(f.initializeStatus.code == library.initializeStatus, family + ": initialise status");
   if (library.initializeStatus < 0) {
      expect(f.descriptions.empty() && f.names.empty(), family + ": nothing without a finder");
      return;
   }
   expect(f.listStatus.code == library.listStatus, family + ": list status");
   expect(f.names == library.names, family + ": the list's names in order");

   gClasses = &f.classes;
   // The descriptions the pass takes, in its order: the keys of the family's kinds as the
   // database lists them, each with the description the database gives for it.
   if (library.listStatus >= 0) {
      const tPxiPsDeviceKind mask = f.upstream ? kUpstreamJex : kPxi1RemoteControllers;
      tPxiPsDeviceKeyList keys;
      nKRAPAL000::tStatus status;
      manager.getDeviceList(mask, keys, status);
      if (status.code >= 0) {
         std::vector<std::string> taken;
         for (const auto& key : keys) {
            iPxiDeviceIni* description = nullptr;
            manager.getDevice(mask, key.first, key.second, &description, status);
            // This description is only read and not deleted here, unlike the objects that
            // createDescription gives.
            expect(description != nullptr, family + ": the database gives each key it lists");
            const nKRAPAL000::tWString& path = description->widePath();
            taken.push_back(nVirtual::utf16ToUtf8(std::u16string_view(path.c_str(), path.size())));
         }
         std::vector<std::string> explained;
         for (const tDescription& d : f.descriptions) {
            explained.push_back(d.file);
         }
         expect(explained == taken, family + ": every description the pass takes, in its order");
      }
   }
   std::map<std::string, size_t> foundKeys;
   // Both this and foundKeys grow over all descriptions of the family, as a key taken by one
   // description affects the later ones.
   std::vector<tFoundWalk> walks;
   std::vector<tReadDescription> trees;
   std::set<std::string> files;
   for (size_t di = 0; di < f.descriptions.size(); ++di) {
      const tDescription& d = f.descriptions[di];
      const std::string where = family + " description " + std::to_string(di) + " " + d.file;
      expect(std::find(kinds.begin(), kinds.end(), d.kind) != kinds.end(),
             where + ": a kind of the family");
      trees.push_back(readDescription(manager, d.kind, d.file));
      checkDescription(d, di, trees.back(), foundKeys, walks, where);
      std::vector<std::string> walked;
      for (const tFoundWalk& w : walks) {
         // Picks the walks of this description out of all found so far. The comparison with its
         // keys covers their order as well.
         if (w.description == di) {
            walked.push_back(w.end->key);
         }
      }
      expect(walked == d.keys, where + ": its keys are those of its walks that found a device");
      expect((d.verdict == "found") == !d.keys.empty(), where + ": found when it gave a key");
      for (size_t wi = 0; wi < d.warnings.size(); ++wi) {
         // The checker finds in the file the place of every section and key that the engine
         // holds, in the order of their lines.
         const auto& w = d.warnings[wi];
         expect(w.line != 0 && !w.section.empty(), where + ": warning at a line of the file");
         expect(wi == 0 || d.warnings[wi - 1].line <= w.line, where + ": warnings in line order");
         expect(w.what != "partialNumber" || !w.notRead.empty(), where + ": what is left unread");
      }
      files.insert(d.file);
   }
   for (tReadDescription& t : trees) {
      delete t.object;
   }

   // Every name from exactly one description that found it; every key found is listed.
   std::set<std::string> names(library.names.begin(), library.names.end());
   // A set drops duplicates, so a smaller set means that a name was listed twice.
   expect(names.size() == library.names.size(), family + ": each name listed once");
   // This direction says that no found key is missing from the list, and the loop below that no
   // listed name lacks a walk. Both are needed for the two to be the same set.
   if (library.listStatus >= 0) {
      for (const auto& [key, di] : foundKeys) {
         expect(names.count(key) != 0, family + ": the key " + key + " found is listed");
      }
   }
   for (const tDeviceAnswers& device : library.devices) {
      const std::string where = family + " name " + device.name;
      auto it = foundKeys.find(device.name);
      expect(it != foundKeys.end(), where + ": comes from a walk that found it");
      const tDescription& d = f.descriptions[it->second];
      expect(d.verdict == "found", where + ": from a description found");
      expect(device.vendorStatus >= 0 && device.vendor == d.vendor, where + ": vendor");
      expect(device.modelStatus >= 0 && device.model == d.model, where + ": model");
      expect(device.fileStatus >= 0 && device.file == d.file, where + ": the description file");
      expect(acceptedBy(manager, d.kind, device.file), where + ": its file is of its kind");
      if (!f.upstream) {
         expect(device.iniStatus >= 0 && device.ini == d.file, where + ": the INI file");
         // Opened once more by the path that the library reported. Only types 1 and 2 are passed
         // on as they are; any other value in the file, for example 7, must be reported as 0.
         const tReadDescription again = readDescription(manager, d.kind, device.file);
         const int32_t type = again.controllerType;
         delete again.object;
         expect(device.typeStatus >= 0 &&
                    device.type == uint32_t(type == 1 || type == 2 ? type : 0),
                where + ": the controller type");
      }
      // Exactly one walk fits and the pointer can't stay null: checkWalk adds a walk whenever it
      // adds a key to foundKeys, and the name was found there above.
      const tFoundWalk* walk = nullptr;
      for (const tFoundWalk& w : walks) {
         if (w.end->key == device.name) {
            walk = &w;
         }
      }
      const tStep* slot = lastSlotPath(walk->nodes);
      if (slot == nullptr) {
         expect(device.slotPathStatus == kUnknownName, where + ": no slot path without one built");
      } else {
         expect(device.slotPathStatus >= 0 && device.slotPath == slot->slotPath &&
                    device.rootBus == slot->rootBus,
                where + ": the slot path built last");
      }
   }

   // A file no kind accepts is no file the pass took.
   for (const auto& r : f.rejected) {
      const std::string where = family + " rejected " + r.file;
      expect(files.count(r.file) == 0, where + ": not a description the pass took");
      // Checked before the loop, which indexes the family's kinds by the position of the reason.
      expect(r.kinds.size() == kinds.size(), where + ": a reason for each kind");
      for (size_t k = 0; k < r.kinds.size(); ++k) {
         expect(r.kinds[k].kind == kinds[k] && r.kinds[k].status.code < 0 &&
                    !acceptedBy(manager, kinds[k], r.file),
                where + ": refused by each kind");
      }
   }
}

struct tLeftBehind {
   uint64_t handles = 0;
   bool finders = false;
   uint32_t bridgeAccessUsers = 0;
};

tLeftBehind leftBehind() {
   const tLibraryStateView state = libraryState();
   tLeftBehind now;
   now.handles = nVirtual::openHandles().total();
   // True when even one finder or one reference of either family is left, so a reference count
   // that doesn't return to 0 is noticed after the finder itself is gone.
   now.finders = state.controllerFinder != nullptr || state.upstreamFinder != nullptr ||
                 state.controllerReferences != 0 || state.upstreamReferences != 0;
   now.bridgeAccessUsers = state.bridgeAccessUsers;
   return now;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const fs::path& scratch = drive();
   const tInput input = splitInput(std::string_view(reinterpret_cast<const char*>(data), size));
   nVirtual::cVirtualSystem system;
   if (input.system) {
      nVirtual::tLoadError error;
      // An input whose system part can't be parsed is passed over with 0, as is one whose machine
      // doesn't validate below. Neither is a finding.
      if (!nVirtual::parseSystemText(*input.system, KRJEXFU_SOURCE_DIR, system, error)) {
         return 0;
      }
   } else {
      system = exampleSystem();
   }
   // Set after the system was parsed or copied, so it replaces whatever drive C: the input named
   // and the library reads the descriptions just written.
   system.setDrive('C', scratch.string());
   system.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path",
                            "C:\\KR\\");
   std::string why;
   // Comes after the two changes above, so that the machine checked is the one installed. The
   // descriptions are written only after it passes.
   if (!system.validate(why)) {
      return 0;
   }
   writeDescriptions(input.descriptions);

   // The library alone.
   gSystem = &system;
   expect(nVirtual::installSystem(system), "the machine installs");
   // Asked before the explainer has run in this input, so these answers can't be influenced by it.
   // They go into gAnswers at once so that a later failure can print them.
   const tLibraryAnswers before = libraryAnswers();
   gAnswers = "library:\n" + printed(before);

   // The explainer, twice, then the library again on the same machine.
   expect(nVirtual::installSystem(system), "the machine installs");
   // The handles are compared with this count, taken after the install, and not with 0, so handles
   // that were already open aren't blamed on the explainer.
   const tLeftBehind start = leftBehind();
   std::vector<tFamily> first;
   std::vector<tFamily> second;
   const int32_t firstStatus = nKrjexfuExplain::explainPasses("", true, true, first);
   // Taken between the two explanations, so a handle left by the first is seen on its own.
   const tLeftBehind afterFirst = leftBehind();
   const int32_t secondStatus = nKrjexfuExplain::explainPasses("", true, true, second);
   gAnswers += "explained:\n" + printed(first);
   const std::string secondText = printed(second);
   if (secondText != printed(first)) {
      gAnswers += "explained again:\n" + secondText;
   }
   // The machine isn't installed again first: these answers are meant to show any trace that the
   // explainer left on it.
   const tLibraryAnswers after = libraryAnswers();
   const std::string afterText = printed(after);
   if (afterText != printed(before)) {
      gAnswers += "library after the explainer:\n" + afterText;
   }
   // Printed before the first check of the results, so the answers are also shown for an input
   // that goes on to break an invariant.
   if (std::getenv("KRJEXFU_FUZZ_SHOW") != nullptr) {
      std::fputs(gAnswers.c_str(), stderr);
   }

   // The size is part of the condition because first[0] and first[1] are used below, as
   // controllers and upstream boards in that order.
   expect(firstStatus == 0 && secondStatus == 0 && first.size() == 2,
          "the explainer runs on the installed machine");
   expect(afterFirst.handles == start.handles, "the explainer leaves no handle open");
   expect(!afterFirst.finders && afterFirst.bridgeAccessUsers == 0,
          "the explainer leaves no finder and no user of the bridge access behind");

   expect(secondText == printed(first), "a second explanation is the same");
   expect(afterText == printed(before), "the library answers after the explainer as before");
   {
      // Made only after the handle counts were taken, so what it opens doesn't enter them. Both
      // families share it, and it is gone before the next input writes its files.
      cPxiPsDeviceDbManager manager;
      checkFamily(first[0], before.families[0], manager);
      checkFamily(first[1], before.families[1], manager);
   }
   // Cleared so that a failure to install the next input's machine doesn't print the answers of
   // this one.
   gAnswers.clear();
   return 0;
}
