/*
 * Both functions send their text to the debugger output before the debug break, since nothing
 * after the break can be relied on to run.
 */
#include "krapal/protons/status/halt.h"

#include <cstdio>
#include <cstring>

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

void halt(const char* kind) {
   if (kind != nullptr && std::strcmp(kind, kCheckKindWarning) == 0) {
      return;
   }
   char text[1024];
   std::snprintf(text, sizeof(text), "%s", "krjexfu halt");
   nOs::outputDebugStringA(text);
   nOs::debugBreak();
}

void ssHalt(const char* text) noexcept {
   nOs::outputDebugStringA(text == nullptr ? "" : text);
   nOs::debugBreak();
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
