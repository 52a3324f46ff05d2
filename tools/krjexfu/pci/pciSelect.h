// Selecting PCI functions as lspci does: `-s [[[DOMAIN:]BUS:]DEVICE][.FUNCTION]` and
// `-d [VENDOR]:[DEVICE][:CLASS[:PROG-IF]]`. Every part is hexadecimal; a part left out or
// written "*" matches anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nKrjexfuTool {

struct tPciAddress {
   uint32_t domain = 0;
   uint8_t bus = 0;
   uint8_t device = 0;
   uint8_t function = 0;
};

// "04:00.0", or "0001:04:00.0" outside domain 0.
std::string addressText(const tPciAddress& address);

class tSlotFilter {
public:
   // False, with the reason in `error`, when `text` is no slot selection.
   bool parse(const std::string& text, std::string& error);
   bool matches(const tPciAddress& address) const;

private:
   std::optional<uint32_t> domain_;
   std::optional<uint32_t> bus_;
   std::optional<uint32_t> device_;
   std::optional<uint32_t> function_;
};

class tIdFilter {
public:
   bool parse(const std::string& text, std::string& error);
   // `classCode`: base class << 16 | subclass << 8 | programming interface. A function whose
   // class is not known matches no selection that names a class or programming interface.
   bool matches(uint16_t vendorId, uint16_t deviceId,
                std::optional<uint32_t> classCode = std::nullopt) const;
   bool namesClass() const { return class_ || progIf_; }

private:
   std::optional<uint32_t> vendor_;
   std::optional<uint32_t> device_;
   std::optional<uint32_t> class_;  // base class << 8 | subclass
   std::optional<uint32_t> progIf_; // programming interface
};

} // namespace nKrjexfuTool
