// The tool's command-line front: the messages for bad usage, the nearest command to a mistyped
// one, and help text wrapped to the width of the terminal.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace nKrjexfuTool {

// Wraps every line of `text` that is longer than `width` at blanks. A continued line starts
// below the text column of its first line: after the option or command column when there is
// one (two or more blanks after the first word), else after the line's own indentation.
std::string wrapText(const std::string& text, size_t width);

// The name in `names` closest to `word` by edit distance (a swap of two neighbours counts as
// one edit), or "" when none is close enough to be a likely typo.
std::string nearestName(const std::string& word, const std::vector<std::string>& names);

// Says "krjexfu: MESSAGE" and where to read more ("krjexfu COMMAND --help", or the tool's
// help when `command` is empty) on standard error, and gives the exit status 2.
int usageError(const std::string& message, const std::string& command);

// Adds `--system FILE` to `command` (not on Windows, where the tool runs on the machine as it
// is): the virtual system file to load instead of KRJEXFU_SYSTEM or the machine as it is.
void addSystemOption(CLI::App& command, std::string& system);

// Parses the command line of `app` and handles everything that ends the run in the parser:
// help (`--help`, `help [COMMAND]`), `--version`, unknown commands and other usage errors,
// each message on standard error starting with "krjexfu:". Returns -1 when the run goes on
// with the parsed command, else the exit status.
int parseCommandLine(CLI::App& app, int argc, char** argv);

} // namespace nKrjexfuTool
