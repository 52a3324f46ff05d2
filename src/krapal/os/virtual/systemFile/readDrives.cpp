// The "drives" section of a virtual system file: drive letters and the root folder, each to a
// host folder.
#include <filesystem>

#include "krapal/os/virtual/systemFile/formatReader.h"

#if defined(KRJEXFU_HAVE_JSON)

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

using namespace nKRAPAL000::nOs;

bool cFormatReader::drives(const tNode& n) {
   const tNode* drives = &n;
   if (!expect(*drives, tNode::tKind::kObject, "\"drives\"")) {
      return false;
   }
   bool seen[26] = {};
   bool rootSeen = false;
   for (const tNode& folder : drives->members) {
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
         std::filesystem::path p(folder.text);
         if (p.is_relative()) {
            p = std::filesystem::path(base_) / p;
         }
         out_.setRootFolder(p.lexically_normal().string());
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
      std::filesystem::path p(folder.text);
      if (p.is_relative()) {
         p = std::filesystem::path(base_) / p;
      }
      out_.setDrive(letter, p.lexically_normal().string());
   }
   return true;
}

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0

#endif
