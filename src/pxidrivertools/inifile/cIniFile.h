// One INI document of the text engine behind the library's status convention: typed reads of
// values by section and key. Every operation except construction and destruction takes the
// status record last and does nothing when it holds an error on entry, so a caller can read
// several keys and test the status once.
#pragma once

#include <cstdint>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

struct IniDocument;

inline constexpr const char* kIniFileFile = "pxidrivertools/inifile/cIniFile";

// Codes of the class.
inline constexpr int32_t kStatusIniDocumentCreation = -313314;
inline constexpr int32_t kStatusIniEmptyPath = -313315;
inline constexpr int32_t kStatusIniLoadFailed = -313316;
inline constexpr int32_t kStatusIniNotOpen = -313317;
inline constexpr int32_t kStatusIniBadValue = -313320;
inline constexpr int32_t kStatusIniMissing = -313322;
inline constexpr int32_t kStatusIniNotANumber = -313323;

// Options of open().
inline constexpr uint32_t kIniOption1 = 0x1;
inline constexpr uint32_t kIniExactNames = 0x2;

// The room kept for each name of the remembered failed read (longer names are cut).
inline constexpr size_t kIniFailedNameSize = 256;

// How a read took a value, for an observer of the reads.
enum class tIniReadForm : uint8_t {
   kText,        // getString, getWideString
   kHex,         // getHex
   kSigned,      // getInt
   kUnsigned,    // getUInt
   kDecimalList, // getIntList
   kTextList,    // getStringList
   kKeyTest,     // keyExists
};

// Called once for each read (section, key, form) of a file whose reads are observed, with the
// text the read parsed: the unescaped value for the text-based forms, null when the key is
// missing, for a key test and for the signed and unsigned forms.
using tIniReadObserver = void (*)(void* context, const char* section, const char* key,
                                  tIniReadForm form, const char* value);

class cIniFile {
public:
   KR_PLATFORM_ALLOCATED

   cIniFile() noexcept;
   virtual ~cIniFile();
   cIniFile(const cIniFile&) = delete;
   cIniFile& operator=(const cIniFile&) = delete;

   // Opens and loads the file; options: kIniOption1 is stored, kIniExactNames makes section and
   // key names match byte for byte (otherwise they match ignoring case and surrounding blanks).
   virtual void open(const char* path, uint32_t options, nKRAPAL000::tStatus& status);
   // Converts the path to UTF-8 and continues in the narrow open (through the virtual table, so
   // a derived class's narrow open is the one that runs).
   virtual void open(const char16_t* path, uint32_t options, nKRAPAL000::tStatus& status);

   // Releases the document.
   void close() noexcept;

   bool keyExists(const char* section, const char* key, nKRAPAL000::tStatus& status);
   void getString(const char* section, const char* key, nKRAPAL000::tString& out,
                  nKRAPAL000::tStatus& status);
   void getWideString(const char* section, const char* key, nKRAPAL000::tWString& out,
                      nKRAPAL000::tStatus& status);
   // A hexadecimal number: leading blanks, an optional sign and "0x" prefix, the digits; text
   // after the digits is ignored. A magnitude above 0xFFFFFFFF gives 0xFFFFFFFF; a "-" sign
   // negates modulo 2^32.
   void getHex(const char* section, const char* key, uint32_t& out, nKRAPAL000::tStatus& status);
   void getInt(const char* section, const char* key, int32_t& out, nKRAPAL000::tStatus& status);
   void getUInt(const char* section, const char* key, uint32_t& out, nKRAPAL000::tStatus& status);
   // Appends the comma-separated decimal numbers of the value to out (not cleared first). A part
   // outside the 32-bit signed range gives the nearest limit.
   void getIntList(const char* section, const char* key, nKRAPAL000::tList<int32_t>& out,
                   nKRAPAL000::tStatus& status);
   // Appends the comma-separated parts of the value, blanks included, to out.
   void getStringList(const char* section, const char* key,
                      nKRAPAL000::tList<nKRAPAL000::tString>& out, nKRAPAL000::tStatus& status);

   // The path of the last open, narrow and wide.
   const nKRAPAL000::tString& path() const noexcept { return narrowPath_; }
   const nKRAPAL000::tWString& widePath() const noexcept { return widePath_; }
   bool option1() const noexcept { return option1_ != 0; }
   bool isOpen() const noexcept { return document_ != nullptr; }

   // The section and key of the latest read that failed (for tools that explain a rejected
   // file); empty texts when no read has failed since the last open.
   const char* failedSection() const noexcept { return failedSection_; }
   const char* failedKey() const noexcept { return failedKey_; }
   // Lets code that checks a value it read name that value as the failed read.
   void noteFailedRead(const char* section, const char* key) noexcept;

   // Tells `observer` of every read from now on (for tools that show what the library reads of
   // a file); null stops it. Reads after an error are not made and so not told.
   void observeReads(tIniReadObserver observer, void* context) noexcept {
      observer_ = observer;
      observerContext_ = context;
   }

protected:
   IniDocument* document() const noexcept { return document_; }
   // The size of the file, known to the caller (from its folder's listing): the next open reads
   // that many bytes in one request instead of asking the stream for its size.
   void expectSize(uint64_t bytes) noexcept {
      expectedSize_ = bytes;
      hasExpectedSize_ = true;
   }

private:
   // Takes the value's text; false with the status set when it cannot be read.
   bool readText(const char* section, const char* key, tIniReadForm form, const char*& text,
                 nKRAPAL000::tStatus& status);
   void tell(const char* section, const char* key, tIniReadForm form, const char* value) const {
      if (observer_ != nullptr) {
         observer_(observerContext_, section, key, form, value);
      }
   }
   bool requireDocument(nKRAPAL000::tStatus& status);
   void noteIfFailed(const char* section, const char* key, const nKRAPAL000::tStatus& status);

   nKRAPAL000::tString narrowPath_;
   nKRAPAL000::tWString widePath_;
   IniDocument* document_ = nullptr;
   uint64_t expectedSize_ = 0;
   bool hasExpectedSize_ = false;
   uint8_t option1_ = 0;
   char failedSection_[kIniFailedNameSize] = {};
   char failedKey_[kIniFailedNameSize] = {};
   tIniReadObserver observer_ = nullptr;
   void* observerContext_ = nullptr;
};

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
