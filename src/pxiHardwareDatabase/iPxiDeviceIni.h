// The base of every hardware description: an INI file that is validated while it is opened.
#pragma once

#include <cstdint>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/status/stlStatus.h"
#include "pxidrivertools/inifile/cIniFile.h"

namespace nKRJEX_3_0 {

// The largest file that can be a description: 1 MB (1,048,576 bytes). A real description has a
// few kilobytes; a larger file is not read at all and fails to open with -313332, so that no
// file can make the library spend memory or time without bound.
inline constexpr uint64_t kMaxDescriptionFileBytes = 1024 * 1024;
inline constexpr int32_t kStatusDescriptionTooLarge = -313332;
inline constexpr const char* kPxiDeviceIniFile = "pxiHardwareDatabase/iPxiDeviceIni";

class iPxiDeviceIni : public nKrPxiDriverTools_1_0::cIniFile {
public:
   ~iPxiDeviceIni() override = default;

   // Opens the file with the options the description asks for (wantsOpenOption1,
   // wantsExactNames) and validates it. A file larger than kMaxDescriptionFileBytes is not
   // read: -313332. The wide open of cIniFile converts its path and ends
   // here, so a description is validated exactly once whichever form is called.
   using nKrPxiDriverTools_1_0::cIniFile::open;
   void open(const char* path, uint32_t options, nKRAPAL000::tStatus& status) override;

   // The file's size as the listing of its folder gave it, for the next open to trust instead
   // of looking the file's entry up again.
   void setListedSize(uint64_t bytes) {
      listedSize_ = bytes;
      hasListedSize_ = true;
   }

   // Slot 3, 4: the vendor and model texts that key the description in the database.
   virtual void getVendor(nKRAPAL000::tWString& out, nKRAPAL000::tStatus& status) = 0;
   virtual void getModel(nKRAPAL000::tWString& out, nKRAPAL000::tStatus& status) = 0;
   // Slot 5.
   virtual bool supportsSysMon() const { return false; }
   // Slot 6: reads and checks the opened file and fills the caches. Called only by open.
   virtual void validate(nKRAPAL000::tStatus& status) = 0;
   // Slots 7, 8: the options open sets.
   virtual bool wantsOpenOption1() const { return true; }
   virtual bool wantsExactNames() const { return true; }

protected:
   // Reads an optional "Yes"/"No" key: a missing key clears the status completely and gives
   // `missing`; any other text sets -313323 with `file` as the source unit.
   void readOptionalYesNo(const char* section, const char* key, bool missing, bool& value,
                          const char* file, nKRAPAL000::tStatus& status);

private:
   uint64_t listedSize_ = 0;
   bool hasListedSize_ = false;
};

} // namespace nKRJEX_3_0
