// Whole-file reads for the PCI sources, through stdio so that a failing read is an error rather
// than a short text. Only regular files are read.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "krpxibaf/virtual/pciSources/pciSources.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

bool readWholeFile(const std::string& path, size_t limit, std::string& text) {
   text.clear();
   // Only a regular file: a device such as /dev/zero would never end, a pipe could block.
   std::error_code ec;
   if (!std::filesystem::is_regular_file(path, ec)) {
      return false;
   }
   std::FILE* file = std::fopen(path.c_str(), "rb");
   if (file == nullptr) {
      return false;
   }
   bool ok = true;
   try {
      char buffer[8192];
      while (text.size() < limit) {
         const size_t want = std::min(sizeof buffer, limit - text.size());
         const size_t got = std::fread(buffer, 1, want, file);
         text.append(buffer, got);
         if (got < want) {
            ok = std::ferror(file) == 0;
            break;
         }
      }
   } catch (const std::bad_alloc&) {
      ok = false;
   }
   std::fclose(file);
   return ok;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
