// The registry of the virtual system: keys addressed by backslash-separated paths and their typed
// values, names compared without regard to letter case. Portable C++.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

// The order of names in the indexes of the registry tree and of the file reader's duplicate-key
// check, counting every comparison made, so that tests can bound how the work grows with the
// number of names.
struct tCountedNameLess {
   using is_transparent = void;
   bool operator()(std::string_view a, std::string_view b) const;
};
uint64_t nameComparisons();
void resetNameComparisons();

// One value as the registry stores it: string types hold UTF-16LE bytes (with their NUL), as a
// wide query returns them; a narrow query converts string types to UTF-8.
struct tRegistryValue {
   std::string name; // UTF-8, as written
   uint32_t type = nKRAPAL000::nOs::kRegNone;
   std::vector<uint8_t> data;
};

struct tRegistryKey {
   std::string path; // as first written, backslash-separated, no leading or trailing backslash
   std::vector<tRegistryValue> values; // in the order first written
   // The upper-cased name of each value to its place in `values`; kept by cRegistryTree.
   std::map<std::string, size_t, tCountedNameLess> valueIndex;
};

// A tree of keys addressed by backslash-separated paths. Key and value names compare without
// regard to letter case. Adding a key adds its parents.
class cRegistryTree {
public:
   // The key at `path`, created (with its parents) when missing. "" is the root.
   tRegistryKey& key(std::string_view path);
   const tRegistryKey* findKey(std::string_view path) const;
   bool removeKey(std::string_view path); // with its subkeys

   void setValue(std::string_view keyPath, tRegistryValue value); // replaces a value of that name
   void setString(std::string_view keyPath, std::string_view name, std::string_view text,
                  uint32_t type = nKRAPAL000::nOs::kRegSz);
   void setDword(std::string_view keyPath, std::string_view name, uint32_t value);
   void setQword(std::string_view keyPath, std::string_view name, uint64_t value);
   void setBytes(std::string_view keyPath, std::string_view name, uint32_t type,
                 std::vector<uint8_t> bytes);
   void setMultiString(std::string_view keyPath, std::string_view name,
                       const std::vector<std::string>& texts);
   bool removeValue(std::string_view keyPath, std::string_view name);
   const tRegistryValue* findValue(std::string_view keyPath, std::string_view name) const;

   const std::map<std::string, tRegistryKey>& keys() const { return keys_; }
   bool empty() const { return keys_.empty(); }
   size_t keyCount() const { return keys_.size(); }

private:
   std::map<std::string, tRegistryKey> keys_; // by upper-cased path
};

} // namespace nVirtual
} // namespace nKRJEX_3_0
