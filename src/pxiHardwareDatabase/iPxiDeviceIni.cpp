#include "pxiHardwareDatabase/iPxiDeviceIni.h"

#include "pxidrivertools/StringUtil.h"
#include "pxidrivertools/inifile/cIniFile.h"
#include "pxidrivertools/winlap/Filesystem.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using namespace nKrPxiDriverTools_1_0;

void iPxiDeviceIni::open(const char* path, uint32_t options, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   uint32_t iniOptions = options & ~(kIniOption1 | kIniExactNames);
   if (wantsOpenOption1()) {
      iniOptions |= kIniOption1;
   }
   if (wantsExactNames()) {
      iniOptions |= kIniExactNames;
   }
   const bool listed = hasListedSize_;
   hasListedSize_ = false;
   if (path != nullptr && path[0] != '\0') {
      // The size from the directory entry, before anything is read: the one the folder's
      // listing gave, or else the entry looked up. A file whose size cannot be learnt is left
      // to the open, which reports why it cannot be read.
      uint64_t bytes = listedSize_;
      bool known = listed;
      if (!known) {
         nKRAPAL000::tWString widePath;
         toWide(path, widePath, status);
         if (status.code < 0) {
            return;
         }
         known = getFileSize(widePath.c_str(), bytes);
      }
      if (known && bytes > kMaxDescriptionFileBytes) {
         KR_SET_CODE(status, kStatusDescriptionTooLarge, kPxiDeviceIniFile);
         return;
      }
      if (known) {
         expectSize(bytes);
      }
   }
   cIniFile::open(path, iniOptions, status);
   validate(status);
}

void iPxiDeviceIni::readOptionalYesNo(const char* section, const char* key, bool missing,
                                      bool& value, const char* file, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   tString text;
   getString(section, key, text, status);
   if (status.code == kStatusIniMissing) {
      nKRAPAL000::clear(status);
      noteFailedRead("", ""); // the miss is forgiven: nothing failed
      value = missing;
      return;
   }
   if (status.code < 0) {
      return;
   }
   if (text == "Yes") {
      value = true;
   } else if (text == "No") {
      value = false;
   } else {
      KR_SET_CODE(status, kStatusIniNotANumber, file);
      noteFailedRead(section, key);
   }
}

} // namespace nKRJEX_3_0
