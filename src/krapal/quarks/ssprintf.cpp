/*
 * Formats a text into a stack buffer, or into heap memory when it is too long, and passes it to
 * the installed sink or to standard error.
 */
#include "krapal/quarks/ssprintf.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

namespace {
std::atomic<tPrintSink> gPrintSink{nullptr};
std::atomic<void*> gPrintContext{nullptr};

void emit(const char* text) {
   if (tPrintSink sink = gPrintSink.load()) {
      sink(text, gPrintContext.load());
      return;
   }
   std::fputs(text, stderr);
   std::fflush(stderr);
}
} // namespace

void setPrintSink(tPrintSink sink, void* context) noexcept {
   // The context is stored first, so a thread that already sees the new sink does not pair it with
   // the context from before this call.
   gPrintContext.store(context);
   gPrintSink.store(sink);
}

int32_t ssprintf(const char* format, ...) noexcept {
   if (format == nullptr) {
      return -1;
   }
   char local[1024];
   va_list args;
   va_start(args, format);
   va_list again;
   // The first formatting pass uses up args, so the copy for a second pass must be taken before
   // it.
   va_copy(again, args);
   const int needed = std::vsnprintf(local, sizeof(local), format, args);
   va_end(args);
   if (needed < 0) {
      va_end(again);
      return -1;
   }
   int32_t written = needed;
   // 1023 characters still fit with their NUL; 1024 take the heap path.
   if (static_cast<size_t>(needed) < sizeof(local)) {
      emit(local);
   } else {
      // A long text (a long component name) is printed whole when the memory for it can be had,
      // cut to the local buffer otherwise.
      auto* whole = static_cast<char*>(_memNewUsingCRT(uint64_t(needed) + 1, 0, nullptr));
      if (whole != nullptr) {
         std::vsnprintf(whole, size_t(needed) + 1, format, again);
         emit(whole);
         _memDelete(whole);
      } else {
         emit(local);
         written = int32_t(sizeof(local) - 1);
      }
   }
   va_end(again);
   return written;
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
