// Where the trace hands its finished lines.
#pragma once

#include <cstdint>

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

class iTraceDestination {
public:
   virtual ~iTraceDestination() = 0;
   // Writes at most `width` characters of the text.
   virtual void writeWithLimit(const char* text, uint32_t width) = 0;
   // Writes one finished line (NUL-terminated; it carries its own "\n").
   virtual void writeLine(const char* text) = 0;
   virtual void flush() = 0;
   // Copies the destination's description into the buffer (cut to fit, always NUL-terminated
   // when the capacity is not 0); returns the description's length plus one.
   virtual uint32_t getDescription(char* buffer, uint32_t capacity) = 0;
   virtual bool isAvailable() = 0;
   virtual void reset() = 0;
   virtual const char* getName() = 0;
};

inline iTraceDestination::~iTraceDestination() = default;

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
