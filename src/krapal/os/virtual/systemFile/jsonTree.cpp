// The JSON tree of a virtual system file, built from nlohmann-json's SAX events. Portable C++.
#include "krapal/os/virtual/systemFile/jsonTree.h"

#if defined(KRJEXFU_HAVE_JSON)

#include <iterator>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "krapal/os/virtual/registryTree.h"

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

// Builds a tree of nodes from JSON text in one pass and remembers where each value and key began.
// The value events of the parser carry no position, so readJsonTree feeds it an iterator that
// records how far it has read, and cTreeBuilder works back from that shared count to the start of
// each token. The builder keeps the first fault as a byte offset, which placeOffset turns into a
// line and column.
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

namespace {

// An input iterator over the text that records how far the parser has read, so that the SAX
// events can be placed in the text.
class tTrackingIterator {
public:
   using iterator_category = std::forward_iterator_tag;
   using value_type = char;
   using difference_type = std::ptrdiff_t;
   using pointer = const char*;
   using reference = const char&;

   tTrackingIterator() = default;
   tTrackingIterator(const char* p, const char* base, size_t* consumed)
       : p_(p), base_(base), consumed_(consumed) {}
   reference operator*() const { return *p_; }
   // Copies of the iterator share one counter. It moves only forward, so advancing an older copy
   // cannot pull it back.
   tTrackingIterator& operator++() {
      ++p_;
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
   // Compares positions alone, so that the reading iterator can meet the end iterator, which has
   // no counter.
   bool operator==(const tTrackingIterator& o) const { return p_ == o.p_; }
   bool operator!=(const tTrackingIterator& o) const { return p_ != o.p_; }

private:
   const char* p_ = nullptr;
   const char* base_ = nullptr;
   size_t* consumed_ = nullptr;
};

bool isNumberChar(char c) {
   return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Receives the parser's events; returning false from one stops the parse. `stack_` and `keysSeen_`
// grow and shrink together, one entry for each open object or array.
class cTreeBuilder {
public:
   using json = nlohmann::json;

   cTreeBuilder(std::string_view text, const size_t& consumed) : text_(text), consumed_(consumed) {}

   tNode root;
   bool failed = false;
   size_t errorOffset = 0;
   std::string errorMessage;

   // The literal has just been read to its last letter, so its start lies its own length back: 4
   // for null and true, 5 for false.
   bool null() { return value(tNode::tKind::kNull, endOfLiteral(4)); }
   bool boolean(bool v) {
      tNode* n = value(tNode::tKind::kBool, endOfLiteral(v ? 4 : 5));
      if (n != nullptr) {
         n->boolean = v;
      }
      return n != nullptr;
   }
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
   // Keeps the kind but not the value, which is enough for cFormatReader::number to refuse it. The
   // parser also reports integers too large for 64 bits this way.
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
   bool binary(json::binary_t&) { return fail(consumed_, "binary values are not JSON"); }
   bool start_object(std::size_t) { return open(tNode::tKind::kObject); }
   bool start_array(std::size_t) { return open(tNode::tKind::kArray); }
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
   // Keys are compared with regard to case, so "a" and "A" may stand in one object. The key waits
   // in `pendingKey_` until value() takes it; for a nested object that happens in open(), before
   // an inner key can overwrite it.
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
      // Cuts the library's prefix up to the first ": ", because readJsonTree places the fault
      // itself. The example above leaves "syntax error ...".
      if (colon != std::string::npos) {
         what = what.substr(colon + 2);
      }
      // The position counts the characters read, so the last one read is one lower; 0 stays 0.
      return fail(position > 0 ? position - 1 : 0, what);
   }

private:
   bool fail(size_t offset, std::string message) {
      // The first fault wins, so a later report cannot replace the message or its place.
      if (!failed) {
         failed = true;
         errorOffset = offset;
         errorMessage = std::move(message);
      }
      return false;
   }

   size_t endOfLiteral(size_t length) const { return consumed_ >= length ? consumed_ - length : 0; }
   size_t startOfNumber() const {
      size_t p = std::min(consumed_, text_.size());
      // The parser must read one character past a number to see its end, and this loop steps back
      // over it. In "[12, 3]" the count is 4 after the comma; the first loop goes to 3 and the
      // second to 1, where the 1 stands.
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
      // Starts before the closing quote, which is the last character consumed. In "a\"b", quotes
      // included, the quote at 3 has one backslash before it and is passed over, so the search
      // ends at 0.
      for (size_t q = p - 1; q-- > 0;) {
         if (text_[q] != '"') {
            continue;
         }
         size_t slashes = 0;
         while (q >= slashes + 1 && text_[q - slashes - 1] == '\\') {
            ++slashes;
         }
         if (slashes % 2 == 0) {
            return q;
         }
      }
      return 0;
   }

   // The pointer holds until the parent gains its next member, as the vector may then move. Those
   // in `stack_` stay good because only the innermost open value gains members, and none of its
   // children is open at that moment.
   tNode* value(tNode::tKind kind, size_t offset) {
      tNode* target = nullptr;
      if (stack_.empty()) {
         target = &root;
      } else if (stack_.back()->kind == tNode::tKind::kObject) {
         stack_.back()->members.emplace_back();
         target = &stack_.back()->members.back();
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
      // Tested before the push, so exactly kMaxDepth levels may be open. The bracket was the last
      // character read, hence the offset of consumed_ - 1.
      if (stack_.size() >= kMaxDepth) {
         return fail(consumed_ > 0 ? consumed_ - 1 : 0, "values are nested too deeply");
      }
      tNode* n = value(kind, consumed_ > 0 ? consumed_ - 1 : 0);
      stack_.push_back(n);
      // Arrays get a set too, though it stays empty, so that the pops at the end of either kind
      // match.
      keysSeen_.emplace_back();
      return true;
   }

   std::string_view text_;
   const size_t& consumed_;
   std::vector<tNode*> stack_;
   // For each open value, the keys of its members so far (none for an array).
   std::vector<std::set<std::string, tCountedNameLess>> keysSeen_;
   std::string pendingKey_;
   size_t pendingKeyOffset_ = 0;
};

} // namespace

void placeOffset(std::string_view text, size_t offset, tLoadError& error) {
   uint32_t line = 1, column = 1;
   for (size_t i = 0; i < offset && i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
         ++line;
         column = 1;
      } else if ((c & 0xC0) != 0x80) {
         ++column;
      }
   }
   error.line = line;
   error.column = column;
}

bool readJsonTree(std::string_view text, tNode& root, tLoadError& error) {
   // Must outlive the builder and the iterator, which refer to it.
   size_t consumed = 0;
   cTreeBuilder builder(text, consumed);
   tTrackingIterator first(text.data(), text.data(), &consumed);
   tTrackingIterator last(text.data() + text.size(), text.data(), nullptr);
   // The two flags make the parser demand that nothing follows the document and let it skip
   // comments.
   const bool parsed = nlohmann::json::sax_parse(first, last, &builder,
                                                 nlohmann::json::input_format_t::json, true, true);
   if (!parsed || builder.failed) {
      placeOffset(text, builder.errorOffset, error);
      error.message = builder.failed ? builder.errorMessage : "the text is no JSON document";
      return false;
   }
   // The caller's root changes on success only; a failed parse returns before this.
   root = std::move(builder.root);
   return true;
}

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0

#endif
