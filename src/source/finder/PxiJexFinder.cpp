// The exported queries that both families share: slot path, vendor and model. They accept the
// handle of either family and ask the finder behind it. The upstream family exports the same
// entry points under its own names.
#include "krjexfu/krjexfu.h"
#include "pxidrivertools/StringUtil.h"
#include "pxidrivertools/slotpath/cSlotPath.h"
#include "source/finder/cJexFinder.h"
#include "source/finder/exportedOutputs.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tString;
using nKRAPAL000::tWString;

namespace {

constexpr const char* kUnit = "source/finder/PxiJexFinder";

using tTextQuery = void (cJexFinder::*)(const tString&, tString&, nKRAPAL000::tStatus&);

// Common body of the vendor and model queries, which differ only in the cJexFinder member passed
// as query. The line is that of the exported function, so the frame is opened with the entry
// point's place and not with this helper's.
void getNameText(KrJexFinderHandle handle, const char* name, char* text, uint32_t* size,
                 int32_t* status, tTextQuery query, uint32_t line) {
   tFinderCallFrame frame(handle, status, kEitherFamily, kUnit, line);
   if (!frame.isOpen()) {
      return;
   }
   // The second test reads *size and is reached only when size is not null. A null text is
   // accepted only with *size 0.
   if (nExported::rejectNullArgument(frame, name == nullptr || size == nullptr, __LINE__) ||
       nExported::rejectNullArgument(frame, text == nullptr && *size > 0, __LINE__)) {
      return;
   }
   const tString key(name);
   nKRAPAL000::mergeAllocationFailure(key, frame.record());
   tString value;
   (frame.finder()->*query)(key, value, frame.record());
   // Covers the copy of the name as well as the query, since both report into the record. The text
   // and *size are not written on this path.
   if (frame.failed()) {
      frame.writeRecordCode();
      return;
   }
   // On success the status is not written.
   (void)nExported::writeText(frame, value, text, size);
}

} // namespace

extern "C" {

// Gives the root bus and the steps below it as text. A path with the steps device 3 function 6 and
// device 30 function 0 holds the bytes 0x1E and 0xF0 and reads "1E,F0"; a path without steps gives
// an empty text.
KRJEXFU_API void KrPxiControllerFinder_GetControllerSlotPath(KrJexFinderHandle handle,
                                                             const char* name, uint8_t* rootBus,
                                                             char* text, uint32_t* size,
                                                             int32_t* status) {
   // Either family is accepted because the upstream entry point below is an alias of this function
   // and runs this same body with its own handles.
   tFinderCallFrame frame(handle, status, kEitherFamily, kUnit, __LINE__);
   if (!frame.isOpen()) {
      return;
   }
   if (nExported::rejectNullArgument(
           frame, name == nullptr || rootBus == nullptr || size == nullptr, __LINE__) ||
       nExported::rejectNullArgument(frame, text == nullptr && *size > 0, __LINE__)) {
      return;
   }
   const tString key(name);
   nKRAPAL000::mergeAllocationFailure(key, frame.record());
   nKrPxiDriverTools_1_0::cSlotPath path;
   frame.finder()->getSlotPath(key, path, frame.record());
   // The steps from here on are not guarded one by one. toString returns at once when the record
   // already holds an error, and it also merges an error of the path's own status, so the single
   // failed() test after the conversions is enough.
   tWString wide;
   path.toString(wide, frame.record());
   tString narrow;
   // The text consists only of hexadecimal digits and commas, so narrowing it loses no character.
   nKrPxiDriverTools_1_0::toNarrow(wide.c_str(), narrow, frame.record());
   if (frame.failed()) {
      frame.writeRecordCode();
      return;
   }
   // The root bus is stored only after the text has been written, so a caller whose text was not
   // delivered finds *rootBus unchanged.
   if (nExported::writeText(frame, narrow, text, size)) {
      *rootBus = path.getRootBus();
      // Runs on success too, unlike in getNameText, which leaves the status alone once the text is
      // written.
      frame.writeRecordCode();
   }
}

KRJEXFU_API void KrPxiControllerFinder_GetControllerVendorName(KrJexFinderHandle handle,
                                                               const char* name, char* text,
                                                               uint32_t* size, int32_t* status) {
   getNameText(handle, name, text, size, status, &cJexFinder::getVendorName, __LINE__);
}

KRJEXFU_API void KrPxiControllerFinder_GetControllerModelName(KrJexFinderHandle handle,
                                                              const char* name, char* text,
                                                              uint32_t* size, int32_t* status) {
   getNameText(handle, name, text, size, status, &cJexFinder::getModelName, __LINE__);
}

// The upstream names of the three shared entry points.
#if defined(__GNUC__)
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(KrJexFinderHandle, const char*,
                                                               uint8_t*, char*, uint32_t*, int32_t*)
    __attribute__((alias("KrPxiControllerFinder_GetControllerSlotPath")));
// An alias is a second symbol for the same code, so a change to the target changes this entry
// point as well. The target must be defined in this translation unit, and its extern "C" linkage
// is what makes the plain name in the string match its symbol.
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexVendorName(KrJexFinderHandle, const char*,
                                                                 char*, uint32_t*, int32_t*)
    __attribute__((alias("KrPxiControllerFinder_GetControllerVendorName")));
// The parameter list is repeated by hand and must be kept equal to that of the target, because
// callers of either name reach the same body.
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexModelName(KrJexFinderHandle, const char*,
                                                                char*, uint32_t*, int32_t*)
    __attribute__((alias("KrPxiControllerFinder_GetControllerModelName")));
#else
#error "the upstream entry points need the alias attribute of the compiler"
#endif

} // extern "C"
