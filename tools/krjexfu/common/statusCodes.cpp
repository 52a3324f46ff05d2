#include "common/statusCodes.h"

#include <algorithm>
#include <cstdint>

namespace nKrjexfuTool {

namespace {

struct tStatusCodeRange {
   int32_t low;
   int32_t high;
   const char* meaning;
};

// kCodes, sorted by code, and kRanges, tried in order, made by the build from the one table of
// the project (python/krjexfu/status_codes.txt); knownStatusCodes() promises ascending order and
// the lookup relies on it.
#include "statusCodeTable.inc"

constexpr bool isSorted() {
   for (size_t i = 1; i < std::size(kCodes); ++i) {
      if (kCodes[i - 1].code >= kCodes[i].code) {
         return false;
      }
   }
   return true;
}
static_assert(isSorted(), "the code table is sorted and has no repeated code");

} // namespace

std::span<const tStatusCodeInfo> knownStatusCodes() {
   return kCodes;
}

std::string statusMeaning(int32_t code) {
   const auto* end = std::end(kCodes);
   const auto* it =
       std::lower_bound(std::begin(kCodes), end, code,
                        [](const tStatusCodeInfo& e, int32_t c) { return e.code < c; });
   if (it != end && it->code == code) {
      return it->meaning;
   }
   for (const auto& range : kRanges) {
      if (range.meaning != nullptr && range.low <= code && code <= range.high) {
         return range.meaning;
      }
   }
   return "unknown status";
}

std::string describeStatus(int32_t code) {
   return std::to_string(code) + ": " + statusMeaning(code);
}

} // namespace nKrjexfuTool
