/*
 * Loads one INI document through the engine and offers typed reads of its values. An open drops
 * the former document first, and the wide form converts its path and continues in the narrow one.
 * The reads share one course: do nothing if the status already holds an error, require a document,
 * ask the engine, and turn its answer into a status code. A value that is missing or cannot be
 * read also leaves its section and key in failedSection_ and failedKey_. Single values are written
 * only on success, whereas the list reads append as they go.
 */
#include "pxidrivertools/inifile/cIniFile.h"

#include <cstring>

#include "pxidrivertools/StringUtil.h"
#include "pxidrivertools/inifile/iniEngine.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

using nKRAPAL000::kStatusAllocationFailed;
using nKRAPAL000::tList;
using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKRAPAL000::tWString;

namespace {

// The range covers tab, line feed, vertical tab, form feed and carriage return, whatever the
// locale. The parameter is unsigned so that bytes above 127 do not become negative.
inline bool isSpace(unsigned char c) {
   return c == ' ' || (c >= '\t' && c <= '\r');
}

// Cuts the name to the field's size less one and always terminates it; null gives an empty name.
// Nothing is allocated, so a failure can be noted even when memory has run out.
void copyName(char* field, const char* text) {
   size_t n = 0;
   if (text != nullptr) {
      while (n + 1 < kIniFailedNameSize && text[n] != '\0') {
         field[n] = text[n];
         ++n;
      }
   }
   field[n] = '\0';
}

// The conversion of "%x" without its undefined cases: blanks, an optional sign, an optional
// "0x"/"0X" prefix, at least one hexadecimal digit; the rest is ignored. A magnitude above
// 0xFFFFFFFF saturates at 0xFFFFFFFF; a "-" negates modulo 2^32 as the C conversion does.
bool scanHex(const char* text, uint32_t& out) {
   const char* p = text;
   while (*p != '\0' && isSpace(static_cast<unsigned char>(*p))) {
      ++p;
   }
   bool negative = false;
   if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
   }
   // The prefix is skipped only when a digit follows it. For "0xg" the pointer stays on the zero,
   // which is then read as the value 0 instead of failing. Looking at p[2] stays within the text
   // because p[1] is not the terminator.
   if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
       iniHexDigit(static_cast<unsigned char>(p[2])) >= 0) {
      p += 2;
   }
   if (iniHexDigit(static_cast<unsigned char>(*p)) < 0) {
      return false;
   }
   uint64_t value = 0;
   bool saturated = false;
   for (; iniHexDigit(static_cast<unsigned char>(*p)) >= 0; ++p) {
      value = value * 16 + static_cast<uint64_t>(iniHexDigit(static_cast<unsigned char>(*p)));
      // Clamping at each digit keeps the next multiplication within 64 bits, however long the text
      // is. The flag tells a clamped value from a true 0xFFFFFFFF: "-0xFFFFFFFF" gives 1, but
      // "-0x100000000" gives 0xFFFFFFFF.
      if (value > UINT32_MAX) {
         saturated = true;
         value = UINT32_MAX;
      }
   }
   if (saturated) {
      out = UINT32_MAX;
   } else {
      const uint32_t magnitude = static_cast<uint32_t>(value);
      out = negative ? static_cast<uint32_t>(0u - magnitude) : magnitude;
   }
   return true;
}

// The conversion of "%d" on [begin, end) without its undefined cases: blanks, an optional sign,
// at least one decimal digit; the rest is ignored. Values outside the 32-bit signed range give
// the nearest limit.
bool scanDecimal(const char* begin, const char* end, int32_t& out) {
   const char* p = begin;
   while (p < end && isSpace(static_cast<unsigned char>(*p))) {
      ++p;
   }
   bool negative = false;
   if (p < end && (*p == '+' || *p == '-')) {
      negative = *p == '-';
      ++p;
   }
   if (p == end || *p < '0' || *p > '9') {
      return false;
   }
   int64_t value = 0;
   for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      value = value * 10 + (*p - '0');
      // The cap is one above INT32_MAX so that -2147483648 can still be formed. "2147483648" is
      // stored as is and lowered to 2147483647 below; "-2147483649" is capped and negated to
      // -2147483648.
      if (value > int64_t(INT32_MAX) + 1) {
         value = int64_t(INT32_MAX) + 1;
      }
   }
   if (negative) {
      value = -value;
   }
   if (value > INT32_MAX) {
      value = INT32_MAX;
   }
   out = static_cast<int32_t>(value);
   return true;
}

// Takes the engine's answer to one read: true when the value was found and read; otherwise
// the status says why and the read is noted as the failed one.
bool acceptAnswer(cIniFile& file, int rc, const char* section, const char* key, tStatus& status) {
   if (rc == kIniFound) {
      return true;
   }
   // Kept apart from the other errors, since a lack of memory says nothing about the value in the
   // file.
   if (rc == kIniOutOfMemory) {
      KR_SET_CODE(status, kStatusAllocationFailed, kIniFileFile);
   } else if (rc < 0) {
      KR_SET_CODE(status, kStatusIniBadValue, kIniFileFile);
   } else if (rc == kIniNotFound) {
      KR_SET_CODE(status, kStatusIniMissing, kIniFileFile);
   }
   file.noteFailedRead(section, key);
   return false;
}

// Calls `part(begin, end)` for each comma-separated part of `text` until it gives false; false
// then. A comma as the last character ends the list.
template <class F>
bool forEachPart(const char* text, F&& part) {
   // "1,2," gives "1" and "2"; "1,,2" gives an empty part in the middle; an empty text gives no
   // call and returns true.
   const char* p = text;
   const char* end = text + std::strlen(text);
   while (p < end) {
      const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
      if (!part(p, comma == nullptr ? end : comma)) {
         return false;
      }
      if (comma == nullptr) {
         break;
      }
      p = comma + 1;
   }
   return true;
}

} // namespace

cIniFile::cIniFile() noexcept = default;

cIniFile::~cIniFile() {
   close();
}

void cIniFile::close() noexcept {
   iniFree(document_);
   // The null pointer is what requireDocument takes as the sign that nothing is open.
   document_ = nullptr;
}

void cIniFile::open(const char* path, uint32_t options, tStatus& status) {
   // An expected size serves one open only. It is taken down before the first return, so that an
   // open that fails early cannot leave it behind for a different file.
   const bool sized = hasExpectedSize_;
   hasExpectedSize_ = false;
   if (status.code < 0) {
      return;
   }
   if (path == nullptr || path[0] == '\0') {
      KR_SET_CODE(status, kStatusIniEmptyPath, kIniFileFile);
      return;
   }
   // From here on the former document is gone, even if the new one cannot be opened; the failures
   // above leave it in place.
   close();
   failedSection_[0] = '\0';
   failedKey_[0] = '\0';
   tString stored(path);
   if (stored.allocationFailed()) {
      KR_SET_CODE(status, kStatusAllocationFailed, kIniFileFile);
      return;
   }
   narrowPath_ = std::move(stored);
   document_ = iniNew();
   if (document_ == nullptr) {
      // The engine makes a document from nothing but memory: running out is an allocation
      // failure like any other, and no verdict on the file.
      KR_SET_CODE(status, kStatusAllocationFailed, kIniFileFile);
      return;
   }
   option1_ = (options & kIniOption1) != 0 ? 1 : 0;
   iniSetExactNames(document_, (options & kIniExactNames) != 0);
   toWide(path, widePath_, status);
   if (status.code < 0) {
      return;
   }
   const int loaded = sized ? iniLoadFileOfSize(document_, widePath_.c_str(), expectedSize_)
                            : iniLoadFile(document_, widePath_.c_str());
   // The two codes must stay distinct: the database scan skips a file that fails to load, but
   // gives up on an allocation failure so that the file is tried again.
   if (loaded == kIniOutOfMemory) {
      KR_SET_CODE(status, kStatusAllocationFailed, kIniFileFile);
   } else if (loaded < 0) {
      KR_SET_CODE(status, kStatusIniLoadFailed, kIniFileFile);
   }
}

void cIniFile::open(const char16_t* path, uint32_t options, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (path == nullptr || path[0] == u'\0') {
      KR_SET_CODE(status, kStatusIniEmptyPath, kIniFileFile);
      return;
   }
   tString narrow;
   toNarrow(path, narrow, status);
   if (status.code < 0) {
      return;
   }
   // Through the virtual table: a derived class's narrow open runs, with its validation.
   this->open(narrow.c_str(), options, status);
}

void cIniFile::noteFailedRead(const char* section, const char* key) noexcept {
   copyName(failedSection_, section);
   copyName(failedKey_, key);
}

// Serves steps that follow a successful read, such as the wide conversion, whose own failure does
// not name the section and key.
void cIniFile::noteIfFailed(const char* section, const char* key, const tStatus& status) {
   if (status.code < 0) {
      noteFailedRead(section, key);
   }
}

bool cIniFile::requireDocument(tStatus& status) {
   if (document_ == nullptr) {
      KR_SET_CODE(status, kStatusIniNotOpen, kIniFileFile);
      return false;
   }
   return true;
}

// Hands back the engine's own pointer, not a copy, so callers copy or parse it at once and do not
// free it. The read is announced through tell before its answer is judged, with a null text if
// nothing was found.
bool cIniFile::readText(const char* section, const char* key, tIniReadForm form, const char*& text,
                        tStatus& status) {
   if (!requireDocument(status)) {
      return false;
   }
   const char* value = nullptr;
   const int rc = iniGetString(document_, section, key, &value);
   tell(section, key, form, rc == kIniFound ? value : nullptr);
   if (!acceptAnswer(*this, rc, section, key, status)) {
      return false;
   }
   text = value;
   return true;
}

// An absent key is an ordinary answer here: no status is set and no failed read noted. False also
// comes back when the status already held an error or no document is open, so the status must be
// checked to tell these apart.
bool cIniFile::keyExists(const char* section, const char* key, tStatus& status) {
   if (status.code < 0 || !requireDocument(status)) {
      return false;
   }
   tell(section, key, tIniReadForm::kKeyTest, nullptr);
   IniSection* s = iniFindSection(document_, section);
   return s != nullptr && iniFindEntry(s, key) != nullptr;
}

void cIniFile::getString(const char* section, const char* key, tString& out, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   const char* text = nullptr;
   if (!readText(section, key, tIniReadForm::kText, text, status)) {
      return;
   }
   // Copied aside first, so that out keeps its old text if memory runs out.
   tString copy(text);
   if (copy.allocationFailed()) {
      KR_SET_CODE(status, kStatusAllocationFailed, kIniFileFile);
      noteFailedRead(section, key);
      return;
   }
   out = std::move(copy);
}

void cIniFile::getWideString(const char* section, const char* key, tWString& out, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   tString narrow;
   getString(section, key, narrow, status);
   if (status.code < 0) {
      return;
   }
   // Here the value exists but may not convert; toWide leaves out alone in that case, and the key
   // is noted afterwards.
   toWide(narrow.c_str(), out, status);
   noteIfFailed(section, key, status);
}

void cIniFile::getHex(const char* section, const char* key, uint32_t& out, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   const char* text = nullptr;
   if (!readText(section, key, tIniReadForm::kHex, text, status)) {
      return;
   }
   // Parsed into a local, so that a text without a hexadecimal digit leaves out unchanged.
   uint32_t value = 0;
   if (!scanHex(text, value)) {
      KR_SET_CODE(status, kStatusIniNotANumber, kIniFileFile);
      noteFailedRead(section, key);
      return;
   }
   out = value;
}

void cIniFile::getInt(const char* section, const char* key, int32_t& out, tStatus& status) {
   if (status.code < 0 || !requireDocument(status)) {
      return;
   }
   // The engine does the conversion itself for this form, so there is no text to pass on.
   tell(section, key, tIniReadForm::kSigned, nullptr);
   int32_t value = 0;
   if (acceptAnswer(*this, iniGetInt(document_, section, key, &value), section, key, status)) {
      out = value;
   }
}

void cIniFile::getUInt(const char* section, const char* key, uint32_t& out, tStatus& status) {
   if (status.code < 0 || !requireDocument(status)) {
      return;
   }
   tell(section, key, tIniReadForm::kUnsigned, nullptr);
   uint32_t value = 0;
   if (acceptAnswer(*this, iniGetUInt(document_, section, key, &value), section, key, status)) {
      out = value;
   }
}

// Appends to out without clearing it, and numbers read before a bad part stay there: "1,x,3" adds
// 1 and then fails. An empty part fails too, as it has no digit, but a comma at the very end does
// not.
void cIniFile::getIntList(const char* section, const char* key, tList<int32_t>& out,
                          tStatus& status) {
   if (status.code < 0) {
      return;
   }
   const char* text = nullptr;
   if (!readText(section, key, tIniReadForm::kDecimalList, text, status)) {
      return;
   }
   const bool complete = forEachPart(text, [&](const char* part, const char* partEnd) {
      int32_t value = 0;
      if (!scanDecimal(part, partEnd, value)) {
         return false;
      }
      out.push_back(value); // a failure is in the list's flag; the caller merges it
      return true;
   });
   if (!complete) {
      KR_SET_CODE(status, kStatusIniNotANumber, kIniFileFile);
      noteFailedRead(section, key);
   }
}

// Appends the parts exactly as written, blanks included: "A, B" gives "A" and " B". The callback
// never stops the walk, so lack of memory is checked once, after the last part.
void cIniFile::getStringList(const char* section, const char* key, tList<tString>& out,
                             tStatus& status) {
   if (status.code < 0) {
      return;
   }
   const char* text = nullptr;
   if (!readText(section, key, tIniReadForm::kTextList, text, status)) {
      return;
   }
   forEachPart(text, [&](const char* part, const char* partEnd) {
      out.push_back(tString(part, size_t(partEnd - part)));
      return true;
   });
   if (nKRAPAL000::mergeAllocationFailure(out, status)) {
      noteFailedRead(section, key);
   }
}

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
