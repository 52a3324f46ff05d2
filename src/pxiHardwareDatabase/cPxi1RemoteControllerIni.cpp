/*
 * Reads and checks the description of one remote controller and hands out what it kept. The
 * validate step settles "Type" first, because that value also names the section holding the
 * function list, and then fills the vendor, model and component members. The getters for these
 * three answer from the members, so they need a validate that succeeded, while
 * getPossibleLinkTypes reads the "Controller" section again on each call.
 */
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tList;
using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKRAPAL000::tWString;

namespace {
constexpr const char* kSection = "Controller";
constexpr const char* kFile = kPxi1RemoteControllerIniFile;
} // namespace

cPxi1RemoteControllerIni::~cPxi1RemoteControllerIni() {
   // The list holds plain pointers, so its own destructor would leave the nodes and their subtrees
   // allocated.
   destroyComponents(components_);
}

void cPxi1RemoteControllerIni::getVendor(tWString& out, tStatus& status) {
   copyText(vendor_, out, kFile, status);
}

void cPxi1RemoteControllerIni::getModel(tWString& out, tStatus& status) {
   copyText(model_, out, kFile, status);
}

void cPxi1RemoteControllerIni::getComponents(tList<cJexComponentNode*>& out, tStatus& status) {
   copyComponents(components_, out, kFile, status);
}

void cPxi1RemoteControllerIni::getPossibleLinkTypes(tList<tString>& out, tStatus& status) {
   readLinkTypes(kSection, out, status);
}

void cPxi1RemoteControllerIni::validate(tStatus& status) {
   if (status.code < 0) {
      return;
   }
   tString type;
   getString(kSection, "Type", type, status);
   if (status.code < 0) {
      return;
   }
   if (type == "Bridge" || type == "ComplexBridge") {
      // With "ComplexBridge", for example, controllerType becomes 2 and the function list is later
      // read from the section "ComplexBridge".
      controllerType = kControllerTypeBridge;
   } else {
      controllerType = 0;
      KR_SET_CODE(status, nKrPxiDriverTools_1_0::kStatusIniBadValue, kFile);
      noteFailedRead(kSection, "Type");
      return;
   }
   getWideString(kSection, "Vendor", vendor_, status);
   getWideString(kSection, "Model", model_, status);
   if (status.code < 0) {
      return;
   }
   // Both flags stay local: these two reads matter here only for what they do to the status.
   bool requireUserId = false;
   readOptionalYesNo(kSection, "RequireUserID", false, requireUserId, kFile, status);
   bool integrated = false;
   readOptionalYesNo(kSection, "Integrated", false, integrated, kFile, status);
   requireLinkTypes(kSection, status);
   // The function list sits in the section that "Type" names.
   readTopLevelComponents(type.c_str(), components_, kFile, status);
}

} // namespace nKRJEX_3_0
