// The end of the process after a broken internal check, and the halt of the string type when a
// text would outgrow the largest length it can hold.
#pragma once

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

inline constexpr const char* kCheckKindDefault = "default";
inline constexpr const char* kCheckKindWarning = "warning";

// Ends the process for a failed check of the given kind: "krjexfu halt" goes to the debugger
// output, then the debug break stops the process. A check of kind "warning" does not halt and
// returns at once; any other kind (also null) never returns.
void halt(const char* kind);

// Writes the text to the debugger output and stops the process. Never returns.
[[noreturn]] void ssHalt(const char* text) noexcept;

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
