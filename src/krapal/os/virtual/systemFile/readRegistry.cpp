// The "registry" section of a virtual system file, and the registry values of "hardwareKey".
#include "krapal/os/virtual/systemFile/formatReader.h"

#if defined(KRJEXFU_HAVE_JSON)

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

using namespace nKRAPAL000::nOs;

// Pairs a registry type name with its number, for the "type" key of a value in object form.
// registryValue() searches the table only when "type" is a string; a number is taken directly, so
// types without a name here can still be written.
struct tTypeName {
   const char* name;
   uint32_t type;
};
// Names match exactly, in upper case. The numbers are those Windows gives the types, so
// "REG_MULTI_SZ" and a plain 7 lead to the same case in registryValue().
constexpr tTypeName kTypeNames[] = {
    {"REG_NONE", 0},      {"REG_SZ", 1},
    {"REG_EXPAND_SZ", 2}, {"REG_BINARY", 3},
    {"REG_DWORD", 4},     {"REG_MULTI_SZ", 7},
    {"REG_QWORD", 11},    {"REG_DWORD_BIG_ENDIAN", 5},
    {"REG_LINK", 6},      {"REG_RESOURCE_LIST", 8},
};

// Stores one value under `keyPath`. A JSON string becomes REG_SZ and an integer REG_DWORD;
// anything else needs the object form, with "type" and either readable "data" or raw "hex". The
// tree is written only after the value has passed its checks, so a refused value leaves nothing
// behind.
bool cFormatReader::registryValue(cRegistryTree& tree, const std::string& keyPath,
                                  const std::string& name, const tNode& n) {
   const std::string what = "the value \"" + name + "\"";
   // The JSON reader already refuses identical keys in one object. This catches "Name" beside
   // "NAME", and also one key reached by two spellings, such as HKLM\SOFTWARE and SOFTWARE, that
   // both hold the value.
   if (tree.findValue(keyPath, name) != nullptr) {
      return fail(n.keyOffset, "a second value named \"" + name + "\" in the key \"" + keyPath +
                                   "\" (names compare without regard to case)");
   }
   switch (n.kind) {
   case tNode::tKind::kString:
      tree.setString(keyPath, name, n.text);
      return true;
   case tNode::tKind::kInteger:
   case tNode::tKind::kUnsigned: {
      uint64_t v = 0;
      // A number beyond 32 bits is refused rather than widened; it needs the object form with
      // REG_QWORD.
      if (!number(n, INT32_MIN, UINT32_MAX, what, v)) {
         return false;
      }
      tree.setDword(keyPath, name, uint32_t(v));
      return true;
   }
   case tNode::tKind::kObject:
      // Leaves the switch for the object form, which the rest of the method reads.
      break;
   default:
      return fail(n.offset, what +
                                " must be a string (REG_SZ), a number (REG_DWORD) or an "
                                "object with \"type\" and \"data\" or \"hex\", not " +
                                std::string(kindName(n.kind)));
   }
   if (!keysOf(n, {"type", "data", "hex"}, what)) {
      return false;
   }
   const tNode* typeNode = member(n, "type");
   const tNode* data = member(n, "data");
   const tNode* hex = member(n, "hex");
   if (typeNode == nullptr) {
      return fail(n.offset, what + " has no \"type\"");
   }
   uint32_t type = 0;
   if (typeNode->kind == tNode::tKind::kString) {
      bool known = false;
      for (const tTypeName& t : kTypeNames) {
         if (typeNode->text == t.name) {
            type = t.type;
            known = true;
         }
      }
      if (!known) {
         return fail(typeNode->offset, "unknown registry type \"" + typeNode->text + "\"");
      }
   } else {
      uint64_t v = 0;
      if (!number(*typeNode, 0, UINT32_MAX, "the registry type", v)) {
         return false;
      }
      type = uint32_t(v);
   }
   // Equal results mean both keys are absent or both are given, and either case is refused.
   if ((data == nullptr) == (hex == nullptr)) {
      return fail(n.offset, what + " needs exactly one of \"data\" and \"hex\"");
   }
   if (hex != nullptr) {
      if (!expect(*hex, tNode::tKind::kString, "\"hex\"")) {
         return false;
      }
      std::vector<uint8_t> bytes;
      const std::string& s = hex->text;
      // The header has no increment because a separator moves on by one and a byte by two. "430"
      // yields 0x43, then fails on the lone 0. Separators may stand between bytes but not inside a
      // pair, and an empty string gives a value of no bytes.
      for (size_t i = 0; i < s.size();) {
         if (s[i] == ' ' || s[i] == ',' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r') {
            ++i;
            continue;
         }
         uint64_t b = 0;
         if (i + 1 >= s.size() || !parseHex(std::string_view(s).substr(i, 2), b)) {
            return fail(hex->offset, "\"hex\" must be pairs of hexadecimal digits, as in "
                                     "\"43 00 3a 00\"");
         }
         bytes.push_back(uint8_t(b));
         i += 2;
      }
      // The bytes are stored under the type as given; their count is not compared with what the
      // type usually holds.
      tree.setBytes(keyPath, name, type, std::move(bytes));
      return true;
   }
   switch (type) {
   case kRegSz:
   case kRegExpandSz:
      if (!expect(*data, tNode::tKind::kString, "the \"data\" of a string value")) {
         return false;
      }
      // Passing `type` on keeps REG_EXPAND_SZ apart from REG_SZ, which share this case.
      tree.setString(keyPath, name, data->text, type);
      return true;
   case kRegMultiSz: {
      if (!expect(*data, tNode::tKind::kArray, "the \"data\" of a REG_MULTI_SZ value")) {
         return false;
      }
      std::vector<std::string> texts;
      for (const tNode& t : data->members) {
         if (!expect(t, tNode::tKind::kString, "each text of a REG_MULTI_SZ value")) {
            return false;
         }
         texts.push_back(t.text);
      }
      tree.setMultiString(keyPath, name, texts);
      return true;
   }
   case kRegDword: {
      uint64_t v = 0;
      if (!number(*data, INT32_MIN, UINT32_MAX, "the \"data\" of a REG_DWORD value", v)) {
         return false;
      }
      tree.setDword(keyPath, name, uint32_t(v));
      return true;
   }
   case kRegQword: {
      uint64_t v = 0;
      // Spans the signed and the unsigned 64-bit ranges, so all 64 bits of `v` are stored without
      // a cast.
      if (!number(*data, INT64_MIN, UINT64_MAX, "the \"data\" of a REG_QWORD value", v)) {
         return false;
      }
      tree.setQword(keyPath, name, v);
      return true;
   }
   default:
      return fail(data->offset, "\"data\" is not supported for this type; write the bytes "
                                "with \"hex\"");
   }
}

// Reads an object whose members are key paths, each with an object of values. It serves the
// "registry" section with `isMachine` true and an interface's "hardwareKey" with false; only the
// first removes a machine prefix and demands a path.
bool cFormatReader::registryKeys(cRegistryTree& tree, const tNode& n, const std::string& what,
                                 bool isMachine) {
   if (!expect(n, tNode::tKind::kObject, what)) {
      return false;
   }
   for (const tNode& values : n.members) {
      const std::string& rawPath = values.key;
      std::string path = rawPath;
      if (isMachine) {
         for (const char* prefix : {"HKEY_LOCAL_MACHINE\\", "HKLM\\"}) {
            const size_t len = std::char_traits<char>::length(prefix);
            // The comparison ignores case, so hklm\SOFTWARE\Test becomes SOFTWARE\Test. On a path
            // shorter than the prefix, substr() returns what there is and the comparison fails.
            if (upperCaseUtf8(path.substr(0, len)) == prefix) {
               path = path.substr(len);
            }
         }
         // The copy serves only to find paths made of nothing but backslashes; `path` goes on with
         // its outer backslashes in place.
         std::string trimmed = path;
         while (!trimmed.empty() && trimmed.back() == '\\') {
            trimmed.pop_back();
         }
         while (!trimmed.empty() && trimmed.front() == '\\') {
            trimmed.erase(0, 1);
         }
         if (trimmed.empty()) {
            return fail(values.keyOffset, "a registry key needs a path");
         }
      }
      if (path.find("\\\\") != std::string::npos) {
         return fail(values.keyOffset, "the key path \"" + path + "\" has an empty component");
      }
      if (!expect(values, tNode::tKind::kObject, "the key \"" + path + "\"")) {
         return false;
      }
      // Called before the values are read, so a key listed with an empty object still reaches the
      // tree.
      tree.key(path);
      for (const tNode& value : values.members) {
         const std::string& name = value.key;
         if (!registryValue(tree, path, name, value)) {
            return false;
         }
      }
   }
   return true;
}

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0

#endif
