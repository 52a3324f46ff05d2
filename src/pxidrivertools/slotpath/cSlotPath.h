// The place of a PCI function independent of the bus numbers the system assigned: the
// device-and-function steps from a root bus down to the function, and the number of that root
// bus. Text form: each step as two upper-case hexadecimal digits, steps joined by ",".
#pragma once

#include <cstdint>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

inline constexpr const char* kSlotPathFile = "pxidrivertools/slotpath/cSlotPath";
inline constexpr int32_t kStatusSlotPathNotSetUp = -313314;

class cSlotPath {
public:
   KR_PLATFORM_ALLOCATED

   using tEntryList = nKRAPAL000::tList<uint8_t>;

   // Empty steps, root bus 0, own status empty.
   cSlotPath() noexcept;
   virtual ~cSlotPath();

   cSlotPath(const cSlotPath&) = delete;
   cSlotPath& operator=(const cSlotPath&) = delete;

   // Appends the step (device << 3 | function), kept to 8 bits. The numbers are not
   // range-checked.
   void appendDeviceFunction(uint8_t device, uint8_t function, nKRAPAL000::tStatus& status);
   // Replaces the steps with copies of the other path's and takes its root bus.
   void assign(const cSlotPath& other, nKRAPAL000::tStatus& status);
   // Replaces the content of `out` with the text form.
   void toString(nKRAPAL000::tWString& out, nKRAPAL000::tStatus& status) const;

   // Back to a new path: no steps, root bus 0, own status cleared.
   void reset() noexcept;

   uint8_t getRootBus() const noexcept { return rootBus_; }
   void setRootBus(uint8_t bus) noexcept { rootBus_ = bus; }
   const tEntryList& getEntries() const noexcept { return entries_; }
   const nKRAPAL000::tStatus& getOwnStatus() const noexcept { return ownStatus_; }

private:
   // Merges an error of the own status into the caller's record; true when there was one.
   bool consultOwnStatus(nKRAPAL000::tStatus& status) const noexcept;

   tEntryList entries_;
   uint8_t rootBus_ = 0;
   nKRAPAL000::tStatus ownStatus_;
};

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
