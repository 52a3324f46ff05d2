// The INI text engine: reads an INI text once into memory and answers lookups of values by
// section and key name. A small procedural unit with its own integer return codes; it knows
// nothing of the status record. cIniFile maps its codes into status codes.
//
// Text format, in short:
//  - a line ends at LF, CR or a zero byte; CR LF and LF CR count as one line end;
//  - ";" as the first non-blank character makes a comment line;
//  - "[name]" opens a section (a repeated header continues the earlier section);
//  - "key = value" adds an entry (a repeated key replaces the earlier value in place); values
//    lose surrounding blanks and one enclosing pair of double quotes; empty values are ignored;
//  - entries named "<name> Line<n>" are joined into one entry "<name>" (see iniLoadStream).
//
// Memory comes from the platform allocator. A load reads the whole text into one block and keeps
// names and values as views into it, so it costs a few allocations however long the text is.
// Loading is linear in the size of the text, and so is reading every value of a loaded document:
// lookups go through an index kept up at load. A name or value of 4 GiB or more cannot be held:
// its line ends the load as memory short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

// Return codes of the engine.
inline constexpr int kIniFound = 1;
inline constexpr int kIniNotFound = 0;
inline constexpr int kIniUnsupportedEncoding = -3; // UTF-16 or UTF-32 byte-order mark
inline constexpr int kIniOutOfMemory = -12;
inline constexpr int kIniCannotOpen = -5001;
inline constexpr int kIniReadError = -5002;
inline constexpr int kIniNotSigned32 = -5021;
inline constexpr int kIniNotUnsigned32 = -5022;

// Size of the chunks in which a stream is read.
inline constexpr size_t kIniReadChunkSize = 2084;
// Smallest size of the shared result buffer of iniGetString.
inline constexpr size_t kIniResultBufferMinimum = 256;
// At most this many characters of a joined run's name are kept.
inline constexpr size_t kIniJoinedNameMaximum = 255;

// The value of a hexadecimal digit of either case; -1 for any other character.
inline int iniHexDigit(unsigned char c) {
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

struct IniDocument;
struct tIniArenaBlock;
struct tIniLookupIndex;

// Names and values point into the document's copy of the text (or, for a joined run whose parts
// lie apart, into its arena); each is NUL-terminated.
struct IniEntry {
   char* name;  // without surrounding white space
   char* value; // trimmed, enclosing double quotes removed
   uint32_t nameLength;
   uint32_t valueLength;
};

struct IniSection {
   char* name;        // without surrounding white space
   IniEntry* entries; // file order
   size_t entryCount;
   const IniDocument* document; // for the name comparison of iniFindEntry
   uint32_t nameLength;
   uint32_t entryCapacity;
};

struct IniDocument {
   IniSection* sections; // file order
   size_t sectionCount;
   size_t sectionCapacity;
   bool exactNames;           // names compare byte for byte (default: ignoring case and blanks)
   IniSection* cachedSection; // the section found by the latest section lookup, or null
   char* result;              // shared result buffer of iniGetString
   size_t resultSize;
   char* text;            // the loaded text, which the names and values point into
   tIniArenaBlock* arena; // the entry arrays, and the values of joined runs that lie apart
   // Kept up during the load of a document of many sections and completed after it: finds a
   // section (and an entry of a large section) in constant time. Null: lookups search directly.
   tIniLookupIndex* lookup;
};

// A new empty document with default settings (exactNames off), or null when memory is short.
IniDocument* iniNew();
// Releases the document with everything it holds. Null is allowed.
void iniFree(IniDocument* document);
// Turns exact name comparison on or off; takes effect for the next load and every lookup.
void iniSetExactNames(IniDocument* document, bool exact);

// Opens the file through the OS seam (_wfopen, mode "rb"), loads it and closes it.
// 0 or a negative code.
int iniLoadFile(IniDocument* document, const char16_t* path);
// As iniLoadFile, for a file whose size is known (from its folder's listing): the text is read
// in one request of that size (and more when the file has grown), with no look for the size.
// The same document, codes and lookups as iniLoadFile gives.
int iniLoadFileOfSize(IniDocument* document, const char16_t* path, uint64_t size);
// Loads an open stream positioned at its start. 0 or a negative code; on a failure the
// document holds what was parsed before it.
int iniLoadStream(IniDocument* document, std::FILE* stream);
// Loads text held in memory, as iniLoadStream would load a stream with these bytes.
int iniLoadBuffer(IniDocument* document, const char* data, size_t size);

// 1 found (out points into the document's result buffer, valid until the next iniGetString on
// the same document), 0 not found (out set to null), -12 out of memory (out untouched).
// The value is unescaped: \n, \t, \xHH, \\ ; a double quote stays a double quote.
int iniGetString(IniDocument* document, const char* section, const char* key, const char** out);
// 1 found and stored, 0 not found or empty, -5021 not a signed 32-bit decimal number.
int iniGetInt(IniDocument* document, const char* section, const char* key, int32_t* out);
// 1 found and stored, 0 not found or empty, -5022 not an unsigned 32-bit decimal number.
int iniGetUInt(IniDocument* document, const char* section, const char* key, uint32_t* out);

// The first section of that name (cached), or null. Through the lookup index when the document
// has one built under its current name comparison; the answer is always that of the plain search.
IniSection* iniFindSection(IniDocument* document, const char* name);
// The first entry of that name in the section, or null (through the index for a large section).
IniEntry* iniFindEntry(IniSection* section, const char* name);

// The plain searches: every section (entry) in file order, without index or cache. The indexed
// lookups above give the same answers; tests compare the two.
IniSection* iniSearchSection(IniDocument* document, const char* name);
IniEntry* iniSearchEntry(IniSection* section, const char* name);

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
