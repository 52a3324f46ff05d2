// The formatted print of the platform runtime: one formatted text to the diagnostic channel.
// By default the text goes to standard error (the library's results travel through its
// functions, so standard output stays free for the programs that use it). A program or a test
// can route the texts elsewhere with setPrintSink.
#pragma once

#include <cstdint>

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

// Receives every formatted text when set; null restores standard error.
using tPrintSink = void (*)(const char* text, void* context);
void setPrintSink(tPrintSink sink, void* context) noexcept;

// Formats like printf and emits the whole text; returns the number of characters emitted, or a
// negative value when the format cannot be applied.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
int32_t
ssprintf(const char* format, ...) noexcept;

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
