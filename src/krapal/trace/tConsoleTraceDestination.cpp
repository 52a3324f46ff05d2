/*
 * Passes trace text straight to the debugger output through a local buffer in each call. The
 * object holds no state of its own, so flush and reset have nothing to do.
 */
#include "krapal/trace/tConsoleTraceDestination.h"

#include <cstdio>
#include <cstring>

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

namespace {
constexpr const char* kDescription = " --destination apal";
} // namespace

// Constant initialisation makes the destination usable before any dynamic initialiser runs.
constinit tConsoleTraceDestination gConsoleTraceDestination;

tConsoleTraceDestination& consoleTraceDestination() noexcept {
   return gConsoleTraceDestination;
}

tConsoleTraceDestination::~tConsoleTraceDestination() = default;

void tConsoleTraceDestination::writeWithLimit(const char* text, uint32_t width) {
   char line[1024];
   // The clamp also keeps a huge width from turning into a negative int, which printf would treat
   // as no precision at all.
   const int precision = width > 1023 ? 1023 : int(width);
   std::snprintf(line, sizeof(line), "%.*s", precision, text == nullptr ? "" : text);
   nOs::outputDebugStringA(line);
}

void tConsoleTraceDestination::writeLine(const char* text) {
   char line[1024];
   std::snprintf(line, sizeof(line), "%s", text == nullptr ? "" : text);
   nOs::outputDebugStringA(line);
}

void tConsoleTraceDestination::flush() {}

uint32_t tConsoleTraceDestination::getDescription(char* buffer, uint32_t capacity) {
   const size_t length = std::strlen(kDescription);
   if (buffer != nullptr && capacity > 0) {
      const size_t n = length < capacity - 1 ? length : capacity - 1;
      std::memcpy(buffer, kDescription, n);
      buffer[n] = '\0';
   }
   // The result ignores the cut: capacity 8 stores 7 characters and a NUL but still returns 20, so
   // a result above the capacity reveals a cut.
   return uint32_t(length + 1);
}

bool tConsoleTraceDestination::isAvailable() {
   return true;
}

void tConsoleTraceDestination::reset() {}

const char* tConsoleTraceDestination::getName() {
   return "nKRAPAL200_printf";
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
