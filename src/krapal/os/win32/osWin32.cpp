// The Win32 backend of the OS seam: every seam call is the Win32 call of the same name, with the
// seam's types converted to the system's. This is the only unit that sees <windows.h> and
// <setupapi.h>; the checks below keep the seam's types laid out exactly like the system's.
#include <windows.h>

#include <setupapi.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <string>

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

// ---- The seam's types are the system's types ---------------------------------------------
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
static_assert(sizeof(tHandle) == sizeof(HANDLE));
static_assert(sizeof(tHkey) == sizeof(HKEY));
static_assert(sizeof(tHdevinfo) == sizeof(HDEVINFO));
static_assert(sizeof(tBool) == sizeof(BOOL));

// Compares place and size, not type. The two field names are separate arguments because GUID
// spells its fields differently from tGuid.
#define KR_SAME_MEMBER(ours, ourField, theirs, theirField)                                         \
   static_assert(offsetof(ours, ourField) == offsetof(theirs, theirField) &&                       \
                     sizeof(ours::ourField) == sizeof(theirs::theirField),                         \
                 #ours "::" #ourField " is laid out like " #theirs "::" #theirField)
// KR_SAME_LAYOUT(ours, theirs, field, ...): the types have one size and each field named lies at
// the same place with the same size in both.
#define KR_PARENS ()
// Each level makes the preprocessor scan its arguments again, and a scan unfolds one more field.
// Four times four innermost scans cover the longest list here, the ten fields of WIN32_FIND_DATAW;
// a list too long for the scans would leave macro names in the output and fail to compile.
#define KR_EXPAND(...) KR_EXPAND4(KR_EXPAND4(KR_EXPAND4(KR_EXPAND4(__VA_ARGS__))))
#define KR_EXPAND4(...) KR_EXPAND1(KR_EXPAND1(KR_EXPAND1(KR_EXPAND1(__VA_ARGS__))))
#define KR_EXPAND1(...) __VA_ARGS__
// Checks the first field and hands on the rest; __VA_OPT__ yields nothing once the list is empty,
// which ends the chain. KR_PARENS puts off KR_SAME_FIELDS_AGAIN to the next scan, because the
// preprocessor does not expand KR_SAME_FIELDS inside itself.
#define KR_SAME_FIELDS(ours, theirs, field, ...)                                                   \
   KR_SAME_MEMBER(ours, field, theirs, field);                                                     \
   __VA_OPT__(KR_SAME_FIELDS_AGAIN KR_PARENS(ours, theirs, __VA_ARGS__))
#define KR_SAME_FIELDS_AGAIN() KR_SAME_FIELDS
#define KR_SAME_LAYOUT(ours, theirs, ...)                                                          \
   static_assert(sizeof(ours) == sizeof(theirs));                                                  \
   KR_EXPAND(KR_SAME_FIELDS(ours, theirs, __VA_ARGS__))

static_assert(sizeof(tGuid) == sizeof(GUID));
KR_SAME_MEMBER(tGuid, data1, GUID, Data1);
KR_SAME_MEMBER(tGuid, data2, GUID, Data2);
KR_SAME_MEMBER(tGuid, data3, GUID, Data3);
KR_SAME_MEMBER(tGuid, data4, GUID, Data4);

KR_SAME_LAYOUT(tFileTime, FILETIME, dwLowDateTime, dwHighDateTime);
// The find functions write straight into the caller's record through a cast, so each field must
// lie where the system puts it.
KR_SAME_LAYOUT(tWin32FindDataW, WIN32_FIND_DATAW, dwFileAttributes, ftCreationTime,
               ftLastAccessTime, ftLastWriteTime, nFileSizeHigh, nFileSizeLow, dwReserved0,
               dwReserved1, cFileName, cAlternateFileName);
KR_SAME_LAYOUT(tOsVersionInfoW, OSVERSIONINFOW, dwOSVersionInfoSize, dwMajorVersion, dwMinorVersion,
               dwBuildNumber, dwPlatformId, szCSDVersion);
// cbSize must be filled in before the call, and the system rejects a wrong value. As the sizes are
// equal, sizeof of the seam's type is the right one on 32-bit and 64-bit builds alike.
KR_SAME_LAYOUT(tSpDeviceInterfaceData, SP_DEVICE_INTERFACE_DATA, cbSize, InterfaceClassGuid, Flags,
               Reserved);
KR_SAME_LAYOUT(tSpDevInfoData, SP_DEVINFO_DATA, cbSize, ClassGuid, DevInst, Reserved);
// The path runs on past the declared end of DevicePath. cbSize is the size of this fixed part, not
// of the whole buffer.
KR_SAME_LAYOUT(tSpDeviceInterfaceDetailDataA, SP_DEVICE_INTERFACE_DETAIL_DATA_A, cbSize,
               DevicePath);
// The lock is used in place through a cast, so the caller's tSrwLock is the real SRWLOCK and must
// not be moved or copied while in use.
KR_SAME_LAYOUT(tSrwLock, SRWLOCK, Ptr);
KR_SAME_LAYOUT(tConditionVariable, CONDITION_VARIABLE, Ptr);
KR_SAME_LAYOUT(tOverlapped, OVERLAPPED, Internal, InternalHigh, Offset, OffsetHigh, hEvent);

#undef KR_SAME_LAYOUT
#undef KR_SAME_FIELDS_AGAIN
#undef KR_SAME_FIELDS
#undef KR_EXPAND1
#undef KR_EXPAND4
#undef KR_EXPAND
#undef KR_PARENS
#undef KR_SAME_MEMBER

// ---- The seam's constants are the system's constants -------------------------------------
static_assert(kErrorSuccess == ERROR_SUCCESS);
// Error codes come back through getLastError() and the registry calls without translation, so
// callers can compare them with the seam's constants only while these values agree.
static_assert(kErrorInvalidFunction == ERROR_INVALID_FUNCTION);
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(kErrorNoMoreFiles == ERROR_NO_MORE_FILES);
static_assert(kErrorGenFailure == ERROR_GEN_FAILURE);
static_assert(kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(kErrorMoreData == ERROR_MORE_DATA);
static_assert(kErrorNoMoreItems == ERROR_NO_MORE_ITEMS);
static_assert(kErrorOperationAborted == ERROR_OPERATION_ABORTED);
static_assert(kErrorIoIncomplete == ERROR_IO_INCOMPLETE);
static_assert(kErrorIoPending == ERROR_IO_PENDING);
static_assert(kErrorNotFound == ERROR_NOT_FOUND);
// An NTSTATUS, not a Win32 error: the Internal field of an OVERLAPPED holds it while the request
// runs.
static_assert(kNtStatusPending == STATUS_PENDING);
static_assert(kErrorNoUnicodeTranslation == ERROR_NO_UNICODE_TRANSLATION);
static_assert(kErrorKeyDoesNotExist == static_cast<uint32_t>(ERROR_KEY_DOES_NOT_EXIST));

static_assert(kWaitInfinite == INFINITE);
static_assert(kWaitObject0 == WAIT_OBJECT_0 && kWaitTimeout == WAIT_TIMEOUT);
static_assert(kWaitFailed == WAIT_FAILED);
static_assert(kCpUtf8 == CP_UTF8);
static_assert(kKeyRead == KEY_READ);
static_assert(kKeyWow64_32Key == KEY_WOW64_32KEY);
static_assert(kRegNone == REG_NONE && kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ);
static_assert(kRegBinary == REG_BINARY && kRegDword == REG_DWORD);
static_assert(kRegMultiSz == REG_MULTI_SZ && kRegQword == REG_QWORD);
static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE);
static_assert(kFileShareRead == FILE_SHARE_READ && kFileShareWrite == FILE_SHARE_WRITE);
static_assert(kOpenExisting == OPEN_EXISTING);
static_assert(kFileFlagBackupSemantics == FILE_FLAG_BACKUP_SEMANTICS);
static_assert(kFileFlagOverlapped == FILE_FLAG_OVERLAPPED);
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kDigcfPresent == DIGCF_PRESENT && kDigcfDeviceInterface == DIGCF_DEVICEINTERFACE);
static_assert(kDicsFlagGlobal == DICS_FLAG_GLOBAL && kDiregDev == DIREG_DEV);
static_assert(kDllProcessDetach == DLL_PROCESS_DETACH && kDllProcessAttach == DLL_PROCESS_ATTACH);

namespace {

// Only the pointer type changes; nothing is copied and null stays null, so optional names pass
// through.
const wchar_t* wide(const char16_t* text) {
   return reinterpret_cast<const wchar_t*>(text);
}

HKEY nativeKey(tHkey key) {
   return static_cast<HKEY>(key);
}

// DWORD is unsigned long, a different type from uint32_t though of the same size, so a cast is
// needed. Null stays null for optional outputs.
DWORD* dwords(uint32_t* value) {
   static_assert(sizeof(DWORD) == sizeof(uint32_t));
   return reinterpret_cast<DWORD*>(value);
}

// While this is null, outputDebugStringA() goes to the system.
std::atomic<tDebugOutputSink> gSink{nullptr};
std::atomic<void*> gSinkContext{nullptr};

} // namespace

// ---- Errors ---------------------------------------------------------------------------------
uint32_t getLastError() {
   // The value belongs to the calling thread, and a later system call may replace it, so it must
   // be read right after the failure.
   return GetLastError();
}
void setLastError(uint32_t error) {
   SetLastError(error);
}

// ---- Process lock and module --------------------------------------------------------------
tHandle createMutexW(void* securityAttributes, tBool initialOwner, const char16_t* name) {
   // If the name exists already, the system returns a handle to that mutex, ignores initialOwner
   // and sets ERROR_ALREADY_EXISTS. Failure is null, unlike in createFileW().
   return CreateMutexW(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), initialOwner,
                       wide(name));
}
// If a mutex's owner thread ended without releasing it, the result is WAIT_ABANDONED, 0x80, which
// equals none of the wait constants checked above; the caller owns the mutex all the same.
uint32_t waitForSingleObject(tHandle handle, uint32_t milliseconds) {
   return WaitForSingleObject(handle, milliseconds);
}
tBool releaseMutex(tHandle mutex) {
   return ReleaseMutex(mutex);
}
// Not for find handles, which belong to findClose(), nor for registry keys, which belong to
// regCloseKey().
tBool closeHandle(tHandle handle) {
   return CloseHandle(handle);
}
tBool disableThreadLibraryCalls(void* module) {
   return DisableThreadLibraryCalls(static_cast<HMODULE>(module));
}

void initializeSRWLock(tSrwLock* lock) {
   InitializeSRWLock(reinterpret_cast<SRWLOCK*>(lock));
}
// Not recursive: a thread that takes the lock twice blocks itself.
void acquireSRWLockExclusive(tSrwLock* lock) {
   AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(lock));
}
void releaseSRWLockExclusive(tSrwLock* lock) {
   ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(lock));
}
void initializeConditionVariable(tConditionVariable* variable) {
   InitializeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(variable));
}
// Gives up the lock while asleep and holds it again on return, after a timeout too. Wake-ups can
// come without a cause, so the caller must test its condition in a loop.
tBool sleepConditionVariableSRW(tConditionVariable* variable, tSrwLock* lock, uint32_t milliseconds,
                                uint32_t flags) {
   return SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(variable),
                                    reinterpret_cast<SRWLOCK*>(lock), milliseconds, flags);
}
void wakeAllConditionVariable(tConditionVariable* variable) {
   WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(variable));
}
uint32_t getCurrentThreadId() {
   return GetCurrentThreadId();
}

// ---- Version, registry ----------------------------------------------------------------------
tBool getVersionExW(tOsVersionInfoW* info) {
   return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(info));
}
int32_t regOpenKeyExW(tHkey key, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                      tHkey* result) {
   // Starts as null so that a failed open does not hand the caller an unset key; the error is in
   // the return value, not in getLastError().
   HKEY opened = nullptr;
   const LONG rc = RegOpenKeyExW(nativeKey(key), wide(subKey), options, samDesired, &opened);
   if (result != nullptr) {
      *result = opened;
   }
   return rc;
}
// dataSize counts bytes, also for UTF-16 text: it gives the room on entry and the size on return.
// ERROR_MORE_DATA means the room was too small. Stored text need not end in a null.
int32_t regQueryValueExW(tHkey key, const char16_t* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataSize) {
   return RegQueryValueExW(nativeKey(key), wide(valueName), dwords(reserved), dwords(type), data,
                           dwords(dataSize));
}
int32_t regOpenKeyExA(tHkey key, const char* subKey, uint32_t options, uint32_t samDesired,
                      tHkey* result) {
   HKEY opened = nullptr;
   const LONG rc = RegOpenKeyExA(nativeKey(key), subKey, options, samDesired, &opened);
   if (result != nullptr) {
      *result = opened;
   }
   return rc;
}
int32_t regQueryValueExA(tHkey key, const char* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataSize) {
   return RegQueryValueExA(nativeKey(key), valueName, dwords(reserved), dwords(type), data,
                           dwords(dataSize));
}
int32_t regCloseKey(tHkey key) {
   return RegCloseKey(nativeKey(key));
}

// ---- Files ----------------------------------------------------------------------------------
tHandle findFirstFileW(const char16_t* pattern, tWin32FindDataW* data) {
   return FindFirstFileW(wide(pattern), reinterpret_cast<WIN32_FIND_DATAW*>(data));
}
// False both at the end and on failure; ERROR_NO_MORE_FILES marks the normal end.
tBool findNextFileW(tHandle find, tWin32FindDataW* data) {
   return FindNextFileW(find, reinterpret_cast<WIN32_FIND_DATAW*>(data));
}
tBool findClose(tHandle find) {
   return FindClose(find);
}
// Failure is INVALID_HANDLE_VALUE, not null.
tHandle createFileW(const char16_t* name, uint32_t access, uint32_t share, void* securityAttributes,
                    uint32_t disposition, uint32_t flags, tHandle templateFile) {
   return CreateFileW(wide(name), access, share,
                      static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), disposition, flags,
                      templateFile);
}
tBool getFileTime(tHandle file, tFileTime* creation, tFileTime* lastAccess, tFileTime* lastWrite) {
   return GetFileTime(file, reinterpret_cast<FILETIME*>(creation),
                      reinterpret_cast<FILETIME*>(lastAccess),
                      reinterpret_cast<FILETIME*>(lastWrite));
}
std::FILE* wfopen(const char16_t* path, const char16_t* mode) {
   return _wfopen(wide(path), wide(mode));
}
// Gives the path back unchanged. On success the result is the length without the null; if the path
// does not fit, out is untouched and the result is the room needed with the null. For a path of 4
// units, capacity 5 returns 4 and capacity 4 returns 5, so a result of capacity or more means too
// small.
uint32_t pathAsOpened(const char16_t* path, char16_t* out, uint32_t capacity) {
   const size_t n = std::char_traits<char16_t>::length(path);
   if (n >= capacity) {
      return uint32_t(n + 1);
   }
   std::char_traits<char16_t>::copy(out, path, n + 1);
   return uint32_t(n);
}

// ---- Text conversion ------------------------------------------------------------------------
int32_t multiByteToWideChar(uint32_t codePage, uint32_t flags, const char* text, int32_t textBytes,
                            char16_t* out, int32_t outUnits) {
   // A length of -1 means null-terminated text and counts the null in the result; outUnits 0
   // writes nothing and returns the room needed. Zero means failure.
   return MultiByteToWideChar(codePage, flags, text, textBytes, reinterpret_cast<wchar_t*>(out),
                              outUnits);
}
int32_t wideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* text,
                            int32_t textUnits, char* out, int32_t outBytes, const char* defaultChar,
                            tBool* usedDefaultChar) {
   // With CP_UTF8 the system accepts only null for defaultChar and usedDefaultChar.
   return WideCharToMultiByte(codePage, flags, wide(text), textUnits, out, outBytes, defaultChar,
                              usedDefaultChar);
}

// ---- The machine ----------------------------------------------------------------------------
tMachineState machineState() {
   return tMachineState{0, 0};
}

// ---- Debugger -------------------------------------------------------------------------------
void setDebugOutputSink(tDebugOutputSink sink, void* context) {
   // Stored before the sink, so that a thread that sees a newly set first sink also finds its
   // context.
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
   OutputDebugStringA(text);
}

void debugBreak() {
   DebugBreak();
   // A debugger that lets the break pass must not see the process continue.
   TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_BREAKPOINT));
   for (;;) {
      Sleep(INFINITE);
   }
}

// ---- SetupAPI -------------------------------------------------------------------------------
tHdevinfo setupDiGetClassDevsW(const tGuid* classGuid, const char16_t* enumerator, void* parent,
                               uint32_t flags) {
   // Failure is INVALID_HANDLE_VALUE. A valid set must end in setupDiDestroyDeviceInfoList().
   return SetupDiGetClassDevsW(reinterpret_cast<const GUID*>(classGuid), wide(enumerator),
                               static_cast<HWND>(parent), flags);
}
// Meant to be called with index 0, 1, 2 and so on until it fails with ERROR_NO_MORE_ITEMS.
tBool setupDiEnumDeviceInterfaces(tHdevinfo set, tSpDevInfoData* device, const tGuid* classGuid,
                                  uint32_t index, tSpDeviceInterfaceData* data) {
   return SetupDiEnumDeviceInterfaces(set, reinterpret_cast<SP_DEVINFO_DATA*>(device),
                                      reinterpret_cast<const GUID*>(classGuid), index,
                                      reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(data));
}
// Usually takes two calls: one without a buffer, which fails with ERROR_INSUFFICIENT_BUFFER and
// sets requiredSize, then one with a buffer of that size whose cbSize is set.
tBool setupDiGetDeviceInterfaceDetailA(tHdevinfo set, tSpDeviceInterfaceData* data,
                                       tSpDeviceInterfaceDetailDataA* detail, uint32_t detailSize,
                                       uint32_t* requiredSize, tSpDevInfoData* device) {
   return SetupDiGetDeviceInterfaceDetailA(
       set, reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(data),
       reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail), detailSize,
       dwords(requiredSize), reinterpret_cast<SP_DEVINFO_DATA*>(device));
}
// detail is untyped, and no layout check above covers the wide record; it must have the system's
// own form, with cbSize set to its fixed size.
tBool setupDiGetDeviceInterfaceDetailW(tHdevinfo set, tSpDeviceInterfaceData* data, void* detail,
                                       uint32_t detailSize, uint32_t* requiredSize,
                                       tSpDevInfoData* device) {
   return SetupDiGetDeviceInterfaceDetailW(set, reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(data),
                                           static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(detail),
                                           detailSize, dwords(requiredSize),
                                           reinterpret_cast<SP_DEVINFO_DATA*>(device));
}
// Failure is INVALID_HANDLE_VALUE, not a null key as in regOpenKeyExW(); an opened key is closed
// with regCloseKey().
tHkey setupDiOpenDevRegKey(tHdevinfo set, tSpDevInfoData* device, uint32_t scope,
                           uint32_t hwProfile, uint32_t keyType, uint32_t samDesired) {
   return SetupDiOpenDevRegKey(set, reinterpret_cast<SP_DEVINFO_DATA*>(device), scope, hwProfile,
                               keyType, samDesired);
}
tBool setupDiDestroyDeviceInfoList(tHdevinfo set) {
   return SetupDiDestroyDeviceInfoList(set);
}

// ---- Devices --------------------------------------------------------------------------------
tHandle createFileA(const char* name, uint32_t access, uint32_t share, void* securityAttributes,
                    uint32_t disposition, uint32_t flags, tHandle templateFile) {
   return CreateFileA(name, access, share, static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes),
                      disposition, flags, templateFile);
}
// On a handle opened with FILE_FLAG_OVERLAPPED, false with ERROR_IO_PENDING means the request has
// started. The overlapped record and the buffers must then stay alive and in place until it ends.
tBool deviceIoControl(tHandle device, uint32_t controlCode, void* in, uint32_t inSize, void* out,
                      uint32_t outSize, uint32_t* bytesReturned, tOverlapped* overlapped) {
   return DeviceIoControl(device, controlCode, in, inSize, out, outSize, dwords(bytesReturned),
                          reinterpret_cast<OVERLAPPED*>(overlapped));
}
// With wait false, a request still running gives false and ERROR_IO_INCOMPLETE.
tBool getOverlappedResult(tHandle device, tOverlapped* overlapped, uint32_t* bytesTransferred,
                          tBool wait) {
   return GetOverlappedResult(device, reinterpret_cast<OVERLAPPED*>(overlapped),
                              dwords(bytesTransferred), wait);
}
// A null overlapped cancels the handle's requests from all threads of the process. The call does
// not wait: a cancelled request is over only when getOverlappedResult() reports it, with
// ERROR_OPERATION_ABORTED. ERROR_NOT_FOUND means there was nothing to cancel.
tBool cancelIoEx(tHandle device, tOverlapped* overlapped) {
   return CancelIoEx(device, reinterpret_cast<OVERLAPPED*>(overlapped));
}

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
