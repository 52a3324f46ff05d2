#include "source/finder/krpxibaf_apal.h"

#include "krpxibaf/krpxibaf.h"

namespace nKRJEX_3_0 {

void initializeBridgeAccess(nKRAPAL000::tStatus& status) {
   if (status.code < 0) {
      return;
   }
   const int32_t code = nKrPxiBaf::initializeBridgeAccess();
   KR_SET_CODE(status, code, kKrpxibafApalFile);
}

void finalizeBridgeAccess() noexcept {
   (void)nKrPxiBaf::finalizeBridgeAccess();
}

} // namespace nKRJEX_3_0
