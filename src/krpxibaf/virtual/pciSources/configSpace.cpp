// Decoding one function's configuration space into the record the PCI model answers from.
#include "krpxibaf/virtual/pciSources/pciSources.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

namespace {

constexpr size_t kStatus = 0x06;
constexpr uint16_t kStatusCapabilityList = 0x0010;
constexpr size_t kHeaderType = 0x0E;
constexpr size_t kSecondaryBus = 0x19;
constexpr size_t kSubordinateBus = 0x1A;
constexpr size_t kSubsystemNormal = 0x2C;
constexpr size_t kCapabilityPointer = 0x34;
constexpr size_t kSubsystemCardBus = 0x40;
constexpr uint8_t kCapabilitySubsystemVendor = 0x0D;
// A capability list longer than this loops: 48 is how many 4-byte capabilities fit in the
// 192 bytes after the header.
constexpr unsigned kMaxCapabilities = 48;

uint16_t word(const uint8_t* bytes, size_t at) {
   return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

} // namespace

tPciFunction decodeConfigSpace(const tPciLocation& at, const uint8_t* bytes, size_t size) {
   tPciFunction f;
   f.at = at;
   f.fromSource = true;
   f.vendorId = word(bytes, 0x00);
   f.deviceId = word(bytes, 0x02);
   const uint8_t headerType = bytes[kHeaderType] & 0x7F;
   if (headerType == 0) {
      f.subsystemVendorId = word(bytes, kSubsystemNormal);
      f.subsystemId = word(bytes, kSubsystemNormal + 2);
      return f;
   }
   if (headerType != 1 && headerType != 2) {
      return f; // an unknown layout: identifiers only
   }
   f.secondaryBus = bytes[kSecondaryBus];
   f.subordinateBus = bytes[kSubordinateBus];
   if (headerType == 2) {
      if (size >= kSubsystemCardBus + 4) {
         f.subsystemVendorId = word(bytes, kSubsystemCardBus);
         f.subsystemId = word(bytes, kSubsystemCardBus + 2);
      }
      return f;
   }
   // A PCI-to-PCI bridge keeps its subsystem in a capability; 0x2C holds a prefetchable base.
   if ((word(bytes, kStatus) & kStatusCapabilityList) == 0) {
      return f;
   }
   size_t pointer = bytes[kCapabilityPointer] & 0xFCu;
   for (unsigned steps = 0; steps < kMaxCapabilities && pointer >= kConfigHeaderSize &&
                            pointer + 8 <= size && pointer < 0x100;
        ++steps) {
      const uint8_t id = bytes[pointer];
      if (id == 0xFF) {
         break;
      }
      if (id == kCapabilitySubsystemVendor) {
         f.subsystemVendorId = word(bytes, pointer + 4);
         f.subsystemId = word(bytes, pointer + 6);
         break;
      }
      pointer = bytes[pointer + 1] & 0xFCu;
   }
   // The list goes on past the bytes at hand (Linux lets only root read past 64): the subsystem
   // may lie there.
   f.subsystemBeyondConfig = f.subsystemVendorId == 0 && f.subsystemId == 0 &&
                             pointer >= kConfigHeaderSize && pointer < 0x100 && pointer + 8 > size;
   return f;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
