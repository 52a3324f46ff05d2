/*
 * Checks an upstream link board's description while it is being opened and hands out copies of
 * what was kept. The open ends in validate, which fills the vendor and model texts and the
 * component nodes; the accessors copy from these members, but the link types are read from the
 * document again at each call. The node pointers handed out still belong to the description and
 * end with it.
 */
#include "pxiHardwareDatabase/cPxiUpstreamJexIni.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tList;
using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKRAPAL000::tWString;

namespace {
constexpr const char* kSection = "UpstreamJEX";
constexpr const char* kFile = kPxiUpstreamJexIniFile;
} // namespace

cPxiUpstreamJexIni::~cPxiUpstreamJexIni() {
   destroyComponents(components_);
}

void cPxiUpstreamJexIni::getVendor(tWString& out, tStatus& status) {
   copyText(vendor_, out, kFile, status);
}

void cPxiUpstreamJexIni::getModel(tWString& out, tStatus& status) {
   copyText(model_, out, kFile, status);
}

void cPxiUpstreamJexIni::getComponents(tList<cJexComponentNode*>& out, tStatus& status) {
   copyComponents(components_, out, kFile, status);
}

void cPxiUpstreamJexIni::getPossibleLinkTypes(tList<tString>& out, tStatus& status) {
   readLinkTypes(kSection, out, status);
}

void cPxiUpstreamJexIni::validate(tStatus& status) {
   if (status.code < 0) {
      return;
   }
   // A read does nothing once the status holds an error, so one check after the pair is enough.
   getWideString(kSection, "Vendor", vendor_, status);
   getWideString(kSection, "Model", model_, status);
   if (status.code < 0) {
      return;
   }
   bool downstreamImplicit = false;
   readOptionalYesNo(kSection, "DownstreamImplicit", false, downstreamImplicit, kFile, status);
   if (status.code < 0) {
      return;
   }
   bool isController = false;
   // Read for its check: a text other than "Yes" or "No" fails the open, a missing key does not.
   readOptionalYesNo(kSection, "IsController", false, isController, kFile, status);
   if (status.code < 0) {
      return;
   }
   // A failure in one of the next reads makes the following ones do nothing.
   tString interfaceToHost;
   getString(kSection, "InterfaceToHost", interfaceToHost, status);
   if (interfaceToHost == "PXI1") {
      // A missing depth fails the description only behind this interface.
      int32_t topologyDepth = 0;
      getInt(kSection, "TopologyDepth", topologyDepth, status);
   }
   requireLinkTypes(kSection, status);
   if (downstreamImplicit || status.code < 0) {
      return;
   }
   readTopLevelComponents("Bridge", components_, kFile, status);
}

} // namespace nKRJEX_3_0
