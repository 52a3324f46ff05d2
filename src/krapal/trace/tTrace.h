// A small line-oriented trace to the debugger output, and the assertion report that uses it.
// Lines are collected in a buffer of 253 characters; a "\n" or a full buffer hands the buffer to
// the destination. Every line starts with a header:
//
//    [component--line--file---------------------------] text
//
// padded with "-" to 49 characters and closed by "] ". The process has one trace, configured in
// its initial value; nothing configures it at run time. It takes no lock of its own: its writers
// run under the library's process lock.
#pragma once

#include <cstdint>

#include "krapal/trace/iTraceDestination.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

struct tTraceSettings {
   bool enabled = true;
   bool showComponent = true;
   bool showTimeStamp = false;
   bool showSourceLine = true;
   bool showSourceFile = true;
   bool sourceFileNameOnly = true;
   bool showUptimeTicks = false;
   bool showThreadId = false;
   bool useOwnLock = false;
   bool indentLines = true;
   uint32_t indentLevel = 0;
   bool limitHeaderWidth = true;
   uint32_t headerWidth = 50;
};

class tTrace {
public:
   static constexpr uint32_t kLineBufferSize = 253;

   explicit constexpr tTrace(iTraceDestination* destination,
                             const tTraceSettings& settings = tTraceSettings()) noexcept
       : destination_(destination), settings_(settings), indentLevel_(settings.indentLevel) {}
   virtual ~tTrace();

   tTrace(const tTrace&) = delete;
   tTrace& operator=(const tTrace&) = delete;

   // Starts a line and writes its header. A line still open is ended first.
   void beginLine(const char* component, uint32_t sourceLine, const char* sourceFile);
   // Adds text to the current line; a "\n" in the text ends the line.
   void append(const char* text);
   // Ends the line ("\n").
   void endLine();
   // One report line for a failed check: the header of the check's place, then a prefix by kind
   // ("default": "ASSERTION FAILED: ", "warning": "ASSERTION WARNING: ", any other:
   // "ASSERTION FAILED (kind): ") and the text of the check.
   void assertionReport(const char* kind, const char* component, uint32_t sourceLine,
                        const char* sourceFile, const char* checkText);

   const tTraceSettings& settings() const noexcept { return settings_; }

   // The process-wide trace, writing to the process-wide console destination.
   static tTrace& process() noexcept;

private:
   void put(char c);
   void putHeaderText(const char* text, uint32_t limit);
   void emit();

   iTraceDestination* destination_;
   tTraceSettings settings_;
   char buffer_[kLineBufferSize + 1] = {};
   uint32_t position_ = 0;
   uint32_t lineCharacters_ = 0;
   uint32_t indentLevel_ = 0;
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
