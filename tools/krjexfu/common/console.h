// What the tool needs from the terminal it runs in: UTF-8 in and out on every system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace nKrjexfuTool {

// On Windows, sets the console's output code page to UTF-8 for the run (the previous one comes
// back at exit) and writes standard output and error as bytes, without CR before LF, so that
// names and paths in any script show right. Nothing to do elsewhere.
void prepareConsole();

// The command-line arguments as UTF-8: on Windows from the wide command line (the narrow argv
// holds the ANSI code page's rendering), elsewhere argv as it is.
std::vector<std::string> utf8Arguments(int argc, char** argv);

// The width that help text is wrapped to: the terminal's when standard output is one (at least
// kNarrowestWidth), else 80.
inline constexpr size_t kNarrowestWidth = 40;
size_t outputWidth();

// A file system path from UTF-8 text, and back.
std::filesystem::path hostPath(const std::string& utf8);
std::string utf8Path(const std::filesystem::path& path);

// The name of this computer, as UTF-8; "" when it cannot be had.
std::string computerName();

} // namespace nKrjexfuTool
