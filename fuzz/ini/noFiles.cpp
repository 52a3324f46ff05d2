// The fuzz programs of the engine feed it from memory and streams only; the one OS service the
// engine's unit names, _wfopen of iniLoadFile, opens nothing here. So the programs need no OS
// backend and build from the engine and the platform allocator alone.
#include <cstdio>

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

std::FILE* wfopen(const char16_t*, const char16_t*) {
   return nullptr;
}

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
