// Placeholder bridge access for an empty machine: no PCI functions. The virtual system replaces
// this unit.
#include "krpxibaf/krpxibaf.h"

namespace nKRJEX_3_0 {
namespace nKrPxiBaf {

int32_t initializeBridgeAccess() {
   return 0;
}
int32_t finalizeBridgeAccess() {
   return 0;
}
int32_t findBridgesById(uint32_t*, uint32_t* count, uint16_t, uint16_t) {
   *count = 0;
   return 0;
}
int32_t getBridgeLocation(uint32_t, uint8_t*, uint8_t*, uint8_t*) {
   return -313001;
}
int32_t openFunction(uint32_t*, uint32_t, uint32_t, uint8_t) {
   return kNoFunctionAtLocation;
}
int32_t getFunctionIds(uint32_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*) {
   return -313001;
}
int32_t getBridgeProperty(uint32_t, uint32_t, uint32_t*) {
   return -313001;
}
int32_t getRootBuses(uint8_t*, uint32_t* count) {
   *count = 0;
   return 0;
}
int32_t getParentBridge(uint32_t*, uint8_t) {
   return -313001;
}

} // namespace nKrPxiBaf
} // namespace nKRJEX_3_0
