// The virtual backend's process services: last error, the process lock, debugger output and
// the UTF-8 conversions with the results Windows gives for code page 65001 without flags.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "krapal/os/virtual/osVirtualInternal.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

namespace {
thread_local uint32_t tlsLastError = 0;

// A Windows mutex: owned by one thread, re-entrant for its owner.
struct tVirtualMutex {
   uint32_t magic = 0x4D555458; // "MUTX"
   std::recursive_mutex mutex;
   std::atomic<std::thread::id> owner{};
   uint32_t depth = 0; // changed by the owner only

   void acquire() {
      mutex.lock();
      if (depth++ == 0) {
         owner.store(std::this_thread::get_id());
      }
   }
};

// The live mutexes, so that a stale or foreign handle is told apart without reading through it.
// Never destroyed by a static destructor: the process lock is closed while the process ends,
// after the static objects are gone. The unload of the shared library releases it
// (releaseVirtualMutexes), after the process lock is closed; a later use makes it again.
struct tMutexTable {
   std::mutex lock;
   std::unordered_set<const void*> live;
};
std::atomic<tMutexTable*> gMutexTable{nullptr};

tMutexTable& mutexTable() {
   return nVirtual::madeOnFirstUse(gMutexTable);
}

tVirtualMutex* liveMutex(tHandle handle) {
   tMutexTable& t = mutexTable();
   std::lock_guard<std::mutex> guard(t.lock);
   return t.live.count(handle) != 0 ? static_cast<tVirtualMutex*>(handle) : nullptr;
}

std::atomic<tDebugOutputSink> gSink{nullptr};
std::atomic<void*> gSinkContext{nullptr};
} // namespace

uint32_t getLastError() {
   return tlsLastError;
}
void setLastError(uint32_t error) {
   tlsLastError = error;
}

tHandle createMutexW(void* securityAttributes, tBool initialOwner, const char16_t* name) {
   (void)securityAttributes;
   (void)name;
   auto* m = new (std::nothrow) tVirtualMutex;
   if (m == nullptr) {
      setLastError(kErrorNotEnoughMemory);
      return nullptr;
   }
   {
      tMutexTable& t = mutexTable();
      std::lock_guard<std::mutex> guard(t.lock);
      t.live.insert(m);
   }
   if (initialOwner) {
      m->acquire();
   }
   setLastError(kErrorSuccess);
   return m;
}

// A mutex is waited for without a time limit: the process lock is the only one, and its waits
// have none.
uint32_t waitForSingleObject(tHandle handle, uint32_t milliseconds) {
   tVirtualMutex* m = liveMutex(handle);
   if (m == nullptr) {
      return waitForVirtualDevice(handle, milliseconds);
   }
   m->acquire();
   return kWaitObject0;
}

tBool releaseMutex(tHandle handle) {
   tVirtualMutex* m = liveMutex(handle);
   if (m == nullptr) {
      setLastError(kErrorInvalidHandle);
      return 0;
   }
   if (m->owner.load() != std::this_thread::get_id()) {
      setLastError(288); // ERROR_NOT_OWNER
      return 0;
   }
   if (--m->depth == 0) {
      m->owner.store(std::thread::id());
   }
   m->mutex.unlock();
   return 1;
}

// Closes a mutex; other handle kinds are closed by the services that made them.
bool closeVirtualMutex(tHandle handle) {
   tMutexTable& t = mutexTable();
   {
      std::lock_guard<std::mutex> guard(t.lock);
      if (t.live.erase(handle) == 0) {
         return false;
      }
   }
   auto* m = static_cast<tVirtualMutex*>(handle);
   m->magic = 0;
   delete m;
   return true;
}

void releaseVirtualMutexes() {
   tMutexTable* table = gMutexTable.exchange(nullptr, std::memory_order_acq_rel);
   if (table == nullptr) {
      return;
   }
   for (const void* handle : table->live) {
      delete static_cast<const tVirtualMutex*>(handle);
   }
   delete table;
}

tBool disableThreadLibraryCalls(void* module) {
   (void)module;
   return 1;
}

void setDebugOutputSink(tDebugOutputSink sink, void* context) {
   gSinkContext.store(context);
   gSink.store(sink);
}

void outputDebugStringA(const char* text) {
   if (text == nullptr) {
      return;
   }
   if (tDebugOutputSink sink = gSink.load()) {
      sink(text, gSinkContext.load());
      return;
   }
   std::fputs(text, stderr);
   std::fflush(stderr);
}

void debugBreak() {
   std::fflush(nullptr);
   std::raise(SIGTRAP);
   std::_Exit(128 + SIGTRAP);
}

// ---- UTF-8 <-> UTF-16 ---------------------------------------------------------------------
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence the way Windows does without MB_ERR_INVALID_CHARS: every maximal
// ill-formed subsequence becomes one U+FFFD.
char32_t decodeUtf8(const unsigned char* s, size_t n, size_t& used) {
   const unsigned char c = s[0];
   used = 1;
   if (c < 0x80) {
      return c;
   }
   size_t need;
   char32_t cp;
   unsigned char lo = 0x80, hi = 0xBF;
   if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
   } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) {
         lo = 0xA0;
      } else if (c == 0xED) {
         hi = 0x9F;
      }
   } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) {
         lo = 0x90;
      } else if (c == 0xF4) {
         hi = 0x8F;
      }
   } else {
      return kReplacement;
   }
   for (size_t i = 1; i <= need; ++i) {
      if (i >= n) {
         used = i;
         return kReplacement;
      }
      const unsigned char b = s[i];
      const unsigned char l = i == 1 ? lo : 0x80;
      const unsigned char h = i == 1 ? hi : 0xBF;
      if (b < l || b > h) {
         used = i;
         return kReplacement;
      }
      cp = (cp << 6) | (b & 0x3F);
   }
   used = need + 1;
   return cp;
}

} // namespace

int32_t multiByteToWideChar(uint32_t codePage, uint32_t flags, const char* text, int32_t textBytes,
                            char16_t* out, int32_t outUnits) {
   if (codePage != kCpUtf8 || text == nullptr || outUnits < 0 || textBytes == 0 ||
       (out == nullptr && outUnits != 0) || (flags & ~0x8u) != 0) {
      setLastError(kErrorInvalidParameter);
      return 0;
   }
   const size_t n = textBytes < 0 ? std::char_traits<char>::length(text) + 1 : size_t(textBytes);
   const auto* s = reinterpret_cast<const unsigned char*>(text);
   std::u16string result;
   for (size_t i = 0; i < n;) {
      size_t used = 0;
      const char32_t cp = decodeUtf8(s + i, n - i, used);
      if (cp == kReplacement && (flags & 0x8u) != 0 &&
          !(used == 3 && s[i] == 0xEF && s[i + 1] == 0xBF && s[i + 2] == 0xBD)) {
         setLastError(kErrorNoUnicodeTranslation);
         return 0;
      }
      if (cp >= 0x10000) {
         result.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
         result.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
         result.push_back(char16_t(cp));
      }
      i += used;
   }
   if (outUnits == 0) {
      return int32_t(result.size());
   }
   if (result.size() > size_t(outUnits)) {
      setLastError(kErrorInsufficientBuffer);
      return 0;
   }
   std::char_traits<char16_t>::copy(out, result.data(), result.size());
   return int32_t(result.size());
}

int32_t wideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* text,
                            int32_t textUnits, char* out, int32_t outBytes, const char* defaultChar,
                            tBool* usedDefaultChar) {
   if (codePage != kCpUtf8 || text == nullptr || outBytes < 0 || textUnits == 0 ||
       (out == nullptr && outBytes != 0) || defaultChar != nullptr || usedDefaultChar != nullptr ||
       (flags & ~0x80u) != 0) {
      setLastError(kErrorInvalidParameter);
      return 0;
   }
   const size_t n =
       textUnits < 0 ? std::char_traits<char16_t>::length(text) + 1 : size_t(textUnits);
   std::string result;
   for (size_t i = 0; i < n; ++i) {
      char32_t cp = text[i];
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
         cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
         ++i;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
         if ((flags & 0x80u) != 0) {
            setLastError(kErrorNoUnicodeTranslation);
            return 0;
         }
         cp = kReplacement;
      }
      if (cp < 0x80) {
         result.push_back(char(cp));
      } else if (cp < 0x800) {
         result.push_back(char(0xC0 | (cp >> 6)));
         result.push_back(char(0x80 | (cp & 0x3F)));
      } else if (cp < 0x10000) {
         result.push_back(char(0xE0 | (cp >> 12)));
         result.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
         result.push_back(char(0x80 | (cp & 0x3F)));
      } else {
         result.push_back(char(0xF0 | (cp >> 18)));
         result.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
         result.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
         result.push_back(char(0x80 | (cp & 0x3F)));
      }
   }
   if (outBytes == 0) {
      return int32_t(result.size());
   }
   if (result.size() > size_t(outBytes)) {
      setLastError(kErrorInsufficientBuffer);
      return 0;
   }
   std::char_traits<char>::copy(out, result.data(), result.size());
   return int32_t(result.size());
}

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
