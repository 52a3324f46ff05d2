// The status codes that the library can hand back, with a short meaning for each.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nKrjexfuTool {

struct tStatusCodeInfo {
   int32_t code;
   const char* meaning;
};

// Every code the library documents, in ascending order of code.
std::span<const tStatusCodeInfo> knownStatusCodes();

// The short meaning of a code; codes outside the table get a meaning from their range.
std::string statusMeaning(int32_t code);

// "-313329: the KR-RIVAR registry key cannot be opened"
std::string describeStatus(int32_t code);

} // namespace nKrjexfuTool
