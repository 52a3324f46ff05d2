// Hexadecimal digits and GUIDs as the virtual system's files and device paths write them.
// Portable C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

using nKRAPAL000::nOs::tGuid;

// The value of a hexadecimal digit of either case; -1 for any other character.
int hexDigit(char c);
// 1 to 16 hexadecimal digits, nothing else; false otherwise.
bool parseHex(std::string_view digits, uint64_t& out);
// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional).
std::optional<tGuid> parseGuid(std::string_view text);

} // namespace nVirtual
} // namespace nKRJEX_3_0
