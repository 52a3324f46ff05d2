#include "pxidrivertools/slotpath/cSlotPath.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

using nKRAPAL000::tStatus;

// The list of steps allocates nothing until the first step is appended, so setting it up
// cannot fail; a list that reports a failed allocation at this point leaves the path unusable.
cSlotPath::cSlotPath() noexcept {
   if (entries_.allocationFailed()) {
      KR_SET_CODE(ownStatus_, kStatusSlotPathNotSetUp, kSlotPathFile);
   }
}

cSlotPath::~cSlotPath() = default;

bool cSlotPath::consultOwnStatus(tStatus& status) const noexcept {
   if (ownStatus_.code < 0) {
      nKRAPAL000::mergeStatus(status, ownStatus_);
      return true;
   }
   return false;
}

void cSlotPath::appendDeviceFunction(uint8_t device, uint8_t function, tStatus& status) {
   if (status.code < 0 || consultOwnStatus(status)) {
      return;
   }
   const auto entry = static_cast<uint8_t>((device << 3) | function);
   if (!entries_.push_back(entry)) {
      nKRAPAL000::mergeAllocationFailure(entries_, status);
      entries_.clearAllocationFailure(); // the path itself is unchanged
   }
}

void cSlotPath::assign(const cSlotPath& other, tStatus& status) {
   if (status.code < 0 || other.consultOwnStatus(status) || consultOwnStatus(status)) {
      return;
   }
   if (this == &other) {
      return;
   }
   tEntryList copy;
   for (uint8_t entry : other.entries_) {
      if (!copy.push_back(entry)) {
         nKRAPAL000::mergeAllocationFailure(copy, status);
         return;
      }
   }
   // Swap in the copy: the path takes the other's steps whole or keeps its own.
   entries_.swap(copy);
   rootBus_ = other.rootBus_;
}

void cSlotPath::toString(nKRAPAL000::tWString& out, tStatus& status) const {
   if (status.code < 0 || consultOwnStatus(status)) {
      return;
   }
   static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
   out.clear();
   for (uint8_t entry : entries_) {
      const char16_t step[3] = {kDigits[entry >> 4], kDigits[entry & 0xF], u','};
      out.append(step, 3);
   }
   if (!out.empty()) {
      out.pop_back();
   }
   nKRAPAL000::mergeAllocationFailure(out, status);
}

void cSlotPath::reset() noexcept {
   entries_.clear();
   entries_.clearAllocationFailure();
   rootBus_ = 0;
   nKRAPAL000::clear(ownStatus_);
}

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
