// The names of the PCI model: bridge-access operations and link speeds. Portable C++.
#include "krapal/os/virtual/pciFunction.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

namespace {
// The value of a tBridgeOp is the index here; bridgeOpName and bridgeOpFromName both depend on
// that order.
constexpr const char* kBridgeOpNames[kBridgeOpCount] = {
    KR_VIRTUAL_BRIDGE_OPS(KR_VIRTUAL_BRIDGE_OP_NAME)};
} // namespace

namespace {
// Entry 0 belongs to speed code 1, so code 3 is "8GT/s". The bound 6 in both lookups is this
// array's length and must change with it.
constexpr const char* kLinkSpeeds[] = {"2.5GT/s", "5GT/s", "8GT/s", "16GT/s", "32GT/s", "64GT/s"};
} // namespace

const char* pciLinkSpeedText(uint8_t code) {
   return code >= 1 && code <= 6 ? kLinkSpeeds[code - 1] : "unknown";
}

std::optional<uint8_t> pciLinkSpeedCode(std::string_view text) {
   for (uint8_t code = 1; code <= 6; ++code) {
      if (text == kLinkSpeeds[code - 1]) {
         return code;
      }
   }
   // Code 0 has no entry but reads back from "unknown"; other unlisted text gives no value.
   if (text == "unknown") {
      return uint8_t(0);
   }
   return std::nullopt;
}

const char* bridgeOpName(tBridgeOp op) {
   return size_t(op) < kBridgeOpCount ? kBridgeOpNames[size_t(op)] : "?";
}

std::optional<tBridgeOp> bridgeOpFromName(std::string_view name) {
   for (size_t i = 0; i < kBridgeOpCount; ++i) {
      if (name == kBridgeOpNames[i]) {
         return tBridgeOp(i);
      }
   }
   return std::nullopt;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
