// Containers of the library: narrow and UTF-16 strings, vectors, lists and ordered maps over the
// platform allocator. None of them throws: an allocation that fails sets the container's one-byte
// allocation-failure flag, leaves the container as it was before the operation, and the caller
// merges the flag into its status record with mergeAllocationFailure().
//
// Elements that are containers themselves are checked after they are copied in: a failed copy of
// an element sets the flag of the outer container and the element is not added.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/halt.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

// Wraps the standard string, vector, list and map so that a failed allocation becomes a flag
// instead of an exception. tPlatformAllocator turns a null from the platform allocator into
// bad_alloc, and nDetail::guarded() or guardedString() catches it at the wrapper's edge and sets
// the flag. Elements that are containers carry flags of their own, so adding one to a vector, list
// or map looks at that flag afterwards and takes the element out again if it is set. Flags are
// sticky: later successes do not clear them, so a caller can run several operations and check
// once.
template <class T>
struct tPlatformAllocator {
   using value_type = T;
   tPlatformAllocator() noexcept = default;
   // The standard list and map allocate their own node types, not T, and make the allocator for
   // those from this one through this conversion.
   template <class U>
   tPlatformAllocator(const tPlatformAllocator<U>&) noexcept {}
   T* allocate(std::size_t n) {
      // The product is taken in 64 bits, so that on a 32-bit build it does not wrap before the
      // allocator sees it.
      void* p = _memNewUsingCRT(static_cast<uint64_t>(n) * sizeof(T), 0, nullptr);
      if (p == nullptr) {
         throw std::bad_alloc();
      }
      return static_cast<T*>(p);
   }
   void deallocate(T* p, std::size_t) noexcept { _memDelete(p); }
   // The allocator has no state, so memory from one instance can be freed by another. The swaps
   // and moves below rely on this to hand over storage without copying.
   template <class U>
   bool operator==(const tPlatformAllocator<U>&) const noexcept {
      return true;
   }
};

namespace nDetail {
// Recognises a type by the call alone, so containers within containers are found at compile time
// and need no common base class.
template <class T>
concept tHasAllocationFlag = requires(const T& t) {
   t.allocationFailed();
};

template <class T>
bool elementFailed(const T& t) {
   // A type without allocationFailed() counts as good. A struct that holds strings or vectors must
   // offer allocationFailed() itself, or a failed copy of its members goes unnoticed here.
   if constexpr (tHasAllocationFlag<T>) {
      return t.allocationFailed();
   } else {
      return false;
   }
}

// Runs `f`; a failed allocation inside sets `flag` and makes the result false.
template <class F>
bool guarded(uint8_t& flag, F&& f) noexcept {
   try {
      f();
      return true;
   } catch (...) {
      // The clause catches everything, not only bad_alloc: for a vector, a size beyond its maximum
      // also ends here as a set flag.
      flag = 1;
      return false;
   }
}
// As guarded(), for the strings: a text that would outgrow the largest length of its type is
// not an allocation failure but the end of the process (ssHalt with "basic_string").
template <class F>
bool guardedString(uint8_t& flag, F&& f) noexcept {
   try {
      f();
      return true;
   } catch (const std::length_error&) {
      // This clause must stand before the catch-all, which would otherwise turn the length error
      // into a flag.
      ssHalt("basic_string");
   } catch (...) {
      flag = 1;
      return false;
   }
}
} // namespace nDetail

// --------------------------------------------------------------------------------------------
template <class tChar>
class tBasicString {
public:
   using tStd = std::basic_string<tChar, std::char_traits<tChar>, tPlatformAllocator<tChar>>;
   using tView = std::basic_string_view<tChar>;
   using value_type = tChar;
   static constexpr size_t npos = tStd::npos;

   tBasicString() noexcept = default;
   tBasicString(const tChar* text) noexcept { assign(text); }
   tBasicString(const tChar* text, size_t n) noexcept { assign(text, n); }
   explicit tBasicString(tView text) noexcept { assign(text); }
   // The copy takes over the flag too, since text that is incomplete in the source is incomplete
   // in the copy.
   tBasicString(const tBasicString& other) noexcept { assign(other); }
   tBasicString(tBasicString&& other) noexcept
       : s_(std::move(other.s_)), allocationFailed_(other.allocationFailed_) {}
   tBasicString& operator=(const tBasicString& other) noexcept {
      if (this != &other) {
         assign(other);
      }
      return *this;
   }
   tBasicString& operator=(tBasicString&& other) noexcept {
      // Swapping does not allocate. The old text moves into other and lives until other is changed
      // or destroyed.
      s_.swap(other.s_);
      // Joined, not replaced, so a failure recorded here before the move is still reported.
      allocationFailed_ |= other.allocationFailed_;
      return *this;
   }
   tBasicString& operator=(const tChar* text) noexcept { return assign(text); }

   bool allocationFailed() const noexcept { return allocationFailed_ != 0; }
   // The only way to reset the flag; neither clear() nor a successful assign() does so.
   void clearAllocationFailure() noexcept { allocationFailed_ = 0; }

   size_t size() const noexcept { return s_.size(); }
   size_t length() const noexcept { return s_.size(); }
   bool empty() const noexcept { return s_.empty(); }
   const tChar* c_str() const noexcept { return s_.c_str(); }
   const tChar* data() const noexcept { return s_.data(); }
   tChar* data() noexcept { return s_.data(); }
   // The view points into this string and is valid only until the next change to it.
   tView view() const noexcept { return tView(s_.data(), s_.size()); }
   operator tView() const noexcept { return view(); }
   tChar operator[](size_t i) const noexcept { return s_[i]; }
   tChar& operator[](size_t i) noexcept { return s_[i]; }
   tChar back() const noexcept { return s_.back(); }
   auto begin() const noexcept { return s_.begin(); }
   auto end() const noexcept { return s_.end(); }
   const tStd& std() const noexcept { return s_; }

   tBasicString& assign(tView text) noexcept {
      // The standard assign leaves the old text in place when it throws, so a failure here keeps
      // the previous value.
      nDetail::guardedString(allocationFailed_, [&] { s_.assign(text.data(), text.size()); });
      return *this;
   }
   tBasicString& assign(const tChar* text) noexcept {
      // Null counts as empty text; a standard view must not be built from a null pointer.
      return assign(text == nullptr ? tView() : tView(text));
   }
   tBasicString& assign(const tChar* text, size_t n) noexcept { return assign(tView(text, n)); }
   tBasicString& assign(const tBasicString& other) noexcept {
      assign(other.view());
      allocationFailed_ |= other.allocationFailed_;
      return *this;
   }
   tBasicString& append(tView text) noexcept {
      nDetail::guardedString(allocationFailed_, [&] { s_.append(text.data(), text.size()); });
      return *this;
   }
   tBasicString& append(const tChar* text) noexcept {
      return append(text == nullptr ? tView() : tView(text));
   }
   tBasicString& append(const tChar* text, size_t n) noexcept { return append(tView(text, n)); }
   tBasicString& append(size_t count, tChar c) noexcept {
      nDetail::guardedString(allocationFailed_, [&] { s_.append(count, c); });
      return *this;
   }
   tBasicString& append(const tBasicString& other) noexcept {
      append(other.view());
      allocationFailed_ |= other.allocationFailed_;
      return *this;
   }
   tBasicString& operator+=(tView text) noexcept { return append(text); }
   tBasicString& operator+=(const tChar* text) noexcept { return append(text); }
   tBasicString& operator+=(const tBasicString& other) noexcept { return append(other); }
   tBasicString& operator+=(tChar c) noexcept {
      push_back(c);
      return *this;
   }
   void push_back(tChar c) noexcept {
      nDetail::guardedString(allocationFailed_, [&] { s_.push_back(c); });
   }
   void pop_back() noexcept { s_.pop_back(); }
   void clear() noexcept { s_.clear(); }
   // Makes room for n characters; false (flag set) when that fails.
   bool reserve(size_t n) noexcept {
      return nDetail::guardedString(allocationFailed_, [&] { s_.reserve(n); });
   }
   bool resize(size_t n, tChar c = tChar()) noexcept {
      // Growth fills the new places with c; a failure keeps the old length.
      return nDetail::guardedString(allocationFailed_, [&] { s_.resize(n, c); });
   }
   void erase(size_t pos, size_t n = npos) noexcept {
      // The standard erase throws for a start past the end, which would end the process in a
      // noexcept function. On "abc", erase(3) removes nothing and erase(4) is ignored.
      if (pos <= s_.size()) {
         s_.erase(pos, n);
      }
   }
   size_t find(tChar c, size_t pos = 0) const noexcept { return s_.find(c, pos); }
   size_t find(tView t, size_t pos = 0) const noexcept { return s_.find(t, pos); }
   size_t rfind(tChar c, size_t pos = npos) const noexcept { return s_.rfind(c, pos); }
   int compare(tView other) const noexcept { return view().compare(other); }

   // Comparisons look at the text alone; the flags play no part.
   friend bool operator==(const tBasicString& a, const tBasicString& b) noexcept {
      return a.view() == b.view();
   }
   friend bool operator==(const tBasicString& a, tView b) noexcept { return a.view() == b; }
   friend bool operator==(const tBasicString& a, const tChar* b) noexcept {
      return a.view() == tView(b);
   }
   friend auto operator<=>(const tBasicString& a, const tBasicString& b) noexcept {
      return a.view() <=> b.view();
   }

private:
   tStd s_;
   uint8_t allocationFailed_ = 0;
};

using tString = tBasicString<char>;
using tWString = tBasicString<char16_t>;

// --------------------------------------------------------------------------------------------
template <class T>
class tVector {
public:
   using tStd = std::vector<T, tPlatformAllocator<T>>;
   using value_type = T;
   using iterator = typename tStd::iterator;
   using const_iterator = typename tStd::const_iterator;

   tVector() noexcept = default;
   tVector(const tVector& other) noexcept { assign(other); }
   tVector(tVector&& other) noexcept
       : v_(std::move(other.v_)), allocationFailed_(other.allocationFailed_) {}
   tVector& operator=(const tVector& other) noexcept {
      if (this != &other) {
         assign(other);
      }
      return *this;
   }
   tVector& operator=(tVector&& other) noexcept {
      v_.swap(other.v_);
      allocationFailed_ |= other.allocationFailed_;
      return *this;
   }

   bool allocationFailed() const noexcept { return allocationFailed_ != 0; }
   void clearAllocationFailure() noexcept { allocationFailed_ = 0; }

   void assign(const tVector& other) noexcept {
      // Builds the copy aside and swaps it in at the end, so this vector keeps its old elements if
      // one of the new ones fails. Each element goes through push_back(), which is what checks the
      // element's own flag.
      tVector copy;
      for (const T& e : other.v_) {
         if (!copy.push_back(e)) {
            allocationFailed_ = 1;
            return;
         }
      }
      v_.swap(copy.v_);
      allocationFailed_ |= other.allocationFailed_;
   }

   // Appends a copy; false (flag set) when the copy or the growth fails.
   bool push_back(const T& value) noexcept { return emplace_back(value); }
   bool push_back(T&& value) noexcept { return emplace_back(std::move(value)); }
   template <class... A>
   bool emplace_back(A&&... args) noexcept {
      // The element is built in place first, because the flag of the new copy exists only once the
      // copy does.
      const bool ok =
          nDetail::guarded(allocationFailed_, [&] { v_.emplace_back(std::forward<A>(args)...); });
      // back() is read only after a success; otherwise the vector may be empty.
      if (ok && nDetail::elementFailed(v_.back())) {
         v_.pop_back();
         allocationFailed_ = 1;
         return false;
      }
      return ok;
   }
   bool reserve(size_t n) noexcept {
      return nDetail::guarded(allocationFailed_, [&] { v_.reserve(n); });
   }
   bool resize(size_t n) noexcept {
      return nDetail::guarded(allocationFailed_, [&] { v_.resize(n); });
   }
   void pop_back() noexcept { v_.pop_back(); }
   void clear() noexcept { v_.clear(); }
   // Moves the later elements down, so iterators and references from the erased place on become
   // invalid. Returns the place of the next element.
   iterator erase(const_iterator it) noexcept { return v_.erase(it); }

   size_t size() const noexcept { return v_.size(); }
   bool empty() const noexcept { return v_.empty(); }
   T& operator[](size_t i) noexcept { return v_[i]; }
   const T& operator[](size_t i) const noexcept { return v_[i]; }
   T& front() noexcept { return v_.front(); }
   T& back() noexcept { return v_.back(); }
   const T& front() const noexcept { return v_.front(); }
   const T& back() const noexcept { return v_.back(); }
   T* data() noexcept { return v_.data(); }
   const T* data() const noexcept { return v_.data(); }
   iterator begin() noexcept { return v_.begin(); }
   iterator end() noexcept { return v_.end(); }
   const_iterator begin() const noexcept { return v_.begin(); }
   const_iterator end() const noexcept { return v_.end(); }

private:
   tStd v_;
   uint8_t allocationFailed_ = 0;
};

// --------------------------------------------------------------------------------------------
template <class T>
class tList {
public:
   using tStd = std::list<T, tPlatformAllocator<T>>;
   using value_type = T;
   using iterator = typename tStd::iterator;
   using const_iterator = typename tStd::const_iterator;

   tList() noexcept = default;
   // Only copying is declared, so moving a tList copies it element by element and may fail. swap()
   // is the way to hand over a list without allocating.
   tList(const tList& other) noexcept { assign(other); }
   tList& operator=(const tList& other) noexcept {
      if (this != &other) {
         assign(other);
      }
      return *this;
   }

   bool allocationFailed() const noexcept { return allocationFailed_ != 0; }
   void clearAllocationFailure() noexcept { allocationFailed_ = 0; }

   void assign(const tList& other) noexcept {
      // Same order as in tVector::assign(): copy aside, then swap, so a failure partway leaves
      // this list untouched.
      tList copy;
      for (const T& e : other.l_) {
         if (!copy.push_back(e)) {
            allocationFailed_ = 1;
            return;
         }
      }
      l_.swap(copy.l_);
      allocationFailed_ |= other.allocationFailed_;
   }

   bool push_back(const T& value) noexcept { return emplace_back(value); }
   bool push_back(T&& value) noexcept { return emplace_back(std::move(value)); }
   template <class... A>
   bool emplace_back(A&&... args) noexcept {
      const bool ok =
          nDetail::guarded(allocationFailed_, [&] { l_.emplace_back(std::forward<A>(args)...); });
      // In a list of strings, the node may have been made while the string's own copy failed; the
      // node is then removed again and the caller sees false.
      if (ok && nDetail::elementFailed(l_.back())) {
         l_.pop_back();
         allocationFailed_ = 1;
         return false;
      }
      return ok;
   }
   // Exchanges the contents (and the flags) of two lists without allocating.
   void swap(tList& other) noexcept {
      l_.swap(other.l_);
      // Assignment joins the flags, but here each flag goes with the contents it describes.
      std::swap(allocationFailed_, other.allocationFailed_);
   }
   void pop_back() noexcept { l_.pop_back(); }
   void pop_front() noexcept { l_.pop_front(); }
   void clear() noexcept { l_.clear(); }
   // Other elements keep their addresses and iterators; the result is the next element.
   iterator erase(const_iterator it) noexcept { return l_.erase(it); }

   size_t size() const noexcept { return l_.size(); }
   bool empty() const noexcept { return l_.empty(); }
   T& front() noexcept { return l_.front(); }
   T& back() noexcept { return l_.back(); }
   const T& front() const noexcept { return l_.front(); }
   const T& back() const noexcept { return l_.back(); }
   iterator begin() noexcept { return l_.begin(); }
   iterator end() noexcept { return l_.end(); }
   const_iterator begin() const noexcept { return l_.begin(); }
   const_iterator end() const noexcept { return l_.end(); }

private:
   tStd l_;
   uint8_t allocationFailed_ = 0;
};

// --------------------------------------------------------------------------------------------
// Ordered map; entries keep their addresses while others are added or removed.
template <class K, class V, class tLess = std::less<K>>
class tMap {
public:
   using tStd = std::map<K, V, tLess, tPlatformAllocator<std::pair<const K, V>>>;
   using value_type = typename tStd::value_type;
   using iterator = typename tStd::iterator;
   using const_iterator = typename tStd::const_iterator;

   tMap() noexcept = default;
   // Deleting the copy also leaves the class without a move, so a map has to be passed by
   // reference.
   tMap(const tMap&) = delete;
   tMap& operator=(const tMap&) = delete;

   bool allocationFailed() const noexcept { return allocationFailed_ != 0; }
   void clearAllocationFailure() noexcept { allocationFailed_ = 0; }

   // Inserts (key, value) when the key is new. Returns the entry and whether it was inserted;
   // on a failed allocation the entry is end() and the flag is set.
   template <class KK, class VV>
   std::pair<iterator, bool> insert(KK&& key, VV&& value) noexcept {
      // Stays in this form if emplace throws, which is how a failure differs from a duplicate key:
      // there the first part is the existing entry.
      std::pair<iterator, bool> result{m_.end(), false};
      nDetail::guarded(allocationFailed_, [&] {
         // An existing entry is not overwritten. The standard may build the new node before it
         // finds the duplicate, so rvalue arguments may be used up even then.
         result = m_.emplace(std::forward<KK>(key), std::forward<VV>(value));
      });
      // Looks only at a freshly made entry, so an older one is never erased here.
      if (result.second && (nDetail::elementFailed(result.first->first) ||
                            nDetail::elementFailed(result.first->second))) {
         m_.erase(result.first);
         allocationFailed_ = 1;
         return {m_.end(), false};
      }
      return result;
   }
   // The entry of the key, created with a default value when missing (end() on failure).
   iterator findOrInsert(const K& key) noexcept {
      // Searching first means a key that is present costs no V and no node. Only a missing key can
      // lead to end() with the flag set.
      auto it = m_.find(key);
      if (it != m_.end()) {
         return it;
      }
      return insert(key, V()).first;
   }

   iterator find(const K& key) noexcept { return m_.find(key); }
   const_iterator find(const K& key) const noexcept { return m_.find(key); }
   // Offered only if tLess declares is_transparent, as std::less<void> does. The lookup then
   // compares KK directly, without building a K that might have to allocate.
   template <class KK>
   iterator find(const KK& key) noexcept requires requires {
      typename tLess::is_transparent;
   }
   { return m_.find(key); }
   template <class KK>
   const_iterator find(const KK& key) const noexcept requires requires {
      typename tLess::is_transparent;
   }
   { return m_.find(key); }
   bool contains(const K& key) const noexcept { return m_.find(key) != m_.end(); }
   // Returns the entry after the erased one, so a loop can go on from there.
   iterator erase(const_iterator it) noexcept { return m_.erase(it); }
   // Gives 1 if the key was there and 0 if not.
   size_t erase(const K& key) noexcept { return m_.erase(key); }
   void clear() noexcept { m_.clear(); }

   size_t size() const noexcept { return m_.size(); }
   bool empty() const noexcept { return m_.empty(); }
   iterator begin() noexcept { return m_.begin(); }
   iterator end() noexcept { return m_.end(); }
   const_iterator begin() const noexcept { return m_.begin(); }
   const_iterator end() const noexcept { return m_.end(); }

private:
   tStd m_;
   // Stays set until clearAllocationFailure(); clear() empties the map but leaves the flag.
   uint8_t allocationFailed_ = 0;
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
