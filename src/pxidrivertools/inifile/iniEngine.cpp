#include "pxidrivertools/inifile/iniEngine.h"

#include <cstring>

#include "krapal/os/os.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

namespace nOs = nKRAPAL000::nOs;

// Names and values live in a chain of blocks owned by the document, so that loading costs a
// handful of allocations instead of two per entry. A replaced value stays in its block until the
// document is loaded again or freed; the waste is bounded by the size of the text.
struct tIniArenaBlock {
   tIniArenaBlock* next;
   size_t used;
   size_t capacity;
   // followed by `capacity` bytes
};

namespace {

// Blocks grow from 4 KB to 64 KB, so small files stay small, large ones take few blocks, and the
// blocks come from the heap rather than from a mapping of their own each.
constexpr size_t kArenaFirstBlock = 4 * 1024;
constexpr size_t kArenaSmallestBlock = 64;
constexpr size_t kArenaLargestBlock = 64 * 1024;
constexpr size_t kLineBufferInitial = 256;

// ---- Memory ---------------------------------------------------------------------------------

void* allocate(size_t bytes) {
   return nKRAPAL000::_memNewUsingCRT(bytes, 0, nullptr);
}

void release(void* block) {
   nKRAPAL000::_memDelete(block);
}

// Grows an array of `T` to at least `needed` elements, doubling its capacity.
template <class T>
bool growArray(T*& array, size_t& capacity, size_t count, size_t needed) {
   if (needed <= capacity) {
      return true;
   }
   size_t newCapacity = capacity < 4 ? 4 : capacity;
   while (newCapacity < needed) {
      if (newCapacity > (SIZE_MAX / sizeof(T)) / 2) {
         return false;
      }
      newCapacity *= 2;
   }
   T* grown = static_cast<T*>(allocate(newCapacity * sizeof(T)));
   if (grown == nullptr) {
      return false;
   }
   if (count > 0) {
      std::memcpy(static_cast<void*>(grown), array, count * sizeof(T));
   }
   release(array);
   array = grown;
   capacity = newCapacity;
   return true;
}

char* blockData(tIniArenaBlock* block) {
   return reinterpret_cast<char*>(block + 1);
}

// The first block holds the whole text's names and values when the size of the text is known
// (they never take more than the text plus one terminator), so a small file costs one small
// block; otherwise it starts at 4 KB.
size_t firstBlockSize(const IniDocument* document) {
   const size_t hint = document->arenaFirstBlock;
   if (hint == 0) {
      return kArenaFirstBlock;
   }
   return hint < kArenaSmallestBlock ? kArenaSmallestBlock
                                     : (hint > kArenaLargestBlock ? kArenaLargestBlock : hint);
}

// Starts a new block with room for `need` bytes; null when memory is short.
tIniArenaBlock* arenaGrow(IniDocument* document, size_t need) {
   tIniArenaBlock* head = document->arena;
   size_t next = head == nullptr ? firstBlockSize(document) : head->capacity * 2;
   if (next > kArenaLargestBlock) {
      next = kArenaLargestBlock;
   }
   // A text larger than a quarter of the next block gets a block of its own, placed behind the
   // head so that the head's room stays in use.
   const bool own = need > next / 4;
   const size_t capacity = own ? need : next;
   if (capacity > SIZE_MAX - sizeof(tIniArenaBlock)) {
      return nullptr;
   }
   auto* block = static_cast<tIniArenaBlock*>(allocate(sizeof(tIniArenaBlock) + capacity));
   if (block == nullptr) {
      return nullptr;
   }
   block->used = 0;
   block->capacity = capacity;
   if (own && head != nullptr) {
      block->next = head->next;
      head->next = block;
   } else {
      block->next = head;
      document->arena = block;
   }
   return block;
}

// Room for `length` bytes plus a terminating zero (already written), or null when memory is short.
inline char* arenaReserve(IniDocument* document, size_t length) {
   const size_t need = length + 1;
   tIniArenaBlock* block = document->arena;
   if (block == nullptr || block->capacity - block->used < need) {
      block = arenaGrow(document, need);
      if (block == nullptr) {
         return nullptr;
      }
   }
   char* out = blockData(block) + block->used;
   block->used += need;
   out[length] = '\0';
   return out;
}

// A copy of `length` bytes plus a terminating zero, or null when memory is short.
char* arenaCopy(IniDocument* document, const char* text, size_t length) {
   char* out = arenaReserve(document, length);
   if (out != nullptr && length > 0) {
      std::memcpy(out, text, length);
   }
   return out;
}

void releaseContent(IniDocument* document) {
   for (size_t i = 0; i < document->sectionCount; ++i) {
      release(document->sections[i].entries);
   }
   release(document->sections);
   document->sections = nullptr;
   document->sectionCount = 0;
   document->sectionCapacity = 0;
   document->cachedSection = nullptr;
   release(document->lookup);
   document->lookup = nullptr;
   tIniArenaBlock* block = document->arena;
   while (block != nullptr) {
      tIniArenaBlock* next = block->next;
      release(block);
      block = next;
   }
   document->arena = nullptr;
}

// ---- Characters and names -------------------------------------------------------------------

// Character classes: white space of the standard "C" locale, and the line ends.
constexpr uint8_t kSpace = 1;
constexpr uint8_t kLineEnd = 2;

struct tCharClasses {
   uint8_t of[256];
   constexpr tCharClasses() : of() {
      of[uint8_t(' ')] = kSpace;
      for (int c = '\t'; c <= '\r'; ++c) {
         of[c] = kSpace;
      }
      of[uint8_t('\n')] |= kLineEnd;
      of[uint8_t('\r')] |= kLineEnd;
      of[0] = kLineEnd;
   }
};
constexpr tCharClasses kClasses;

inline bool isSpace(unsigned char c) {
   return (kClasses.of[c] & kSpace) != 0;
}

inline bool isLineEnd(char c) {
   return (kClasses.of[static_cast<unsigned char>(c)] & kLineEnd) != 0;
}

// The first LF, CR or NUL in [p, end), or end. Looks at eight bytes at a time.
const char* findLineEnd(const char* p, const char* end) {
   constexpr uint64_t kOnes = 0x0101010101010101ull;
   constexpr uint64_t kHighs = 0x8080808080808080ull;
   while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, sizeof(w));
      const uint64_t lf = w ^ (kOnes * '\n');
      const uint64_t cr = w ^ (kOnes * '\r');
      const uint64_t any = ((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr) | ((w - kOnes) & ~w);
      if ((any & kHighs) != 0) {
         break; // one of these eight bytes ends the line
      }
      p += 8;
   }
   while (p < end && !isLineEnd(*p)) {
      ++p;
   }
   return p;
}

inline unsigned char toUpper(unsigned char c) {
   return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

inline bool isDigit(unsigned char c) {
   return c >= '0' && c <= '9';
}

// Two trimmed names under the document's comparison.
bool storedNamesEqual(const char* a, size_t aLength, const char* b, size_t bLength, bool exact) {
   if (aLength != bLength) {
      return false;
   }
   if (exact) {
      return std::memcmp(a, b, aLength) == 0;
   }
   for (size_t i = 0; i < aLength; ++i) {
      if (toUpper(static_cast<unsigned char>(a[i])) != toUpper(static_cast<unsigned char>(b[i]))) {
         return false;
      }
   }
   return true;
}

// The part of a name that the comparison looks at: all of it for exact names, the name without
// its surrounding white space otherwise.
inline void comparedPart(const char*& begin, const char*& end, bool exact) {
   if (exact) {
      return;
   }
   while (begin < end && isSpace(static_cast<unsigned char>(*begin))) {
      ++begin;
   }
   while (end > begin && isSpace(static_cast<unsigned char>(end[-1]))) {
      --end;
   }
}

// A stored name against a name asked for. Without exact comparison, leading and trailing white
// space of either side is ignored and letters compare as upper case.
bool sameName(const char* stored, size_t storedLength, const char* wanted, size_t wantedLength,
              bool exact) {
   const char* sb = stored;
   const char* se = stored + storedLength;
   const char* wb = wanted;
   const char* we = wanted + wantedLength;
   comparedPart(sb, se, exact);
   comparedPart(wb, we, exact);
   return storedNamesEqual(sb, static_cast<size_t>(se - sb), wb, static_cast<size_t>(we - wb),
                           exact);
}

uint64_t hashName(const char* name, size_t length, bool exact, uint64_t seed) {
   uint64_t h = 1469598103934665603ull ^ seed;
   for (size_t i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      h ^= exact ? c : toUpper(c);
      h *= 1099511628211ull;
   }
   h ^= h >> 29;
   h *= 0xbf58476d1ce4e5b9ull;
   h ^= h >> 32;
   return h;
}

// ---- Load-time index ------------------------------------------------------------------------

// Open-addressing index from a name to the section (or the section's entry) of that name, used
// only while a text is parsed so that repeated headers and keys are found in constant time.
struct tIndexSlot {
   uint64_t hash;
   size_t section; // section index + 1; 0 marks a free slot
   size_t entry;
};

struct tNameIndex {
   tIndexSlot* slots = nullptr;
   size_t capacity = 0; // a power of two
   size_t used = 0;

   ~tNameIndex() { release(slots); }

   bool reserveOneMore() {
      if ((used + 1) * 2 <= capacity) {
         return true;
      }
      const size_t newCapacity = capacity == 0 ? 64 : capacity * 2;
      if (newCapacity > SIZE_MAX / sizeof(tIndexSlot)) {
         return false;
      }
      auto* grown = static_cast<tIndexSlot*>(allocate(newCapacity * sizeof(tIndexSlot)));
      if (grown == nullptr) {
         return false;
      }
      std::memset(static_cast<void*>(grown), 0, newCapacity * sizeof(tIndexSlot));
      for (size_t i = 0; i < capacity; ++i) {
         if (slots[i].section != 0) {
            size_t at = static_cast<size_t>(slots[i].hash) & (newCapacity - 1);
            while (grown[at].section != 0) {
               at = (at + 1) & (newCapacity - 1);
            }
            grown[at] = slots[i];
         }
      }
      release(slots);
      slots = grown;
      capacity = newCapacity;
      return true;
   }
};

// ---- Lookup index ---------------------------------------------------------------------------

// Sections up to this many entries are searched directly, at load for a repeated key and in
// lookups; larger ones have their entries in the indices.
constexpr size_t kDirectSearchLimit = 16;
// Documents of up to this many sections are searched directly; the descriptions of real devices
// all are, so they carry no lookup index at all.
constexpr size_t kDirectSectionLimit = 8;

} // namespace

// Open addressing over the compared part of each name (see comparedPart), hashed under the
// comparison the document was loaded with. Every slot keeps the first section (entry) of its
// name, so a lookup gives the answer of the plain search in file order.
struct tIniLookupIndex {
   struct tSlot {
      uint64_t hash;
      uint32_t section; // section index + 1; 0 marks a free slot
      uint32_t entry;
   };
   bool exact;
   size_t sectionMask; // capacity - 1 of sectionSlots (null when the sections are few)
   tSlot* sectionSlots;
   size_t entryMask; // capacity - 1 of entrySlots (null when no section is large)
   tSlot* entrySlots;
};

namespace {

using tLookupSlot = tIniLookupIndex::tSlot;

// The hash of the part of the name that the comparison looks at; `seed` tells apart the entries
// of different sections.
uint64_t comparedHash(const char* name, size_t length, bool exact, uint64_t seed) {
   const char* b = name;
   const char* e = name + length;
   comparedPart(b, e, exact);
   return hashName(b, static_cast<size_t>(e - b), exact, seed);
}

// A power of two of at least twice `count` slots; 0 for none.
size_t tableCapacity(size_t count) {
   if (count == 0) {
      return 0;
   }
   size_t capacity = 16;
   while (capacity < count * 2) {
      capacity *= 2;
   }
   return capacity;
}

// Places section (entry) `value` unless an earlier one of the same name holds a slot.
template <class tSame>
void placeFirst(tLookupSlot* slots, size_t mask, uint64_t hash, uint32_t section, uint32_t entry,
                tSame same) {
   size_t at = static_cast<size_t>(hash) & mask;
   for (; slots[at].section != 0; at = (at + 1) & mask) {
      if (slots[at].hash == hash && same(slots[at])) {
         return;
      }
   }
   slots[at] = {hash, section, entry};
}

// Builds the lookup index of a document just loaded. Without memory the document simply has
// none and every lookup searches directly, with the same answers.
void buildLookup(IniDocument* document) {
   const bool exact = document->exactNames;
   const size_t sectionCount = document->sectionCount;
   if (sectionCount >= UINT32_MAX) {
      return;
   }
   size_t entryCount = 0;
   for (size_t i = 0; i < sectionCount; ++i) {
      const IniSection& s = document->sections[i];
      if (s.entryCount > kDirectSearchLimit) {
         if (s.entryCount >= UINT32_MAX || entryCount > SIZE_MAX / 4 - s.entryCount) {
            return;
         }
         entryCount += s.entryCount;
      }
   }
   const size_t sectionCapacity =
       tableCapacity(sectionCount > kDirectSectionLimit ? sectionCount : 0);
   const size_t entryCapacity = tableCapacity(entryCount);
   if (sectionCapacity == 0 && entryCapacity == 0) {
      return;
   }
   const size_t slots = sectionCapacity + entryCapacity;
   if (slots > (SIZE_MAX - sizeof(tIniLookupIndex)) / sizeof(tLookupSlot)) {
      return;
   }
   auto* index = static_cast<tIniLookupIndex*>(
       allocate(sizeof(tIniLookupIndex) + slots * sizeof(tLookupSlot)));
   if (index == nullptr) {
      return;
   }
   auto* table = reinterpret_cast<tLookupSlot*>(index + 1);
   std::memset(static_cast<void*>(table), 0, slots * sizeof(tLookupSlot));
   index->exact = exact;
   index->sectionSlots = sectionCapacity != 0 ? table : nullptr;
   index->sectionMask = sectionCapacity != 0 ? sectionCapacity - 1 : 0;
   index->entrySlots = entryCapacity != 0 ? table + sectionCapacity : nullptr;
   index->entryMask = entryCapacity != 0 ? entryCapacity - 1 : 0;
   IniSection* sections = document->sections;
   for (size_t i = 0; i < sectionCount; ++i) {
      const IniSection& s = sections[i];
      const uint32_t section = static_cast<uint32_t>(i + 1);
      if (index->sectionSlots != nullptr) {
         placeFirst(index->sectionSlots, index->sectionMask,
                    comparedHash(s.name, s.nameLength, exact, 0), section, 0,
                    [&](const tLookupSlot& held) {
                       const IniSection& other = sections[held.section - 1];
                       return sameName(other.name, other.nameLength, s.name, s.nameLength, exact);
                    });
      }
      if (s.entryCount > kDirectSearchLimit) {
         for (size_t j = 0; j < s.entryCount; ++j) {
            const IniEntry& e = s.entries[j];
            placeFirst(index->entrySlots, index->entryMask,
                       comparedHash(e.name, e.nameLength, exact, section), section,
                       static_cast<uint32_t>(j), [&](const tLookupSlot& held) {
                          const IniEntry& other = s.entries[held.entry];
                          return held.section == section && sameName(other.name, other.nameLength,
                                                                     e.name, e.nameLength, exact);
                       });
         }
      }
   }
   document->lookup = index;
}

IniSection* searchSections(IniDocument* document, const char* name, size_t length, bool exact) {
   for (size_t i = 0; i < document->sectionCount; ++i) {
      IniSection* s = &document->sections[i];
      if (sameName(s->name, s->nameLength, name, length, exact)) {
         return s;
      }
   }
   return nullptr;
}

IniEntry* searchEntries(IniSection* section, const char* name, size_t length, bool exact) {
   for (size_t i = 0; i < section->entryCount; ++i) {
      IniEntry* e = &section->entries[i];
      if (sameName(e->name, e->nameLength, name, length, exact)) {
         return e;
      }
   }
   return nullptr;
}

// ---- Parser ---------------------------------------------------------------------------------

struct tLoader {
   IniDocument* document;
   bool exact;
   tNameIndex sectionIndex;
   tNameIndex entryIndex;
   size_t current = 0; // current section index + 1; 0 before the first header
   char* line = nullptr;
   size_t lineLength = 0;
   size_t lineCapacity = 0;

   explicit tLoader(IniDocument* d) : document(d), exact(d->exactNames) {}
   ~tLoader() { release(line); }

   // The section of that name, or SIZE_MAX.
   size_t findSection(const char* name, size_t length, uint64_t hash) const {
      if (sectionIndex.capacity == 0) {
         return SIZE_MAX;
      }
      const size_t mask = sectionIndex.capacity - 1;
      for (size_t at = static_cast<size_t>(hash) & mask; sectionIndex.slots[at].section != 0;
           at = (at + 1) & mask) {
         const tIndexSlot& slot = sectionIndex.slots[at];
         if (slot.hash == hash) {
            const IniSection& s = document->sections[slot.section - 1];
            if (storedNamesEqual(s.name, s.nameLength, name, length, exact)) {
               return slot.section - 1;
            }
         }
      }
      return SIZE_MAX;
   }

   int header(const char* name, size_t length) {
      const uint64_t hash = hashName(name, length, exact, 0);
      const size_t found = findSection(name, length, hash);
      if (found != SIZE_MAX) {
         current = found + 1;
         return 0;
      }
      if (!sectionIndex.reserveOneMore() ||
          !growArray(document->sections, document->sectionCapacity, document->sectionCount,
                     document->sectionCount + 1)) {
         return kIniOutOfMemory;
      }
      char* stored = arenaCopy(document, name, length);
      if (stored == nullptr) {
         return kIniOutOfMemory;
      }
      const size_t index = document->sectionCount++;
      IniSection& s = document->sections[index];
      s.name = stored;
      s.nameLength = length;
      s.entries = nullptr;
      s.entryCount = 0;
      s.entryCapacity = 0;
      s.document = document;
      const size_t mask = sectionIndex.capacity - 1;
      size_t at = static_cast<size_t>(hash) & mask;
      while (sectionIndex.slots[at].section != 0) {
         at = (at + 1) & mask;
      }
      sectionIndex.slots[at] = {hash, index + 1, 0};
      ++sectionIndex.used;
      current = index + 1;
      return 0;
   }

   static void insertSlot(tNameIndex& index, uint64_t hash, size_t section, size_t entry) {
      const size_t mask = index.capacity - 1;
      size_t at = static_cast<size_t>(hash) & mask;
      while (index.slots[at].section != 0) {
         at = (at + 1) & mask;
      }
      index.slots[at] = {hash, section, entry};
      ++index.used;
   }

   // Puts the section's first entries into the index when it outgrows the direct search.
   bool indexSection(const IniSection& s) {
      for (size_t i = 0; i < s.entryCount; ++i) {
         if (!entryIndex.reserveOneMore()) {
            return false;
         }
         const IniEntry& e = s.entries[i];
         insertSlot(entryIndex, hashName(e.name, e.nameLength, exact, current), current, i);
      }
      return true;
   }

   // The entry of that name in the current section, or SIZE_MAX.
   size_t findEntry(const IniSection& s, const char* key, size_t keyLength, uint64_t hash) const {
      if (s.entryCount <= kDirectSearchLimit) {
         for (size_t i = 0; i < s.entryCount; ++i) {
            const IniEntry& e = s.entries[i];
            if (storedNamesEqual(e.name, e.nameLength, key, keyLength, exact)) {
               return i;
            }
         }
         return SIZE_MAX;
      }
      const size_t mask = entryIndex.capacity - 1;
      for (size_t at = static_cast<size_t>(hash) & mask; entryIndex.slots[at].section != 0;
           at = (at + 1) & mask) {
         const tIndexSlot& slot = entryIndex.slots[at];
         if (slot.hash == hash && slot.section == current) {
            const IniEntry& e = s.entries[slot.entry];
            if (storedNamesEqual(e.name, e.nameLength, key, keyLength, exact)) {
               return slot.entry;
            }
         }
      }
      return SIZE_MAX;
   }

   int keyLine(const char* key, size_t keyLength, const char* value, size_t valueLength) {
      if (current == 0) {
         return 0; // keys before the first header are ignored
      }
      IniSection& s = document->sections[current - 1];
      const bool indexed = s.entryCount > kDirectSearchLimit;
      const uint64_t hash = indexed ? hashName(key, keyLength, exact, current) : 0;
      const size_t found = findEntry(s, key, keyLength, hash);
      if (found != SIZE_MAX) {
         char* stored = arenaCopy(document, value, valueLength);
         if (stored == nullptr) {
            return kIniOutOfMemory;
         }
         s.entries[found].value = stored;
         s.entries[found].valueLength = valueLength;
         return 0;
      }
      if (!growArray(s.entries, s.entryCapacity, s.entryCount, s.entryCount + 1)) {
         return kIniOutOfMemory;
      }
      char* storedKey = arenaCopy(document, key, keyLength);
      char* storedValue = storedKey == nullptr ? nullptr : arenaCopy(document, value, valueLength);
      if (storedValue == nullptr) {
         return kIniOutOfMemory;
      }
      const size_t index = s.entryCount++;
      s.entries[index] = {storedKey, storedValue, keyLength, valueLength};
      if (s.entryCount == kDirectSearchLimit + 1) {
         if (!indexSection(s)) {
            --s.entryCount;
            return kIniOutOfMemory;
         }
      } else if (indexed) {
         if (!entryIndex.reserveOneMore()) {
            --s.entryCount;
            return kIniOutOfMemory;
         }
         insertSlot(entryIndex, hash, current, index);
      }
      return 0;
   }

   // One line without its terminator.
   int parseLine(const char* text, size_t length) {
      const char* p = text;
      const char* end = text + length;
      while (p < end && isSpace(static_cast<unsigned char>(*p))) {
         ++p;
      }
      if (p == end || *p == ';') {
         return 0;
      }
      if (*p == '[') {
         ++p;
         while (p < end && isSpace(static_cast<unsigned char>(*p))) {
            ++p;
         }
         const char* close = static_cast<const char*>(std::memchr(p, ']', size_t(end - p)));
         if (close == nullptr) {
            return 0;
         }
         const char* nameEnd = close;
         while (nameEnd > p && isSpace(static_cast<unsigned char>(nameEnd[-1]))) {
            --nameEnd;
         }
         if (nameEnd == p) {
            return 0;
         }
         return header(p, size_t(nameEnd - p));
      }
      const char* equals = static_cast<const char*>(std::memchr(p, '=', size_t(end - p)));
      if (equals == nullptr) {
         return 0;
      }
      const char* keyEnd = equals;
      while (keyEnd > p && isSpace(static_cast<unsigned char>(keyEnd[-1]))) {
         --keyEnd;
      }
      if (keyEnd == p) {
         return 0;
      }
      const char* v = equals + 1;
      while (v < end && isSpace(static_cast<unsigned char>(*v))) {
         ++v;
      }
      const char* valueEnd = end;
      while (valueEnd > v && isSpace(static_cast<unsigned char>(valueEnd[-1]))) {
         --valueEnd;
      }
      if (valueEnd == v) {
         return 0;
      }
      if (valueEnd - v >= 2 && *v == '"' && valueEnd[-1] == '"') {
         ++v;
         --valueEnd;
      }
      return keyLine(p, size_t(keyEnd - p), v, size_t(valueEnd - v));
   }

   bool appendToLine(const char* data, size_t length) {
      if (lineLength + length > lineCapacity) {
         size_t capacity = lineCapacity == 0 ? kLineBufferInitial : lineCapacity;
         while (capacity < lineLength + length) {
            if (capacity > SIZE_MAX / 2) {
               return false;
            }
            capacity *= 2;
         }
         char* grown = static_cast<char*>(allocate(capacity));
         if (grown == nullptr) {
            return false;
         }
         if (lineLength > 0) {
            std::memcpy(grown, line, lineLength);
         }
         release(line);
         line = grown;
         lineCapacity = capacity;
      }
      std::memcpy(line + lineLength, data, length);
      lineLength += length;
      return true;
   }

   // Splits the data at line ends. A line that runs past the end of the data is kept for the
   // next call. Empty lines are skipped, so every line end of CR, LF or NUL can end a line on
   // its own: the empty line between CR and LF (or LF and CR) is never seen.
   int feed(const char* data, size_t length) {
      const char* p = data;
      const char* end = data + length;
      while (p < end) {
         const char* q = findLineEnd(p, end);
         if (q == end) {
            return appendToLine(p, size_t(q - p)) ? 0 : kIniOutOfMemory;
         }
         int rc = 0;
         if (lineLength > 0) {
            if (!appendToLine(p, size_t(q - p))) {
               return kIniOutOfMemory;
            }
            rc = parseLine(line, lineLength);
            lineLength = 0;
         } else if (q > p) {
            rc = parseLine(p, size_t(q - p));
         }
         if (rc != 0) {
            return rc;
         }
         p = q + 1;
      }
      return 0;
   }

   int finish() {
      if (lineLength > 0) {
         const int rc = parseLine(line, lineLength);
         lineLength = 0;
         if (rc != 0) {
            return rc;
         }
      }
      return joinContinuations();
   }

   // ---- Continuation runs ----

   // An entry takes part in a run when its name holds " Line" followed by decimal digits up to
   // its end whose number fits in 32 bits unsigned. `prefix` is the length before " Line".
   static bool takesPart(const IniEntry& e, uint32_t& number, size_t& prefix) {
      static const char kMarker[] = " Line";
      const size_t markerLength = sizeof(kMarker) - 1;
      if (e.nameLength <= markerLength) {
         return false;
      }
      const char* found = nullptr;
      const char* end0 = e.name + e.nameLength;
      for (const char* p = e.name; p + markerLength <= end0;) {
         p = static_cast<const char*>(std::memchr(p, ' ', size_t(end0 - p)));
         if (p == nullptr || p + markerLength > end0) {
            break;
         }
         if (std::memcmp(p, kMarker, markerLength) == 0) {
            found = p;
            break;
         }
         ++p;
      }
      if (found == nullptr) {
         return false;
      }
      const char* digits = found + markerLength;
      const char* end = e.name + e.nameLength;
      if (digits == end) {
         return false;
      }
      uint64_t value = 0;
      for (const char* d = digits; d < end; ++d) {
         if (!isDigit(static_cast<unsigned char>(*d))) {
            return false;
         }
         value = value * 10 + uint64_t(*d - '0');
         if (value > UINT32_MAX) {
            return false;
         }
      }
      number = static_cast<uint32_t>(value);
      prefix = size_t(found - e.name);
      return true;
   }

   int joinSection(IniSection& s) {
      size_t write = 0;
      size_t i = 0;
      while (i < s.entryCount) {
         uint32_t number = 0;
         size_t prefix = 0;
         if (!takesPart(s.entries[i], number, prefix) || number != 1) {
            s.entries[write++] = s.entries[i++];
            continue;
         }
         size_t total = s.entries[i].valueLength;
         size_t j = i + 1;
         for (; j < s.entryCount; ++j) {
            uint32_t n = 0;
            size_t pre = 0;
            if (!takesPart(s.entries[j], n, pre) || n == 1) {
               break;
            }
            total += s.entries[j].valueLength;
         }
         const size_t nameLength = prefix > kIniJoinedNameMaximum ? kIniJoinedNameMaximum : prefix;
         char* name = arenaCopy(document, s.entries[i].name, nameLength);
         char* value = name == nullptr ? nullptr : arenaReserve(document, total);
         if (value != nullptr) {
            size_t at = 0;
            for (size_t k = i; k < j; ++k) {
               std::memcpy(value + at, s.entries[k].value, s.entries[k].valueLength);
               at += s.entries[k].valueLength;
            }
         }
         if (value == nullptr) {
            // Keep the section whole: move the unjoined rest down and stop.
            while (i < s.entryCount) {
               s.entries[write++] = s.entries[i++];
            }
            s.entryCount = write;
            return kIniOutOfMemory;
         }
         s.entries[write++] = {name, value, nameLength, total};
         i = j;
      }
      s.entryCount = write;
      return 0;
   }

   int joinContinuations() {
      for (size_t i = 0; i < document->sectionCount; ++i) {
         const int rc = joinSection(document->sections[i]);
         if (rc != 0) {
            return rc;
         }
      }
      return 0;
   }
};

bool documentValid(const IniDocument* document) {
   return document != nullptr;
}

// Starts a new load: earlier content goes, the cache is emptied.
void resetForLoad(IniDocument* document) {
   releaseContent(document);
}

// The byte-order mark check on the first bytes; 0 with the start offset, or -3.
int checkByteOrderMark(const unsigned char* b, size_t n, size_t& start) {
   start = 0;
   if (n >= 4 && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0x00 && b[3] == 0x00) ||
                  (b[0] == 0x00 && b[1] == 0x00 && b[2] == 0xFE && b[3] == 0xFF))) {
      return kIniUnsupportedEncoding;
   }
   if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      start = 3;
   }
   if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
      return kIniUnsupportedEncoding;
   }
   return 0;
}

// Parses a decimal number: blanks, one optional sign, digits, blanks. The magnitude must fit in
// 32 bits unsigned. 1 parsed, 0 empty (only blanks), -1 malformed.
int parseDecimal(const char* text, bool& negative, uint32_t& magnitude) {
   const char* p = text;
   while (*p != '\0' && isSpace(static_cast<unsigned char>(*p))) {
      ++p;
   }
   if (*p == '\0') {
      return 0;
   }
   negative = false;
   if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
   }
   if (!isDigit(static_cast<unsigned char>(*p))) {
      return -1;
   }
   uint64_t value = 0;
   while (isDigit(static_cast<unsigned char>(*p))) {
      value = value * 10 + uint64_t(*p - '0');
      if (value > UINT32_MAX) {
         return -1;
      }
      ++p;
   }
   while (*p != '\0' && isSpace(static_cast<unsigned char>(*p))) {
      ++p;
   }
   if (*p != '\0') {
      return -1;
   }
   magnitude = static_cast<uint32_t>(value);
   return 1;
}

IniEntry* findValue(IniDocument* document, const char* section, const char* key) {
   IniSection* s = iniFindSection(document, section);
   return s == nullptr ? nullptr : iniFindEntry(s, key);
}

// Finds the key and parses its value with parseDecimal: 1 parsed, 0 no such key or an empty
// value, -1 malformed.
int findDecimal(IniDocument* document, const char* section, const char* key, bool& negative,
                uint32_t& magnitude) {
   IniEntry* e = findValue(document, section, key);
   return e == nullptr ? 0 : parseDecimal(e->value, negative, magnitude);
}

} // namespace

// ---- Interface ------------------------------------------------------------------------------

IniDocument* iniNew() {
   auto* document = static_cast<IniDocument*>(allocate(sizeof(IniDocument)));
   if (document == nullptr) {
      return nullptr;
   }
   document->sections = nullptr;
   document->sectionCount = 0;
   document->sectionCapacity = 0;
   document->exactNames = false;
   document->cachedSection = nullptr;
   document->arena = nullptr;
   document->arenaFirstBlock = 0;
   document->lookup = nullptr;
   document->resultSize = kIniResultBufferMinimum;
   document->result = static_cast<char*>(allocate(kIniResultBufferMinimum));
   if (document->result == nullptr) {
      release(document);
      return nullptr;
   }
   document->result[0] = '\0';
   return document;
}

void iniFree(IniDocument* document) {
   if (document == nullptr) {
      return;
   }
   releaseContent(document);
   release(document->result);
   release(document);
}

void iniSetExactNames(IniDocument* document, bool exact) {
   if (documentValid(document)) {
      document->exactNames = exact;
      document->cachedSection = nullptr;
   }
}

int iniLoadFile(IniDocument* document, const char16_t* path) {
   if (!documentValid(document) || path == nullptr) {
      return kIniCannotOpen;
   }
   static const char16_t kMode[] = u"rb";
   std::FILE* stream = nOs::wfopen(path, kMode);
   if (stream == nullptr) {
      return kIniCannotOpen;
   }
   const int rc = iniLoadStream(document, stream);
   std::fclose(stream);
   return rc;
}

int iniLoadStream(IniDocument* document, std::FILE* stream) {
   if (!documentValid(document) || stream == nullptr) {
      return kIniReadError;
   }
   unsigned char mark[4];
   const size_t got = std::fread(mark, 1, sizeof(mark), stream);
   if (got < sizeof(mark) && std::ferror(stream)) {
      return kIniReadError;
   }
   size_t start = 0;
   int rc = checkByteOrderMark(mark, got, start);
   if (rc != 0) {
      return rc;
   }
   // The size of the text, for the arena; unknown (0) when the stream cannot tell it.
   size_t size = 0;
   if (std::fseek(stream, 0, SEEK_END) == 0) {
      const long end = std::ftell(stream);
      if (end > 0 && static_cast<unsigned long>(end) > start) {
         size = static_cast<size_t>(end) - start + 1;
      }
   }
   const int seek = std::fseek(stream, static_cast<long>(start), SEEK_SET);
   if (seek != 0) {
      return seek < 0 ? seek : -1;
   }
   resetForLoad(document);
   document->arenaFirstBlock = size;
   tLoader loader(document);
   char chunk[kIniReadChunkSize];
   for (;;) {
      const size_t n = std::fread(chunk, 1, sizeof(chunk), stream);
      if (n > 0) {
         rc = loader.feed(chunk, n);
         if (rc != 0) {
            return rc;
         }
      }
      if (n < sizeof(chunk)) {
         if (std::ferror(stream)) {
            return kIniReadError;
         }
         break;
      }
   }
   rc = loader.finish();
   if (rc == 0) {
      buildLookup(document);
   }
   return rc;
}

int iniLoadBuffer(IniDocument* document, const char* data, size_t size) {
   if (!documentValid(document) || (data == nullptr && size > 0)) {
      return kIniReadError;
   }
   size_t start = 0;
   const int rc =
       checkByteOrderMark(reinterpret_cast<const unsigned char*>(data), size < 4 ? size : 4, start);
   if (rc != 0) {
      return rc;
   }
   resetForLoad(document);
   document->arenaFirstBlock = size > start ? size - start + 1 : 0;
   tLoader loader(document);
   if (size > start) {
      const int fed = loader.feed(data + start, size - start);
      if (fed != 0) {
         return fed;
      }
   }
   const int finished = loader.finish();
   if (finished == 0) {
      buildLookup(document);
   }
   return finished;
}

IniSection* iniFindSection(IniDocument* document, const char* name) {
   if (!documentValid(document) || name == nullptr) {
      return nullptr;
   }
   const bool exact = document->exactNames;
   const size_t length = std::strlen(name);
   IniSection* cached = document->cachedSection;
   if (cached != nullptr && sameName(cached->name, cached->nameLength, name, length, exact)) {
      return cached;
   }
   IniSection* found = nullptr;
   const tIniLookupIndex* index = document->lookup;
   if (index != nullptr && index->exact == exact && index->sectionSlots != nullptr) {
      const uint64_t hash = comparedHash(name, length, exact, 0);
      for (size_t at = static_cast<size_t>(hash) & index->sectionMask;
           index->sectionSlots[at].section != 0; at = (at + 1) & index->sectionMask) {
         const tLookupSlot& slot = index->sectionSlots[at];
         IniSection* s = &document->sections[slot.section - 1];
         if (slot.hash == hash && sameName(s->name, s->nameLength, name, length, exact)) {
            found = s;
            break;
         }
      }
   } else {
      found = searchSections(document, name, length, exact);
   }
   if (found != nullptr) {
      document->cachedSection = found;
   }
   return found;
}

IniEntry* iniFindEntry(IniSection* section, const char* name) {
   if (section == nullptr || name == nullptr) {
      return nullptr;
   }
   const IniDocument* document = section->document;
   const bool exact = document != nullptr && document->exactNames;
   const size_t length = std::strlen(name);
   const tIniLookupIndex* index = document != nullptr ? document->lookup : nullptr;
   if (index == nullptr || index->exact != exact || index->entrySlots == nullptr ||
       section->entryCount <= kDirectSearchLimit || section < document->sections ||
       section >= document->sections + document->sectionCount) {
      return searchEntries(section, name, length, exact);
   }
   const uint32_t number = static_cast<uint32_t>(section - document->sections) + 1;
   const uint64_t hash = comparedHash(name, length, exact, number);
   for (size_t at = static_cast<size_t>(hash) & index->entryMask;
        index->entrySlots[at].section != 0; at = (at + 1) & index->entryMask) {
      const tLookupSlot& slot = index->entrySlots[at];
      if (slot.hash == hash && slot.section == number) {
         IniEntry* e = &section->entries[slot.entry];
         if (sameName(e->name, e->nameLength, name, length, exact)) {
            return e;
         }
      }
   }
   return nullptr;
}

IniSection* iniSearchSection(IniDocument* document, const char* name) {
   if (!documentValid(document) || name == nullptr) {
      return nullptr;
   }
   return searchSections(document, name, std::strlen(name), document->exactNames);
}

IniEntry* iniSearchEntry(IniSection* section, const char* name) {
   if (section == nullptr || name == nullptr) {
      return nullptr;
   }
   const bool exact = section->document != nullptr && section->document->exactNames;
   return searchEntries(section, name, std::strlen(name), exact);
}

int iniGetString(IniDocument* document, const char* section, const char* key, const char** out) {
   IniEntry* e = findValue(document, section, key);
   if (e == nullptr) {
      if (out != nullptr) {
         *out = nullptr;
      }
      return kIniNotFound;
   }
   // Unescaping never makes a text longer: first measure, then write into the shared buffer.
   const char* v = e->value;
   const size_t n = e->valueLength;
   auto unescape = [v, n](char* to) -> size_t {
      size_t w = 0;
      size_t i = 0;
      while (i < n) {
         const char c = v[i++];
         if (c != '\\') {
            if (to != nullptr) {
               to[w] = c;
            }
            ++w;
            continue;
         }
         if (i == n) {
            break; // a backslash at the very end is dropped
         }
         const char m = v[i++];
         char r = m;
         if (m == 'n') {
            r = '\n';
         } else if (m == 't') {
            r = '\t';
         } else if (m == 'x') {
            // Up to two hexadecimal digits, never past the value. Without any digit the
            // escape stands for the letter x itself.
            int value = 0;
            int digits = 0;
            while (digits < 2 && i < n && iniHexDigit(static_cast<unsigned char>(v[i])) >= 0) {
               value = value * 16 + iniHexDigit(static_cast<unsigned char>(v[i]));
               ++i;
               ++digits;
            }
            r = digits == 0 ? 'x' : static_cast<char>(value);
         }
         if (to != nullptr) {
            to[w] = r;
         }
         ++w;
      }
      return w;
   };
   const size_t length = unescape(nullptr);
   const size_t need = length + 1;
   if (need > document->resultSize || document->resultSize - need > 1024) {
      const size_t newSize = need < kIniResultBufferMinimum ? kIniResultBufferMinimum : need;
      char* buffer = static_cast<char*>(allocate(newSize));
      if (buffer == nullptr) {
         return kIniOutOfMemory;
      }
      release(document->result);
      document->result = buffer;
      document->resultSize = newSize;
   }
   unescape(document->result);
   document->result[length] = '\0';
   if (out != nullptr) {
      *out = document->result;
   }
   return kIniFound;
}

int iniGetInt(IniDocument* document, const char* section, const char* key, int32_t* out) {
   bool negative = false;
   uint32_t magnitude = 0;
   const int parsed = findDecimal(document, section, key, negative, magnitude);
   if (parsed == 0) {
      return kIniNotFound;
   }
   if (parsed < 0 || (negative && magnitude > 2147483648u) ||
       (!negative && magnitude > 2147483647u)) {
      return kIniNotSigned32;
   }
   if (out != nullptr) {
      *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                      : static_cast<int32_t>(magnitude);
   }
   return kIniFound;
}

int iniGetUInt(IniDocument* document, const char* section, const char* key, uint32_t* out) {
   bool negative = false;
   uint32_t magnitude = 0;
   const int parsed = findDecimal(document, section, key, negative, magnitude);
   if (parsed == 0) {
      return kIniNotFound;
   }
   if (parsed < 0 || negative) {
      return kIniNotUnsigned32;
   }
   if (out != nullptr) {
      *out = magnitude;
   }
   return kIniFound;
}

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
