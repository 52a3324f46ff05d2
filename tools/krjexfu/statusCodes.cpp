/*
 * Turns numeric status codes into English text. A sorted constexpr table holds the codes with
 * their own wording, and a compile-time check rejects a table that is out of order or repeats a
 * code. The lookup does a binary search in that table first and falls back to a general phrase for
 * the code's numeric range, so every int32_t gets some text. The same table is handed out whole
 * for listing. Nothing here changes at run time.
 */
#include "statusCodes.h"

#include <algorithm>

namespace nKrjexfuTool {

namespace {

// Kept sorted by code: knownStatusCodes() promises ascending order and the lookup relies on it.
constexpr tStatusCodeInfo kCodes[] = {
    {-313401, "the virtual system file breaks the format (see the message for line and column)"},
    {-313400, "the virtual system file cannot be opened or read"},
    {-313331, "no description of the asked kinds has that vendor and model"},
    {-313330, "the file is not of this kind (its acceptance check failed)"},
    {-313329, "the KR-RIVAR registry key cannot be opened"},
    {-313328, "a text conversion failed, or the description database does not exist"},
    {-313327, "a description directory cannot be listed (missing or unreadable)"},
    {-313326, "a directory listing was asked without a pattern"},
    {-313325, "a text holds a sequence that cannot be converted, or a file time was asked "
              "without a path"},
    {-313323, "a value is malformed (yes/no word, hexadecimal number or list element)"},
    {-313322, "a required section or key is missing"},
    {-313320, "a value is invalid or out of range, or a file time cannot be read"},
    {-313317, "a value was read before any file was opened"},
    {-313316, "a file cannot be opened or loaded"},
    {-313315, "a file was opened without a path"},
    {-313314, "an INI document or slot path list cannot be set up"},
    {-313310, "more than 256 bridges above a bridge (the PCI hierarchy loops)"},
    {-313301, "the registry value \"Path\" cannot be read, is too large or is not REG_SZ"},
    {-313009, "bridge access: the system file of the bridge-access library is unusable"},
    {-313008, "bridge access: used before it was initialised"},
    {-313007, "bridge access: no bridge has that bus as its secondary bus"},
    {-313006, "bridge access: the function is no bridge"},
    {-313005, "bridge access: unknown bridge property"},
    {-313004, "bridge access: a required argument is missing"},
    {-313003, "bridge access: no PCI function answers at that location"},
    {-313002, "bridge access: the array is too small"},
    {-313001, "bridge access: the handle names no PCI function"},
    {-313000, "no slot path to fill"},
    {-52021, "insufficient power (system error 639)"},
    {-52020, "the device was removed (system error 1617)"},
    {-52019, "a buffer is too small (system error 122)"},
    {-52013, "already exists (system error 183)"},
    {-52012, "end of file (system error 38)"},
    {-52010, "the device is not ready (system error 21)"},
    {-52009, "access denied (system error 5)"},
    {-52008, "internal error (system error 1359)"},
    {-52007, "time-out (system error 121)"},
    {-52006, "not found: file, registry key or value (system error 2)"},
    {-52005, "invalid parameter (system error 87)"},
    {-52003, "device or general failure (system error 31, 1117 or unlisted)"},
    {-52002, "not supported (system error 50 or 1)"},
    {-52000, "out of memory"},
    {-50253, "the caller wants only versions older than any this library serves"},
    {-50252, "the caller needs a newer library than this one"},
    {-50000, "the caller's version range is empty (newest below oldest)"},
    {-5, "the device lacks the asked data"},
    {-4, "invalid request inside the finder (kind mask or over-long name)"},
    {-3, "not a live handle of the family"},
    {-2, "no found device has that name, or it lacks the data"},
    {-1, "the buffer or entry array is too small"},
    {0, "success"},
    {1, "warning: the discovery pass skipped a description or bridge it could not examine"},
    {52011, "warning: an I/O request is pending (system error 997)"},
    {313300, "warning: the time of a description directory cannot be read"},
};

// Compares each entry with the one before it, starting at index 1. The test is >=, so two equal
// codes fail as well as a descending pair. A new entry therefore has to go at its numeric place:
// -313324 would belong between -313325 and -313323.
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

// The span views the static table itself, so it stays valid for the whole run and callers need not
// copy it.
std::span<const tStatusCodeInfo> knownStatusCodes() {
   return kCodes;
}

std::string statusMeaning(int32_t code) {
   const auto* end = std::end(kCodes);
   // Finds the first entry whose code is not below the asked one. That entry may be a neighbour:
   // -313324 has no line and lands on -313323, hence the equality test. A code above 313300 gives
   // the end, which must be ruled out before it is dereferenced.
   const auto* it =
       std::lower_bound(std::begin(kCodes), end, code,
                        [](const tStatusCodeInfo& e, int32_t c) { return e.code < c; });
   if (it != end && it->code == code) {
      return it->meaning;
   }
   // Covers -313299 to -313000. The lower bound is exclusive because -313300 belongs to the next
   // range.
   if (code <= -313000 && code > -313300) {
      return "bridge access: error of the bridge-access library";
   }
   // Both ends are included. -313400 and -313401 lie outside but have table lines; -313402 has
   // neither and ends as "unknown error".
   if (code <= -313300 && code >= -313399) {
      return "description database or driver tools error";
   }
   if (code <= -52000 && code >= -52099) {
      return "platform error";
   }
   // Zero has a table line, so only positive codes get past this test.
   if (code < 0) {
      return "unknown error";
   }
   return "unknown warning";
}

// For example, -52001 has no line of its own and gives "-52001: platform error".
std::string describeStatus(int32_t code) {
   return std::to_string(code) + ": " + statusMeaning(code);
}

} // namespace nKrjexfuTool
