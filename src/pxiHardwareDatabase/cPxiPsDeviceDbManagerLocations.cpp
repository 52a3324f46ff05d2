// Where the description files of each kind lie: below the base directory that the "Path" value
// of the KR-RIVAR registry key names. The base directory is read once per process and kept.
#include "krapal/os/os.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tWString;
namespace nOs = nKRAPAL000::nOs;

namespace {

// The base directory of the description files: none until a read succeeds with a non-empty
// value, then kept until the library is unloaded. It lives on the heap behind a plain pointer,
// so the unload may release it at any point of the process's end, also after the static
// objects are gone.
struct tBaseDirectory {
   KR_PLATFORM_ALLOCATED
   tWString text;
};
tBaseDirectory* gBaseDirectory = nullptr;

constexpr const char16_t* kRivarKey = u"SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion";
constexpr const char16_t* kPathValue = u"Path";
constexpr const char16_t* kControllerSubdirectory = u"Hardware Descriptions\\Controllers\\";
constexpr const char16_t* kUpstreamSubdirectory = u"UpstreamJEX\\";

// The value is read into 522 bytes and cut at 259 characters.
constexpr uint32_t kPathBufferBytes = 522;
constexpr uint32_t kPathMaxCharacters = 259;

// Windows XP and later (and a version that cannot be read) keep the 32-bit registry view;
// Windows 2000 and older have only one view.
uint32_t registryAccessMask() {
   nOs::tOsVersionInfoW info{};
   info.dwOSVersionInfoSize = sizeof(info);
   const bool known = nOs::getVersionExW(&info) != 0;
   if (!known || info.dwMajorVersion > 5 ||
       (info.dwMajorVersion == 5 && info.dwMinorVersion != 0)) {
      return nOs::kKeyRead | nOs::kKeyWow64_32Key;
   }
   return nOs::kKeyRead;
}

const char16_t* subdirectoryOf(tPxiPsDeviceKind kind) {
   switch (kind) {
   case kPxi1RemoteControllerUserIdNotRequired:
   case kPxi1RemoteControllerUserIdRequired:
      return kControllerSubdirectory;
   case kUpstreamJexPxi1:
   case kUpstreamJexPxie:
   case kUpstreamJexOther:
      return kUpstreamSubdirectory;
   default:
      return nullptr;
   }
}

// Reads the base directory into the cache; leaves it empty on failure.
void readBaseDirectory(tStatus& status) {
   nOs::tHkey key = nullptr;
   if (nOs::regOpenKeyExW(nOs::hkeyLocalMachine(), kRivarKey, 0, registryAccessMask(), &key) != 0) {
      KR_SET_CODE(status, kStatusDbRegistryKeyMissing, kPxiPsDeviceDbManagerFile);
      return;
   }
   char16_t buffer[kPathBufferBytes / sizeof(char16_t)] = {};
   uint32_t type = nOs::kRegNone;
   uint32_t bytes = kPathBufferBytes;
   const int32_t result = nOs::regQueryValueExW(key, kPathValue, nullptr, &type,
                                                reinterpret_cast<uint8_t*>(buffer), &bytes);
   nOs::regCloseKey(key);
   if (result != 0 || type != nOs::kRegSz) {
      KR_SET_CODE(status, kStatusDbPathValueUnreadable, kPxiPsDeviceDbManagerFile);
      return;
   }
   uint32_t end = bytes / sizeof(char16_t);
   if (end > kPathMaxCharacters) {
      end = kPathMaxCharacters;
   }
   buffer[end] = 0;
   if (buffer[0] == 0) {
      return; // an empty value: nothing to keep, the next request reads again
   }
   tStatus allocation;
   auto* cache = new (allocation) tBaseDirectory();
   if (cache != nullptr) {
      cache->text.assign(buffer);
      if (cache->text.allocationFailed()) {
         delete cache;
         cache = nullptr;
      }
   }
   if (cache == nullptr) {
      KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kPxiPsDeviceDbManagerFile);
      return;
   }
   gBaseDirectory = cache;
}

} // namespace

void cPxiPsDeviceDbManager::releaseBaseDirectory() noexcept {
   delete gBaseDirectory;
   gBaseDirectory = nullptr;
}

void cPxiPsDeviceDbManager::getDescriptionDirectory(tPxiPsDeviceKind kind, tWString& directory,
                                                    tStatus& status) {
   if (status.code < 0) {
      return;
   }
   const char16_t* subdirectory = subdirectoryOf(kind);
   if (subdirectory == nullptr) {
      KR_SET_CODE(status, nKRAPAL000::kStatusInvalidParameter, kPxiPsDeviceDbManagerFile);
      return;
   }
   if (gBaseDirectory == nullptr) {
      readBaseDirectory(status);
      if (status.code < 0) {
         return;
      }
   }
   tWString result;
   if (gBaseDirectory != nullptr) {
      result.assign(gBaseDirectory->text);
   }
   result.append(subdirectory);
   if (result.allocationFailed()) {
      KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kPxiPsDeviceDbManagerFile);
      return;
   }
   directory = std::move(result);
}

} // namespace nKRJEX_3_0
