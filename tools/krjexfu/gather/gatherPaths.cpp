// The rule by which krjexfu gather keeps every path it writes below its folder.
#include "gather/gatherPaths.h"

#include <cctype>
#include <cstring>

namespace nKrjexfuTool {

const char* refusedPathPart(const std::string& part, bool windowsNames) {
   if (part.empty() || part == "." || part == "..") {
      return "leaves its folder";
   }
   if (!windowsNames) {
      return nullptr;
   }
   for (unsigned char c : part) {
      if (c < 0x20 || std::strchr("\\:*?\"<>|", c) != nullptr) {
         return "is no plain name on Windows (a drive, a stream or a pattern)";
      }
   }
   if (part.back() == '.' || part.back() == ' ') {
      return "is changed by Windows (a name that ends with a dot or a blank)";
   }
   // The names Windows takes for devices in every folder, with or without an extension.
   std::string stem = part.substr(0, part.find('.'));
   while (!stem.empty() && stem.back() == ' ') {
      stem.pop_back();
   }
   for (char& c : stem) {
      c = char(std::toupper(static_cast<unsigned char>(c)));
   }
   static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
   for (const char* device : kDevices) {
      if (stem == device) {
         return "names a device";
      }
   }
   const bool numbered =
       stem.size() >= 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
   const std::string number = numbered ? stem.substr(3) : std::string();
   if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') {
      return "names a device";
   }
   if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") {
      return "names a device";
   }
   return nullptr;
}

} // namespace nKrjexfuTool
