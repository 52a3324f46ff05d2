// The subcommands of the krjexfu tool. Each returns the process exit status: 0 success,
// 1 the library reported an error, 2 bad usage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nKrjexfuTool {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitLibraryError = 1;
inline constexpr int kExitUsage = 2;

struct tListOptions {
   std::string system; // empty: KRJEXFU_SYSTEM or the machine as it is
   bool json = false;
   bool tree = false;
};
int runList(const tListOptions& options);

struct tVersionOptions {
   std::optional<std::string> require; // "OLDEST[:NEWEST]"
   bool json = false;
};
int runVersion(const tVersionOptions& options);

struct tCheckOptions {
   std::vector<std::string> files;
   bool json = false;
};
int runCheck(const tCheckOptions& options);

int runCodes(bool json);

// A version written as 0x-prefixed hexadecimal or as a decimal number.
bool parseVersion(const std::string& text, uint32_t& value);

} // namespace nKrjexfuTool
