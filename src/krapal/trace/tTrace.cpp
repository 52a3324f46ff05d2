/*
 * Builds trace lines one character at a time: beginLine writes the header, append adds text, and
 * endLine or a "\n" closes the line. All of them go through put, which calls emit at a newline or
 * when the buffer is full. position_ counts what is in the buffer, while lineCharacters_ counts
 * the whole line and carries on across a full-buffer emit.
 */
#include "krapal/trace/tTrace.h"

#include <cstdio>
#include <cstring>

#include "krapal/trace/tConsoleTraceDestination.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

namespace {
constinit tTrace gProcessTrace(&gConsoleTraceDestination);

const char* fileNameOf(const char* path) {
   const char* name = path;
   for (const char* p = path; *p != '\0'; ++p) {
      if (*p == '/' || *p == '\\') {
         name = p + 1;
      }
   }
   return name;
}
} // namespace

tTrace& tTrace::process() noexcept {
   return gProcessTrace;
}

tTrace::~tTrace() = default;

void tTrace::emit() {
   // position_ is at most 253 here, and the buffer has one byte more for this NUL.
   buffer_[position_] = '\0';
   if (destination_ != nullptr) {
      destination_->writeLine(buffer_);
   }
   position_ = 0;
}

void tTrace::put(char c) {
   buffer_[position_++] = c;
   if (c == '\n') {
      lineCharacters_ = 0;
      emit();
      return;
   }
   ++lineCharacters_;
   if (position_ == kLineBufferSize) {
      emit();
   }
}

void tTrace::putHeaderText(const char* text, uint32_t limit) {
   for (const char* p = text; *p != '\0' && lineCharacters_ < limit; ++p) {
      put(*p);
   }
}

void tTrace::beginLine(const char* component, uint32_t sourceLine, const char* sourceFile) {
   if (!settings_.enabled) {
      return;
   }
   // Both counters are tested because a line that has just filled the buffer has position_ 0 yet
   // is still open.
   if (lineCharacters_ > 0 || position_ > 0) {
      endLine();
   }
   // With width 50 the limit is 49, which counts the opening "[" and leaves column 50 for the "]".
   // Longer fields are cut there.
   const uint32_t limit = settings_.limitHeaderWidth && settings_.headerWidth > 0
                              ? settings_.headerWidth - 1
                              : UINT32_MAX;
   bool fieldWritten = false;
   putHeaderText("[", limit);
   if (settings_.showComponent) {
      putHeaderText(component == nullptr ? "" : component, limit);
      fieldWritten = true;
   }
   if (settings_.showSourceLine) {
      char number[16];
      std::snprintf(number, sizeof(number), "%u", unsigned(sourceLine));
      putHeaderText("--", limit);
      putHeaderText(number, limit);
      fieldWritten = true;
   }
   if (settings_.showSourceFile) {
      const char* file = sourceFile == nullptr ? "" : sourceFile;
      putHeaderText("--", limit);
      putHeaderText(settings_.sourceFileNameOnly ? fileNameOf(file) : file, limit);
      fieldWritten = true;
   }
   if (settings_.limitHeaderWidth) {
      while (lineCharacters_ < limit) {
         put(fieldWritten ? '-' : ' ');
      }
   }
   put(']');
   put(' ');
   if (settings_.indentLines) {
      // The indent comes after the header and is not held to its limit; each level adds two
      // spaces.
      for (uint32_t i = 0; i < indentLevel_; ++i) {
         put(' ');
         put(' ');
      }
   }
}

void tTrace::append(const char* text) {
   if (!settings_.enabled || text == nullptr) {
      return;
   }
   for (const char* p = text; *p != '\0'; ++p) {
      put(*p);
   }
}

void tTrace::endLine() {
   if (!settings_.enabled) {
      return;
   }
   put('\n');
}

void tTrace::assertionReport(const char* kind, const char* component, uint32_t sourceLine,
                             const char* sourceFile, const char* checkText) {
   beginLine(component, sourceLine, sourceFile);
   const char* k = kind == nullptr ? "" : kind;
   if (std::strcmp(k, "default") == 0) {
      append("ASSERTION FAILED: ");
   } else if (std::strcmp(k, "warning") == 0) {
      append("ASSERTION WARNING: ");
   } else {
      append("ASSERTION FAILED (");
      append(k);
      append("): ");
   }
   append(checkText);
   // Closing the line here keeps a later beginLine from having to end it first.
   append("\n");
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
