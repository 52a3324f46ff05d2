// Text from files, dumps and the system shown on a terminal: its control characters escaped, so
// that a name cannot move the cursor, retitle or clear the terminal, or forge a line.
#pragma once

#include <string>
#include <string_view>

namespace nKrjexfuTool {

// `text` with every control character written as an escape and everything else as it is (valid
// UTF-8, so names in any script, stays intact): a C0 control character (U+0000 to U+001F, line
// feed and tab among them) and DEL as "\x1b" and "\x7f", a C1 control character (U+0080 to
// U+009F, written in UTF-8) as "\u009b". A byte that is not part of valid UTF-8 (text in
// another encoding, a cut-off sequence) is written as "\xHH" when it is 0x80 to 0x9F, the C1
// controls of a terminal that takes 8-bit text, and as it is otherwise (a Latin-1 name stays
// readable on a Latin-1 terminal; a UTF-8 terminal shows a replacement character). A backslash
// stays as it is.
std::string terminalText(std::string_view text);

// The same for a stream of text: appends the shown form of `text` to `out`, leaving line feeds
// as they are when `keepLineFeeds`. Gives how many bytes of `text` it took: all of them when
// `atEnd`, otherwise all but the start of a UTF-8 sequence cut off at the end, which the next
// call gets again with what follows.
size_t appendTerminalText(std::string& out, std::string_view text, bool keepLineFeeds, bool atEnd);

} // namespace nKrjexfuTool
