// The description of one model of PXI remote controller (section "Controller", the bridge
// section named by its "Type", and the component sections below it).
#pragma once

#include <cstdint>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"
#include "pxiHardwareDatabase/iPxiJexIni.h"

namespace nKRJEX_3_0 {

inline constexpr const char* kPxi1RemoteControllerIniFile =
    "pxiHardwareDatabase/cPxi1RemoteControllerIni";

// The controller type of a description whose "Type" is "Bridge" or "ComplexBridge".
inline constexpr int32_t kControllerTypeBridge = 2;

class cPxi1RemoteControllerIni : public iPxiJexIni {
public:
   KR_PLATFORM_ALLOCATED

   cPxi1RemoteControllerIni() noexcept = default;
   ~cPxi1RemoteControllerIni() override;

   void getVendor(nKRAPAL000::tWString& out, nKRAPAL000::tStatus& status) override;
   void getModel(nKRAPAL000::tWString& out, nKRAPAL000::tStatus& status) override;
   void validate(nKRAPAL000::tStatus& status) override;
   void getComponents(nKRAPAL000::tList<cJexComponentNode*>& out,
                      nKRAPAL000::tStatus& status) override;
   void getPossibleLinkTypes(nKRAPAL000::tList<nKRAPAL000::tString>& out,
                             nKRAPAL000::tStatus& status) override;

   // 2 for a "Bridge" or "ComplexBridge" controller, 0 otherwise; set by validate.
   int32_t controllerType = 0;

private:
   nKRAPAL000::tWString vendor_;
   nKRAPAL000::tWString model_;
   nKRAPAL000::tList<cJexComponentNode*> components_;
};

} // namespace nKRJEX_3_0
