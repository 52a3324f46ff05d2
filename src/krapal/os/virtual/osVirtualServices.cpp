// Placeholder services of the virtual backend for an empty machine: no registry keys, no drives,
// no device interfaces. The virtual system replaces this unit.
#include "krapal/os/virtual/osVirtualInternal.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

tBool closeHandle(tHandle handle) {
   if (closeVirtualMutex(handle)) {
      return 1;
   }
   setLastError(kErrorInvalidHandle);
   return 0;
}

tBool getVersionExW(tOsVersionInfoW* info) {
   if (info == nullptr || info->dwOSVersionInfoSize < sizeof(tOsVersionInfoW)) {
      setLastError(kErrorInsufficientBuffer);
      return 0;
   }
   info->dwMajorVersion = 10;
   info->dwMinorVersion = 0;
   return 1;
}

int32_t regOpenKeyExW(tHkey, const char16_t*, uint32_t, uint32_t, tHkey*) {
   return 2;
}
int32_t regQueryValueExW(tHkey, const char16_t*, uint32_t*, uint32_t*, uint8_t*, uint32_t*) {
   return 6;
}
int32_t regOpenKeyExA(tHkey, const char*, uint32_t, uint32_t, tHkey*) {
   return 2;
}
int32_t regQueryValueExA(tHkey, const char*, uint32_t*, uint32_t*, uint8_t*, uint32_t*) {
   return 6;
}
int32_t regCloseKey(tHkey) {
   return 6;
}

tHandle findFirstFileW(const char16_t*, tWin32FindDataW*) {
   setLastError(kErrorPathNotFound);
   return invalidHandleValue();
}
tBool findNextFileW(tHandle, tWin32FindDataW*) {
   setLastError(kErrorInvalidHandle);
   return 0;
}
tBool findClose(tHandle) {
   setLastError(kErrorInvalidHandle);
   return 0;
}
tHandle createFileW(const char16_t*, uint32_t, uint32_t, void*, uint32_t, uint32_t, tHandle) {
   setLastError(kErrorPathNotFound);
   return invalidHandleValue();
}
tBool getFileTime(tHandle, tFileTime*, tFileTime*, tFileTime*) {
   setLastError(kErrorInvalidHandle);
   return 0;
}
std::FILE* wfopen(const char16_t*, const char16_t*) {
   return nullptr;
}

tHdevinfo setupDiGetClassDevsW(const tGuid*, const char16_t*, void*, uint32_t) {
   return reinterpret_cast<tHdevinfo>(uintptr_t(1));
}
tBool setupDiEnumDeviceInterfaces(tHdevinfo, tSpDevInfoData*, const tGuid*, uint32_t,
                                  tSpDeviceInterfaceData*) {
   setLastError(kErrorNoMoreItems);
   return 0;
}
tBool setupDiGetDeviceInterfaceDetailA(tHdevinfo, tSpDeviceInterfaceData*,
                                       tSpDeviceInterfaceDetailDataA*, uint32_t, uint32_t*,
                                       tSpDevInfoData*) {
   setLastError(kErrorNoMoreItems);
   return 0;
}
tBool setupDiGetDeviceInterfaceDetailW(tHdevinfo, tSpDeviceInterfaceData*, void*, uint32_t,
                                       uint32_t*, tSpDevInfoData*) {
   setLastError(kErrorNoMoreItems);
   return 0;
}
tHkey setupDiOpenDevRegKey(tHdevinfo, tSpDevInfoData*, uint32_t, uint32_t, uint32_t, uint32_t) {
   setLastError(kErrorKeyDoesNotExist);
   return invalidHandleValue();
}
tBool setupDiDestroyDeviceInfoList(tHdevinfo) {
   return 1;
}

tHandle createFileA(const char*, uint32_t, uint32_t, void*, uint32_t, uint32_t, tHandle) {
   setLastError(kErrorFileNotFound);
   return invalidHandleValue();
}
tBool deviceIoControl(tHandle, uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*,
                      tOverlapped*) {
   setLastError(kErrorInvalidHandle);
   return 0;
}

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
