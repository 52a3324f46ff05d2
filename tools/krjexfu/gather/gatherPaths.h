// The rule by which krjexfu gather keeps every path it writes below its folder.
#pragma once

#include <string>

namespace nKrjexfuTool {

// Why one component of a recorded path ('/' separated, UTF-8) cannot be written as a plain
// name in its folder, or null when it can: an empty, "." or ".." component leaves it; with
// `windowsNames` (the rules of Windows' file names) also a name Windows reads as something
// else: a drive, a stream or a pattern (":" and the other reserved characters, control
// characters), a name that ends with a dot or a blank (which Windows drops), and a device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with or without an extension).
const char* refusedPathPart(const std::string& part, bool windowsNames);

} // namespace nKrjexfuTool
