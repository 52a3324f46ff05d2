// Virtual system files: the document, its "format" and "windowsVersion" (the other sections are
// read by the units beside this one), and the entry points that read a text or a file.
// Portable C++; never throws.
#include "krapal/os/virtual/systemFile.h"

#include <cstdio>
#include <filesystem>
#include <new>

#include "krapal/os/virtual/pciSources/pciSources.h"
#include "krapal/os/virtual/systemFile/formatReader.h"
#include "krapal/os/virtual/virtualSystem.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

std::string tLoadError::text() const {
   if (line == 0) {
      return message;
   }
   return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

// Gives the form compilers use: "a.json:3:7: reason" with a place and "a.json: reason" without
// one.
std::string tLoadError::located(const std::string& path) const {
   std::string out = path + ":";
   if (line != 0) {
      out += std::to_string(line) + ":" + std::to_string(column) + ":";
   }
   return out + " " + message;
}

#if defined(KRJEXFU_HAVE_JSON)

// Checks the root object and its format, reads each section present, then validates the whole.
// Sections are read in the order below, not in the order of the file, so the fault reported need
// not be the first one in the text. Only "format" is required.
bool nSystemFile::cFormatReader::read(const tNode& root) {
   if (!expect(root, tNode::tKind::kObject, "a virtual system file")) {
      return false;
   }
   if (!keysOf(root, {"format", "windowsVersion", "drives", "registry", "pci", "interfaces"},
               "the file")) {
      return false;
   }
   const tNode* format = member(root, "format");
   if (format == nullptr) {
      return fail(root.offset, "the key \"format\" is missing (write \"format\": 1)");
   }
   uint64_t v = 0;
   if (!number(*format, 0, UINT32_MAX, "\"format\"", v)) {
      return false;
   }
   // Tested before any section is read, so nothing of a file in another format enters `out_`.
   if (v != 1) {
      return fail(format->offset, "format " + std::to_string(v) + " is not supported (only 1)");
   }
   if (const tNode* version = member(root, "windowsVersion")) {
      if (!expect(*version, tNode::tKind::kString, "\"windowsVersion\"")) {
         return false;
      }
      if (version->text == "fail") {
         out_.setWindowsVersionFails(true);
      } else {
         unsigned major = 0, minor = 0;
         char extra = 0;
         const std::string& t = version->text;
         // Keeps out signs and spaces, which %u would accept.
         const bool digitsOnly =
             !t.empty() && t.find_first_not_of("0123456789.") == std::string::npos;
         // Exactly two conversions must succeed: "10" gives one, and "10.0.1" gives three because
         // %c takes the second dot. Within eleven characters, the dot and one digit on its other
         // side leave a number at most nine digits, which fits 32 bits.
         if (!digitsOnly || std::sscanf(t.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 ||
             t.size() > 11) {
            return fail(version->offset,
                        "\"windowsVersion\" \"" + t + "\" is neither \"major.minor\" nor \"fail\"");
         }
         out_.setWindowsVersion(major, minor);
      }
   }
   if (const tNode* d = member(root, "drives")) {
      if (!drives(*d)) {
         return false;
      }
   }
   if (const tNode* registry = member(root, "registry")) {
      if (!registryKeys(out_.registry(), *registry, "\"registry\"", true)) {
         return false;
      }
   }
   if (const tNode* p = member(root, "pci")) {
      if (!pci(*p)) {
         return false;
      }
   }
   if (const tNode* i = member(root, "interfaces")) {
      if (!interfaces(*i)) {
         return false;
      }
   }
   std::string why;
   size_t index = 0;
   bool isInterface = false;
   // Comes last because it judges the finished system, including functions that came from a
   // source. The index counts interfaces or functions, as `isInterface` tells, and the matching
   // list turns it into a place in the text. An index outside the list falls back to the start of
   // the text.
   if (!out_.validate(why, &index, &isInterface)) {
      const auto& offsets = isInterface ? interfaceOffsets_ : functionOffsets_;
      return fail(index < offsets.size() ? offsets[index] : 0, why);
   }
   return true;
}

// Reads the text in two steps: readJsonTree() builds the node tree, then cFormatReader fills `out`
// from it. `baseFolder` is where relative paths in the text start. After a false return `out` may
// hold the sections read so far.
bool parseSystemText(std::string_view text, const std::string& baseFolder, cVirtualSystem& out,
                     tLoadError& error) {
   error = tLoadError();
   try {
      // Drops whatever the caller's object held, so nothing carries over from an earlier read. It
      // stands inside the try because building the new system may allocate.
      out = cVirtualSystem();
      nSystemFile::tNode root;
      if (!nSystemFile::readJsonTree(text, root, error)) {
         return false;
      }
      return nSystemFile::cFormatReader(text, baseFolder, out, error).read(root);
   } catch (const std::bad_alloc&) {
      // The standard containers' allocator failing: the one exception that can arise here.
      error.line = 0;
      error.message = "out of memory while reading the file";
      return false;
   }
}

#else

// Keeps callers linking when the JSON library is absent. It fails with a message without a place
// and leaves the system untouched.
bool parseSystemText(std::string_view, const std::string&, cVirtualSystem&, tLoadError& error) {
   error = tLoadError();
   error.message = "this build reads no virtual system files (nlohmann-json was not found)";
   return false;
}

#endif

// Makes a message printable on a terminal by spelling out control characters, so that text quoted
// from a file cannot send escape sequences. Newlines stay, a tab becomes \x09 and ESC becomes
// \x1b. Other UTF-8 characters pass unchanged.
std::string terminalMessage(std::string_view text) {
   std::string out;
   for (size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
      // A byte 0x80..0x9F continues a sequence after a byte of 0x80 or more (0xC2 starts a C1
      // character); after anything else it stands alone.
      const bool alone =
          b >= 0x80 && b <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80);
      if ((b < 0x20 && b != '\n') || b == 0x7F || alone) {
         char escaped[8];
         std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
         out += escaped;
      } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
         char escaped[8];
         std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
         out += escaped;
         ++i;
      } else {
         out += char(b);
      }
   }
   return out;
}

// Reads the file and passes its text to parseSystemText(), with the file's own folder as the base
// for relative paths.
bool readSystemFile(const std::string& path, cVirtualSystem& out, tLoadError& error) {
   error = tLoadError();
   // The system's own reason ("No such file or directory", "Is a directory", "Permission
   // denied", "a FIFO, not a regular file") tells the user what to mend.
   std::string text;
   std::string reason;
   if (!readWholeFile(path, kNoSizeLimit, text, reason)) {
      // Lets the caller tell a file that could not be read from one with faulty content. `out` has
      // not been touched at this point.
      error.unreadable = true;
      error.message = reason;
      return false;
   }
   std::error_code ec;
   // Made absolute first, because a bare file name has an empty parent path. For /data/a.json the
   // base is /data. If the current directory cannot be found, "." takes its place.
   std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(path), ec);
   const std::string base = ec ? std::string(".") : folder.parent_path().string();
   return parseSystemText(text, base, out, error);
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
