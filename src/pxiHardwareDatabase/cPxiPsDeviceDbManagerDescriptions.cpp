// Construction, loading and classification of one description file, and the destruction of
// description objects.
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/cPxiUpstreamJexIni.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#include "pxidrivertools/inifile/cIniFile.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tString;

namespace {

constexpr const char* kControllerSection = "Controller";
constexpr const char* kRequireUserIdKey = "RequireUserID";
constexpr const char* kUpstreamSection = "UpstreamJEX";
constexpr const char* kInterfaceToHostKey = "InterfaceToHost";

} // namespace

// The three upstream kinds split all values among them: "PXI1" and "PXIe" have a kind each and any
// other text falls to kUpstreamJexOther. The two controller kinds leave a gap, so a value other
// than "Yes" or "No" fits neither.
bool cPxiPsDeviceDbManager::acceptsValue(tPxiPsDeviceKind kind, const tString& value) {
   switch (kind) {
   case kPxi1RemoteControllerUserIdNotRequired:
      return value == "No";
   case kPxi1RemoteControllerUserIdRequired:
      return value == "Yes";
   case kUpstreamJexPxi1:
      return value == "PXI1";
   case kUpstreamJexPxie:
      return value == "PXIe";
   case kUpstreamJexOther:
      return !(value == "PXI1") && !(value == "PXIe");
   default:
      return false;
   }
}

// Kinds that share a class can't be told apart until the file is open. The kind therefore first
// picks the class, section and key, and the value read after a successful open decides whether the
// file belongs to it. A "PXIe" file tried as kUpstreamJexPxi1 opens normally and then fails with
// -313330.
void cPxiPsDeviceDbManager::createDescription(tPxiPsDeviceKind kind, const char16_t* path,
                                              iPxiDeviceIni** description, tStatus& status,
                                              const uint64_t* listedSize) {
   if (status.code < 0 || description == nullptr) {
      return;
   }
   *description = nullptr;
   iPxiDeviceIni* object = nullptr;
   const char* section = nullptr;
   const char* key = nullptr;
   // The kind must be a single bit: a finder's mask such as 0x000C matches no case and ends as an
   // invalid parameter, before any object exists.
   switch (kind) {
   case kPxi1RemoteControllerUserIdNotRequired:
   case kPxi1RemoteControllerUserIdRequired:
      object = new (status) cPxi1RemoteControllerIni();
      section = kControllerSection;
      key = kRequireUserIdKey;
      break;
   case kUpstreamJexPxi1:
   case kUpstreamJexPxie:
   case kUpstreamJexOther:
      object = new (status) cPxiUpstreamJexIni();
      section = kUpstreamSection;
      key = kInterfaceToHostKey;
      break;
   default:
      KR_SET_CODE(status, nKRAPAL000::kStatusInvalidParameter, kPxiPsDeviceDbManagerFile);
      return;
   }
   // The allocation can give null, and then there is nothing to open.
   if (object != nullptr) {
      if (listedSize != nullptr) {
         object->setListedSize(*listedSize);
      }
      // Through the INI file class, so that the wide open dispatches to the description's
      // own open and validation.
      nKrPxiDriverTools_1_0::cIniFile& file = *object;
      file.open(path, 0, status);
      if (status.code >= 0) {
         tString value;
         file.getString(section, key, value, status);
         if (status.code >= 0 && !acceptsValue(kind, value)) {
            KR_SET_CODE(status, kStatusDbNotAccepted, kPxiPsDeviceDbManagerFile);
         }
      }
   }
   // A failed open, an unreadable value and a refused value all end here, with the object
   // destroyed and the caller's pointer still null. A positive code is only a warning and lets the
   // object through.
   if (status.code < 0) {
      delete object;
      return;
   }
   *description = object;
}

void cPxiPsDeviceDbManager::describeKey(iPxiDeviceIni& description, tPxiPsDeviceKey& key,
                                        tStatus& status) {
   // The status isn't looked at between the two calls, so after a failure the key may be only
   // partly filled and must not be used.
   description.getVendor(key.vendor, status);
   description.getModel(key.model, status);
}

void cPxiPsDeviceDbManager::destroyDescription(iPxiDeviceIni* description) noexcept {
   // The delete needs the complete iPxiDeviceIni, which the manager's header only declares;
   // deleting where just that header is included would not run the virtual destructor reliably.
   // Null is accepted.
   delete description;
}

} // namespace nKRJEX_3_0
