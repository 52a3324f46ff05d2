// The exported functions of the controller family: Initialize, Finalize, the list of found
// controllers, the controller type and the IDSEL map.
#include <cstring>

#include "krjexfu/krjexfu.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/exportedOutputs.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tString;

namespace {
constexpr const char* kUnit = "source/finder/PxiControllerFinder";
}

extern "C" {

KRJEXFU_API void KrPxiControllerFinder_Initialize(KrJexFinderHandle* handle, int32_t* status) {
   initializeFinderFamily(kControllerFamily, handle, status);
}

KRJEXFU_API void KrPxiControllerFinder_Finalize(void) {
   finalizeFinderFamily(kControllerFamily);
}

KRJEXFU_API void KrPxiControllerFinder_GetControllerList(KrJexFinderHandle handle,
                                                         char names[][KRJEXFU_NAME_SIZE],
                                                         uint32_t* count, int32_t* status) {
   // The frame checks the handle against the controller family and carries the working record. The
   // finder is used only once isOpen has confirmed the call may go on.
   tFinderCallFrame frame(handle, status, kControllerFamily, kUnit, __LINE__);
   if (!frame.isOpen()) {
      return;
   }
   // The order matters: the second test reads *count, and the || evaluates it only when the first
   // has not rejected a null count. A null names array is accepted only together with *count 0.
   if (nExported::rejectNullArgument(frame, count == nullptr, __LINE__) ||
       nExported::rejectNullArgument(frame, names == nullptr && *count > 0, __LINE__)) {
      return;
   }
   tNameList found;
   // No failure check stands between the query and the output: writeNameList gets the frame, and
   // with it whatever getNames left in the record.
   frame.finder()->getNames(kPxi1RemoteControllers, found, frame.record());
   nExported::writeNameList(frame, found, names, count);
}

// Passes on only the types 1 and 2; another value from the finder, such as 3 or -1, is stored as
// 0. On a failure *type keeps what the caller had in it.
KRJEXFU_API void KrPxiControllerFinder_GetControllerType(KrJexFinderHandle handle, const char* name,
                                                         uint32_t* type, int32_t* status) {
   tFinderCallFrame frame(handle, status, kControllerFamily, kUnit, __LINE__);
   if (!frame.isOpen()) {
      return;
   }
   if (nExported::rejectNullArgument(frame, name == nullptr || type == nullptr, __LINE__)) {
      return;
   }
   const tString key(name);
   // A failed copy of the name goes into the same record as the lookup, so the one failed() test
   // below covers both.
   nKRAPAL000::mergeAllocationFailure(key, frame.record());
   const int32_t controllerType = frame.controllerFinder()->getControllerType(key, frame.record());
   if (frame.failed()) {
      frame.writeRecordCode();
      return;
   }
   *type = controllerType == 1 || controllerType == 2 ? uint32_t(controllerType) : 0u;
}

// Fills the whole map with 0xFF for a controller whose description path can be found; the bytes do
// not depend on which controller it is.
KRJEXFU_API void KrPxiControllerFinder_GetControllerIDSELMap(KrJexFinderHandle handle,
                                                             const char* name,
                                                             uint8_t map[KRJEXFU_IDSEL_MAP_SIZE],
                                                             int32_t* status) {
   tFinderCallFrame frame(handle, status, kControllerFamily, kUnit, __LINE__);
   if (!frame.isOpen()) {
      return;
   }
   if (nExported::rejectNullArgument(frame, name == nullptr || map == nullptr, __LINE__)) {
      return;
   }
   const tString key(name);
   nKRAPAL000::mergeAllocationFailure(key, frame.record());
   nKRAPAL000::tWString path;
   // The path itself is not used afterwards. The lookup decides whether the call succeeds: when it
   // fails, the code goes to the caller and the map stays untouched.
   frame.finder()->getDescriptionPath(key, path, frame.record());
   if (frame.failed()) {
      frame.writeRecordCode();
      return;
   }
   // The remote controller descriptions carry no IDSEL assignments.
   std::memset(map, 0xFF, KRJEXFU_IDSEL_MAP_SIZE);
}

} // extern "C"
