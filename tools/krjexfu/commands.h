// The subcommands of the krjexfu tool. Each returns the process exit status: 0 success,
// 1 the library reported an error, 2 bad usage.
#pragma once

#include "pci/pciSelect.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nKrjexfuTool {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitLibraryError = 1;
inline constexpr int kExitUsage = 2;

struct tListOptions {
   std::string system; // empty: KRJEXFU_SYSTEM or the machine as it is
   bool json = false;
   bool tree = false;
   // -s and -d: only the devices whose top bridge has this address or these identifiers.
   std::optional<tSlotFilter> slot;
   std::optional<tIdFilter> ids;
};
int runList(const tListOptions& options);
// Reads the texts of -s and -d into the options; false, after a usage message, when one is
// malformed.
bool parseListSelection(const std::string& slot, const std::string& ids, tListOptions& options);

struct tVersionOptions {
   std::optional<std::string> require; // "OLDEST[:NEWEST]"
   bool json = false;
};
int runVersion(const tVersionOptions& options);

struct tCheckOptions {
   std::vector<std::string> files; // or, when `system` is given, every file of its folders
   std::string system;
   bool json = false;
   bool verbose = false; // also the source place of each status
};
int runCheck(const tCheckOptions& options);

struct tExplainOptions {
   std::string system; // empty: KRJEXFU_SYSTEM or the machine as it is
   bool controllers = false;
   bool upstream = false; // neither: both families
   bool json = false;
   std::vector<std::string> files; // empty: every description
};
int runExplain(const tExplainOptions& options);

// `krjexfu codes [CODE]`: every status code with its meaning and the limits that give it, or
// only the asked one.
int runCodes(bool json, const std::optional<std::string>& code);

struct tPciOptions {
   std::string system; // empty: KRJEXFU_SYSTEM or the machine as it is
   bool tree = false;
   bool json = false;
   bool domains = false; // -D: the domain on every line of the list
   bool numeric = false; // -n: taken as lspci takes it; the output is numeric anyway
   // -s and -d as lspci takes them: only the functions at this address or with these
   // identifiers, in the list and the JSON document; the tree is pruned to them. Given, even
   // empty, they are a selection (as in lspci, where -s "" prunes the empty root buses).
   std::optional<std::string> slotText;
   std::optional<std::string> idsText;
};
// On Linux through the bridge-access operations that the library exports, on Windows through
// krjexfu_check.dll (no --system there).
int runPci(const tPciOptions& options);
CLI::App* addPciCommand(CLI::App& app, tPciOptions& options); // registers `pci`

struct tDrawOptions {
   std::string system; // empty: KRJEXFU_SYSTEM or the machine as it is
   std::string output; // empty: standard output
};
// The picture of the hierarchy that `pci` walks, with the devices that `list` finds; on Windows
// of the machine as it is (no --system there).
int runDraw(const tDrawOptions& options);
CLI::App* addDrawCommand(CLI::App& app, tDrawOptions& options); // registers `draw`

struct tGatherOptions {
   std::string output;
   std::string system; // Linux build: a virtual system file to record instead of the machine
   bool force = false;
};
int runGather(const tGatherOptions& options);

// A version written as 0x-prefixed hexadecimal or as a decimal number.
bool parseVersion(const std::string& text, uint32_t& value);

} // namespace nKrjexfuTool
