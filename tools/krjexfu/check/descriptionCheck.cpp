#include "descriptionCheck.h"

#include "krjexfu/virtual_system.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/cPxiUpstreamJexIni.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#include "pxidrivertools/inifile/cIniFile.h"

#include <filesystem>
#include <system_error>

namespace nKrjexfuCheck {

using nKRJEX_3_0::tPxiPsDeviceKind;
using nKRJEX_3_0::nKRAPAL000::tStatus;

namespace {

struct tKindInfo {
   tPxiPsDeviceKind kind;
   const char* name;
   const char* className;
   // The key whose value sets apart the kinds that share the class.
   const char* section;
   const char* key;
   const char* wanted;
};

constexpr tKindInfo kKinds[] = {
    {nKRJEX_3_0::kPxi1RemoteControllerUserIdNotRequired, "kPxi1RemoteControllerUserIdNotRequired",
     "cPxi1RemoteControllerIni", "Controller", "RequireUserID", "\"No\""},
    {nKRJEX_3_0::kPxi1RemoteControllerUserIdRequired, "kPxi1RemoteControllerUserIdRequired",
     "cPxi1RemoteControllerIni", "Controller", "RequireUserID", "\"Yes\""},
    {nKRJEX_3_0::kUpstreamJexPxi1, "kUpstreamJexPxi1", "cPxiUpstreamJexIni", "UpstreamJEX",
     "InterfaceToHost", "\"PXI1\""},
    {nKRJEX_3_0::kUpstreamJexPxie, "kUpstreamJexPxie", "cPxiUpstreamJexIni", "UpstreamJEX",
     "InterfaceToHost", "\"PXIe\""},
    {nKRJEX_3_0::kUpstreamJexOther, "kUpstreamJexOther", "cPxiUpstreamJexIni", "UpstreamJEX",
     "InterfaceToHost", "neither \"PXI1\" nor \"PXIe\""},
};

std::u16string toUtf16(const std::string& text) {
   std::u16string out;
   for (size_t i = 0; i < text.size();) {
      auto b = static_cast<unsigned char>(text[i]);
      uint32_t c = 0xFFFD;
      size_t n = 1;
      if (b < 0x80) {
         c = b;
      } else if ((b & 0xE0) == 0xC0) {
         n = 2;
      } else if ((b & 0xF0) == 0xE0) {
         n = 3;
      } else if ((b & 0xF8) == 0xF0) {
         n = 4;
      }
      if (n > 1) {
         if (i + n > text.size()) {
            n = text.size() - i;
         } else {
            c = b & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) {
               auto cont = static_cast<unsigned char>(text[i + k]);
               if ((cont & 0xC0) != 0x80) {
                  c = 0xFFFD;
                  n = k;
                  break;
               }
               c = (c << 6) | (cont & 0x3F);
            }
         }
      }
      i += n;
      if (c >= 0x10000 && c <= 0x10FFFF) {
         c -= 0x10000;
         out += static_cast<char16_t>(0xD800 + (c >> 10));
         out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      } else {
         out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
      }
   }
   return out;
}

[[maybe_unused]] std::string toUtf8(const char16_t* text, size_t length) {
   std::string out;
   for (size_t i = 0; i < length; ++i) {
      uint32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
         c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
         ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
         c = 0xFFFD;
      }
      if (c < 0x80) {
         out += static_cast<char>(c);
      } else if (c < 0x800) {
         out += static_cast<char>(0xC0 | (c >> 6));
         out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
         out += static_cast<char>(0xE0 | (c >> 12));
         out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
         out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
         out += static_cast<char>(0xF0 | (c >> 18));
         out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
         out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
         out += static_cast<char>(0x80 | (c & 0x3F));
      }
   }
   return out;
}

// The library's file services take a path without a drive letter as relative to the current
// directory, and a rooted host path names nothing. So the check runs in the file's folder and
// names the file by its name alone; the folder is left again at the end.
class cWorkingFolder {
public:
   explicit cWorkingFolder(const std::string& path) {
      std::error_code ec;
      std::filesystem::path absolute = std::filesystem::absolute(path, ec);
      if (ec || !absolute.has_filename()) {
         name_ = path;
         return;
      }
      previous_ = std::filesystem::current_path(ec);
      if (!ec) {
         std::filesystem::current_path(absolute.parent_path(), ec);
      }
      if (ec) {
         name_ = path;
         return;
      }
      entered_ = true;
      name_ = absolute.filename().string();
   }
   ~cWorkingFolder() {
      if (entered_) {
         std::error_code ec;
         std::filesystem::current_path(previous_, ec);
      }
   }
   cWorkingFolder(const cWorkingFolder&) = delete;
   cWorkingFolder& operator=(const cWorkingFolder&) = delete;

   const std::string& name() const { return name_; }

private:
   std::filesystem::path previous_;
   std::string name_;
   bool entered_ = false;
};

using nKRJEX_3_0::iPxiDeviceIni;
using nKRJEX_3_0::nKRAPAL000::tString;
using nKRJEX_3_0::nKRAPAL000::tWString;
using nKRJEX_3_0::nKrPxiDriverTools_1_0::cIniFile;

iPxiDeviceIni* newDescriptionObject(const tKindInfo& k, tStatus& status) {
   if (k.kind == nKRJEX_3_0::kPxi1RemoteControllerUserIdNotRequired ||
       k.kind == nKRJEX_3_0::kPxi1RemoteControllerUserIdRequired) {
      return new (status) nKRJEX_3_0::cPxi1RemoteControllerIni();
   }
   return new (status) nKRJEX_3_0::cPxiUpstreamJexIni();
}

// Why the library did not take the file as this kind: the place of the read that failed, or,
// when the file opened and validated, the value that failed the kind's check.
void explain(const tKindInfo& k, const std::u16string& path, tKindVerdict& v) {
   tStatus status;
   iPxiDeviceIni* object = newDescriptionObject(k, status);
   if (object == nullptr) {
      return;
   }
   cIniFile& file = *object;
   file.open(path.c_str(), 0, status);
   if (status.code < 0) {
      v.section = file.failedSection();
      v.key = file.failedKey();
   } else {
      v.section = k.section;
      v.key = k.key;
      tString value;
      file.getString(k.section, k.key, value, status);
      if (status.code >= 0) {
         v.detail = "the value is \"" + std::string(value.c_str(), value.size()) +
                    "\"; this kind needs " + k.wanted;
      }
   }
   delete object;
}

void checkKind(const tKindInfo& k, const std::u16string& path, tKindVerdict& v) {
   nKRJEX_3_0::cPxiPsDeviceDbManager manager;
   tStatus status;
   iPxiDeviceIni* description = nullptr;
   manager.createDescription(k.kind, path.c_str(), &description, status);
   if (description != nullptr) {
      tWString vendor;
      tWString model;
      description->getVendor(vendor, status);
      description->getModel(model, status);
      v.accepted = status.code >= 0;
      v.vendor = toUtf8(vendor.c_str(), vendor.size());
      v.model = toUtf8(model.c_str(), model.size());
      delete description;
   }
   if (!v.accepted) {
      v.code = status.code;
      v.file = status.file;
      v.line = status.line;
      explain(k, path, v);
   }
}

} // namespace

void checkDescriptionFile(const std::string& path, std::vector<tKindVerdict>& verdicts) {
   verdicts.clear();
   // The checker's own copy of the file services starts from the empty machine, whatever
   // KRJEXFU_SYSTEM names: host files are read relative to the current folder.
   int32_t machineStatus = 0;
   KrVirtualSystem_Load(nullptr, &machineStatus);
   cWorkingFolder folder(path);
   const std::u16string widePath = toUtf16(folder.name());
   for (const auto& k : kKinds) {
      tKindVerdict v;
      v.kind = static_cast<uint32_t>(k.kind);
      v.kindName = k.name;
      v.className = k.className;
      checkKind(k, widePath, v);
      verdicts.push_back(std::move(v));
   }
}

} // namespace nKrjexfuCheck
