// The registry tree of the virtual system. Portable C++.
#include "krapal/os/virtual/registryTree.h"

#include <atomic>

#include "krapal/os/virtual/virtualText.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

using namespace nKRAPAL000::nOs;

namespace {

// Keeps registry keys in one flat map ordered by upper-cased path, so the hierarchy exists only as
// path prefixes, not as links between nodes. Paths are trimmed of outer backslashes and
// upper-cased before they reach the map. The typed setters encode their argument to bytes and pass
// it to setValue, which gets the key through key() and so creates it when missing. Within a key,
// `values` holds the data and `valueIndex` maps upper-cased names to places in it, so the two must
// change together.
std::string trimKeyPath(std::string_view path) {
   while (!path.empty() && path.front() == '\\') {
      path.remove_prefix(1);
   }
   while (!path.empty() && path.back() == '\\') {
      path.remove_suffix(1);
   }
   return std::string(path);
}

// Writes each UTF-16 unit low byte first, whatever the host's byte order: "A" with its NUL becomes
// 41 00 00 00.
std::vector<uint8_t> utf16Bytes(std::string_view text, bool withNul) {
   std::u16string wide = utf8ToUtf16(text);
   if (withNul) {
      wide.push_back(0);
   }
   std::vector<uint8_t> bytes;
   bytes.reserve(wide.size() * 2);
   for (char16_t c : wide) {
      bytes.push_back(uint8_t(c & 0xFF));
      bytes.push_back(uint8_t(c >> 8));
   }
   return bytes;
}

} // namespace

namespace {
std::atomic<uint64_t> gNameComparisons{0};
} // namespace

// Compares bytes and folds no case, so a caller that wants names to match regardless of case must
// upper-case them first. Relaxed order is enough because the counter publishes no other data.
bool tCountedNameLess::operator()(std::string_view a, std::string_view b) const {
   gNameComparisons.fetch_add(1, std::memory_order_relaxed);
   return a < b;
}

uint64_t nameComparisons() {
   return gNameComparisons.load(std::memory_order_relaxed);
}

void resetNameComparisons() {
   gNameComparisons.store(0, std::memory_order_relaxed);
}

// The returned reference survives later insertions, since map nodes do not move, but not the
// removal of its key.
tRegistryKey& cRegistryTree::key(std::string_view path) {
   const std::string trimmed = trimKeyPath(path);
   // Parents first, so that every prefix of a key exists.
   size_t pos = 0;
   // For "A\B\C" this creates "A" and "A\B"; the key itself follows after the loop. The root "" is
   // not created as a parent.
   while ((pos = trimmed.find('\\', pos)) != std::string::npos) {
      const std::string parent = trimmed.substr(0, pos);
      auto [it, inserted] = keys_.try_emplace(upperCaseUtf8(parent));
      // An existing key keeps the spelling it was first written with.
      if (inserted) {
         it->second.path = parent;
      }
      ++pos;
   }
   auto [it, inserted] = keys_.try_emplace(upperCaseUtf8(trimmed));
   if (inserted) {
      it->second.path = trimmed;
   }
   return it->second;
}

const tRegistryKey* cRegistryTree::findKey(std::string_view path) const {
   auto it = keys_.find(upperCaseUtf8(trimKeyPath(path)));
   return it == keys_.end() ? nullptr : &it->second;
}

bool cRegistryTree::removeKey(std::string_view path) {
   const std::string upper = upperCaseUtf8(trimKeyPath(path));
   bool removed = false;
   // Scans the whole map because a key and its subkeys need not be neighbours: "A B" sorts between
   // "A" and "A\B". The backslash test keeps "SOFTWARE" when "SOFT" is removed. An empty path
   // matches every key.
   for (auto it = keys_.begin(); it != keys_.end();) {
      if (it->first == upper || upper.empty() ||
          (it->first.size() > upper.size() && it->first.compare(0, upper.size(), upper) == 0 &&
           it->first[upper.size()] == '\\')) {
         it = keys_.erase(it);
         removed = true;
      } else {
         ++it;
      }
   }
   return removed;
}

void cRegistryTree::setValue(std::string_view keyPath, tRegistryValue value) {
   tRegistryKey& k = key(keyPath);
   // The place offered is the one push_back fills below. If the name is already there, try_emplace
   // leaves its old place, and the new value takes over that slot together with its own spelling
   // of the name.
   auto [at, added] = k.valueIndex.try_emplace(upperCaseUtf8(value.name), k.values.size());
   if (!added) {
      k.values[at->second] = std::move(value);
      return;
   }
   k.values.push_back(std::move(value));
}

void cRegistryTree::setString(std::string_view keyPath, std::string_view name,
                              std::string_view text, uint32_t type) {
   setValue(keyPath, tRegistryValue{std::string(name), type, utf16Bytes(text, true)});
}

void cRegistryTree::setDword(std::string_view keyPath, std::string_view name, uint32_t value) {
   std::vector<uint8_t> bytes(4);
   // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
   for (int i = 0; i < 4; ++i) {
      bytes[i] = uint8_t(value >> (8 * i));
   }
   setValue(keyPath, tRegistryValue{std::string(name), kRegDword, std::move(bytes)});
}

void cRegistryTree::setQword(std::string_view keyPath, std::string_view name, uint64_t value) {
   std::vector<uint8_t> bytes(8);
   for (int i = 0; i < 8; ++i) {
      bytes[i] = uint8_t(value >> (8 * i));
   }
   setValue(keyPath, tRegistryValue{std::string(name), kRegQword, std::move(bytes)});
}

void cRegistryTree::setBytes(std::string_view keyPath, std::string_view name, uint32_t type,
                             std::vector<uint8_t> bytes) {
   setValue(keyPath, tRegistryValue{std::string(name), type, std::move(bytes)});
}

void cRegistryTree::setMultiString(std::string_view keyPath, std::string_view name,
                                   const std::vector<std::string>& texts) {
   std::vector<uint8_t> bytes;
   for (const std::string& t : texts) {
      const std::vector<uint8_t> part = utf16Bytes(t, true);
      bytes.insert(bytes.end(), part.begin(), part.end());
   }
   // One more NUL unit ends the list after each string's own, so {"a"} gives 61 00 00 00 00 00 and
   // an empty list just 00 00.
   bytes.push_back(0);
   bytes.push_back(0);
   setValue(keyPath, tRegistryValue{std::string(name), kRegMultiSz, std::move(bytes)});
}

bool cRegistryTree::removeValue(std::string_view keyPath, std::string_view name) {
   auto it = keys_.find(upperCaseUtf8(trimKeyPath(keyPath)));
   if (it == keys_.end()) {
      return false;
   }
   tRegistryKey& k = it->second;
   auto found = k.valueIndex.find(upperCaseUtf8(name));
   if (found == k.valueIndex.end()) {
      return false;
   }
   // Copied out first, because erasing the index entry invalidates `found`.
   const size_t place = found->second;
   k.valueIndex.erase(found);
   k.values.erase(k.values.begin() + ptrdiff_t(place));
   // Closes the gap in the index: with places 0, 1 and 2, removing 1 turns 2 into 1 and leaves 0.
   for (auto& [upper, at] : k.valueIndex) {
      (void)upper;
      at -= at > place ? 1 : 0;
   }
   return true;
}

// The pointer leads into the key's vector, so adding or removing a value there may invalidate it.
const tRegistryValue* cRegistryTree::findValue(std::string_view keyPath,
                                               std::string_view name) const {
   const tRegistryKey* k = findKey(keyPath);
   if (k == nullptr) {
      return nullptr;
   }
   auto found = k->valueIndex.find(upperCaseUtf8(name));
   return found == k->valueIndex.end() ? nullptr : &k->values[found->second];
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
