// The finder of upstream Jex boards (description kinds 0x00E0).
#pragma once

#include "source/finder/cJexFinder.h"

namespace nKRJEX_3_0 {

inline constexpr const char* kPxiUpstreamJexFinderFile = "source/finder/cPxiUpstreamJexFinder";

class cPxiUpstreamJexFinder : public cJexFinder {
public:
   KR_PLATFORM_ALLOCATED

   // An empty instance map.
   cPxiUpstreamJexFinder() noexcept = default;
   ~cPxiUpstreamJexFinder() override = default;

   // Always a plain instance.
   tJexInstance* createInstance(iPxiJexIni* description, nKRAPAL000::tStatus& status) override;
   // The four upstream board classes, end.
   const nKRAPAL000::nOs::tGuid* getInterfaceClasses() const override;
   // Reads the matched device's "serialNumber" of "DeviceProperties" (its size first) into the
   // instance.
   void onDeviceMatched(nKRAPAL000::tDeviceInterfaceIterator& iterator, tJexInstance* instance,
                        nKRAPAL000::tStatus& status) override;

   // The instance's serial number; -2 when no instance has the key, -5 when it has none.
   void getSerialNumber(const nKRAPAL000::tString& key, nKRAPAL000::tString& out,
                        nKRAPAL000::tStatus& status);
};

} // namespace nKRJEX_3_0
