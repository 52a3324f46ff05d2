// The trace destination of the process: the debugger output of the operating system (on Linux,
// standard error unless a test has set a sink on the OS seam).
#pragma once

#include "krapal/trace/iTraceDestination.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

class tConsoleTraceDestination : public iTraceDestination {
public:
   constexpr tConsoleTraceDestination() noexcept = default;
   ~tConsoleTraceDestination() override;

   // Both format through a 1024-byte buffer (longer text is cut) and pass the result to
   // OutputDebugStringA.
   void writeWithLimit(const char* text, uint32_t width) override;
   void writeLine(const char* text) override;
   void flush() override;
   uint32_t getDescription(char* buffer, uint32_t capacity) override;
   bool isAvailable() override;
   void reset() override;
   const char* getName() override;
};

// The process-wide destination.
extern tConsoleTraceDestination gConsoleTraceDestination;
tConsoleTraceDestination& consoleTraceDestination() noexcept;

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
