// The device interfaces of the virtual system and the drivers behind their paths: what a driver
// answers to each control code. Portable C++.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "krapal/os/os.h"
#include "krapal/os/virtual/pciFunction.h"
#include "krapal/os/virtual/registryTree.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

using nKRAPAL000::nOs::tGuid;

// A driver's answer to one control code. kPending: DeviceIoControl fails with ERROR_IO_PENDING
// (when an OVERLAPPED structure is given, the request is then in flight on the handle); such a
// request never completes until it is cancelled, or, when `completes`, completes `afterMs`
// milliseconds later with the words of the reply (value, status or echo).
struct tDriverReply {
   enum class tKind : uint8_t { kWords, kError, kPending };
   tKind kind = tKind::kWords;
   uint32_t value = 0;     // output word 0
   uint32_t status = 0;    // output word 1
   bool echo = false;      // status word = input word 0
   uint32_t error = 0;     // kError: the Windows error of the failed DeviceIoControl
   bool completes = false; // kPending: completes after afterMs (else only a cancel ends it)
   uint32_t afterMs = 0;

   static tDriverReply words(uint32_t value, uint32_t status);
   static tDriverReply echoed(uint32_t value);
   static tDriverReply failing(uint32_t error);
   static tDriverReply pending();
   static tDriverReply pendingFor(uint32_t afterMs, uint32_t value, uint32_t status);
};

struct tDriver {
   uint32_t openError = 0; // non-zero: CreateFileA fails with this Windows error
   std::map<uint32_t, tDriverReply> requests;
};

struct tDeviceInterface {
   tGuid classGuid{};
   std::string path;    // narrow device path
   bool present = true; // false: hidden from DIGCF_PRESENT enumeration (the path still opens)
   std::optional<tPciLocation> function; // fills "BusProperties" from that PCI function
   bool hasHardwareKey = false;          // explicit values (or `function`) give one
   cRegistryTree hardwareKey;            // explicit values; they override those of `function`
   std::optional<tDriver> driver;
};

} // namespace nVirtual
} // namespace nKRJEX_3_0
