#include "pxidrivertools/inifile/iniEngine.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "krapal/os/os.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

namespace nOs = nKRAPAL000::nOs;

// The entry arrays of the sections, and the values of joined runs that cannot be joined in the
// text, live in a chain of blocks owned by the document.
struct tIniArenaBlock {
   tIniArenaBlock* next;
   size_t used;     // in units of the block's kind: entries or bytes
   size_t capacity; // likewise
   // followed by the data
};

// Open addressing over the compared part of each name (see comparedPart), hashed under the
// comparison the document was loaded with. Every slot keeps the first section (entry) of its
// name, so a lookup gives the answer of the plain search in file order. The section slots are
// kept up while the text is parsed (they find a repeated header); the entry slots, for the
// sections of many entries, are built once the runs are joined.
struct tIniLookupIndex {
   struct tSectionSlot {
      uint32_t hash;
      uint32_t section; // section index + 1; 0 marks a free slot
   };
   struct tEntrySlot {
      uint64_t hash;
      uint32_t section; // section index + 1; 0 marks a free slot
      uint32_t entry;
   };
   bool exact;
   size_t sectionMask; // capacity - 1 of sectionSlots (null when the sections are few)
   size_t sectionUsed;
   tSectionSlot* sectionSlots;
   size_t entryMask; // capacity - 1 of entrySlots (null when no section is large)
   tEntrySlot* entrySlots;
};

namespace {

// Sections up to this many entries are searched directly, at load for a repeated key and in
// lookups; larger ones have their entries in the indices.
constexpr size_t kDirectSearchLimit = 16;
// Documents of up to this many sections are searched directly; the descriptions of real devices
// all are, so they carry no lookup index at all.
constexpr size_t kDirectSectionLimit = 8;
// Entry blocks hold up to this many entries (64 KB), so they come from the heap rather than from
// a mapping of their own each.
constexpr size_t kLargestEntryBlock = 64 * 1024 / sizeof(IniEntry);
// A text whose entries take eight or more such blocks of 4 MB takes its entries from blocks
// of that size: a few whole blocks (of huge pages where the system has them) rather than
// thousands of small ones, at most one of them partly used.
constexpr size_t kLargeTextEntryBlock = 4 * 1024 * 1024 / sizeof(IniEntry);
// A text of this size or more, a block the heap maps on its own each time, keeps its names and
// values in place when they move; a smaller one, whose block the heap reuses, moves them into a
// block of their size, which leaves the heap's reusable blocks whole.
constexpr size_t kInPlaceCompactionMinimum = 32 * 1024 * 1024;
constexpr size_t kSmallestEntryBlock = 8;
constexpr size_t kSmallestTextBlock = 64;
constexpr size_t kLargestTextBlock = 64 * 1024;
// Bytes after the end of the text, all zero, so that a search may look at 16 bytes at a time.
constexpr size_t kTextPadding = 16;
constexpr size_t kLargestLength = UINT32_MAX;

// ---- Memory ---------------------------------------------------------------------------------

// Every block of the engine is filled right after it is allocated (the text by one read, the
// arrays and arena blocks as the text is parsed), so large ones are asked for as whole blocks.
void* allocate(size_t bytes) {
   return nKRAPAL000::_memNewUsingCRT(bytes, nKRAPAL000::kMemWholeBlock, nullptr);
}

void release(void* block) {
   nKRAPAL000::_memDelete(block);
}

// The block cut to `bytes`, or null (the block untouched) when it cannot be.
void* shrink(void* block, size_t bytes) {
   return nKRAPAL000::_memShrink(block, bytes);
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

char* blockBytes(tIniArenaBlock* block) {
   return reinterpret_cast<char*>(block + 1);
}

IniEntry* blockEntries(tIniArenaBlock* block) {
   return reinterpret_cast<IniEntry*>(block + 1);
}

// A new block of `capacity` units of `unit` bytes, put at the head of the document's chain.
tIniArenaBlock* newBlock(IniDocument* document, size_t capacity, size_t unit) {
   if (capacity > (SIZE_MAX - sizeof(tIniArenaBlock)) / unit) {
      return nullptr;
   }
   auto* block = static_cast<tIniArenaBlock*>(allocate(sizeof(tIniArenaBlock) + capacity * unit));
   if (block == nullptr) {
      return nullptr;
   }
   block->used = 0;
   block->capacity = capacity;
   block->next = document->arena;
   document->arena = block;
   return block;
}

void releaseContent(IniDocument* document) {
   release(document->sections);
   document->sections = nullptr;
   document->sectionCount = 0;
   document->sectionCapacity = 0;
   document->cachedSection = nullptr;
   if (document->lookup != nullptr) {
      release(document->lookup->sectionSlots);
      release(document->lookup->entrySlots);
      release(document->lookup);
      document->lookup = nullptr;
   }
   tIniArenaBlock* block = document->arena;
   while (block != nullptr) {
      tIniArenaBlock* next = block->next;
      release(block);
      block = next;
   }
   document->arena = nullptr;
   release(document->text);
   document->text = nullptr;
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

// White space or a line end: what a new line starts by skipping.
inline bool isBlankOrLineEnd(char c) {
   return kClasses.of[static_cast<unsigned char>(c)] != 0;
}

inline unsigned char toUpper(unsigned char c) {
   return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

inline bool isDigit(unsigned char c) {
   return c >= '0' && c <= '9';
}

// The first LF, CR or NUL at or after p, and with `equals` also the first "=". The text ends in
// a NUL followed by kTextPadding zero bytes, so the search needs no bound and may look at 16
// bytes at a time.
template <bool equals>
inline char* findStop(char* p) {
#if defined(__SSE2__)
   const __m128i lf = _mm_set1_epi8('\n');
   const __m128i cr = _mm_set1_epi8('\r');
   const __m128i eq = _mm_set1_epi8('=');
   const __m128i zero = _mm_setzero_si128();
   for (;; p += 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i any = _mm_or_si128(_mm_cmpeq_epi8(w, lf), _mm_cmpeq_epi8(w, cr));
      any = _mm_or_si128(any, _mm_cmpeq_epi8(w, zero));
      if (equals) {
         any = _mm_or_si128(any, _mm_cmpeq_epi8(w, eq));
      }
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(any));
      if (mask != 0) {
         return p + __builtin_ctz(mask);
      }
   }
#else
   for (;; ++p) {
      if (isLineEnd(*p) || (equals && *p == '=')) {
         return p;
      }
   }
#endif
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

// The eight bytes of `w` with the letters a to z in upper case.
inline uint64_t upperCase8(uint64_t w) {
   constexpr uint64_t kOnes = 0x0101010101010101ull;
   constexpr uint64_t kHighs = 0x8080808080808080ull;
   const uint64_t low7 = w & ~kHighs;
   const uint64_t atLeastA = low7 + kOnes * (0x80 - 'a');
   const uint64_t aboveZ = low7 + kOnes * (0x80 - 'z' - 1);
   const uint64_t lower = atLeastA & ~aboveZ & ~w & kHighs;
   return w - (lower >> 2);
}

// The hash of a name, eight bytes at a time; letters hash as upper case unless `exact`.
uint64_t hashName(const char* name, size_t length, bool exact, uint64_t seed) {
   constexpr uint64_t kMultiplier = 0xbf58476d1ce4e5b9ull;
   uint64_t h = (seed + 1) * 0x9e3779b97f4a7c15ull ^ length;
   auto mix = [&h, exact](uint64_t w) {
      h = (h ^ (exact ? w : upperCase8(w))) * kMultiplier;
      h ^= h >> 31;
   };
   for (; length >= 8; name += 8, length -= 8) {
      uint64_t w;
      std::memcpy(&w, name, sizeof(w));
      mix(w);
   }
   if (length > 0) {
      uint64_t w = 0;
      std::memcpy(&w, name, length);
      mix(w);
   }
   h ^= h >> 29;
   h *= 0x94d049bb133111ebull;
   h ^= h >> 32;
   return h;
}

// The hash of the part of the name that the comparison looks at; `seed` tells apart the entries
// of different sections.
uint64_t comparedHash(const char* name, size_t length, bool exact, uint64_t seed) {
   const char* b = name;
   const char* e = name + length;
   comparedPart(b, e, exact);
   return hashName(b, static_cast<size_t>(e - b), exact, seed);
}

using tSectionSlot = tIniLookupIndex::tSectionSlot;
using tEntrySlot = tIniLookupIndex::tEntrySlot;

// ---- Load-time index of the entries of large sections ---------------------------------------

// Open addressing from a name to the entry of that name in a section, used only while a text is
// parsed so that a repeated key of a large section is found in constant time.
struct tIndexSlot {
   uint64_t hash;
   size_t section; // section index + 1; 0 marks a free slot
   size_t entry;
};

struct tNameIndex {
   tIndexSlot* slots = nullptr;
   size_t capacity = 0; // a power of two, or 0
   size_t used = 0;

   ~tNameIndex() { release(slots); }

   // Room for one more slot, keeping the table at most half full.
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

tIniLookupIndex* newLookup(bool exact) {
   auto* index = static_cast<tIniLookupIndex*>(allocate(sizeof(tIniLookupIndex)));
   if (index != nullptr) {
      index->exact = exact;
      index->sectionMask = 0;
      index->sectionUsed = 0;
      index->sectionSlots = nullptr;
      index->entryMask = 0;
      index->entrySlots = nullptr;
   }
   return index;
}

void placeSection(tIniLookupIndex* index, uint32_t hash, uint32_t section) {
   size_t at = hash & index->sectionMask;
   while (index->sectionSlots[at].section != 0) {
      at = (at + 1) & index->sectionMask;
   }
   index->sectionSlots[at] = {hash, section};
   ++index->sectionUsed;
}

// Room for one more section in the section slots (at most three quarters full); the slots are
// made when the document outgrows the direct search. False when memory is short.
bool reserveSectionSlot(IniDocument* document) {
   tIniLookupIndex* index = document->lookup;
   const size_t capacity = index->sectionSlots == nullptr ? 0 : index->sectionMask + 1;
   if ((index->sectionUsed + 1) * 4 <= capacity * 3) {
      return true;
   }
   size_t newCapacity = capacity == 0 ? 32 : capacity * 2;
   while ((index->sectionUsed + 1) * 4 > newCapacity * 3) {
      newCapacity *= 2;
   }
   if (newCapacity > SIZE_MAX / sizeof(tSectionSlot) || document->sectionCount >= UINT32_MAX) {
      return false;
   }
   auto* grown = static_cast<tSectionSlot*>(allocate(newCapacity * sizeof(tSectionSlot)));
   if (grown == nullptr) {
      return false;
   }
   std::memset(static_cast<void*>(grown), 0, newCapacity * sizeof(tSectionSlot));
   tSectionSlot* old = index->sectionSlots;
   index->sectionSlots = grown;
   index->sectionMask = newCapacity - 1;
   index->sectionUsed = 0;
   if (old != nullptr) {
      for (size_t i = 0; i < capacity; ++i) {
         if (old[i].section != 0) {
            placeSection(index, old[i].hash, old[i].section);
         }
      }
      release(old);
   } else {
      // The first slots: every section so far.
      const bool exact = index->exact;
      for (size_t i = 0; i < document->sectionCount; ++i) {
         const IniSection& s = document->sections[i];
         placeSection(index, static_cast<uint32_t>(hashName(s.name, s.nameLength, exact, 0)),
                      static_cast<uint32_t>(i + 1));
      }
   }
   return true;
}

// Places entry `entry` of section `section` unless an earlier one of the same name holds a slot.
template <class tSame>
void placeFirst(tEntrySlot* slots, size_t mask, uint64_t hash, uint32_t section, uint32_t entry,
                tSame same) {
   size_t at = static_cast<size_t>(hash) & mask;
   for (; slots[at].section != 0; at = (at + 1) & mask) {
      if (slots[at].hash == hash && same(slots[at])) {
         return;
      }
   }
   slots[at] = {hash, section, entry};
}

// Completes the lookup index of a document just loaded with the entries of its large sections.
// Without memory the document simply has no index and every lookup searches directly, with the
// same answers.
void completeLookup(IniDocument* document) {
   const bool exact = document->exactNames;
   const size_t sectionCount = document->sectionCount;
   size_t entryCount = 0;
   bool possible = sectionCount < UINT32_MAX;
   for (size_t i = 0; possible && i < sectionCount; ++i) {
      const IniSection& s = document->sections[i];
      if (s.entryCount > kDirectSearchLimit) {
         if (s.entryCount >= UINT32_MAX || entryCount > SIZE_MAX / 4 - s.entryCount) {
            possible = false;
         }
         entryCount += s.entryCount;
      }
   }
   const size_t entryCapacity = tableCapacity(entryCount);
   tIniLookupIndex* index = document->lookup;
   if (entryCapacity == 0 && possible) {
      return;
   }
   tEntrySlot* table = nullptr;
   if (possible && entryCapacity <= SIZE_MAX / sizeof(tEntrySlot)) {
      if (index == nullptr) {
         index = newLookup(exact);
         document->lookup = index;
      }
      if (index != nullptr) {
         table = static_cast<tEntrySlot*>(allocate(entryCapacity * sizeof(tEntrySlot)));
      }
   }
   if (table == nullptr) {
      if (index != nullptr) {
         release(index->sectionSlots);
         release(index);
         document->lookup = nullptr;
      }
      return;
   }
   std::memset(static_cast<void*>(table), 0, entryCapacity * sizeof(tEntrySlot));
   index->entrySlots = table;
   index->entryMask = entryCapacity - 1;
   IniSection* sections = document->sections;
   for (size_t i = 0; i < sectionCount; ++i) {
      const IniSection& s = sections[i];
      const uint32_t section = static_cast<uint32_t>(i + 1);
      if (s.entryCount > kDirectSearchLimit) {
         for (size_t j = 0; j < s.entryCount; ++j) {
            const IniEntry& e = s.entries[j];
            placeFirst(table, index->entryMask, comparedHash(e.name, e.nameLength, exact, section),
                       section, static_cast<uint32_t>(j), [&](const tEntrySlot& held) {
                          const IniEntry& other = s.entries[held.entry];
                          return held.section == section && sameName(other.name, other.nameLength,
                                                                     e.name, e.nameLength, exact);
                       });
         }
      }
   }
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
   tNameIndex entryIndex;
   size_t current = 0; // current section index + 1; 0 before the first header
   tIniArenaBlock* entryBlock = nullptr;
   tIniArenaBlock* textBlock = nullptr;
   size_t nextEntryBlock;    // entries of the next entry block
   size_t largestEntryBlock; // entries of the largest entry block
   size_t nextTextBlock;     // bytes of the next text block

   tLoader(IniDocument* d, size_t textLength) : document(d), exact(d->exactNames) {
      // A text spends some 30 bytes or more on a line of an entry: the first block is sized to
      // hold about that many entries, so that a small file costs one small block.
      size_t first = textLength / 32;
      first = first < kSmallestEntryBlock ? kSmallestEntryBlock : first;
      largestEntryBlock =
          first >= 8 * kLargeTextEntryBlock ? kLargeTextEntryBlock : kLargestEntryBlock;
      nextEntryBlock = first > largestEntryBlock ? largestEntryBlock : first;
      nextTextBlock = 1024;
   }

   // The name of a stored section or entry against a trimmed name of the text.
   bool equalName(const char* stored, size_t storedLength, const char* name, size_t length) const {
      if (storedLength != length) {
         return false;
      }
      if (exact) {
         return std::memcmp(stored, name, length) == 0;
      }
      for (size_t i = 0; i < length; ++i) {
         if (toUpper(static_cast<unsigned char>(stored[i])) !=
             toUpper(static_cast<unsigned char>(name[i]))) {
            return false;
         }
      }
      return true;
   }

   // The section of that name, or SIZE_MAX.
   size_t findSection(const char* name, size_t length, uint32_t hash) const {
      const tIniLookupIndex* index = document->lookup;
      if (index == nullptr || index->sectionSlots == nullptr) {
         for (size_t i = 0; i < document->sectionCount; ++i) {
            const IniSection& s = document->sections[i];
            if (equalName(s.name, s.nameLength, name, length)) {
               return i;
            }
         }
         return SIZE_MAX;
      }
      const size_t mask = index->sectionMask;
      for (size_t at = hash & mask; index->sectionSlots[at].section != 0; at = (at + 1) & mask) {
         const tSectionSlot& slot = index->sectionSlots[at];
         if (slot.hash == hash) {
            const IniSection& s = document->sections[slot.section - 1];
            if (equalName(s.name, s.nameLength, name, length)) {
               return slot.section - 1;
            }
         }
      }
      return SIZE_MAX;
   }

   int header(char* name, size_t length) {
      if (length > kLargestLength) {
         return kIniOutOfMemory;
      }
      const bool indexed = document->sectionCount >= kDirectSectionLimit;
      const uint32_t hash = indexed ? static_cast<uint32_t>(hashName(name, length, exact, 0)) : 0;
      const size_t found = findSection(name, length, hash);
      if (found != SIZE_MAX) {
         current = found + 1;
         return 0;
      }
      if (indexed) {
         if (document->lookup == nullptr) {
            document->lookup = newLookup(exact);
            if (document->lookup == nullptr) {
               return kIniOutOfMemory;
            }
         }
         if (!reserveSectionSlot(document)) {
            return kIniOutOfMemory;
         }
      }
      if (!growArray(document->sections, document->sectionCapacity, document->sectionCount,
                     document->sectionCount + 1)) {
         return kIniOutOfMemory;
      }
      name[length] = '\0';
      const size_t index = document->sectionCount++;
      IniSection& s = document->sections[index];
      s.name = name;
      s.nameLength = static_cast<uint32_t>(length);
      s.entries = nullptr;
      s.entryCount = 0;
      s.entryCapacity = 0;
      s.document = document;
      if (indexed) {
         placeSection(document->lookup, hash, static_cast<uint32_t>(index + 1));
      }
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
            if (equalName(e.name, e.nameLength, key, keyLength)) {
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
            if (equalName(e.name, e.nameLength, key, keyLength)) {
               return slot.entry;
            }
         }
      }
      return SIZE_MAX;
   }

   // Room for `count` entries in a row, or null when memory is short.
   IniEntry* reserveEntries(size_t count) {
      tIniArenaBlock* block = entryBlock;
      if (block == nullptr || block->capacity - block->used < count) {
         const size_t capacity = count > nextEntryBlock ? count : nextEntryBlock;
         block = newBlock(document, capacity, sizeof(IniEntry));
         if (block == nullptr) {
            return nullptr;
         }
         entryBlock = block;
         nextEntryBlock =
             nextEntryBlock * 2 > largestEntryBlock ? largestEntryBlock : nextEntryBlock * 2;
      }
      IniEntry* out = blockEntries(block) + block->used;
      block->used += count;
      return out;
   }

   // A place for one more entry at the end of the section, or null when memory is short. The
   // section whose entries end where the current block's free room starts grows in place; any
   // other moves to the free room with twice its entries, so that moving costs in all at most
   // as much as the entries themselves.
   IniEntry* appendEntry(IniSection& s) {
      if (s.entryCount < s.entryCapacity) {
         return &s.entries[s.entryCount++];
      }
      tIniArenaBlock* block = entryBlock;
      if (block != nullptr && block->used < block->capacity &&
          (s.entries == nullptr ||
           s.entries + s.entryCapacity == blockEntries(block) + block->used)) {
         if (s.entries == nullptr) {
            s.entries = blockEntries(block) + block->used;
         }
         if (s.entryCapacity == UINT32_MAX) {
            return nullptr;
         }
         ++block->used;
         ++s.entryCapacity;
         return &s.entries[s.entryCount++];
      }
      const size_t capacity = s.entryCount < 2 ? 4 : s.entryCount * 2;
      if (capacity > UINT32_MAX) {
         return nullptr;
      }
      IniEntry* moved = reserveEntries(capacity);
      if (moved == nullptr) {
         return nullptr;
      }
      if (s.entryCount > 0) {
         std::memcpy(static_cast<void*>(moved), s.entries, s.entryCount * sizeof(IniEntry));
      }
      s.entries = moved;
      s.entryCapacity = static_cast<uint32_t>(capacity);
      return &s.entries[s.entryCount++];
   }

   int keyLine(char* key, size_t keyLength, char* value, size_t valueLength) {
      if (keyLength > kLargestLength || valueLength > kLargestLength) {
         return kIniOutOfMemory;
      }
      IniSection& s = document->sections[current - 1];
      const bool indexed = s.entryCount > kDirectSearchLimit;
      const uint64_t hash = indexed ? hashName(key, keyLength, exact, current) : 0;
      const size_t found = findEntry(s, key, keyLength, hash);
      value[valueLength] = '\0';
      if (found != SIZE_MAX) {
         s.entries[found].value = value;
         s.entries[found].valueLength = static_cast<uint32_t>(valueLength);
         return 0;
      }
      if (indexed && !entryIndex.reserveOneMore()) {
         return kIniOutOfMemory;
      }
      IniEntry* e = appendEntry(s);
      if (e == nullptr) {
         return kIniOutOfMemory;
      }
      key[keyLength] = '\0';
      *e = {key, value, static_cast<uint32_t>(keyLength), static_cast<uint32_t>(valueLength)};
      if (s.entryCount == kDirectSearchLimit + 1) {
         if (!indexSection(s)) {
            --s.entryCount;
            return kIniOutOfMemory;
         }
      } else if (indexed) {
         insertSlot(entryIndex, hash, current, s.entryCount - 1);
      }
      return 0;
   }

   // Parses the lines of [p, end); *end is a line end (the NUL after the text, or the last line
   // end of a text cut short). Names and values are NUL-terminated in place: each terminator
   // takes the place of a byte already looked at (white space, the "=", a closing bracket or
   // quote, or the line end). Blank and empty lines are skipped, so every line end of CR, LF or
   // NUL can end a line on its own: the empty line between CR and LF (or LF and CR) is never
   // seen.
   int parse(char* p, char* end) {
      while (p < end) {
         if (isBlankOrLineEnd(*p)) {
            ++p;
            continue;
         }
         const char first = *p;
         if (first == ';') {
            p = findStop<false>(p + 1);
            continue;
         }
         if (first == '[') {
            char* q = findStop<false>(p + 1);
            char* n = p + 1;
            p = q;
            while (n < q && isSpace(static_cast<unsigned char>(*n))) {
               ++n;
            }
            char* close = static_cast<char*>(std::memchr(n, ']', size_t(q - n)));
            if (close == nullptr) {
               continue;
            }
            char* nameEnd = close;
            while (nameEnd > n && isSpace(static_cast<unsigned char>(nameEnd[-1]))) {
               --nameEnd;
            }
            if (nameEnd == n) {
               continue;
            }
            const int rc = header(n, size_t(nameEnd - n));
            if (rc != 0) {
               return rc;
            }
            continue;
         }
         char* equals = findStop<true>(p);
         if (*equals != '=') {
            p = equals; // no "=": not a key line
            continue;
         }
         char* q = findStop<false>(equals + 1);
         char* key = p;
         p = q;
         char* keyEnd = equals;
         while (keyEnd > key && isSpace(static_cast<unsigned char>(keyEnd[-1]))) {
            --keyEnd;
         }
         if (keyEnd == key || current == 0) {
            continue; // an empty key, or a key before the first header
         }
         char* v = equals + 1;
         while (v < q && isSpace(static_cast<unsigned char>(*v))) {
            ++v;
         }
         char* valueEnd = q;
         while (valueEnd > v && isSpace(static_cast<unsigned char>(valueEnd[-1]))) {
            --valueEnd;
         }
         if (valueEnd == v) {
            continue;
         }
         if (valueEnd - v >= 2 && *v == '"' && valueEnd[-1] == '"') {
            ++v;
            --valueEnd;
         }
         const int rc = keyLine(key, size_t(keyEnd - key), v, size_t(valueEnd - v));
         if (rc != 0) {
            return rc;
         }
      }
      return 0;
   }

   // ---- Continuation runs ----

   // An entry takes part in a run when its name holds " Line" followed by decimal digits up to
   // its end whose number fits in 32 bits unsigned. `prefix` is the length before " Line".
   static bool takesPart(const IniEntry& e, uint32_t& number, size_t& prefix) {
      static const char kMarker[] = " Line";
      const size_t markerLength = sizeof(kMarker) - 1;
      if (e.nameLength <= markerLength ||
          !isDigit(static_cast<unsigned char>(e.name[e.nameLength - 1]))) {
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

   // Whether the values of run [i, j) can be joined where they stand: each entry's name and
   // value lie on one line of the text, the lines in order, and nothing between them holds a
   // name or value (no header and no key line: no "[", no "=" and none of the terminators that
   // names of key lines got). Joining then only moves the values towards the first one, over
   // bytes that nothing points into once the run is one entry.
   bool joinsInPlace(const IniSection& s, size_t i, size_t j) const {
      const char* text = document->text;
      for (size_t k = i; k < j; ++k) {
         const IniEntry& e = s.entries[k];
         if (e.name < text || e.value < e.name) {
            return false;
         }
         // From the name's terminator to its value: one line's "=", blanks and a quote.
         for (const char* c = e.name + e.nameLength + 1; c < e.value; ++c) {
            if (isLineEnd(*c) ||
                !(*c == '=' || *c == '"' || isSpace(static_cast<unsigned char>(*c)))) {
               return false;
            }
         }
         if (k > i) {
            const IniEntry& before = s.entries[k - 1];
            const char* from = before.value + before.valueLength + 1;
            if (e.name < from) {
               return false;
            }
            for (const char* c = from; c < e.name; ++c) {
               if (*c == '\0' || *c == '=' || *c == '[') {
                  return false;
               }
            }
         }
      }
      return true;
   }

   // Room for `length` bytes plus a terminating zero (already written), or null.
   char* reserveText(size_t length) {
      const size_t need = length + 1;
      tIniArenaBlock* block = textBlock;
      if (block == nullptr || block->capacity - block->used < need) {
         size_t capacity = nextTextBlock;
         if (need > capacity / 4) {
            capacity = need < kSmallestTextBlock ? kSmallestTextBlock : need;
            block = newBlock(document, capacity, 1);
            if (block == nullptr) {
               return nullptr;
            }
         } else {
            block = newBlock(document, capacity, 1);
            if (block == nullptr) {
               return nullptr;
            }
            textBlock = block;
            nextTextBlock =
                nextTextBlock * 2 > kLargestTextBlock ? kLargestTextBlock : nextTextBlock * 2;
         }
      }
      char* out = blockBytes(block) + block->used;
      block->used += need;
      out[length] = '\0';
      return out;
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
         char* value = nullptr;
         if (total <= kLargestLength) {
            value = joinsInPlace(s, i, j) ? s.entries[i].value : reserveText(total);
         }
         if (value == nullptr) {
            // Keep the section whole: move the unjoined rest down and stop.
            while (i < s.entryCount) {
               s.entries[write++] = s.entries[i++];
            }
            s.entryCount = write;
            return kIniOutOfMemory;
         }
         size_t at = 0;
         for (size_t k = i; k < j; ++k) {
            std::memmove(value + at, s.entries[k].value, s.entries[k].valueLength);
            at += s.entries[k].valueLength;
         }
         value[total] = '\0';
         const size_t nameLength = prefix > kIniJoinedNameMaximum ? kIniJoinedNameMaximum : prefix;
         char* name = s.entries[i].name;
         name[nameLength] = '\0';
         s.entries[write++] = {name, value, static_cast<uint32_t>(nameLength),
                               static_cast<uint32_t>(total)};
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

   // The sections array cut to its size once the text is parsed, when that spares memory.
   // Without memory for it the document keeps the larger array, and the load reports the
   // shortage.
   int fitSections() {
      const size_t count = document->sectionCount;
      if (document->sectionCapacity - count <= count / 8 + 4) {
         return 0;
      }
      auto* fitted = static_cast<IniSection*>(allocate(count * sizeof(IniSection)));
      if (fitted == nullptr) {
         return kIniOutOfMemory;
      }
      std::memcpy(static_cast<void*>(fitted), document->sections, count * sizeof(IniSection));
      release(document->sections);
      document->sections = fitted;
      document->sectionCapacity = count;
      return 0;
   }

   // Calls `f` with each name and value the document keeps, in the order of its sections and
   // entries: a section's name, then each entry's name and, where it lies in the text
   // [text, textEnd], its value (a joined or replaced value lives elsewhere already).
   template <class F>
   void forEachKept(const char* text, const char* textEnd, F&& f) {
      for (size_t i = 0; i < document->sectionCount; ++i) {
         IniSection& s = document->sections[i];
         f(s.name, s.nameLength);
         for (size_t j = 0; j < s.entryCount; ++j) {
            IniEntry& e = s.entries[j];
            f(e.name, e.nameLength);
            if (e.value >= text && e.value <= textEnd) {
               f(e.value, e.valueLength);
            }
         }
      }
   }

   // Moves the names and values, in text order, to the start of the text and cuts the text's
   // block to them. A block that cannot be cut stays as large as it was.
   void compactInPlace(size_t length, size_t live) {
      char* const text = document->text;
      const char* const textEnd = text + length;
      char* to = text;
      auto move = [&to](char*& p, size_t n) {
         std::memmove(to, p, n + 1);
         p = to;
         to += n + 1;
      };
      forEachKept(text, textEnd, move);
      // The old address as a number: once the block has moved, only offsets from it are taken.
      const uintptr_t from = reinterpret_cast<uintptr_t>(text);
      char* cut = static_cast<char*>(shrink(text, live));
      if (cut != nullptr && reinterpret_cast<uintptr_t>(cut) != from) {
         // Moved with its block: the names and values follow.
         auto follow = [from, cut, live](char*& p) {
            const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - from;
            if (offset < live) {
               p = cut + offset;
            }
         };
         for (size_t i = 0; i < document->sectionCount; ++i) {
            IniSection& s = document->sections[i];
            follow(s.name);
            for (size_t j = 0; j < s.entryCount; ++j) {
               follow(s.entries[j].name);
               follow(s.entries[j].value);
            }
         }
      }
      if (cut != nullptr) {
         document->text = cut;
      }
   }

   // Once parsed, the names and values move out of the text into a block of their own, when
   // that spares memory: the text's comments, blanks, line ends and every replaced value go
   // with it. Without memory for the block the document keeps the text, and the load reports
   // the shortage.
   int compactText(size_t length) {
      char* const text = document->text;
      const char* const textEnd = text + length;
      // One pass over the entries: the bytes to keep, and whether they come in text order.
      size_t live = 0;
      const char* next = text;
      bool ordered = true;
      auto keep = [&](const char* p, size_t n) {
         live += n + 1;
         ordered = ordered && p >= next;
         next = p + n + 1;
      };
      forEachKept(text, textEnd, keep);
      if (live > length - length / 8) {
         return 0;
      }
      // In text order (no section continued by a repeated header, no value replaced by a later
      // line), each name and value moves towards the start of the text over bytes nothing needs.
      if (ordered && length >= kInPlaceCompactionMinimum) {
         compactInPlace(length, live);
         return 0;
      }
      tIniArenaBlock* block = newBlock(document, live, 1);
      if (block == nullptr) {
         return kIniOutOfMemory;
      }
      char* to = blockBytes(block);
      auto move = [&to](char*& p, size_t n) {
         std::memcpy(to, p, n + 1);
         p = to;
         to += n + 1;
      };
      forEachKept(text, textEnd, move);
      block->used = live;
      release(document->text);
      document->text = nullptr;
      return 0;
   }

   // Parses the whole text [text, text + length) and finishes the document.
   int load(size_t length) {
      char* text = document->text;
      int rc = parse(text, text + length);
      if (rc == 0) {
         rc = joinContinuations();
      }
      if (rc == 0) {
         rc = compactText(length);
      }
      if (rc == 0) {
         rc = fitSections();
      }
      if (rc != 0) {
         return rc;
      }
      completeLookup(document);
      return 0;
   }
};

// Ends a load that failed: the document keeps what was parsed, without a lookup index.
int failedLoad(IniDocument* document, int rc) {
   if (document->lookup != nullptr) {
      release(document->lookup->sectionSlots);
      release(document->lookup->entrySlots);
      release(document->lookup);
      document->lookup = nullptr;
   }
   return rc;
}

bool documentValid(const IniDocument* document) {
   return document != nullptr;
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

// A text block of `capacity` bytes plus the padding, or null.
char* allocateText(size_t capacity) {
   if (capacity > SIZE_MAX - kTextPadding - 1) {
      return nullptr;
   }
   return static_cast<char*>(allocate(capacity + 1 + kTextPadding));
}

// Ends the text at `length`: the NUL after it and the zero padding.
void terminateText(char* text, size_t length) {
   std::memset(text + length, 0, 1 + kTextPadding);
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

// Reads the rest of the stream into the document's text, which holds `length` bytes read into
// `capacity` bytes of room, and parses it without its first `start` bytes (a byte-order mark).
int readRestAndLoad(IniDocument* document, std::FILE* stream, size_t capacity, size_t length,
                    size_t start) {
   char* text = document->text;
   while (length == capacity) {
      // The stream holds more than it told: twice the room.
      if (capacity > (SIZE_MAX - kTextPadding - 1) / 2) {
         return kIniOutOfMemory;
      }
      char* grown = allocateText(capacity * 2);
      if (grown == nullptr) {
         return kIniOutOfMemory;
      }
      std::memcpy(grown, text, length);
      release(text);
      text = grown;
      document->text = text;
      capacity *= 2;
      length += std::fread(text + length, 1, capacity - length, stream);
   }
   if (start > 0) {
      std::memmove(text, text + start, length - start);
      length -= start;
   }
   terminateText(text, length);
   tLoader loader(document, length);
   if (std::ferror(stream)) {
      // What was read up to the last line end is parsed; the part of a line after it is not,
      // and runs are not joined.
      size_t whole = length;
      while (whole > 0 && !isLineEnd(text[whole - 1])) {
         --whole;
      }
      const int parsed = whole > 0 ? loader.parse(text, text + whole - 1) : 0;
      return failedLoad(document, parsed != 0 ? parsed : kIniReadError);
   }
   const int loaded = loader.load(length);
   return loaded == 0 ? 0 : failedLoad(document, loaded);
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
   document->text = nullptr;
   document->arena = nullptr;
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
   const int rc = checkByteOrderMark(mark, got, start);
   if (rc != 0) {
      return rc;
   }
   // The size of the text, for the first block; a guess when the stream cannot tell it.
   size_t capacity = kIniReadChunkSize;
   if (std::fseek(stream, 0, SEEK_END) == 0) {
      const long end = std::ftell(stream);
      if (end > 0 && static_cast<unsigned long>(end) > start) {
         // One byte more than the text, so that the end of the stream is met within the block.
         capacity = static_cast<size_t>(end) - start + 1;
      }
   }
   const int seek = std::fseek(stream, static_cast<long>(start), SEEK_SET);
   if (seek != 0) {
      return seek < 0 ? seek : -1;
   }
   releaseContent(document);
   char* text = allocateText(capacity);
   if (text == nullptr) {
      return kIniOutOfMemory;
   }
   document->text = text;
   const size_t length = std::fread(text, 1, capacity, stream);
   return readRestAndLoad(document, stream, capacity, length, 0);
}

int iniLoadFileOfSize(IniDocument* document, const char16_t* path, uint64_t size) {
   if (!documentValid(document) || path == nullptr) {
      return kIniCannotOpen;
   }
   static const char16_t kMode[] = u"rb";
   std::FILE* stream = nOs::wfopen(path, kMode);
   if (stream == nullptr) {
      return kIniCannotOpen;
   }
   // One request of the whole text straight into the document's block: no buffer of the
   // stream's own, no look for the size, no second read for the byte-order mark.
   std::setvbuf(stream, nullptr, _IONBF, 0);
   int rc = kIniOutOfMemory;
   if (size <= uint64_t(SIZE_MAX - kTextPadding - 2)) {
      // Room for the byte-order mark at least, so that the first read holds it.
      const size_t capacity = size < kIniReadChunkSize ? kIniReadChunkSize : size_t(size) + 1;
      if (char* text = allocateText(capacity)) {
         const size_t length = std::fread(text, 1, capacity, stream);
         size_t start = 0;
         if (length < 4 && std::ferror(stream)) {
            rc = kIniReadError;
         } else {
            rc = checkByteOrderMark(reinterpret_cast<const unsigned char*>(text),
                                    length < 4 ? length : 4, start);
         }
         if (rc != 0) {
            release(text);
         } else {
            releaseContent(document);
            document->text = text;
            rc = readRestAndLoad(document, stream, capacity, length, start);
         }
      } else {
         releaseContent(document);
      }
   } else {
      releaseContent(document);
   }
   std::fclose(stream);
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
   releaseContent(document);
   const size_t length = size > start ? size - start : 0;
   char* text = allocateText(length);
   if (text == nullptr) {
      return kIniOutOfMemory;
   }
   if (length > 0) {
      std::memcpy(text, data + start, length);
   }
   terminateText(text, length);
   document->text = text;
   tLoader loader(document, length);
   const int loaded = loader.load(length);
   return loaded == 0 ? 0 : failedLoad(document, loaded);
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
      const uint32_t hash = static_cast<uint32_t>(comparedHash(name, length, exact, 0));
      for (size_t at = hash & index->sectionMask; index->sectionSlots[at].section != 0;
           at = (at + 1) & index->sectionMask) {
         const tSectionSlot& slot = index->sectionSlots[at];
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
      const tEntrySlot& slot = index->entrySlots[at];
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
