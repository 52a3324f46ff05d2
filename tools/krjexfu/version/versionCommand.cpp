/*
 * Implements the two commands that report versions and status codes. The version command prints
 * the tool's version, the library's current version and its oldest compatible one; with a required
 * range it also parses the bounds, lets the library compare them and reports the verdict. The
 * codes command lists the status table together with the library limits that give each code, or
 * explains a single code. Both produce either aligned text or JSON, and malformed arguments end in
 * a usage error before any report is printed.
 */
#include "check/descriptionCheck.h"
#include "commands.h"
#include "common/commandLine.h"
#include "common/statusCodes.h"
#include "common/toolOutput.h"

#include <krjexfu/krjexfu.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

#ifndef KRJEXFU_TOOL_VERSION
// Used only when the build does not define the macro itself.
#define KRJEXFU_TOOL_VERSION "unknown"
#endif

namespace nKrjexfuTool {

namespace {

// Falls back to the raw number in decimal when the version cannot be written into the buffer.
std::string versionText(tSSVersion version) {
   char text[16];
   if (!version.toString(text, sizeof text)) {
      return std::to_string(version.value);
   }
   return text;
}

} // namespace

// Accepts decimal, or hexadecimal after 0x or 0X, with no sign or spaces. `value` is written only
// on success, so a caller's default survives a failure. A bare "0x" is too short for the prefix
// test, is read as decimal and fails at the x.
bool parseVersion(const std::string& text, uint32_t& value) {
   if (text.empty()) {
      return false;
   }
   size_t pos = 0;
   int base = 10;
   if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      pos = 2;
      base = 16;
   }
   // Wider than the result so that overflow can be seen: v is at most 0xFFFFFFFF before each step,
   // and times 16 plus 15 still fits. "4294967296" is refused at its last digit.
   uint64_t v = 0;
   for (; pos < text.size(); ++pos) {
      int digit;
      char c = text[pos];
      if (c >= '0' && c <= '9') {
         digit = c - '0';
      } else if (base == 16 && c >= 'a' && c <= 'f') {
         digit = c - 'a' + 10;
      } else if (base == 16 && c >= 'A' && c <= 'F') {
         digit = c - 'A' + 10;
      } else {
         return false;
      }
      v = v * base + digit;
      if (v > 0xFFFFFFFFull) {
         return false;
      }
   }
   value = static_cast<uint32_t>(v);
   return true;
}

int runVersion(const tVersionOptions& options) {
   int32_t ignored = 0;
   tSSVersion current = nKRJEX_3_0::getCurrentVersion(ignored);
   tSSVersion oldest = nKRJEX_3_0::getOldestCompatibleVersion(ignored);

   std::optional<uint32_t> wantOldest;
   std::optional<uint32_t> wantNewest;
   // Stays 0, the success code, when no range is required, so the exit status at the end needs no
   // separate case.
   int32_t verdict = 0;
   if (options.require) {
      const std::string& range = *options.require;
      auto colon = range.find(':');
      uint32_t lo = 0;
      uint32_t hi = 0xFFFFFFFFu;
      // Without a colon, substr(0, npos) takes the whole text and hi keeps its maximum, meaning no
      // upper bound. A colon makes both sides mandatory: "5:" and ":5" each leave an empty part,
      // which parseVersion refuses.
      if (!parseVersion(range.substr(0, colon), lo) ||
          (colon != std::string::npos && !parseVersion(range.substr(colon + 1), hi))) {
         return usageError("--require wants OLDEST[:NEWEST], each a version such as 0x0E00C000 "
                           "or a decimal number; got '" +
                               range + "'",
                           "version");
      }
      wantOldest = lo;
      wantNewest = hi;
      // The library prints its own message when the ranges do not overlap.
      nKRJEX_3_0::compareVersion(tSSVersion(hi), tSSVersion(lo), verdict, "krjexfu");
      std::cout.flush();
   }

   if (options.json) {
      nlohmann::ordered_json j;
      j["tool"] = KRJEXFU_TOOL_VERSION;
      j["currentVersion"] = versionText(current);
      j["oldestCompatibleVersion"] = versionText(oldest);
      if (options.require) {
         // Both optionals hold values here, since a range that did not parse has already returned.
         j["required"] = {{"oldest", versionText(*wantOldest)},
                          {"newest", versionText(*wantNewest)}};
         j["verdict"] = {{"code", verdict}, {"meaning", statusMeaning(verdict)}};
      }
      printJson(std::cout, j);
   } else {
      std::cout << "krjexfu tool " << KRJEXFU_TOOL_VERSION << "\n"
                << "interface version          " << versionText(current) << "\n"
                << "oldest compatible version  " << versionText(oldest) << "\n";
      if (options.require) {
         std::cout << "required range             " << versionText(*wantOldest) << " - "
                   << versionText(*wantNewest) << "\n"
                   << "verdict                    " << describeStatus(verdict) << "\n";
      }
   }
   // Only a negative verdict fails the command; a positive one is a warning and still exits with
   // success.
   return verdict < 0 ? kExitLibraryError : kExitSuccess;
}

namespace {

// The limits of the library that give `code`, in the words of `krjexfu codes`.
std::vector<std::string> limitsOf(int32_t code,
                                  const std::vector<nKrjexfuCheck::tLibraryLimit>& limits) {
   // Keeps the order of `limits`, and is empty when no limit gives the code.
   std::vector<std::string> texts;
   for (const auto& limit : limits) {
      if (limit.code == code) {
         texts.push_back(limit.text);
      }
   }
   return texts;
}

// Right-aligns the code in eight columns, so "-313322" gets one leading space. The longest
// int32_t, "-2147483648", is wider than the column but fits the buffer with its terminator.
void printCodeLine(int32_t code, const std::string& text) {
   char number[16];
   std::snprintf(number, sizeof number, "%8d", code);
   std::cout << number << "  " << text << "\n";
}

} // namespace

int runCodes(bool json, const std::optional<std::string>& asked) {
   const auto limits = nKrjexfuCheck::libraryLimits();
   if (asked) {
      // One code: its meaning (a code without a line of its own has its range's) and the
      // limits that give it.
      errno = 0;
      char* end = nullptr;
      const long long value = std::strtoll(asked->c_str(), &end, 10);
      // An empty text needs its own test because strtoll would leave `end` at the terminator and
      // return 0, the success code. errno catches numbers too large for long long, and the INT32
      // bounds catch the rest before the cast below narrows the value.
      if (asked->empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
         return usageError("'" + *asked + "' is no status code (a decimal number, e.g. -313322)",
                           "codes");
      }
      const auto code = int32_t(value);
      const std::vector<std::string> texts = limitsOf(code, limits);
      if (json) {
         // One object rather than an array; "limits" is an empty array when no limit gives the
         // code.
         printJson(std::cout,
                   {{"code", code}, {"meaning", statusMeaning(code)}, {"limits", texts}});
         return kExitSuccess;
      }
      printCodeLine(code, statusMeaning(code));
      for (const auto& text : texts) {
         printCodeLine(code, text);
      }
      return kExitSuccess;
   }
   if (json) {
      // Each code with the limits that give it.
      auto j = nlohmann::ordered_json::array();
      // Follows the table's ascending order, with each code's limits nested in its object instead
      // of listed after all codes as in the text form.
      for (const auto& c : knownStatusCodes()) {
         j.push_back(
             {{"code", c.code}, {"meaning", c.meaning}, {"limits", limitsOf(c.code, limits)}});
      }
      printJson(std::cout, j);
      return kExitSuccess;
   }
   for (const auto& c : knownStatusCodes()) {
      printCodeLine(c.code, c.meaning);
   }
   // Each limit on a line of its own, after the codes, with the code it gives.
   for (const auto& limit : limits) {
      printCodeLine(limit.code, limit.text);
   }
   return kExitSuccess;
}

} // namespace nKrjexfuTool
