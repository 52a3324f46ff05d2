// The finder of remote PXI system controllers (description kinds 0x000C).
#pragma once

#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "source/finder/cJexFinder.h"

namespace nKRJEX_3_0 {

inline constexpr const char* kPxi1ControllerFinderFile = "source/finder/cPxi1ControllerFinder";

// A controller of the fourth-generation link (vendor "Korvath", model "PXI-JEX-4"): the PCI
// location of its link device, so that the link board driver can be reached later; 0, 0, 0 until
// a device node matched through a device interface.
class tJex4ControllerInstance : public tJexInstance {
public:
   KR_PLATFORM_ALLOCATED

   tJex4ControllerInstance() noexcept = default;

   uint32_t busNumber = 0;
   uint32_t deviceNumber = 0;
   uint32_t functionNumber = 0;
};

class cPxi1ControllerFinder : public cJexFinder {
public:
   KR_PLATFORM_ALLOCATED

   // An empty instance map.
   cPxi1ControllerFinder() noexcept = default;
   ~cPxi1ControllerFinder() override = default;

   tJexInstance* createInstance(iPxiJexIni* description, nKRAPAL000::tStatus& status) override;
   // {DFC32E22-044D-41A4-831C-A68E8740CC0B}, {0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}, end.
   const nKRAPAL000::nOs::tGuid* getInterfaceClasses() const override;
   // Records the "BusProperties" location of the matched device in a fourth-generation
   // instance; other instances are left alone.
   void onDeviceMatched(nKRAPAL000::tDeviceInterfaceIterator& iterator, tJexInstance* instance,
                        nKRAPAL000::tStatus& status) override;

   // The controller type of the instance's description; 0 when it has none, or (with -2) when
   // no instance has the key.
   int32_t getControllerType(const nKRAPAL000::tString& key, nKRAPAL000::tStatus& status);
   // The two statistics of the controller's link board driver: findLinkDevicePath, then
   // askConnectionStats when it found the link device.
   void getConnectionStats(const nKRAPAL000::tString& key, uint32_t* first, uint32_t* second,
                           nKRAPAL000::tStatus& status);
   // The first half, which reads the finder: the device path of the present interface of the
   // link board driver whose "BusProperties" hold the location of the instance's link device.
   // False when there is none (-2), the instance has no statistics (-5 for one that is no
   // fourth-generation controller, -2 for an unknown key) or the search failed; true once the
   // link device is found, also when its path could not be read (the failure is in the status).
   bool findLinkDevicePath(const nKRAPAL000::tString& key, nKRAPAL000::tDevicePath& path,
                           nKRAPAL000::tStatus& status);
   // The second half, which touches no finder and no instance: opens the device at `path`, asks
   // it for the two statistics and closes it. Both values are written, 0 for a request that
   // failed; a negative status word of the driver's second reply goes into the status. The
   // handle and the requests' buffers belong to this call alone, so it may run without the
   // process lock, also while the finder is destroyed.
   static void askConnectionStats(const nKRAPAL000::tDevicePath& path, uint32_t& first,
                                  uint32_t& second, nKRAPAL000::tStatus& status);
};

} // namespace nKRJEX_3_0
