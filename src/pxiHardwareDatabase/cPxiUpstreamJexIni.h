// The description of one model of upstream link board (section "UpstreamJEX", section "Bridge"
// unless the downstream side is implicit, and the component sections below it).
#pragma once

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"
#include "pxiHardwareDatabase/iPxiJexIni.h"

namespace nKRJEX_3_0 {

inline constexpr const char* kPxiUpstreamJexIniFile = "pxiHardwareDatabase/cPxiUpstreamJexIni";

class cPxiUpstreamJexIni : public iPxiJexIni {
public:
   KR_PLATFORM_ALLOCATED

   cPxiUpstreamJexIni() noexcept = default;
   ~cPxiUpstreamJexIni() override;

   void getVendor(nKRAPAL000::tWString& out, nKRAPAL000::tStatus& status) override;
   void getModel(nKRAPAL000::tWString& out, nKRAPAL000::tStatus& status) override;
   void validate(nKRAPAL000::tStatus& status) override;
   void getComponents(nKRAPAL000::tList<cJexComponentNode*>& out,
                      nKRAPAL000::tStatus& status) override;
   void getPossibleLinkTypes(nKRAPAL000::tList<nKRAPAL000::tString>& out,
                             nKRAPAL000::tStatus& status) override;

private:
   nKRAPAL000::tWString vendor_;
   nKRAPAL000::tWString model_;
   nKRAPAL000::tList<cJexComponentNode*> components_;
};

} // namespace nKRJEX_3_0
