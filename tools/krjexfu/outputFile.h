// Writing a file a command was asked to write (-o FILE), whatever FILE names.
#pragma once

#include <string>
#include <string_view>

namespace nKrjexfuTool {

// Writes `text` to `path` (UTF-8). A regular file, or a name that does not exist yet, gets a
// temporary file beside it (created exclusively under a name no other run uses) that is renamed
// over it once everything is written, so that a reader sees the old text or the new, never a
// part; a link to a regular file keeps the link and replaces the file it points to. Anything
// else that takes writes (a character device such as /dev/null, a FIFO, a link to one) is
// written in place: replacing it with a regular file would break it for every other program.
// A folder is refused. False, after "krjexfu: cannot write PATH (REASON)" on standard error with
// the system's reason, when the text could not all be written.
bool writeOutputFile(const std::string& path, std::string_view text);

} // namespace nKrjexfuTool
