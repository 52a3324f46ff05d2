#include "check/descriptionCheck.h"

#include "common/utfText.h"

#if !defined(_WIN32)
#include "krapal/os/virtual/pciSources/pciSources.h"
#include "krapal/os/virtual/virtualInstalled.h"
#include "krjexfu/virtual_system.h"
#endif
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

#include "krapal/os/os.h"
#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "krpxibaf/krpxibaf.h"
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/cPxiUpstreamJexIni.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#include "pxiHardwareDatabase/iPxiJexIni.h"
#include "pxidrivertools/inifile/cIniFile.h"
#include "pxidrivertools/inifile/iniEngine.h"
#include "pxidrivertools/winlap/Filesystem.h"
#include "source/finder/cJexFinder.h"
#include "source/finder/krpxibaf_apal.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

namespace nKrjexfuCheck {

using nKRJEX_3_0::tPxiPsDeviceKind;
using nKRJEX_3_0::nKRAPAL000::tStatus;
using nKrjexfuText::toUtf16;
using nKrjexfuText::toUtf8;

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

#if defined(_WIN32)
// On Windows the library's file services take the path as the user gave it.
class cWorkingFolder {
public:
   explicit cWorkingFolder(const std::string& path) : name_(path) {}
   const std::string& name() const { return name_; }

private:
   std::string name_;
};
#else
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
#endif

using nKRJEX_3_0::iPxiDeviceIni;
using nKRJEX_3_0::nKRAPAL000::tString;
using nKRJEX_3_0::nKRAPAL000::tWString;
using nKRJEX_3_0::nKrPxiDriverTools_1_0::cIniFile;
namespace nKrPxiDriverTools = nKRJEX_3_0::nKrPxiDriverTools_1_0;

iPxiDeviceIni* newDescriptionObject(const tKindInfo& k, tStatus& status) {
   if (k.kind == nKRJEX_3_0::kPxi1RemoteControllerUserIdNotRequired ||
       k.kind == nKRJEX_3_0::kPxi1RemoteControllerUserIdRequired) {
      return new (status) nKRJEX_3_0::cPxi1RemoteControllerIni();
   }
   return new (status) nKRJEX_3_0::cPxiUpstreamJexIni();
}

// A document of the file, read with exact names (as the description classes read it) or with
// names compared without regard to letter case.
class cRawDocument {
public:
   cRawDocument(const std::u16string& path, bool exact) : document_(nKrPxiDriverTools::iniNew()) {
      if (document_ != nullptr) {
         nKrPxiDriverTools::iniSetExactNames(document_, exact);
         loaded_ = nKrPxiDriverTools::iniLoadFile(document_, path.c_str()) == 0;
      }
   }
   ~cRawDocument() { nKrPxiDriverTools::iniFree(document_); }
   cRawDocument(const cRawDocument&) = delete;
   cRawDocument& operator=(const cRawDocument&) = delete;

   nKrPxiDriverTools::IniDocument* get() const { return loaded_ ? document_ : nullptr; }

private:
   nKrPxiDriverTools::IniDocument* document_;
   bool loaded_ = false;
};

// What the file holds at the place of a failed read: the value that the description class
// refused, quoted, or, for a missing name, the same name in other letter case, whose spelling
// in the file then goes to `fileSection` and `fileKey` (left alone otherwise).
std::string whatTheFileHas(const std::u16string& path, const std::string& section,
                           const std::string& key, std::string& fileSection, std::string& fileKey) {
   cRawDocument exact(path, true);
   if (exact.get() == nullptr) {
      return "";
   }
   const char* value = nullptr;
   if (!key.empty() &&
       nKrPxiDriverTools::iniGetString(exact.get(), section.c_str(), key.c_str(), &value) == 1 &&
       value != nullptr) {
      return "the value is \"" + std::string(value) + "\"";
   }
   cRawDocument loose(path, false);
   if (loose.get() == nullptr) {
      return "";
   }
   nKrPxiDriverTools::IniSection* found =
       nKrPxiDriverTools::iniFindSection(loose.get(), section.c_str());
   if (found == nullptr) {
      return "";
   }
   const std::string foundSection(found->name, found->nameLength);
   std::string foundKey = key;
   if (!key.empty()) {
      nKrPxiDriverTools::IniEntry* entry = nKrPxiDriverTools::iniFindEntry(found, key.c_str());
      if (entry == nullptr) {
         return "";
      }
      foundKey.assign(entry->name, entry->nameLength);
   }
   if (foundSection == section && foundKey == key) {
      return "";
   }
   fileSection = foundSection;
   fileKey = foundKey;
   return "the file has [" + foundSection + "]" + (key.empty() ? "" : " " + foundKey) +
          ": names match exactly, letter case included";
}

// Why the library did not take the file as this kind: the place of the read that failed, or,
// when the file opened and validated, the value that failed the kind's check.
// The line given is that of the place named: the key, the name in other letter case that the
// detail points to, or the section of a missing key.
void explain(const tKindInfo& k, const std::u16string& path, tKindVerdict& v) {
   tStatus status;
   iPxiDeviceIni* object = newDescriptionObject(k, status);
   if (object == nullptr) {
      return;
   }
   cIniFile& file = *object;
   file.open(path.c_str(), 0, status);
   bool placed = true;
   std::string fileSection;
   std::string fileKey;
   if (status.code < 0) {
      v.section = file.failedSection();
      v.key = file.failedKey();
      placed = !v.section.empty();
      fileSection = v.section;
      fileKey = v.key;
      if (v.detail.empty() && (!v.section.empty() || !v.key.empty())) {
         v.detail = whatTheFileHas(path, v.section, v.key, fileSection, fileKey);
      }
   } else {
      v.section = k.section;
      v.key = k.key;
      fileSection = v.section;
      fileKey = v.key;
      tString value;
      file.getString(k.section, k.key, value, status);
      if (status.code >= 0) {
         v.detail = "the value is \"" + std::string(value.c_str(), value.size()) +
                    "\"; this kind needs " + k.wanted;
      } else if (v.detail.empty()) {
         // Missing although validation passed: only the kind's own check reads the key.
         v.detail = whatTheFileHas(path, v.section, v.key, fileSection, fileKey);
      }
   }
   delete object;
   if (placed) {
      v.placeLine = nKrjexfuWarnings::placeLine(path, fileSection, fileKey);
   }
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
      if (const auto* jex = dynamic_cast<const nKRJEX_3_0::iPxiJexIni*>(description)) {
         for (const auto& r : jex->repeatedNumbers().first) {
            v.repeats.push_back(
                {std::string(r.section.c_str(), r.section.size()), r.key, r.number});
         }
         v.repeatCount = jex->repeatedNumbers().count;
      }
      delete description;
   }
   if (!v.accepted) {
      v.code = status.code;
      v.file = status.file;
      v.line = status.line;
      if (v.code == nKRJEX_3_0::kStatusDescriptionTooLarge) {
         // Not read at all: there is no place in it to name, only its size.
         uint64_t bytes = 0;
         if (nKRJEX_3_0::nKrPxiDriverTools_1_0::getFileSize(path.c_str(), bytes)) {
            v.detail = "the file has " + std::to_string(bytes) +
                       " bytes; a description has at most " +
                       std::to_string(nKRJEX_3_0::kMaxDescriptionFileBytes);
         }
         return;
      }
      explain(k, path, v);
   }
}

} // namespace

// The warnings for a file, read as the classes of the kinds that accept it read it.
static void findFileWarnings(const std::u16string& path, const std::vector<tKindVerdict>& verdicts,
                             std::vector<tDescriptionWarning>& warnings) {
   bool controller = false;
   bool upstream = false;
   for (const auto& v : verdicts) {
      if (v.accepted) {
         const bool isController = v.kind == nKRJEX_3_0::kPxi1RemoteControllerUserIdNotRequired ||
                                   v.kind == nKRJEX_3_0::kPxi1RemoteControllerUserIdRequired;
         controller = controller || isController;
         upstream = upstream || !isController;
      }
   }
   warnings.clear();
   if (controller || upstream) {
      nKrjexfuWarnings::findWarnings(path, controller, upstream, warnings);
   }
}

void checkDescriptionFile(const std::string& path, std::vector<tKindVerdict>& verdicts,
                          std::vector<tDescriptionWarning>& warnings) {
   verdicts.clear();
   warnings.clear();
   // The checker's own copy of the file services starts from the empty machine, whatever
   // KRJEXFU_SYSTEM names: host files are read relative to the current folder.
#if !defined(_WIN32)
   int32_t machineStatus = 0;
   KrVirtualSystem_Load(nullptr, &machineStatus);
#endif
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
   findFileWarnings(widePath, verdicts, warnings);
}

int32_t useSystem(const std::string& path, bool quiet, std::string* message) {
   int32_t status = 0;
#if defined(_WIN32)
   // Windows has only the machine as it is.
   (void)quiet;
   (void)message;
   status = path.empty() ? 0 : -1;
#else
   namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;
   if (quiet) {
      nOs::setDebugOutputSink([](const char*, void*) {}, nullptr);
   }
   KrVirtualSystem_Load(path.empty() ? nullptr : path.c_str(), &status);
   if (quiet) {
      nOs::setDebugOutputSink(nullptr, nullptr);
   }
   if (status < 0 && message != nullptr) {
      char text[4096];
      int32_t asked = 0;
      KrVirtualSystem_GetLoadMessage(text, sizeof text, &asked);
      *message = text;
   }
#endif
   // The base directory comes from the registry of the machine just loaded.
   nKRJEX_3_0::cPxiPsDeviceDbManager::releaseBaseDirectory();
   return status;
}

namespace {

// The machine's description folders with the kinds that read each, without their files.
void findFolders(std::vector<tDescriptionFolder>& folders) {
   folders.clear();
   nKRJEX_3_0::cPxiPsDeviceDbManager manager;
   for (const auto& k : kKinds) {
      tStatus status;
      tWString directory;
      manager.getDescriptionDirectory(k.kind, directory, status);
      std::string folder =
          status.code < 0 ? std::string() : toUtf8(directory.c_str(), directory.size());
      tDescriptionFolder* entry = nullptr;
      for (auto& f : folders) {
         if (f.folder == folder && (f.code == status.code || !folder.empty())) {
            entry = &f;
         }
      }
      if (entry == nullptr) {
         folders.emplace_back();
         entry = &folders.back();
         entry->folder = folder;
         entry->code = status.code < 0 ? status.code : 0;
      }
      entry->kinds.push_back(static_cast<uint32_t>(k.kind));
   }
}

bool readsFolder(const tDescriptionFolder& folder, const tKindInfo& k) {
   return std::find(folder.kinds.begin(), folder.kinds.end(), static_cast<uint32_t>(k.kind)) !=
          folder.kinds.end();
}

// Per kind, the keys taken so far and the file that gave each: a scan only adds new keys.
using tTakenKeys = std::map<uint32_t, std::map<std::string, std::string>>;

// Files an accepted verdict in: its key is new to the kind, or the file that has it is noted.
void takeIn(const tKindVerdict& v, tTakenKeys& taken, tFolderFile& file) {
   if (!v.accepted) {
      return;
   }
   auto [at, added] = taken[v.kind].emplace(v.vendor + " " + v.model, file.path);
   if (added) {
      file.loaded = true;
   } else if (file.keyTakenBy.empty()) {
      file.keyTakenBy = at->second;
   }
}

// The verdicts of every kind of the folder on one file, from one open per description class:
// the kinds that share a class read the file alike and differ only in the value that their
// acceptance check wants.
void judgeOnce(const tDescriptionFolder& folder, const std::u16string& path, uint64_t listedSize,
               tFolderFile& file) {
   const char* doneClass = nullptr;
   for (const auto& k : kKinds) {
      if (!readsFolder(folder, k) ||
          (doneClass != nullptr && std::string(doneClass) == k.className)) {
         continue;
      }
      doneClass = k.className;
      tStatus status;
      iPxiDeviceIni* object = newDescriptionObject(k, status);
      tString value;
      tWString vendor;
      tWString model;
      if (object != nullptr) {
         object->setListedSize(listedSize);
         cIniFile& ini = *object;
         ini.open(path.c_str(), 0, status);
         ini.getString(k.section, k.key, value, status);
         object->getVendor(vendor, status);
         object->getModel(model, status);
         delete object;
      }
      for (const auto& same : kKinds) {
         if (!readsFolder(folder, same) || std::string(same.className) != k.className) {
            continue;
         }
         tKindVerdict v;
         v.kind = static_cast<uint32_t>(same.kind);
         v.kindName = same.name;
         v.className = same.className;
         v.accepted =
             status.code >= 0 && nKRJEX_3_0::cPxiPsDeviceDbManager::acceptsValue(same.kind, value);
         if (v.accepted) {
            v.vendor = toUtf8(vendor.c_str(), vendor.size());
            v.model = toUtf8(model.c_str(), model.size());
         } else {
            v.code = status.code < 0 ? status.code : nKRJEX_3_0::kStatusDbNotAccepted;
         }
         file.verdicts.push_back(std::move(v));
      }
   }
}

// Lists the "*.ini" files of every found folder in the order the library reads them, has
// `judge(folder, path, listedSize, file)` give each file its verdicts (one per kind of the folder,
// ascending), and takes the accepted ones in as the scans of the folder's kinds do. The sizes
// come from the listing only `withSizes` (else 0).
template <class tJudge>
void scanFolders(std::vector<tDescriptionFolder>& folders, bool withSizes, tJudge judge) {
   findFolders(folders);
   for (auto& folder : folders) {
      if (folder.folder.empty()) {
         continue;
      }
      tStatus status;
      nKrPxiDriverTools::tPathList paths;
      nKrPxiDriverTools::tSizeList sizes;
      const std::u16string pattern = toUtf16(folder.folder) + u"*.ini";
      if (withSizes) {
         nKrPxiDriverTools::listFiles(pattern.c_str(), paths, sizes, status);
      } else {
         nKrPxiDriverTools::listFiles(pattern.c_str(), paths, status);
      }
      if (status.code < 0) {
         folder.code = status.code;
         continue;
      }
      tTakenKeys taken;
      for (size_t i = 0; i < paths.size(); ++i) {
         tFolderFile file;
         const std::u16string widePath(paths[i].c_str(), paths[i].size());
         file.path = toUtf8(widePath.data(), widePath.size());
         judge(folder, widePath, withSizes ? sizes[i] : 0, file);
         for (const auto& v : file.verdicts) {
            takeIn(v, taken, file);
         }
         if (file.loaded) {
            file.keyTakenBy.clear();
         }
         folder.files.push_back(std::move(file));
      }
   }
}

// Whether the file services could not open or load the file for some kind.
bool notOpened(const std::vector<tKindVerdict>& verdicts) {
   return std::any_of(verdicts.begin(), verdicts.end(), [](const tKindVerdict& v) {
      return v.code == nKrPxiDriverTools::kStatusIniLoadFailed;
   });
}

// The host's path of a file of the machine: on Windows the path itself.
std::string hostPathOf(const std::u16string& path) {
#if defined(_WIN32)
   return toUtf8(path.data(), path.size());
#else
   return nKRJEX_3_0::nVirtual::hostPathOf(path);
#endif
}

} // namespace

void checkSystemFolders(std::vector<tDescriptionFolder>& folders) {
   scanFolders(folders, false,
               [](const tDescriptionFolder& folder, const std::u16string& path, uint64_t,
                  tFolderFile& file) {
                  for (const auto& k : kKinds) {
                     if (!readsFolder(folder, k)) {
                        continue;
                     }
                     tKindVerdict v;
                     v.kind = static_cast<uint32_t>(k.kind);
                     v.kindName = k.name;
                     v.className = k.className;
                     checkKind(k, path, v);
                     file.verdicts.push_back(std::move(v));
                  }
                  findFileWarnings(path, file.verdicts, file.warnings);
                  if (notOpened(file.verdicts)) {
                     file.hostPath = hostPathOf(path);
                  }
               });
}

void findSkippedFiles(std::vector<tDescriptionFolder>& folders) {
   scanFolders(folders, true, judgeOnce);
}

bool pciFunctionIds(uint8_t bus, uint8_t device, uint8_t function, uint16_t& vendorId,
                    uint16_t& deviceId) {
   namespace nBaf = nKRJEX_3_0::nKrPxiBaf;
   if (nBaf::initializeBridgeAccess() < 0) {
      return false;
   }
   uint32_t handle = 0;
   uint16_t subsystemVendor = 0;
   uint16_t subsystem = 0;
   bool found =
       nBaf::openFunction(&handle, bus, device, function) >= 0 &&
       nBaf::getFunctionIds(handle, &vendorId, &deviceId, &subsystemVendor, &subsystem) >= 0;
   nBaf::finalizeBridgeAccess();
   return found;
}

std::vector<tLibraryLimit> libraryLimits() {
   using namespace nKRJEX_3_0;
   std::vector<tLibraryLimit> limits = {
       {kStatusDescriptionTooLarge, "limit: a description file has at most " +
                                        std::to_string(kMaxDescriptionFileBytes) +
                                        " bytes (1 MB); a larger one is not read"},
       {kStatusComponentInvalid, "limit: a component tree is at most " +
                                     std::to_string(kMaxComponentDepth) + " levels deep"},
       {kStatusComponentInvalid, "limit: a description has at most " +
                                     std::to_string(kMaxComponentNodes) + " component nodes"},
       {kStatusBridgeChainTooLong,
        "limit: a slot path climbs at most " + std::to_string(kMaxBridgeChain) + " bridges"},
       {kStatusInvalidRequest, "limit: a device name has at most " +
                                   std::to_string(kMaxInstanceKeyLength) +
                                   " characters; a longer one is not listed (warning 1)"},
       {nKrPxiBaf::kArrayTooSmall,
        "limit: a bridge search asks at most " + std::to_string(kMaxBridgeSearches) +
            " times for room for every bridge of one identity; still too small, the description "
            "is skipped (warning 1)"},
       // The path follows the 32-bit size field of the detail data and ends with a NUL.
       {nKRAPAL000::kStatusBufferTooSmall,
        "limit: a link device's interface path has at most " +
            std::to_string(nKRAPAL000::kDevicePathBufferSize - sizeof(uint32_t) - 1) +
            " characters; a longer one gives no link statistics"},
   };
#if !defined(_WIN32)
   limits.push_back({KRJEXFU_VIRTUAL_SYSTEM_INVALID,
                     "limit: an lspci dump has at most " +
                         std::to_string(nVirtual::kMaxLspciDumpBytes) + " bytes (" +
                         std::to_string(nVirtual::kMaxLspciDumpBytes >> 20) +
                         " MB); a virtual system naming a larger one does not load"});
#endif
   return limits;
}

} // namespace nKrjexfuCheck
