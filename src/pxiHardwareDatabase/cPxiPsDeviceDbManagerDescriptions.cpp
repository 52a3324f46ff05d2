// Construction, loading and classification of one description file, and the destruction of
// description objects.
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

#if __has_include("pxiHardwareDatabase/iPxiDeviceIni.h")
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#define KR_DB_HAVE_DESCRIPTION_CLASSES 1
#endif

namespace nKRJEX_3_0 {

void cPxiPsDeviceDbManager::destroyDescription(iPxiDeviceIni* description) noexcept {
#ifdef KR_DB_HAVE_DESCRIPTION_CLASSES
   delete description;
#else
   // Without the description classes no object can have been created.
   (void)description;
#endif
}

} // namespace nKRJEX_3_0
