// The OS seam: every operating-system service the library uses, shaped like the Win32 call it
// stands for (same arguments, same results, Windows system error numbers through getLastError).
// The code above the seam never knows which backend answers: the Win32 backend on Windows, the
// virtual system elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

// ---- Types (layouts equal to the Win32 structures of 64-bit Windows) ----------------------
using tHandle = void*;
using tHkey = void*;
using tHdevinfo = void*;
using tBool = int32_t;

inline tHandle invalidHandleValue() {
   return reinterpret_cast<tHandle>(~uintptr_t(0));
}
// HKEY_LOCAL_MACHINE: a 32-bit value, sign-extended in 64-bit code as Windows defines it.
inline tHkey hkeyLocalMachine() {
   return reinterpret_cast<tHkey>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002u)));
}

struct tGuid {
   uint32_t data1;
   uint16_t data2;
   uint16_t data3;
   uint8_t data4[8];
};
inline bool operator==(const tGuid& a, const tGuid& b) {
   if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) {
      return false;
   }
   for (int i = 0; i < 8; ++i) {
      if (a.data4[i] != b.data4[i]) {
         return false;
      }
   }
   return true;
}

struct tFileTime {
   uint32_t dwLowDateTime;
   uint32_t dwHighDateTime;
};

struct tWin32FindDataW {
   uint32_t dwFileAttributes;
   tFileTime ftCreationTime;
   tFileTime ftLastAccessTime;
   tFileTime ftLastWriteTime;
   uint32_t nFileSizeHigh;
   uint32_t nFileSizeLow;
   uint32_t dwReserved0;
   uint32_t dwReserved1;
   char16_t cFileName[260];
   char16_t cAlternateFileName[14];
};
static_assert(sizeof(tWin32FindDataW) == 592);

struct tOsVersionInfoW {
   uint32_t dwOSVersionInfoSize;
   uint32_t dwMajorVersion;
   uint32_t dwMinorVersion;
   uint32_t dwBuildNumber;
   uint32_t dwPlatformId;
   char16_t szCSDVersion[128];
};
static_assert(sizeof(tOsVersionInfoW) == 276);

struct tSpDeviceInterfaceData {
   uint32_t cbSize;
   tGuid InterfaceClassGuid;
   uint32_t Flags;
   uintptr_t Reserved;
};
static_assert(sizeof(tSpDeviceInterfaceData) == 32);

struct tSpDevInfoData {
   uint32_t cbSize;
   tGuid ClassGuid;
   uint32_t DevInst;
   uintptr_t Reserved;
};
static_assert(sizeof(tSpDevInfoData) == 32);

struct tSpDeviceInterfaceDetailDataA {
   uint32_t cbSize;
   char DevicePath[1];
};
static_assert(sizeof(tSpDeviceInterfaceDetailDataA) == 8);

struct tOverlapped {
   uintptr_t Internal;
   uintptr_t InternalHigh;
   uint32_t Offset;
   uint32_t OffsetHigh;
   tHandle hEvent;
};
static_assert(sizeof(tOverlapped) == 32);

// ---- Constants ------------------------------------------------------------------------------
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoIncomplete = 996;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kErrorKeyDoesNotExist = 0xE0000204u;

// The NTSTATUS in OVERLAPPED.Internal while the request is in flight.
inline constexpr uintptr_t kNtStatusPending = 0x103;
inline constexpr uintptr_t kNtStatusCancelled = 0xC0000120u;

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr uint32_t kCpUtf8 = 65001;

inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWow64_32Key = 0x0200;
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kFileFlagBackupSemantics = 0x02000000u;
inline constexpr uint32_t kFileFlagOverlapped = 0x40000000u;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;

inline constexpr uint32_t kDigcfPresent = 0x02;
inline constexpr uint32_t kDigcfDeviceInterface = 0x10;
inline constexpr uint32_t kDicsFlagGlobal = 1;
inline constexpr uint32_t kDiregDev = 1;

inline constexpr uint32_t kDllProcessDetach = 0;
inline constexpr uint32_t kDllProcessAttach = 1;

// ---- Errors ---------------------------------------------------------------------------------
uint32_t getLastError();
void setLastError(uint32_t error);

// ---- Process lock and module --------------------------------------------------------------
tHandle createMutexW(void* securityAttributes, tBool initialOwner, const char16_t* name);
// Waits for a mutex, or for a device handle opened for overlapped I/O: a device handle is
// signalled when a request on it completes (the requests of the library carry no event).
uint32_t waitForSingleObject(tHandle handle, uint32_t milliseconds);
tBool releaseMutex(tHandle mutex);
tBool closeHandle(tHandle handle);
tBool disableThreadLibraryCalls(void* module);

// A slim lock and a condition variable to wait on under it (SRWLOCK and CONDITION_VARIABLE):
// one pointer-sized word each, all zero when initialised, never destroyed. The slim lock is not
// re-entrant; it is taken exclusively only.
struct tSrwLock {
   void* Ptr;
};
struct tConditionVariable {
   void* Ptr;
};
void initializeSRWLock(tSrwLock* lock);
void acquireSRWLockExclusive(tSrwLock* lock);
void releaseSRWLockExclusive(tSrwLock* lock);
void initializeConditionVariable(tConditionVariable* variable);
// Lets `lock` go, waits until the variable is woken (or `milliseconds` have passed: false with
// ERROR_TIMEOUT) and takes `lock` again before it returns. May return without a wake-up.
tBool sleepConditionVariableSRW(tConditionVariable* variable, tSrwLock* lock, uint32_t milliseconds,
                                uint32_t flags);
void wakeAllConditionVariable(tConditionVariable* variable);
// The calling thread's identifier: never 0, unique among the threads alive.
uint32_t getCurrentThreadId();

// ---- Version, registry ----------------------------------------------------------------------
tBool getVersionExW(tOsVersionInfoW* info);
int32_t regOpenKeyExW(tHkey key, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                      tHkey* result);
int32_t regQueryValueExW(tHkey key, const char16_t* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataSize);
int32_t regOpenKeyExA(tHkey key, const char* subKey, uint32_t options, uint32_t samDesired,
                      tHkey* result);
int32_t regQueryValueExA(tHkey key, const char* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataSize);
int32_t regCloseKey(tHkey key);

// ---- Files ----------------------------------------------------------------------------------
tHandle findFirstFileW(const char16_t* pattern, tWin32FindDataW* data);
tBool findNextFileW(tHandle find, tWin32FindDataW* data);
tBool findClose(tHandle find);
tHandle createFileW(const char16_t* name, uint32_t access, uint32_t share, void* securityAttributes,
                    uint32_t disposition, uint32_t flags, tHandle templateFile);
tBool getFileTime(tHandle file, tFileTime* creation, tFileTime* lastAccess, tFileTime* lastWrite);
// _wfopen: the returned stream is read with the standard functions and closed with fclose.
std::FILE* wfopen(const char16_t* path, const char16_t* mode);
// The spelling under which a caller opens the file at `path` again: on Windows the path itself.
// In the virtual backend a rooted path names the host's own files (the live machine of a Linux
// host, or the folder a system file gives "/"), so its answer is a host path: '/' between the
// parts, empty parts, `.` and `..` resolved, and each part spelled as its folder spells it
// where the file exists; any other path is answered as it stands. Returns the answer's length
// when it fits `capacity` with its NUL (then copied), else the capacity it needs, copying
// nothing.
uint32_t pathAsOpened(const char16_t* path, char16_t* out, uint32_t capacity);

// ---- Text conversion ------------------------------------------------------------------------
int32_t multiByteToWideChar(uint32_t codePage, uint32_t flags, const char* text, int32_t textBytes,
                            char16_t* out, int32_t outUnits);
int32_t wideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* text,
                            int32_t textUnits, char* out, int32_t outBytes, const char* defaultChar,
                            tBool* usedDefaultChar);

// ---- Debugger -------------------------------------------------------------------------------
void outputDebugStringA(const char* text);
[[noreturn]] void debugBreak();

// ---- SetupAPI -------------------------------------------------------------------------------
tHdevinfo setupDiGetClassDevsW(const tGuid* classGuid, const char16_t* enumerator, void* parent,
                               uint32_t flags);
tBool setupDiEnumDeviceInterfaces(tHdevinfo set, tSpDevInfoData* device, const tGuid* classGuid,
                                  uint32_t index, tSpDeviceInterfaceData* data);
tBool setupDiGetDeviceInterfaceDetailA(tHdevinfo set, tSpDeviceInterfaceData* data,
                                       tSpDeviceInterfaceDetailDataA* detail, uint32_t detailSize,
                                       uint32_t* requiredSize, tSpDevInfoData* device);
// The wide detail form; the library only uses it for the device information.
tBool setupDiGetDeviceInterfaceDetailW(tHdevinfo set, tSpDeviceInterfaceData* data, void* detail,
                                       uint32_t detailSize, uint32_t* requiredSize,
                                       tSpDevInfoData* device);
tHkey setupDiOpenDevRegKey(tHdevinfo set, tSpDevInfoData* device, uint32_t scope,
                           uint32_t hwProfile, uint32_t keyType, uint32_t samDesired);
tBool setupDiDestroyDeviceInfoList(tHdevinfo set);

// ---- Devices --------------------------------------------------------------------------------
tHandle createFileA(const char* name, uint32_t access, uint32_t share, void* securityAttributes,
                    uint32_t disposition, uint32_t flags, tHandle templateFile);
tBool deviceIoControl(tHandle device, uint32_t controlCode, void* in, uint32_t inSize, void* out,
                      uint32_t outSize, uint32_t* bytesReturned, tOverlapped* overlapped);
// The outcome of an overlapped request; with `wait`, waits without a time limit until the
// request completes (ERROR_IO_INCOMPLETE without it while the request is in flight).
tBool getOverlappedResult(tHandle device, tOverlapped* overlapped, uint32_t* bytesTransferred,
                          tBool wait);
// Asks the driver to cancel the request of `overlapped` (every request on the handle when null);
// ERROR_NOT_FOUND when none is in flight. The cancelled request still completes, with
// ERROR_OPERATION_ABORTED, and its buffers are the driver's until then.
tBool cancelIoEx(tHandle device, tOverlapped* overlapped);
// HasOverlappedIoCompleted: false while the driver may still write into the request's buffers.
inline bool hasOverlappedIoCompleted(const tOverlapped& overlapped) {
   return static_cast<uint32_t>(overlapped.Internal) != kNtStatusPending;
}

// ---- The machine under the services (no Windows equivalent) -------------------------------
// Asked by every finder Initialize. `status` is 0, or the negative code of a machine that was
// named but failed to load (the virtual system's KRJEXFU_SYSTEM file; asking again tries the
// file again). `generation` changes whenever another machine is put in place, so that the
// library can forget what it learnt from the one before. Windows has one machine: 0 and 0.
struct tMachineState {
   int32_t status;
   uint64_t generation;
};
tMachineState machineState();

// ---- Test hooks (no Windows equivalent) ---------------------------------------------------
// Receives every debugger-output text when set; null restores the backend's own channel.
using tDebugOutputSink = void (*)(const char* text, void* context);
void setDebugOutputSink(tDebugOutputSink sink, void* context);

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
