// Decoding one function's configuration space into the record the PCI model answers from.
#include <optional>

#include "krapal/os/virtual/pciSources/pciSources.h"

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
constexpr uint8_t kCapabilityExpress = 0x10;
// A capability list longer than this loops: 48 is how many 4-byte capabilities fit in the
// 192 bytes after the header.
constexpr unsigned kMaxCapabilities = 48;

uint16_t word(const uint8_t* bytes, size_t at) {
   return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// The offset of the first capability `id` in the list, whose body up to `length` bytes lies in
// the `size` bytes; 0 when there is none (or no list).
size_t findCapability(const uint8_t* bytes, size_t size, uint8_t wanted, size_t length) {
   if ((word(bytes, kStatus) & kStatusCapabilityList) == 0) {
      return 0;
   }
   size_t pointer = bytes[kCapabilityPointer] & 0xFCu;
   for (unsigned steps = 0; steps < kMaxCapabilities && pointer >= kConfigHeaderSize &&
                            pointer + 2 <= size && pointer < 0x100;
        ++steps) {
      const uint8_t id = bytes[pointer];
      if (id == 0xFF) {
         break;
      }
      if (id == wanted) {
         return pointer + length <= size ? pointer : 0;
      }
      pointer = bytes[pointer + 1] & 0xFCu;
   }
   return 0;
}

// The link of the PCI Express capability: Link Capabilities at +0x0C (speed 3:0, width 9:4),
// Link Status at +0x12 (the same fields as trained). Root complex integrated endpoints and event
// collectors (types 9 and 10) have no link, nor do types without a name.
std::optional<tPciLink> expressLink(const uint8_t* bytes, size_t size) {
   const size_t at = findCapability(bytes, size, kCapabilityExpress, 0x14);
   if (at == 0) {
      return std::nullopt;
   }
   const uint8_t type = uint8_t((word(bytes, at + 2) >> 4) & 0xF);
   if (type != 0 && type != 1 && (type < 4 || type > 8)) {
      return std::nullopt;
   }
   const uint16_t capabilities = word(bytes, at + 0x0C);
   const uint16_t status = word(bytes, at + 0x12);
   tPciLink link;
   link.capableSpeed = uint8_t(capabilities & 0xF);
   link.capableWidth = uint8_t((capabilities >> 4) & 0x3F);
   link.speed = uint8_t(status & 0xF);
   link.width = uint8_t((status >> 4) & 0x3F);
   link.portType = type;
   return link;
}

} // namespace

tPciFunction decodeConfigSpace(const tPciLocation& at, const uint8_t* bytes, size_t size) {
   tPciFunction f;
   f.at = at;
   f.fromSource = true;
   f.vendorId = word(bytes, 0x00);
   f.deviceId = word(bytes, 0x02);
   f.classCode = tPciClass{uint32_t(bytes[0x0B]) << 16 | uint32_t(bytes[0x0A]) << 8 | bytes[0x09],
                           bytes[0x08]};
   const uint8_t headerType = bytes[kHeaderType] & 0x7F;
   if (headerType <= 2) {
      f.link = expressLink(bytes, size);
   }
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
