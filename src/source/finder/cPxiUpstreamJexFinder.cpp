/*
 * Supplies the steps that the base class's discovery walk leaves open, for boards whose serial
 * number is read through their device interface. createInstance makes the object, and
 * onDeviceMatched fills in its text while the iterator stands on the matched interface.
 * getSerialNumber later answers from that stored text, so a pass must have run first.
 */
#include "source/finder/cPxiUpstreamJexFinder.h"

#include <cstring>

#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKRAPAL000::nOs::tGuid;

namespace {
// The reader gets a bare pointer without a length, so the all-zero entry must stay last and a new
// class goes before it.
constexpr tGuid kUpstreamClasses[] = {
    {0x0CF2A7C6, 0xA390, 0x44EF, {0x9F, 0xAC, 0xB9, 0xF4, 0x4A, 0x04, 0xC1, 0x5F}},
    {0xDA713A29, 0x87BD, 0x4E33, {0x81, 0xAF, 0xEE, 0x58, 0x99, 0x4E, 0x18, 0x74}},
    {0x41A5E765, 0xBED5, 0x4AAF, {0x8A, 0x5A, 0xDB, 0x49, 0x9D, 0xC1, 0xA6, 0x46}},
    {0x95FF5062, 0xE3CC, 0x4B9E, {0x8C, 0x32, 0x28, 0xD7, 0x42, 0x29, 0xCB, 0x91}},
    {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
};
} // namespace

tJexInstance* cPxiUpstreamJexFinder::createInstance(iPxiJexIni* description, tStatus& status) {
   (void)description;
   return new (status) tJexInstance();
}

const tGuid* cPxiUpstreamJexFinder::getInterfaceClasses() const {
   return kUpstreamClasses;
}

void cPxiUpstreamJexFinder::onDeviceMatched(nKRAPAL000::tDeviceInterfaceIterator& iterator,
                                            tJexInstance* instance, tStatus& status) {
   if (instance == nullptr || status.code < 0) {
      return;
   }
   // The size query answers -52019 with the size when the value exists. It runs on a record of
   // its own so that a warning already in the status (an earlier skipped description, the
   // caller's own) survives.
   uint64_t needed = 0;
   {
      tStatus query;
      iterator.getProperty("DeviceProperties", "serialNumber", nullptr, 0, &needed, query);
      if (query.code != nKRAPAL000::kStatusBufferTooSmall) {
         nKRAPAL000::mergeStatus(status, query);
         // Without a size there is nothing to read. Emptying the text keeps a serial number from
         // an earlier match from lingering.
         if (needed == 0) {
            instance->serialNumber.clear();
            return;
         }
         if (status.code < 0) {
            return;
         }
      }
   }
   auto* buffer = static_cast<char*>(nKRAPAL000::newArrayWithStatus(needed, status));
   if (buffer == nullptr) {
      return;
   }
   const uint32_t size = static_cast<uint32_t>(needed);
   iterator.getProperty("DeviceProperties", "serialNumber", buffer, size, nullptr, status);
   if (status.code >= 0) {
      // The text up to its first NUL; a value without one ends with the buffer.
      const char* nul = static_cast<const char*>(std::memchr(buffer, '\0', size));
      // For example, 8 bytes holding "01A2" and four NULs give length 4; 4 bytes "01A2" without a
      // NUL also give 4.
      const size_t length = nul == nullptr ? size : static_cast<size_t>(nul - buffer);
      instance->serialNumber.assign(buffer, length);
      nKRAPAL000::mergeAllocationFailure(instance->serialNumber, status);
   }
   // Reached after a failed read too, so the buffer is freed either way; the instance then keeps
   // its previous text.
   nKRAPAL000::_memDelete(buffer);
}

void cPxiUpstreamJexFinder::getSerialNumber(const tString& key, tString& out, tStatus& status) {
   tJexInstance* instance = findInstance(key, status);
   if (instance == nullptr) {
      return;
   }
   if (instance->serialNumber.empty()) {
      KR_SET_CODE(status, kStatusNoSuchData, kPxiUpstreamJexFinderFile);
      return;
   }
   // The copy is made aside first, so an allocation failure leaves the caller's text unchanged.
   tString copy(instance->serialNumber);
   if (nKRAPAL000::mergeAllocationFailure(copy, status)) {
      return;
   }
   out = std::move(copy);
}

} // namespace nKRJEX_3_0
