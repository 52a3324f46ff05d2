// What every command of the tool shares on its way out: JSON documents that survive text that
// is not UTF-8, and the final check that standard output took everything written to it.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>

namespace nKrjexfuTool {

// Sends std::cout straight to standard output through a buffer that remembers why a write
// failed, and std::cerr to standard error with control characters escaped as terminalText
// shows them (line feeds kept). Called first thing in main.
void useCheckedOutput();

// From now on, standard output too shows control characters escaped (line feeds kept): for the
// commands that write text to a terminal, not a JSON document or a picture.
void escapeTextOutput();

// Writes `document` indented by two and a newline. Text that is not valid UTF-8 (a file name
// in another encoding, say) is written with each invalid byte replaced by U+FFFD, and a warning
// on standard error says so; the document stays valid JSON either way.
void printJson(std::ostream& out, const nlohmann::ordered_json& document);

// Flushes standard output; true when a write to it has failed.
bool outputFailed();

// Flushes standard output and checks that every write to it succeeded. On a failure, says
// "krjexfu: write error: REASON" on standard error and gives 1 (kExitLibraryError); otherwise
// gives `status` back. A closed pipe still ends the process silently through SIGPIPE.
int finishOutput(int status);

} // namespace nKrjexfuTool
