// The files a command was asked to read or write (check FILE, -o FILE), whatever they name.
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

// Why the file `path` (UTF-8) cannot be read as a file, or "" when it can: the system's reason
// ("No such file or directory", "Too many levels of symbolic links", "Permission denied"), "Is
// a directory" for a folder, "a FIFO, not a regular file" for a FIFO, a device or a socket.
// Never waits on a FIFO.
std::string unreadableFileReason(const std::string& path);

} // namespace nKrjexfuTool
