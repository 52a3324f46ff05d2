// The first step of reading a virtual system file: JSON with comments, read through nlohmann-json's
// SAX interface into a small tree that remembers where each value stands, so that the format
// reader can name the line and column of every fault. Portable C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "krapal/os/virtual/systemFile.h"

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

// Values nested deeper than this are refused.
constexpr size_t kMaxDepth = 64;

struct tNode {
   enum class tKind : uint8_t {
      kNull,
      kBool,
      kInteger,
      kUnsigned,
      kFloat,
      kString,
      kArray,
      kObject
   };
   tKind kind = tKind::kNull;
   bool boolean = false;
   int64_t integer = 0;
   uint64_t unsignedValue = 0;
   std::string text;
   std::string key;            // object members: the key
   std::vector<tNode> members; // objects and arrays: the values, in order
   size_t offset = 0;          // where the value starts
   size_t keyOffset = 0;       // object members: where the key starts
};

// "a string", "an object", ...: the kind as a message names it.
const char* kindName(tNode::tKind k);

// The 1-based line and column (in characters) of a byte offset, into `error`.
void placeOffset(std::string_view text, size_t offset, tLoadError& error);

// Reads `text` into `root`. Refused, with the place and the reason in `error`: a text that is no
// JSON document, a duplicate key in one object, values nested more than kMaxDepth deep. Throws
// only std::bad_alloc.
bool readJsonTree(std::string_view text, tNode& root, tLoadError& error);

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0
