// The "drives" section of a virtual system file: drive letters and the root folder, each to a
// host folder.
#include <filesystem>
#include <string>

#include "krapal/os/virtual/systemFile/formatReader.h"

#if defined(KRJEXFU_HAVE_JSON)

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

namespace {

// A folder as the host names it: one written relative is taken relative to `base`.
std::string hostFolder(const std::string& base, const std::string& folder) {
   std::filesystem::path p(folder);
   if (p.is_relative()) {
      p = std::filesystem::path(base) / p;
   }
   return p.lexically_normal().string();
}

} // namespace

bool cFormatReader::drives(const tNode& n) {
   if (!expect(n, tNode::tKind::kObject, "\"drives\"")) {
      return false;
   }
   bool seen[26] = {};
   bool rootSeen = false;
   for (const tNode& folder : n.members) {
      const std::string& letterText = folder.key;
      if (letterText == "/") {
         // The folder that rooted paths name, as on a Linux host.
         if (rootSeen) {
            return fail(folder.keyOffset, "the root folder \"/\" appears twice");
         }
         rootSeen = true;
         if (!expect(folder, tNode::tKind::kString, "the root folder")) {
            return false;
         }
         if (folder.text.empty()) {
            return fail(folder.offset, "the root folder is empty");
         }
         out_.setRootFolder(hostFolder(base_, folder.text));
         continue;
      }
      const bool shape =
          (letterText.size() == 1 || (letterText.size() == 2 && letterText[1] == ':'));
      const char letter = shape ? char(letterText[0] & ~0x20) : 0;
      if (!shape || letter < 'A' || letter > 'Z') {
         return fail(folder.keyOffset, "\"" + letterText + "\" is no drive letter");
      }
      if (seen[letter - 'A']) {
         return fail(folder.keyOffset, std::string("the drive ") + letter + " appears twice");
      }
      seen[letter - 'A'] = true;
      if (!expect(folder, tNode::tKind::kString, "a drive's folder")) {
         return false;
      }
      if (folder.text.empty()) {
         return fail(folder.offset, "a drive's folder is empty");
      }
      out_.setDrive(letter, hostFolder(base_, folder.text));
   }
   return true;
}

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0

#endif
