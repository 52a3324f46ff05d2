// The exported functions of the upstream family of its own: Initialize, Finalize, the list of
// found boards and the serial number. Its slot path, vendor and model names are the shared
// entry points (PxiJexFinder).
#include "krjexfu/krjexfu.h"
#include "source/finder/cPxiUpstreamJexFinder.h"
#include "source/finder/exportedOutputs.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tString;

namespace {
// Goes into both call frames below together with __LINE__, so the pair says which call in which
// unit a record came from.
constexpr const char* kUnit = "source/finder/PxiUpstreamJexFinder";
}

extern "C" {

// The four functions here pass the same kUpstreamFamily constant; the handle opened here is
// checked against it by the later calls' frames.
KRJEXFU_API void KrPxiUpstreamJexFinder_Initialize(KrJexFinderHandle* handle, int32_t* status) {
   initializeFinderFamily(kUpstreamFamily, handle, status);
}

KRJEXFU_API void KrPxiUpstreamJexFinder_Finalize(void) {
   finalizeFinderFamily(kUpstreamFamily);
}

// Each call runs a new discovery pass through getNames, which replaces the boards the finder held.
// A name is therefore good for the serial number call until the next pass drops its board.
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexList(KrJexFinderHandle handle,
                                                           char names[][KRJEXFU_NAME_SIZE],
                                                           uint32_t* count, int32_t* status) {
   tFinderCallFrame frame(handle, status, kUpstreamFamily, kUnit, __LINE__);
   if (!frame.isOpen()) {
      return;
   }
   // count has to be tested first, because the second test reads *count. A null names array is
   // accepted while *count is 0.
   if (nExported::rejectNullArgument(frame, count == nullptr, __LINE__) ||
       nExported::rejectNullArgument(frame, names == nullptr && *count > 0, __LINE__)) {
      return;
   }
   tNameList found;
   frame.finder()->getNames(kUpstreamJex, found, frame.record());
   nExported::writeNameList(frame, found, names, count);
}

KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(KrJexFinderHandle handle,
                                                                   const char* name, char* text,
                                                                   uint32_t* size,
                                                                   int32_t* status) {
   tFinderCallFrame frame(handle, status, kUpstreamFamily, kUnit, __LINE__);
   if (!frame.isOpen()) {
      return;
   }
   // Same order as in the list call: size is known to be non-null before *size is read, and text
   // may be null while *size is 0.
   if (nExported::rejectNullArgument(frame, name == nullptr || size == nullptr, __LINE__) ||
       nExported::rejectNullArgument(frame, text == nullptr && *size > 0, __LINE__)) {
      return;
   }
   const tString key(name);
   // Copying the name can run out of memory. The failure must be in the record before the key is
   // used, or an incomplete key would be looked up.
   nKRAPAL000::mergeAllocationFailure(key, frame.record());
   tString serialNumber;
   frame.upstreamFinder()->getSerialNumber(key, serialNumber, frame.record());
   // On a failed lookup the function leaves before writeText, so no empty serial number is written
   // out as if it were the board's.
   if (frame.failed()) {
      frame.writeRecordCode();
      return;
   }
   if (nExported::writeText(frame, serialNumber, text, size)) {
      frame.writeRecordCode();
   }
}

} // extern "C"
