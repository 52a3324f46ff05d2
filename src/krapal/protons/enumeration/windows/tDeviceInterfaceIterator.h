// Walks the present device interfaces of one interface class, in the order the operating system
// enumerates them, and reads for the current interface its device path and the properties that
// its driver keeps under the device's hardware key ("BusProperties", "DeviceProperties", ...).
//
//    tDeviceInterfaceIterator it(classGuid, status);
//    for (; it.hasInterface(); it.next()) { it.getProperty(...); }
//
// The destructor ends the iteration and releases the device set.
#pragma once

#include <cstdint>

#include "krapal/os/os.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

inline constexpr const char* kDeviceInterfaceIteratorFile =
    "krapal/protons/enumeration/windows/tDeviceInterfaceIterator";

inline constexpr uint32_t kDevicePathBufferSize = 256;

// A device path: NUL-terminated narrow text and its length counting the terminating NUL.
struct alignas(8) tDevicePath {
   char path[kDevicePathBufferSize];
   uint64_t length;
};

class tDeviceInterfaceIterator {
public:
   KR_PLATFORM_ALLOCATED

   // Positions the iterator on the first present interface of the class. When the device set
   // cannot be obtained the converted system error is set and there is no current interface.
   tDeviceInterfaceIterator(const nOs::tGuid& interfaceClass, tStatus& status);
   ~tDeviceInterfaceIterator();

   tDeviceInterfaceIterator(const tDeviceInterfaceIterator&) = delete;
   tDeviceInterfaceIterator& operator=(const tDeviceInterfaceIterator&) = delete;

   bool hasInterface() const { return valid_ != 0; }

   // Moves to the next interface; past the last one hasInterface() is false. Sets no status.
   void next();
   // Moves to the interface at `index` of the enumeration (0: the first); past the last one
   // hasInterface() is false. Sets no status.
   void moveTo(uint32_t index);

   // The device path of the current interface; -52019 when it does not fit the 256-byte buffer.
   void getDevicePath(tDevicePath& out, tStatus& status);

   // Reads `valueName` of the subkey `subkeyName` of the device's hardware key into `buffer`
   // (null with size 0 for a size query). `outSize`, when given, receives the size the registry
   // reported. Missing key, subkey or value: -52006; too small a buffer or a size query: -52019.
   void getProperty(const char* subkeyName, const char* valueName, void* buffer,
                    uint32_t bufferSize, uint64_t* outSize, tStatus& status);

private:
   nOs::tGuid interfaceClass_;
   nOs::tHdevinfo deviceSet_;
   uint32_t index_;
   nOs::tSpDeviceInterfaceData interfaceData_;
   int32_t valid_;
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
