// The exported configuration queries of the controller family: the description file of a found
// controller and the statistics of its link.

#include "krapal/os/os.h"
#include "krjexfu/krjexfu.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/exportedOutputs.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tString;
using nKRAPAL000::tWString;

namespace {
constexpr const char* kUnit = "source/finder/PxiControllerConfig";
}

extern "C" {

KRJEXFU_API void KrPxiControllerFinder_GetControllerIniFile(KrJexFinderHandle handle,
                                                            const char* name, KrJexWChar* path,
                                                            uint32_t* length, int32_t* status) {
   tFinderCallFrame frame(handle, status, kControllerFamily, kUnit, __LINE__);
   if (!frame.isOpen()) {
      return;
   }
   if (nExported::rejectNullArgument(frame, name == nullptr || length == nullptr, __LINE__) ||
       nExported::rejectNullArgument(frame, path == nullptr && *length > 0, __LINE__)) {
      return;
   }
   const tString key(name);
   nKRAPAL000::mergeAllocationFailure(key, frame.record());
   tWString descriptionPath;
   frame.finder()->getDescriptionPath(key, descriptionPath, frame.record());
   if (frame.failed()) {
      frame.writeRecordCode();
      return;
   }
   // The path as the caller opens the file again (on a Linux host, a host path with '/').
   const uint32_t capacity = *length;
   const uint32_t n = nKRAPAL000::nOs::pathAsOpened(descriptionPath.c_str(), path, capacity);
   if (n >= capacity) {
      *length = n;
      frame.writeStatus(kStatusBufferTooSmall);
      return;
   }
   // A warning in the working record is not passed back.
   *length = n + 1;
}

KRJEXFU_API void KrPxiControllerFinder_GetConnectionStats(KrJexFinderHandle handle,
                                                          const char* name, uint32_t* first,
                                                          uint32_t* second, int32_t* status) {
   tFinderCallFrame frame(handle, status, kControllerFamily, kUnit, __LINE__);
   if (!frame.isOpen()) {
      return;
   }
   if (nExported::rejectNullArgument(
           frame, name == nullptr || first == nullptr || second == nullptr, __LINE__)) {
      return;
   }
   const tString key(name);
   nKRAPAL000::mergeAllocationFailure(key, frame.record());
   nKRAPAL000::tDevicePath path{};
   if (!frame.controllerFinder()->findLinkDevicePath(key, path, frame.record())) {
      frame.mergeRecordCode();
      return;
   }
   // The driver may leave a request pending for up to the proxy's time-out: the device is asked
   // without the process lock, so that no other caller waits behind it. What it needs is this
   // call's own (the path, the handle, the buffers); the finder is not touched meanwhile, and
   // may be gone when the lock is back: then the answer is dropped and the caller gets -3, as
   // any call with a finalised handle does.
   uint32_t firstValue = 0;
   uint32_t secondValue = 0;
   frame.unlock();
   cPxi1ControllerFinder::askConnectionStats(path, firstValue, secondValue, frame.record());
   if (!frame.relock()) {
      return;
   }
   *first = firstValue;
   *second = secondValue;
   frame.mergeRecordCode();
}

} // extern "C"
