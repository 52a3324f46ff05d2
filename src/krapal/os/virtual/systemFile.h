// The virtual system file: reading and parsing one (JSON with comments; see the loader's units in
// systemFile/), and the form of a message that quotes one. Portable C++; never throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nKRJEX_3_0 {
namespace nVirtual {

class cVirtualSystem;

struct tLoadError {
   uint32_t line = 0; // 1-based; 0 when the fault has no place in the text
   uint32_t column = 0;
   std::string message;
   bool unreadable = false;  // the file could not be read at all
   std::string text() const; // "line L, column C: message"
   // "PATH:LINE:COLUMN: message", as compilers locate a fault, or "PATH: message" when it has
   // no place in the text.
   std::string located(const std::string& path) const;
};

// Parses the text of a virtual system file. Relative drive folders are taken relative to
// `baseFolder`. Never throws; on failure `out` is unspecified and `error` says what and where.
bool parseSystemText(std::string_view text, const std::string& baseFolder, cVirtualSystem& out,
                     tLoadError& error);
// Reads and parses a file; relative drive folders are relative to the file's folder.
bool readSystemFile(const std::string& path, cVirtualSystem& out, tLoadError& error);

// A message that names files and quotes a system file, fit for a terminal: C0 control characters
// but the line feed and DEL written "\xHH", C1 control characters (U+0080 to U+009F in UTF-8)
// "\u00HH", a byte 0x80 to 0x9F outside a UTF-8 sequence "\xHH"; everything else as it is.
std::string terminalMessage(std::string_view text);

} // namespace nVirtual
} // namespace nKRJEX_3_0
