// libFuzzer target of the INI text engine: loads the input (first byte: the name comparison, the
// rest: the text) from memory and through a stream read in chunks, checks that both give the same
// document, then looks up every section and entry that was loaded and checks that each lookup
// finds what the document holds and what the plain search finds, under both name comparisons.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pxidrivertools/inifile/iniEngine.h"

using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;

namespace {

void check(bool condition) {
   if (!condition) {
      __builtin_trap();
   }
}

bool sameDocument(const IniDocument* a, const IniDocument* b) {
   if (a->sectionCount != b->sectionCount) {
      return false;
   }
   for (size_t i = 0; i < a->sectionCount; ++i) {
      const IniSection& x = a->sections[i];
      const IniSection& y = b->sections[i];
      if (std::strcmp(x.name, y.name) != 0 || x.entryCount != y.entryCount) {
         return false;
      }
      for (size_t j = 0; j < x.entryCount; ++j) {
         const IniEntry& e = x.entries[j];
         const IniEntry& f = y.entries[j];
         if (std::strcmp(e.name, f.name) != 0 || e.valueLength != f.valueLength ||
             std::memcmp(e.value, f.value, e.valueLength) != 0) {
            return false;
         }
      }
   }
   return true;
}

// The same text through a stream.
void checkStreamLoad(const IniDocument* reference, int referenceCode, const char* text,
                     size_t length, bool exact) {
   if (length == 0) {
      return; // fmemopen needs at least one byte
   }
   std::FILE* stream = fmemopen(const_cast<char*>(text), length, "rb");
   if (stream == nullptr) {
      return;
   }
   IniDocument* d = iniNew();
   if (d != nullptr) {
      iniSetExactNames(d, exact);
      const int rc = iniLoadStream(d, stream);
      check(rc == referenceCode);
      check(rc != 0 || sameDocument(reference, d));
      iniFree(d);
   }
   std::fclose(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   IniDocument* d = iniNew();
   if (d == nullptr) {
      return 0;
   }
   const bool exact = size > 0 && (data[0] & 1) != 0;
   iniSetExactNames(d, exact);
   const char* text = size > 0 ? reinterpret_cast<const char*>(data + 1) : "";
   const size_t length = size > 0 ? size - 1 : 0;
   const int rc = iniLoadBuffer(d, text, length);
   check(rc == 0 || rc == kIniUnsupportedEncoding || rc == kIniOutOfMemory);
   checkStreamLoad(d, rc, text, length, exact);
   for (size_t i = 0; i < d->sectionCount; ++i) {
      IniSection* s = &d->sections[i];
      check(s->nameLength == std::strlen(s->name) && s->nameLength > 0);
      IniSection* found = iniFindSection(d, s->name);
      check(found == s);                            // section names are unique
      check(found == iniSearchSection(d, s->name)); // the index answers as the plain search
      for (size_t j = 0; j < s->entryCount; ++j) {
         const IniEntry& e = s->entries[j];
         check(e.nameLength == std::strlen(e.name));
         check(e.valueLength <= std::strlen(e.value) || std::memchr(e.value, 0, e.valueLength));
         // A joined run may share its name with a later entry: lookups give the first one.
         const IniEntry* first = iniFindEntry(found, e.name);
         check(first != nullptr && first <= &e);
         check(first == iniSearchEntry(found, e.name));
         const char* value = nullptr;
         const int got = iniGetString(d, s->name, e.name, &value);
         check(got == kIniFound || got == kIniOutOfMemory);
         if (got == kIniFound) {
            check(value != nullptr && std::strlen(value) <= first->valueLength);
         }
         int32_t i32 = 0;
         const int gi = iniGetInt(d, s->name, e.name, &i32);
         check(gi == kIniFound || gi == kIniNotFound || gi == kIniNotSigned32);
         uint32_t u32 = 0;
         const int gu = iniGetUInt(d, s->name, e.name, &u32);
         check(gu == kIniFound || gu == kIniNotFound || gu == kIniNotUnsigned32);
         if (gi == kIniFound && gu == kIniFound) {
            check(i32 >= 0 && uint32_t(i32) == u32);
         }
      }
   }
   // Under the other comparison the index built at load may not answer: the lookups must still
   // be those of the plain search.
   iniSetExactNames(d, !exact);
   for (size_t i = 0; i < d->sectionCount; ++i) {
      IniSection* s = &d->sections[i];
      IniSection* found = iniFindSection(d, s->name);
      check(found == iniSearchSection(d, s->name));
      for (size_t j = 0; found != nullptr && j < s->entryCount; ++j) {
         check(iniFindEntry(found, s->entries[j].name) ==
               iniSearchEntry(found, s->entries[j].name));
      }
   }
   iniFree(d);
   return 0;
}
