// Text as the virtual system's Windows services see it: UTF-8 and UTF-16 conversion, the upper
// case that NTFS and the registry compare names in, and the wildcard match of FindFirstFileW.
// Portable C++.
#pragma once

#include <string>
#include <string_view>

namespace nKRJEX_3_0 {
namespace nVirtual {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
char16_t upperCase(char16_t c);
std::u16string upperCase(std::u16string_view text);
std::string upperCaseUtf8(std::string_view text);
// The wildcard match of FindFirstFileW: "*" and "?" with the DOS rules, without regard to case.
bool matchesWindowsPattern(std::u16string_view pattern, std::u16string_view name);

} // namespace nVirtual
} // namespace nKRJEX_3_0
