// The loader of virtual system files: JSON with comments, read through nlohmann-json's SAX
// interface into a small tree that remembers where each value stands, then checked key by key
// against the format so that every fault names its line and column. Portable C++; never throws.
//
// Besides the documented keys the loader accepts:
//  - registry key paths may start with "HKEY_LOCAL_MACHINE\" or "HKLM\";
//  - a typed value's "type" may be a name (REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY,
//    REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_LINK, REG_MULTI_SZ, REG_RESOURCE_LIST, REG_QWORD) or a
//    number; "data" is a string for REG_SZ and REG_EXPAND_SZ, an array of strings for
//    REG_MULTI_SZ, a number for REG_DWORD and REG_QWORD; other types take "hex";
//  - "hex" bytes may be separated by blanks or commas;
//  - in "hardwareKey", the subkey "" holds values of the hardware key itself;
//  - a fault may have "times" (how many hits fail; default every one) and, for getParentBridge,
//    "bus" (the bus asked); "id" and "at" are refused where they cannot apply;
//  - drive letters may be written "C" or "C:"; control codes "0x..." or decimal;
//  - a PCI function may have "subordinateBus" (beside "secondaryBus", not below it), what
//    getBridgeProperty 4 answers; "domain" may stand without a source (the listed functions'
//    domain).
// Refused as well: duplicate keys in one object, values nested more than 64 deep, a second
// function at one location, two bridges to one bus, a loop of bridges, an interface's
// "function" without a PCI function there.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/os/virtual/pciSources/pciSources.h"

#if defined(KRJEXFU_HAVE_JSON)
#include <nlohmann/json.hpp>
#endif

namespace nKRJEX_3_0 {
namespace nVirtual {

std::string tLoadError::text() const {
   if (line == 0) {
      return message;
   }
   return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

#if defined(KRJEXFU_HAVE_JSON)

namespace {

using namespace nKRAPAL000::nOs;

// The limit counts objects and arrays that are open at once: the 64th level still opens, the 65th
// is refused in cTreeBuilder::open. It also bounds how deep the recursive destruction of a tNode
// tree can go.
constexpr size_t kMaxDepth = 64;

// One JSON value with its place in the text. `kind` tells which of the value fields counts; the
// others keep their defaults. Offsets are byte offsets and become line and column only when a
// fault is reported, so a good file pays nothing for them.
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
   // Holds the numbers the parser reports as signed, which are those written with a minus sign;
   // the others arrive in unsignedValue. "-0" lands here too, as 0.
   int64_t integer = 0;
   uint64_t unsignedValue = 0;
   std::string text;
   std::string key;            // object members: the key
   // A scalar leaves this empty. The members of an array have an empty `key`, so a function that
   // looks at keys must first know that it has an object.
   std::vector<tNode> members; // objects and arrays: the values, in order
   size_t offset = 0;          // where the value starts
   size_t keyOffset = 0;       // object members: where the key starts
};

// The phrases are worded to fit the messages "... must be X, not Y". Both integer kinds read the
// same, since the difference between them is the parser's and means nothing to whoever wrote the
// file.
const char* kindName(tNode::tKind k) {
   switch (k) {
   case tNode::tKind::kNull:
      return "null";
   case tNode::tKind::kBool:
      return "a boolean";
   case tNode::tKind::kInteger:
   case tNode::tKind::kUnsigned:
      return "a number";
   case tNode::tKind::kFloat:
      return "a fractional number";
   case tNode::tKind::kString:
      return "a string";
   case tNode::tKind::kArray:
      return "an array";
   case tNode::tKind::kObject:
      return "an object";
   }
   return "?";
}

// An input iterator over the text that records how far the parser has read, so that the SAX
// events can be placed in the text.
class tTrackingIterator {
public:
   using iterator_category = std::forward_iterator_tag;
   using value_type = char;
   using difference_type = std::ptrdiff_t;
   using pointer = const char*;
   using reference = const char&;

   // A forward iterator must be default constructible. Such an iterator has no counter and must
   // not be dereferenced or advanced.
   tTrackingIterator() = default;
   // `consumed` may be null, as for the end iterator, which then records nothing. Otherwise the
   // counter belongs to the caller and must outlive the iterator and its copies, which all write
   // to the same one.
   tTrackingIterator(const char* p, const char* base, size_t* consumed)
       : p_(p), base_(base), consumed_(consumed) {}
   reference operator*() const { return *p_; }
   tTrackingIterator& operator++() {
      ++p_;
      // The counter moves only forward. The parser may copy the iterator, and a copy that lags
      // behind must not take back what another has already read.
      if (consumed_ != nullptr && size_t(p_ - base_) > *consumed_) {
         *consumed_ = size_t(p_ - base_);
      }
      return *this;
   }
   tTrackingIterator operator++(int) {
      tTrackingIterator old = *this;
      ++*this;
      return old;
   }
   // Positions alone are compared, so the end iterator, built without a counter, still equals the
   // reading one when that reaches the end of the text.
   bool operator==(const tTrackingIterator& o) const { return p_ == o.p_; }
   bool operator!=(const tTrackingIterator& o) const { return p_ != o.p_; }

private:
   const char* p_ = nullptr;
   const char* base_ = nullptr;
   size_t* consumed_ = nullptr;
};

// Used to find the start of a number by scanning back from its end, so it takes in whatever
// character a JSON number may contain, not just digits.
bool isNumberChar(char c) {
   return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The SAX handler that turns parser events into a tNode tree. The parser calls one method per
// token, at a moment when the shared counter stands at or just behind the end of that token; the
// start is found by looking back from there. An event that returns false stops the parse, and
// fail() keeps the reason for parseSystemText.
class cTreeBuilder {
public:
   using json = nlohmann::json;

   // `consumed` is held by reference because the tracking iterators go on changing it during the
   // parse. Both it and the text must outlive the builder.
   cTreeBuilder(std::string_view text, const size_t& consumed) : text_(text), consumed_(consumed) {}

   tNode root;
   bool failed = false;
   size_t errorOffset = 0;
   std::string errorMessage;

   // The pointer from value() converts to true. The literal has just been read to its last letter,
   // so it starts four bytes back.
   bool null() { return value(tNode::tKind::kNull, endOfLiteral(4)); }
   // "true" has four letters and "false" five, which gives the distance back to the start of the
   // literal.
   bool boolean(bool v) {
      tNode* n = value(tNode::tKind::kBool, endOfLiteral(v ? 4 : 5));
      if (n != nullptr) {
         n->boolean = v;
      }
      return n != nullptr;
   }
   // The parser reports numbers with a minus sign here and the others through number_unsigned.
   // cFormatReader::number accepts both kinds, so the split goes no further than the tree.
   bool number_integer(json::number_integer_t v) {
      tNode* n = value(tNode::tKind::kInteger, startOfNumber());
      if (n != nullptr) {
         n->integer = v;
      }
      return n != nullptr;
   }
   bool number_unsigned(json::number_unsigned_t v) {
      tNode* n = value(tNode::tKind::kUnsigned, startOfNumber());
      if (n != nullptr) {
         n->unsignedValue = v;
      }
      return n != nullptr;
   }
   // The value is dropped, since the format has no fractional fields; the node is kept so that the
   // reader can refuse it with its place. An integer too large for 64 bits also arrives here,
   // because the parser falls back to floating point for it.
   bool number_float(json::number_float_t, const json::string_t&) {
      return value(tNode::tKind::kFloat, startOfNumber()) != nullptr;
   }
   bool string(json::string_t& v) {
      tNode* n = value(tNode::tKind::kString, startOfString());
      if (n != nullptr) {
         n->text = v;
      }
      return n != nullptr;
   }
   // The SAX interface demands this method, but JSON text has no binary values; they belong to the
   // binary formats of the library.
   bool binary(json::binary_t&) { return fail(consumed_, "binary values are not JSON"); }
   bool start_object(std::size_t) { return open(tNode::tKind::kObject); }
   bool start_array(std::size_t) { return open(tNode::tKind::kArray); }
   // stack_ and keysSeen_ are pushed together in open() and must be popped together, or later keys
   // would be checked against the wrong object.
   bool end_object() {
      stack_.pop_back();
      keysSeen_.pop_back();
      return true;
   }
   bool end_array() {
      stack_.pop_back();
      keysSeen_.pop_back();
      return true;
   }
   // A key arrives before its value, so there is no node for it yet. It waits in pendingKey_ until
   // value() creates the member. Duplicates are judged by tCountedNameLess and refused here, which
   // lets cFormatReader::member stop at the first match.
   bool key(json::string_t& k) {
      const size_t at = startOfString();
      if (!keysSeen_.back().insert(k).second) {
         return fail(at, "the key \"" + k + "\" appears twice in one object");
      }
      pendingKey_ = k;
      pendingKeyOffset_ = at;
      return true;
   }
   bool parse_error(std::size_t position, const std::string&,
                    const nlohmann::detail::exception& e) {
      std::string what = e.what();
      // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
      const size_t colon = what.find(": ");
      // The part up to the first ": " holds the library's own name for the error and its line and
      // column. It is cut off because tLoadError::text puts the position in front again.
      if (colon != std::string::npos) {
         what = what.substr(colon + 2);
      }
      // The position counts the characters read, so the last one read, where the syntax broke, is
      // at position - 1. The guard keeps 0 from wrapping round.
      return fail(position > 0 ? position - 1 : 0, what);
   }

private:
   // The first fault wins: a later one, raised while the parser winds down, does not replace it.
   // The result is false so that an event can return it straight away and stop the parse.
   bool fail(size_t offset, std::string message) {
      if (!failed) {
         failed = true;
         errorOffset = offset;
         errorMessage = std::move(message);
      }
      return false;
   }

   // Despite its name this gives the start of the literal: with 10 bytes consumed after "true",
   // the result is 6. The comparison keeps the unsigned subtraction from wrapping.
   size_t endOfLiteral(size_t length) const { return consumed_ >= length ? consumed_ - length : 0; }
   // The end of a number is known only from the character after it, so that character may already
   // be consumed. For "12," with 3 bytes consumed, the first loop steps back over the comma to 2
   // and the second over the digits to 0. At the end of the text there is no such character and
   // the first loop does nothing.
   size_t startOfNumber() const {
      size_t p = std::min(consumed_, text_.size());
      while (p > 0 && !isNumberChar(text_[p - 1])) {
         --p;
      }
      while (p > 0 && isNumberChar(text_[p - 1])) {
         --p;
      }
      return p;
   }
   // The opening quote of the string that ends at the consumed position: the first quote, going
   // back, that an even number of backslashes precedes.
   size_t startOfString() const {
      size_t p = std::min(consumed_, text_.size());
      if (p == 0) {
         return 0;
      }
      // p - 1 is the closing quote, and the decrement in the condition skips it before the first
      // look. In "a\"b" with its quotes (6 bytes), the search starts at 4, passes the quote at 3,
      // which one backslash precedes, and stops at 0.
      for (size_t q = p - 1; q-- > 0;) {
         if (text_[q] != '"') {
            continue;
         }
         size_t slashes = 0;
         // The first comparison keeps the index from going below the start of the text when
         // backslashes would reach back to it.
         while (q >= slashes + 1 && text_[q - slashes - 1] == '\\') {
            ++slashes;
         }
         if (slashes % 2 == 0) {
            return q;
         }
      }
      return 0;
   }

   // Adds a node where the parser stands: the root when nothing is open, otherwise a new last
   // member of the innermost open value. The result is never null. The pointer stays good until
   // the next member is added to the same parent, which may move its siblings.
   tNode* value(tNode::tKind kind, size_t offset) {
      tNode* target = nullptr;
      if (stack_.empty()) {
         target = &root;
      } else if (stack_.back()->kind == tNode::tKind::kObject) {
         stack_.back()->members.emplace_back();
         target = &stack_.back()->members.back();
         // Only a member of an object takes the pending key. In an array the key stays empty, even
         // if an earlier key is still stored in pendingKey_.
         target->key = pendingKey_;
         target->keyOffset = pendingKeyOffset_;
      } else {
         stack_.back()->members.emplace_back();
         target = &stack_.back()->members.back();
      }
      target->kind = kind;
      target->offset = offset;
      return target;
   }

   bool open(tNode::tKind kind) {
      // Checked before the node is added, so a value that is too deep leaves no trace in the tree.
      // The opening bracket is the byte just consumed, hence the offset of one less.
      if (stack_.size() >= kMaxDepth) {
         return fail(consumed_ > 0 ? consumed_ - 1 : 0, "values are nested too deeply");
      }
      tNode* n = value(kind, consumed_ > 0 ? consumed_ - 1 : 0);
      // The pointer leads into the members vector of the parent. That is sound because new members
      // go only to the innermost open value: while this one is open its parent gets no further
      // member, so the vector holding it does not reallocate.
      stack_.push_back(n);
      keysSeen_.emplace_back();
      return true;
   }

   std::string_view text_;
   const size_t& consumed_;
   // The chain of values still open, outermost first. These are pointers into the tree under
   // `root`, so the builder must not be copied or moved during a parse.
   std::vector<tNode*> stack_;
   // For each open value, the keys of its members so far (none for an array).
   std::vector<std::set<std::string, tCountedNameLess>> keysSeen_;
   std::string pendingKey_;
   size_t pendingKeyOffset_ = 0;
};

// The 1-based line and column (in characters) of a byte offset.
void placeOffset(std::string_view text, size_t offset, tLoadError& error) {
   uint32_t line = 1, column = 1;
   for (size_t i = 0; i < offset && i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
         ++line;
         column = 1;
      } else if ((c & 0xC0) != 0x80) {
         // Continuation bytes of UTF-8 have the form 10xxxxxx and are not counted, so a character
         // of several bytes advances the column by one. A tab counts as one column too.
         ++column;
      }
   }
   error.line = line;
   error.column = column;
}

// ---- The format -----------------------------------------------------------------------------

class cFormatReader {
public:
   // The text is a view and `out` and `error` are references, so all three must outlive the
   // reader. `out` is filled while reading goes on: after a failure it holds what came before the
   // fault.
   cFormatReader(std::string_view text, std::string baseFolder, cVirtualSystem& out,
                 tLoadError& error)
       : text_(text), base_(std::move(baseFolder)), out_(out), error_(error) {}

   // Declared here, defined below after the helpers: the entry point, to be called once per
   // reader, since the offset lists grow with what is read.
   bool read(const tNode& root);

private:
   // Unlike the builder's fail this overwrites an earlier message, so a caller must return as soon
   // as a helper has returned false. In return, the helpers can be chained with ||, and the fault
   // of the first one that fails is the one reported.
   bool fail(size_t offset, std::string message) {
      place(offset);
      error_.message = std::move(message);
      return false;
   }
   void place(size_t offset) { placeOffset(text_, offset, error_); }
   // The kinds must match exactly. Numbers do not go through here, since a number may be kInteger,
   // kUnsigned or a "0x..." string; number() sorts those out.
   bool expect(const tNode& n, tNode::tKind kind, const std::string& what) {
      if (n.kind == kind) {
         return true;
      }
      return fail(n.offset, what + " must be " + kindName(kind) + ", not " + kindName(n.kind));
   }
   // Checks that an object has only the allowed keys.
   bool keysOf(const tNode& object, std::initializer_list<const char*> allowed,
               const std::string& where) {
      // Names are compared exactly, case included. The check assumes that the node is an object,
      // so callers test that with expect() first and rely on || to skip this call otherwise. It
      // rejects strangers only; whether a required key is there is tested by the caller through
      // member().
      for (const tNode& value : object.members) {
         const std::string& key = value.key;
         bool known = false;
         for (const char* a : allowed) {
            known = known || key == a;
         }
         if (!known) {
            std::string list;
            for (const char* a : allowed) {
               list += list.empty() ? "" : ", ";
               list += a;
            }
            return fail(value.keyOffset,
                        "unknown key \"" + key + "\" in " + where + " (known keys: " + list + ")");
         }
      }
      return true;
   }
   // Null means that the key is absent, which for an optional key leaves the default in place. The
   // first match is the only one, as the builder refuses repeated keys. The pointer leads into the
   // tree and lives as long as that does.
   static const tNode* member(const tNode& object, const char* key) {
      for (const tNode& v : object.members) {
         if (v.key == key) {
            return &v;
         }
      }
      return nullptr;
   }

   bool number(const tNode& n, int64_t min, uint64_t max, const std::string& what, uint64_t& out);
   // The "value" and "status" of a reply object ("status" may be "echo").
   bool replyWords(const tNode& object, tDriverReply& reply);
   bool location(const tNode& n, const std::string& what, tPciLocation& out);
   bool idPair(const tNode& n, const std::string& what, uint32_t& out);
   // "link": { "speed": "2.5GT/s", "width": 1, "capableSpeed": "5GT/s", "capableWidth": 4 }
   bool pciLink(const tNode& n, tPciLink& out) {
      if (!expect(n, tNode::tKind::kObject, "\"link\"") ||
          !keysOf(n, {"speed", "width", "capableSpeed", "capableWidth"}, "\"link\"")) {
         return false;
      }
      const tNode* speed = member(n, "speed");
      const tNode* width = member(n, "width");
      const tNode* capableSpeed = member(n, "capableSpeed");
      const tNode* capableWidth = member(n, "capableWidth");
      // Either the whole link is described or none of it: a link with one of the four missing is
      // refused instead of being completed with defaults.
      if (speed == nullptr || width == nullptr || capableSpeed == nullptr ||
          capableWidth == nullptr) {
         return fail(n.offset, "\"link\" needs \"speed\", \"width\", \"capableSpeed\" and "
                               "\"capableWidth\"");
      }
      uint64_t w = 0, cw = 0;
      // The fields are checked in this order and the first bad one ends the chain. By then
      // out.speed may already be set, so after a failure the caller must drop the whole link, as
      // pci() does.
      if (!linkSpeed(*speed, "\"speed\"", out.speed) || !number(*width, 0, 63, "\"width\"", w) ||
          !linkSpeed(*capableSpeed, "\"capableSpeed\"", out.capableSpeed) ||
          !number(*capableWidth, 0, 63, "\"capableWidth\"", cw)) {
         return false;
      }
      out.width = uint8_t(w);
      out.capableWidth = uint8_t(cw);
      return true;
   }
   bool linkSpeed(const tNode& n, const std::string& what, uint8_t& out) {
      if (!expect(n, tNode::tKind::kString, what)) {
         return false;
      }
      // pciLinkSpeedCode owns the table of speeds. The list in the message below repeats its names
      // and has to be kept in step with it.
      const std::optional<uint8_t> code = pciLinkSpeedCode(n.text);
      if (!code) {
         return fail(n.offset, what + " \"" + n.text +
                                   "\" is no link speed (2.5GT/s, 5GT/s, 8GT/s, 16GT/s, 32GT/s, "
                                   "64GT/s or unknown)");
      }
      out = *code;
      return true;
   }
   bool registryValue(cRegistryTree& tree, const std::string& keyPath, const std::string& name,
                      const tNode& n);
   bool registryKeys(cRegistryTree& tree, const tNode& n, const std::string& what, bool isMachine);
   bool pci(const tNode& n);
   bool pciSource(const tNode& n);
   bool interfaces(const tNode& n);

   std::string_view text_;
   // The folder that relative paths in the file start from. It is the folder of the file when
   // readSystemFile made the call, not the current directory.
   std::string base_;
   cVirtualSystem& out_;
   tLoadError& error_;
   // Runs parallel to out_.pciFunctions(): entry i is the offset in the text of function i. read()
   // uses it to place a fault that validate() reports by index, so each addPciFunction must come
   // with one push here. It works because parseSystemText starts from a fresh system.
   std::vector<size_t> functionOffsets_;
   // The same for out_.interfaces(), with one entry per addInterface.
   std::vector<size_t> interfaceOffsets_;
   std::string sourceName_; // how messages name the PCI source: the dump "x.txt", ...
};

// Reads a JSON number or a "0x..." string into 64 bits. A negative number comes out as its two's
// complement pattern: -1 becomes 0xFFFFFFFFFFFFFFFF, and a caller's cast to uint32_t makes
// 0xFFFFFFFF of it. Callers with a signed field pass a negative `min` and cast back.
bool cFormatReader::number(const tNode& n, int64_t min, uint64_t max, const std::string& what,
                           uint64_t& out) {
   std::string range;
   {
      char buf[80];
      std::snprintf(buf, sizeof buf, " (%lld to %llu)", static_cast<long long>(min),
                    static_cast<unsigned long long>(max));
      range = buf;
   }
   if (n.kind == tNode::tKind::kUnsigned) {
      if (n.unsignedValue > max) {
         return fail(n.offset, what + " is out of range" + range);
      }
      out = n.unsignedValue;
      return true;
   }
   if (n.kind == tNode::tKind::kInteger) {
      // A signed node can still hold 0, written as "-0", so the upper bound is tested as well. The
      // cast to unsigned happens only after the sign is known, as otherwise -1 would compare as a
      // huge number.
      if (n.integer < min || (n.integer >= 0 && uint64_t(n.integer) > max)) {
         return fail(n.offset, what + " is out of range" + range);
      }
      out = uint64_t(n.integer);
      return true;
   }
   if (n.kind == tNode::tKind::kString) {
      const std::string& s = n.text;
      uint64_t v = 0;
      // At least one digit must follow the prefix, hence the length of 3. Plain decimal digits in
      // quotes are refused, so "16" is an error while 16 and "0x10" are the same number.
      if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') ||
          !parseHex(std::string_view(s).substr(2), v)) {
         return fail(n.offset, what +
                                   " must be a number or a \"0x...\" hexadecimal string, not \"" +
                                   s + "\"");
      }
      // Hexadecimal text is the bit pattern: for a signed field it may stand for a negative value.
      if (v > max && !(min < 0 && max <= 0x7FFFFFFFu && v <= 0xFFFFFFFFu)) {
         return fail(n.offset, what + " is out of range" + range);
      }
      // What is still above `max` here is a 32-bit pattern for a signed field, and it is
      // sign-extended. For "code" with a maximum of 0x7FFFFFFF, "0xFFFFFFFF" turns into -1, just
      // as if -1 had been written. The decimal 4294967295 is refused further up, since only
      // hexadecimal text counts as a bit pattern.
      if (v > max) {
         v = uint64_t(int64_t(int32_t(uint32_t(v))));
      }
      out = v;
      return true;
   }
   return fail(n.offset, what + " must be a number, not " + std::string(kindName(n.kind)));
}

// Shared by an immediate reply and a "pending" one that completes later. A missing key leaves the
// field of `reply` as the caller set it up.
bool cFormatReader::replyWords(const tNode& object, tDriverReply& reply) {
   uint64_t v = 0;
   if (const tNode* value = member(object, "value")) {
      // The range spans both readings of a 32-bit word, so -1 and 4294967295 are both accepted and
      // give the same 0xFFFFFFFF.
      if (!number(*value, INT32_MIN, UINT32_MAX, "\"value\"", v)) {
         return false;
      }
      reply.value = uint32_t(v);
   }
   if (const tNode* status = member(object, "status")) {
      if (status->kind == tNode::tKind::kString && status->text == "echo") {
         reply.echo = true;
      } else if (status->kind == tNode::tKind::kString &&
                 (status->text.size() < 2 || status->text[0] != '0' ||
                  (status->text[1] != 'x' && status->text[1] != 'X'))) {
         // Text without a "0x" prefix is caught before number() sees it, so that the message can
         // mention "echo" as the other choice.
         return fail(status->offset, "\"status\" must be a number or \"echo\"");
      } else {
         if (!number(*status, INT32_MIN, UINT32_MAX, "\"status\"", v)) {
            return false;
         }
         reply.status = uint32_t(v);
      }
   }
   return true;
}

// Takes "bus:device.function" in hexadecimal, with or without a domain in front. `out` is written
// at the very end, so a failure leaves it unchanged.
bool cFormatReader::location(const tNode& n, const std::string& what, tPciLocation& out) {
   if (!expect(n, tNode::tKind::kString, what)) {
      return false;
   }
   // "0000:00:1c.0", as lspci -D prints it, names domain 0 like "00:1c.0".
   std::string s = n.text;
   // Two colons mean that a domain is given. In "0000:00:1c.0" the first colon is at 4, the domain
   // is 0, and the erase below leaves "00:1c.0" for the common path.
   if (const size_t first = s.find(':');
       first != std::string::npos && s.find(':', first + 1) != std::string::npos) {
      uint64_t domain = 0;
      if (first == 0 || first > 4 || !parseHex(std::string_view(s).substr(0, first), domain)) {
         return fail(n.offset,
                     what + " \"" + s +
                         "\" is no location \"[domain:]bus:device.function\" (hexadecimal)");
      }
      // tPciLocation is filled with bus, device and function alone, so another domain could not be
      // kept and is refused instead of being silently dropped.
      if (domain != 0) {
         return fail(n.offset, what + " \"" + s + "\" is in PCI domain " + s.substr(0, first) +
                                   "; the functions listed here are in domain 0000");
      }
      s.erase(0, first + 1);
   }
   const size_t colon = s.find(':');
   // The dot is searched from the colon on, so that dot - colon - 1 below cannot wrap. In
   // "00:1c.0" the colon is at 2 and the dot at 5: bus 0, device 0x1c, which is 28, and function
   // 0.
   const size_t dot = s.find('.', colon == std::string::npos ? 0 : colon);
   uint64_t bus = 0, device = 0, function = 0;
   if (colon == std::string::npos || dot == std::string::npos ||
       !parseHex(std::string_view(s).substr(0, colon), bus) ||
       !parseHex(std::string_view(s).substr(colon + 1, dot - colon - 1), device) ||
       !parseHex(std::string_view(s).substr(dot + 1), function) || colon > 2 ||
       dot - colon - 1 > 2 || s.size() - dot - 1 != 1) {
      return fail(n.offset, what + " \"" + n.text +
                                "\" is no location \"[domain:]bus:device.function\" (hexadecimal)");
   }
   // The digit counts alone let too much through: two digits for the device reach 0xff and one for
   // the function reaches f, while PCI has 32 devices on a bus and 8 functions in a device.
   if (bus > 0xFF || device > 0x1F || function > 7) {
      return fail(n.offset, what + " \"" + n.text +
                                "\" is out of range (bus 00-ff, device 00-1f, function 0-7)");
   }
   out.bus = uint8_t(bus);
   out.device = uint8_t(device);
   out.function = uint8_t(function);
   return true;
}

// Packs the pair as first << 16 | second: "1234:00ab" gives 0x123400AB. Callers take the vendor
// from the high half and the device from the low one. At most four digits a side keep each half
// within 16 bits.
bool cFormatReader::idPair(const tNode& n, const std::string& what, uint32_t& out) {
   if (!expect(n, tNode::tKind::kString, what)) {
      return false;
   }
   const std::string& s = n.text;
   const size_t colon = s.find(':');
   uint64_t a = 0, b = 0;
   if (colon == std::string::npos || colon > 4 || s.size() - colon - 1 > 4 ||
       !parseHex(std::string_view(s).substr(0, colon), a) ||
       !parseHex(std::string_view(s).substr(colon + 1), b)) {
      return fail(n.offset,
                  what + " \"" + s + "\" is no pair \"vvvv:dddd\" of hexadecimal numbers");
   }
   out = uint32_t(a << 16 | b);
   return true;
}

struct tTypeName {
   const char* name;
   uint32_t type;
};
// The Windows numbers of the types. The order of the rows does not matter, as the table is
// searched by name and the match is exact, case included. A type without a row can still be given
// by its number.
constexpr tTypeName kTypeNames[] = {
    {"REG_NONE", 0},      {"REG_SZ", 1},
    {"REG_EXPAND_SZ", 2}, {"REG_BINARY", 3},
    {"REG_DWORD", 4},     {"REG_MULTI_SZ", 7},
    {"REG_QWORD", 11},    {"REG_DWORD_BIG_ENDIAN", 5},
    {"REG_LINK", 6},      {"REG_RESOURCE_LIST", 8},
};

bool cFormatReader::registryValue(cRegistryTree& tree, const std::string& keyPath,
                                  const std::string& name, const tNode& n) {
   const std::string what = "the value \"" + name + "\"";
   // The builder refuses repeated keys within one object, but two objects can name the same
   // registry key, for instance "HKLM\A" and "A". Their values meet only in the tree, so the check
   // is made there, before anything is set, and a second value cannot replace the first.
   if (tree.findValue(keyPath, name) != nullptr) {
      return fail(n.keyOffset, "a second value named \"" + name + "\" in the key \"" + keyPath +
                                   "\" (names compare without regard to case)");
   }
   // The JSON kind picks the form: a bare string or integer is the short form with the type
   // implied, while an object spells out the type and is handled below the switch.
   switch (n.kind) {
   case tNode::tKind::kString:
      tree.setString(keyPath, name, n.text);
      return true;
   case tNode::tKind::kInteger:
   case tNode::tKind::kUnsigned: {
      uint64_t v = 0;
      // Negative numbers are welcome and stored as their bit pattern: -1 is kept as 0xFFFFFFFF.
      if (!number(n, INT32_MIN, UINT32_MAX, what, v)) {
         return false;
      }
      tree.setDword(keyPath, name, uint32_t(v));
      return true;
   }
   case tNode::tKind::kObject:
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
   // A numeric type may be any 32-bit number, including ones without a name. For those the bytes
   // have to be given with "hex", because "data" is understood for five types only.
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
   // The two comparisons are equal when both keys are missing and when both are present, so this
   // one test refuses either case.
   if ((data == nullptr) == (hex == nullptr)) {
      return fail(n.offset, what + " needs exactly one of \"data\" and \"hex\"");
   }
   // Raw bytes go with any type and are stored as they stand, without a check that they suit it. A
   // string given this way must therefore bring its own encoding and terminator, if it is to have
   // one.
   if (hex != nullptr) {
      if (!expect(*hex, tNode::tKind::kString, "\"hex\"")) {
         return false;
      }
      std::vector<uint8_t> bytes;
      const std::string& s = hex->text;
      // The index moves by one over a separator and by two over a pair, so separators are
      // optional: "43 00,3a" and "43003a" both give 43 00 3a. A single digit left at the end fails
      // the length test. An empty text gives a value of zero bytes.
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
      tree.setBytes(keyPath, name, type, std::move(bytes));
      return true;
   }
   switch (type) {
   case kRegSz:
   case kRegExpandSz:
      if (!expect(*data, tNode::tKind::kString, "the \"data\" of a string value")) {
         return false;
      }
      // The type is passed on, since REG_SZ and REG_EXPAND_SZ share this branch and differ in
      // nothing but their number.
      tree.setString(keyPath, name, data->text, type);
      return true;
   case kRegMultiSz: {
      if (!expect(*data, tNode::tKind::kArray, "the \"data\" of a REG_MULTI_SZ value")) {
         return false;
      }
      // The texts are collected first and handed over together, because the value is one list; a
      // bad element fails before the tree is touched. An empty array is accepted.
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
      // The range covers all 64-bit patterns, signed or not, so no integer the parser can hold is
      // refused. In hexadecimal, a pattern up to "0xFFFFFFFFFFFFFFFF" fits as well.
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

// Fills a tree from an object whose keys are registry paths and whose members are values. It
// serves the machine's registry and an interface's hardware key; `isMachine` turns on the hive
// prefixes and the demand for a path, which do not suit a hardware key, where "" is a valid path.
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
            // The prefix is compared in upper case, so "hklm\" works too. A path shorter than the
            // prefix gives a shorter substring and simply does not match.
            if (upperCaseUtf8(path.substr(0, len)) == prefix) {
               path = path.substr(len);
            }
         }
         // The copy serves only to see whether anything but backslashes is left: "HKLM\" ends up
         // empty and is refused. The path itself goes on with its outer backslashes.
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
      // The key is requested before its values are read, so that a path with an empty object is
      // not skipped just because it has no value to set.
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

// "lspci" or "sysfs" and "domain": the functions of a real hierarchy, read by the PCI sources
// (krapal/os/virtual/pciSources), before the listed functions.
bool cFormatReader::pciSource(const tNode& n) {
   // The domain is passed on even when no source follows, because it also applies to functions
   // listed by hand; without the key it is 0.
   uint64_t domain = 0;
   if (const tNode* d = member(n, "domain")) {
      if (!number(*d, 0, UINT32_MAX, "\"domain\"", domain)) {
         return false;
      }
   }
   out_.setPciDomain(uint32_t(domain));
   const tNode* lspci = member(n, "lspci");
   const tNode* sysfs = member(n, "sysfs");
   if (lspci != nullptr && sysfs != nullptr) {
      return fail(sysfs->keyOffset, "\"pci\" takes one source, \"lspci\" or \"sysfs\"");
   }
   const tNode* source = lspci != nullptr ? lspci : sysfs;
   if (source == nullptr) {
      return true;
   }
   const std::string what = lspci != nullptr ? "\"lspci\"" : "\"sysfs\"";
   if (!expect(*source, tNode::tKind::kString, what)) {
      return false;
   }
   if (source->text.empty()) {
      return fail(source->offset, what + " is empty");
   }
   std::filesystem::path p(source->text);
   // Resolved against the folder of the file, so a file and the dump beside it can be moved
   // together and read from any current directory.
   if (p.is_relative()) {
      p = std::filesystem::path(base_) / p;
   }
   const std::string path = p.lexically_normal().string();
   sourceName_ = (lspci != nullptr ? "the dump \"" : "the folder \"") + source->text + "\"";
   std::vector<tPciFunction> functions;
   std::string why;
   const bool read = lspci != nullptr ? readLspciDumpFile(path, uint32_t(domain), functions, why)
                                      : readSysfsFolder(path, uint32_t(domain), functions, why);
   // The readers explain a failure in `why`. The place reported is that of the path in this file,
   // as the fault inside a dump has no position in this text.
   if (!read) {
      return fail(source->offset, why);
   }
   for (const tPciFunction& f : functions) {
      out_.addPciFunction(f);
      // All functions from the source share the offset of its path, since they have no text of
      // their own here. Without these entries the indices from validate() would point at the wrong
      // listed function.
      functionOffsets_.push_back(source->offset);
   }
   return true;
}

bool cFormatReader::pci(const tNode& n) {
   if (!expect(n, tNode::tKind::kObject, "\"pci\"") ||
       !keysOf(n, {"rootBuses", "lspci", "sysfs", "domain", "functions", "faults"}, "\"pci\"")) {
      return false;
   }
   // Comes before the listed functions: the check for a location that is also in the source needs
   // the source's functions in out_ and its name in sourceName_.
   if (!pciSource(n)) {
      return false;
   }
   if (const tNode* roots = member(n, "rootBuses")) {
      if (!expect(*roots, tNode::tKind::kArray, "\"rootBuses\"")) {
         return false;
      }
      std::vector<uint8_t> buses;
      for (const tNode& b : roots->members) {
         uint64_t v = 0;
         if (!number(b, 0, 0xFF, "a root bus", v)) {
            return false;
         }
         buses.push_back(uint8_t(v));
      }
      // An empty array is passed on as well. It sets an explicit, empty list, which is not the
      // same as leaving the key out, where the root buses are worked out from the functions.
      out_.setRootBuses(std::move(buses));
   }
   if (const tNode* functions = member(n, "functions")) {
      if (!expect(*functions, tNode::tKind::kArray, "\"functions\"")) {
         return false;
      }
      for (const tNode& f : functions->members) {
         if (!expect(f, tNode::tKind::kObject, "a PCI function") ||
             !keysOf(f, {"at", "id", "subsystem", "secondaryBus", "subordinateBus", "link"},
                     "a PCI function")) {
            return false;
         }
         tPciFunction fn;
         const tNode* at = member(f, "at");
         const tNode* id = member(f, "id");
         if (at == nullptr || id == nullptr) {
            return fail(f.offset, "a PCI function needs \"at\" and \"id\"");
         }
         // Reused for the subsystem below, so the vendor and device must be copied out before
         // that.
         uint32_t ids = 0;
         if (!location(*at, "\"at\"", fn.at) || !idPair(*id, "\"id\"", ids)) {
            return false;
         }
         fn.vendorId = uint16_t(ids >> 16);
         fn.deviceId = uint16_t(ids);
         if (const tNode* sub = member(f, "subsystem")) {
            if (!idPair(*sub, "\"subsystem\"", ids)) {
               return false;
            }
            fn.subsystemVendorId = uint16_t(ids >> 16);
            fn.subsystemId = uint16_t(ids);
         }
         if (const tNode* sec = member(f, "secondaryBus")) {
            uint64_t v = 0;
            if (!number(*sec, 0, 0xFF, "\"secondaryBus\"", v)) {
               return false;
            }
            // Setting this is what makes the function a bridge; without the key it stays an
            // ordinary function.
            fn.secondaryBus = uint8_t(v);
         }
         if (const tNode* sub = member(f, "subordinateBus")) {
            uint64_t v = 0;
            if (!fn.secondaryBus) {
               return fail(sub->keyOffset, "\"subordinateBus\" needs \"secondaryBus\"");
            }
            if (!number(*sub, 0, 0xFF, "\"subordinateBus\"", v)) {
               return false;
            }
            // The subordinate bus is the highest one behind the bridge, so it cannot be below the
            // secondary. Equal is fine: a bridge with 3 and 3 has a single bus behind it.
            if (v < *fn.secondaryBus) {
               return fail(sub->offset, "\"subordinateBus\" is below \"secondaryBus\"");
            }
            fn.subordinateBus = uint8_t(v);
         }
         if (const tNode* link = member(f, "link")) {
            tPciLink l;
            if (!pciLink(*link, l)) {
               return false;
            }
            fn.link = l;
         }
         // This catches only a clash with the source, where the message can name the dump or
         // folder. Two listed functions at one location pass here and are found by validate() at
         // the end of read().
         if (const tPciFunction* real = out_.findFunction(fn.at);
             real != nullptr && real->fromSource) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%02x:%02x.%x", fn.at.bus, fn.at.device, fn.at.function);
            return fail(at->offset,
                        std::string("the function ") + buf + " is also in " + sourceName_);
         }
         // This call and the push after it belong together, so that index i of the function and
         // entry i of the offsets stay the same item.
         out_.addPciFunction(fn);
         functionOffsets_.push_back(f.offset);
      }
   }
   if (const tNode* faults = member(n, "faults")) {
      if (!expect(*faults, tNode::tKind::kArray, "\"faults\"")) {
         return false;
      }
      for (const tNode& f : faults->members) {
         if (!expect(f, tNode::tKind::kObject, "a fault") ||
             !keysOf(f, {"op", "id", "at", "bus", "code", "times"}, "a fault")) {
            return false;
         }
         const tNode* op = member(f, "op");
         const tNode* code = member(f, "code");
         if (op == nullptr || code == nullptr) {
            return fail(f.offset, "a fault needs \"op\" and \"code\"");
         }
         if (!expect(*op, tNode::tKind::kString, "\"op\"")) {
            return false;
         }
         tPciFault fault;
         const auto which = bridgeOpFromName(op->text);
         if (!which) {
            std::string list;
            // The list is built from the operations themselves, so a new one appears in the
            // message without a change here. It relies on their values running from 0 to
            // kBridgeOpCount - 1.
            for (size_t i = 0; i < kBridgeOpCount; ++i) {
               list += i == 0 ? "" : ", ";
               list += bridgeOpName(tBridgeOp(i));
            }
            return fail(op->offset,
                        "unknown operation \"" + op->text + "\" (operations: " + list + ")");
         }
         fault.op = *which;
         uint64_t v = 0;
         if (!number(*code, INT32_MIN, INT32_MAX, "\"code\"", v)) {
            return false;
         }
         // number() delivered the code as a 64-bit pattern, sign-extended where needed, so the
         // cast through int64_t restores the sign: both -1 and "0xFFFFFFFF" give -1.
         fault.code = int32_t(int64_t(v));
         // Three operations deal with the whole machine and not with one function, so a filter by
         // identifiers could not match anything and is refused. findBridgesById searches by
         // identifiers and thus takes "id" but not "at"; "bus" belongs to getParentBridge alone,
         // which is asked by bus.
         const bool takesId = fault.op != tBridgeOp::kInitializeBridgeAccess &&
                              fault.op != tBridgeOp::kFinalizeBridgeAccess &&
                              fault.op != tBridgeOp::kGetRootBuses;
         const bool takesAt = takesId && fault.op != tBridgeOp::kFindBridgesById;
         const bool takesBus = fault.op == tBridgeOp::kGetParentBridge;
         if (const tNode* id = member(f, "id")) {
            if (!takesId) {
               return fail(id->keyOffset, std::string("\"id\" does not apply to ") + op->text);
            }
            uint32_t ids = 0;
            if (!idPair(*id, "\"id\"", ids)) {
               return false;
            }
            // Vendor in the high half, device in the low, as idPair packs them. Filters that are
            // absent stay unset in the fault.
            fault.id = ids;
         }
         if (const tNode* at = member(f, "at")) {
            if (!takesAt) {
               return fail(at->keyOffset, std::string("\"at\" does not apply to ") + op->text);
            }
            tPciLocation l;
            if (!location(*at, "\"at\"", l)) {
               return false;
            }
            fault.at = l;
         }
         if (const tNode* bus = member(f, "bus")) {
            if (!takesBus) {
               return fail(bus->keyOffset, std::string("\"bus\" does not apply to ") + op->text);
            }
            if (!number(*bus, 0, 0xFF, "\"bus\"", v)) {
               return false;
            }
            fault.bus = uint8_t(v);
         }
         if (const tNode* times = member(f, "times")) {
            if (!number(*times, 0, UINT32_MAX, "\"times\"", v)) {
               return false;
            }
            fault.times = uint32_t(v);
         }
         out_.addPciFault(fault);
      }
   }
   return true;
}

bool cFormatReader::interfaces(const tNode& n) {
   if (!expect(n, tNode::tKind::kArray, "\"interfaces\"")) {
      return false;
   }
   for (const tNode& i : n.members) {
      if (!expect(i, tNode::tKind::kObject, "an interface") ||
          !keysOf(i, {"class", "path", "present", "function", "hardwareKey", "driver"},
                  "an interface")) {
         return false;
      }
      const tNode* cls = member(i, "class");
      const tNode* path = member(i, "path");
      if (cls == nullptr || path == nullptr) {
         return fail(i.offset, "an interface needs \"class\" and \"path\"");
      }
      if (!expect(*cls, tNode::tKind::kString, "\"class\"") ||
          !expect(*path, tNode::tKind::kString, "\"path\"")) {
         return false;
      }
      const auto guid = parseGuid(cls->text);
      if (!guid) {
         return fail(cls->offset, "\"class\" \"" + cls->text +
                                      "\" is no GUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
      }
      if (path->text.empty()) {
         return fail(path->offset, "\"path\" is empty");
      }
      tDeviceInterface d;
      d.classGuid = *guid;
      d.path = path->text;
      if (const tNode* present = member(i, "present")) {
         if (!expect(*present, tNode::tKind::kBool, "\"present\"")) {
            return false;
         }
         // Without the key the default of tDeviceInterface applies.
         d.present = present->boolean;
      }
      if (const tNode* fn = member(i, "function")) {
         tPciLocation l;
         if (!location(*fn, "\"function\"", l)) {
            return false;
         }
         // Only the form of the location is checked here. Whether a function stands there is left
         // to validate(), which sees the complete list.
         d.function = l;
      }
      if (const tNode* hw = member(i, "hardwareKey")) {
         // Set even when the object is empty, so an interface can have a hardware key without
         // values, which differs from having none.
         d.hasHardwareKey = true;
         if (!registryKeys(d.hardwareKey, *hw, "\"hardwareKey\"", false)) {
            return false;
         }
      }
      if (const tNode* drv = member(i, "driver")) {
         if (!expect(*drv, tNode::tKind::kObject, "\"driver\"") ||
             !keysOf(*drv, {"openError", "requests"}, "\"driver\"")) {
            return false;
         }
         tDriver driver;
         uint64_t v = 0;
         if (const tNode* oe = member(*drv, "openError")) {
            if (!number(*oe, 0, UINT32_MAX, "\"openError\"", v)) {
               return false;
            }
            driver.openError = uint32_t(v);
         }
         if (const tNode* reqs = member(*drv, "requests")) {
            if (!expect(*reqs, tNode::tKind::kObject, "\"requests\"")) {
               return false;
            }
            for (const tNode& r : reqs->members) {
               const std::string& codeText = r.key;
               uint64_t code = 0;
               bool ok = false;
               // A control code is a JSON key and so always text, and number() cannot be used on
               // it. Hexadecimal is recognised by its prefix; anything else must be decimal
               // digits.
               if (codeText.size() > 2 && codeText[0] == '0' &&
                   (codeText[1] == 'x' || codeText[1] == 'X')) {
                  ok = parseHex(std::string_view(codeText).substr(2), code);
               } else if (!codeText.empty() && codeText.size() <= 10) {
                  // The limit of ten characters, the length of 4294967295, keeps std::stoull from
                  // throwing: even 9999999999 fits 64 bits. It is then refused by the comparison
                  // with UINT32_MAX. The conversion runs only once the text is known to be all
                  // digits.
                  ok = codeText.find_first_not_of("0123456789") == std::string::npos;
                  code = ok ? std::stoull(codeText) : 0;
               }
               if (!ok || code > UINT32_MAX) {
                  return fail(r.keyOffset, "the control code \"" + codeText +
                                               "\" is no 32-bit number (\"0x...\" or decimal)");
               }
               // "0x10" and "16" are different keys to the builder but one control code, so the
               // repeat shows only after the conversion.
               if (driver.requests.count(uint32_t(code)) != 0) {
                  return fail(r.keyOffset, "the control code \"" + codeText + "\" appears twice");
               }
               if (!expect(r, tNode::tKind::kObject, "a reply") ||
                   !keysOf(r, {"value", "status", "error", "pending"}, "a reply")) {
                  return false;
               }
               tDriverReply reply;
               const tNode* value = member(r, "value");
               const tNode* status = member(r, "status");
               const tNode* error = member(r, "error");
               const tNode* pending = member(r, "pending");
               if (pending != nullptr && pending->kind != tNode::tKind::kObject &&
                   pending->kind != tNode::tKind::kBool) {
                  return fail(pending->offset, std::string("\"pending\" must be a boolean or an "
                                                           "object, not ") +
                                                   kindName(pending->kind));
               }
               // "pending": false counts as if the key were absent, so it may stand beside
               // "value", "status" or "error".
               const bool isPending = pending != nullptr &&
                                      (pending->kind == tNode::tKind::kObject || pending->boolean);
               // A reply takes one of three forms: words, an error, or pending. {"error": 5,
               // "value": 1} is refused, and so is an error with a true "pending". An empty object
               // passes and gives the default reply.
               if ((error != nullptr || isPending) &&
                   (value != nullptr || status != nullptr || (error != nullptr && isPending))) {
                  return fail(r.offset, "a reply has \"value\" and \"status\", or \"error\", or "
                                        "\"pending\", not several");
               }
               if (isPending && pending->kind == tNode::tKind::kObject) {
                  // Completes after "afterMs" with the words of the object.
                  if (!keysOf(*pending, {"afterMs", "value", "status"}, "\"pending\"")) {
                     return false;
                  }
                  const tNode* after = member(*pending, "afterMs");
                  if (after == nullptr) {
                     return fail(pending->offset, "\"pending\" needs \"afterMs\" (or is true)");
                  }
                  // `v` must survive until afterMs is stored below. It does, because replyWords
                  // has a variable of its own for the words. The words stand inside "pending", not
                  // beside it.
                  if (!number(*after, 0, UINT32_MAX, "\"afterMs\"", v) ||
                      !replyWords(*pending, reply)) {
                     return false;
                  }
                  reply.kind = tDriverReply::tKind::kPending;
                  reply.completes = true;
                  reply.afterMs = uint32_t(v);
               } else if (isPending) {
                  reply = tDriverReply::pending();
               } else if (error != nullptr) {
                  if (!number(*error, 1, UINT32_MAX, "\"error\"", v)) {
                     return false;
                  }
                  reply = tDriverReply::failing(uint32_t(v));
               } else if (!replyWords(r, reply)) {
                  return false;
               }
               // Stored only after the whole reply has been checked, so the map gets no half-read
               // entry.
               driver.requests[uint32_t(code)] = reply;
            }
         }
         d.driver = driver;
      }
      // The interface is added when all its parts have been read. As with the functions, its
      // offset follows at once to keep the two lists in step.
      out_.addInterface(d);
      interfaceOffsets_.push_back(i.offset);
   }
   return true;
}

// Checks the sections in a fixed order, whatever their order in the file, and stops at the first
// fault. "format" comes first, so that a file of another format is reported as such before its
// sections are looked at. The other sections are optional.
bool cFormatReader::read(const tNode& root) {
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
   if (v != 1) {
      return fail(format->offset, "format " + std::to_string(v) + " is not supported (only 1)");
   }
   if (const tNode* version = member(root, "windowsVersion")) {
      if (!expect(*version, tNode::tKind::kString, "\"windowsVersion\"")) {
         return false;
      }
      if (version->text == "fail") {
         // The text "fail" stands for a system whose version query fails, not for a version.
         out_.setWindowsVersionFails(true);
      } else {
         unsigned major = 0, minor = 0;
         char extra = 0;
         const std::string& t = version->text;
         const bool digitsOnly =
             !t.empty() && t.find_first_not_of("0123456789.") == std::string::npos;
         // The digits test is needed because %u would accept blanks and signs. Exactly two
         // conversions are wanted: "10" gives one, and in "10.0.1" the second dot lands in `extra`
         // and gives three. With 11 characters at most, each number has at most nine digits and
         // fits 32 bits.
         if (!digitsOnly || std::sscanf(t.c_str(), "%u.%u%c", &major, &minor, &extra) != 2 ||
             t.size() > 11) {
            return fail(version->offset,
                        "\"windowsVersion\" \"" + t + "\" is neither \"major.minor\" nor \"fail\"");
         }
         out_.setWindowsVersion(major, minor);
      }
   }
   if (const tNode* drives = member(root, "drives")) {
      if (!expect(*drives, tNode::tKind::kObject, "\"drives\"")) {
         return false;
      }
      // "C", "c" and "C:" are different texts for one drive, so repeats are tracked by the letter
      // they come down to.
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
            // The path is resolved here because setRootFolder would take a relative one from the
            // current directory of the process. lexically_normal tidies it without asking whether
            // the folder exists.
            out_.setRootFolder(p.lexically_normal().string());
            continue;
         }
         const bool shape =
             (letterText.size() == 1 || (letterText.size() == 2 && letterText[1] == ':'));
         // Clearing bit 0x20 turns a small letter into its capital: 'c', 0x63, becomes 'C', 0x43.
         // No character other than a letter lands between A and Z this way. An empty key has no
         // shape, and its first character is not read.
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
         // Made relative to the folder of the file beforehand, for the same reason as the root
         // folder.
         out_.setDrive(letter, p.lexically_normal().string());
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
   // Comes last because the rules span sections: an interface may name a function, and bridges
   // must be seen together. The index is turned back into a place in the text through the list
   // that matches isInterface; an index without an entry falls back to the start of the file.
   if (!out_.validate(why, &index, &isInterface)) {
      const auto& offsets = isInterface ? interfaceOffsets_ : functionOffsets_;
      return fail(index < offsets.size() ? offsets[index] : 0, why);
   }
   return true;
}

} // namespace

// Runs the two passes: the builder makes the tree, then the reader checks it and fills `out`.
// `out` is reset first, so nothing of an earlier machine remains; after a failure its content is
// incomplete and should not be used.
bool parseSystemText(std::string_view text, const std::string& baseFolder, cVirtualSystem& out,
                     tLoadError& error) {
   error = tLoadError();
   try {
      out = cVirtualSystem();
      // Declared before the builder and the iterators, which all refer to it. The iterators raise
      // it as the parser reads, and the builder looks at it in each event.
      size_t consumed = 0;
      cTreeBuilder builder(text, consumed);
      tTrackingIterator first(text.data(), text.data(), &consumed);
      // Built without a counter: it marks the end and is not advanced.
      tTrackingIterator last(text.data() + text.size(), text.data(), nullptr);
      // The last two arguments make the parse strict, so text after the closing brace is an error,
      // and let comments be skipped as if they were blanks. Skipped comments still pass through
      // the iterator, so the offsets stay right.
      const bool parsed = nlohmann::json::sax_parse(
          first, last, &builder, nlohmann::json::input_format_t::json, true, true);
      cFormatReader reader(text, baseFolder, out, error);
      // A builder that failed has its own message and place. If the parser gave up without one,
      // the general message is used and the place is the start of the text.
      if (!parsed || builder.failed) {
         placeOffset(text, builder.errorOffset, error);
         error.message = builder.failed ? builder.errorMessage : "the text is no JSON document";
         return false;
      }
      return reader.read(builder.root);
   } catch (const std::bad_alloc&) {
      // The standard containers' allocator failing: the one exception that can arise here.
      error.line = 0;
      // With the line at 0, tLoadError::text prints this message without a position, since no
      // place in the text is to blame.
      error.message = "out of memory while reading the file";
      return false;
   }
}

#else

// The variant for a build without the JSON library. It leaves the system as it was and sets no
// line, so the message is shown without a position.
bool parseSystemText(std::string_view, const std::string&, cVirtualSystem&, tLoadError& error) {
   error = tLoadError();
   error.message = "this build reads no virtual system files (nlohmann-json was not found)";
   return false;
}

#endif

// Makes a message fit to print on a terminal. Messages quote keys and texts from the file, which
// may hold control characters; those come out as visible escapes, while newlines and other UTF-8
// text pass unchanged. A backslash is not escaped, so the result cannot be turned back with
// certainty.
std::string terminalMessage(std::string_view text) {
   std::string out;
   for (size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
      // A byte 0x80..0x9F continues a sequence after a byte of 0x80 or more (0xC2 starts a C1
      // character); after anything else it stands alone.
      const bool alone =
          b >= 0x80 && b <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80);
      // Catches the ASCII controls except newline, DEL, and a lone byte from 0x80 to 0x9F. An
      // escape character 0x1B becomes the four characters \x1b, and a tab becomes \x09.
      if ((b < 0x20 && b != '\n') || b == 0x7F || alone) {
         char escaped[8];
         std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
         out += escaped;
      } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
         char escaped[8];
         std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
         out += escaped;
         // The second byte has been dealt with as part of the pair, so the loop must step over it.
         ++i;
      } else {
         out += char(b);
      }
   }
   return out;
}

// Reads the file and hands its text to parseSystemText together with the folder that relative
// paths start from. If the file cannot be read, `out` is left as it was.
bool readSystemFile(const std::string& path, cVirtualSystem& out, tLoadError& error) {
   error = tLoadError();
   // The system's own reason ("No such file or directory", "Is a directory", "Permission
   // denied", "a FIFO, not a regular file") tells the user what to mend.
   std::string text;
   std::string reason;
   if (!readWholeFile(path, kNoSizeLimit, text, reason)) {
      // Lets a caller tell a file that could not be read from one whose content is wrong; the
      // latter has a line and a column instead.
      error.unreadable = true;
      error.message = reason;
      return false;
   }
   std::error_code ec;
   // Made absolute before the last part is cut off, so a bare file name also has a folder:
   // "m.json" read in /w gives /w. Symbolic links are not followed, so the folder is the one in
   // the path given. If this fails, "." stands in for it.
   std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(path), ec);
   const std::string base = ec ? std::string(".") : folder.parent_path().string();
   return parseSystemText(text, base, out, error);
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
