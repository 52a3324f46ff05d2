#include "source/finder/cPxiUpstreamJexFinder.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKRAPAL000::nOs::tGuid;

namespace {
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

void cPxiUpstreamJexFinder::getSerialNumber(const tString& key, tString& out, tStatus& status) {
   tJexInstance* instance = findInstance(key, status);
   if (instance == nullptr) {
      return;
   }
   if (instance->serialNumber.empty()) {
      KR_SET_CODE(status, kStatusNoSuchData, kPxiUpstreamJexFinderFile);
      return;
   }
   tString copy(instance->serialNumber);
   if (nKRAPAL000::mergeAllocationFailure(copy, status)) {
      return;
   }
   out = std::move(copy);
}

} // namespace nKRJEX_3_0
