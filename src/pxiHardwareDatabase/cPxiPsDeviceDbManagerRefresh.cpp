// Filling the index: the set of a kind is built when the kind is first asked for, and its
// directory is scanned again only when the directory's last-write time differs from the one
// seen at the previous refresh. A scan only adds descriptions whose key is new.
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxidrivertools/winlap/Filesystem.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tWString;

namespace {
constexpr const char16_t* kDescriptionPattern = u"*.ini";
// Stands for a directory time that must not match any time read from a directory. A FILETIME
// with every bit set lies beyond the year 30000, which no file system hands out.
constexpr uint64_t kDirectoryTimeUnknown = ~uint64_t(0);
} // namespace

bool cPxiPsDeviceDbManager::hasDirectoryChanged(tPxiPsDeviceKind kind, const tWString& directory,
                                                tStatus& status) {
   if (status.code < 0) {
      return false;
   }
   uint64_t time = 0;
   nKrPxiDriverTools_1_0::getLastWriteTime(directory.c_str(), &time, status);
   if (status.code < 0) {
      // Treated as unchanged; a kind that was never scanned is scanned anyway.
      nKRAPAL000::clear(status);
      KR_SET_CODE(status, kStatusDbDirectoryTimeUnknown, kPxiPsDeviceDbManagerFile);
      return false;
   }
   auto seen = directoryTimes_.find(kind);
   if (seen == directoryTimes_.end()) {
      if (directoryTimes_.insert(kind, time).first == directoryTimes_.end()) {
         directoryTimes_.clearAllocationFailure();
         KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kPxiPsDeviceDbManagerFile);
         return false;
      }
      return true;
   }
   const bool changed = seen->second != time;
   seen->second = time;
   return changed;
}

void cPxiPsDeviceDbManager::forgetDirectoryTime(tPxiPsDeviceKind kind) noexcept {
   auto seen = directoryTimes_.find(kind);
   if (seen != directoryTimes_.end()) {
      seen->second = kDirectoryTimeUnknown;
   }
}

void cPxiPsDeviceDbManager::refresh(tPxiPsDeviceKind kind, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   tWString directory;
   getDescriptionDirectory(kind, directory, status);
   if (status.code < 0) {
      return;
   }
   const bool changed = hasDirectoryChanged(kind, directory, status);
   if (status.code < 0) {
      return;
   }
   auto present = index_.find(kind);
   if (present != index_.end() && !changed) {
      return;
   }

   tDescriptionSet* newSet = nullptr;
   tDescriptionSet* target = nullptr;
   if (present == index_.end()) {
      newSet = new (status) tDescriptionSet();
      if (newSet == nullptr) {
         return;
      }
      target = newSet;
   } else {
      target = present->second;
   }

   scan(kind, directory, *target, status);
   if (status.code < 0) {
      destroySet(newSet);
      // A scan cut short is no picture of the directory: forget the time it was recorded under,
      // so that the next refresh scans the kind again. A kind still absent is scanned anyway.
      if (present != index_.end()) {
         forgetDirectoryTime(kind);
      }
      return;
   }
   if (newSet != nullptr && index_.insert(kind, newSet).first == index_.end()) {
      index_.clearAllocationFailure();
      destroySet(newSet);
      KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kPxiPsDeviceDbManagerFile);
   }
}

void cPxiPsDeviceDbManager::scan(tPxiPsDeviceKind kind, const tWString& directory,
                                 tDescriptionSet& set, tStatus& status) {
   tWString pattern(directory);
   pattern.append(kDescriptionPattern);
   if (pattern.allocationFailed()) {
      KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kPxiPsDeviceDbManagerFile);
      return;
   }
   // One listing gives the path and the size of every file: no file's entry is looked up on
   // its own.
   nKrPxiDriverTools_1_0::tPathList paths;
   nKrPxiDriverTools_1_0::tSizeList sizes;
   nKrPxiDriverTools_1_0::listFiles(pattern.c_str(), paths, sizes, status);
   if (status.code < 0) {
      return;
   }
   for (size_t i = 0; i < paths.size(); ++i) {
      if (status.code < 0) {
         break;
      }
      const tWString& path = paths[i];
      // Each file is tried on a record of its own: a file that is no description of this kind
      // is skipped silently, and what the description classes clear while reading a file cannot
      // take away a warning that the caller's record already held.
      iPxiDeviceIni* description = nullptr;
      tStatus fileStatus;
      createDescription(kind, path.c_str(), &description, fileStatus, &sizes[i]);
      if (fileStatus.code == nKRAPAL000::kStatusAllocationFailed) {
         // Memory that ran out says nothing about the file: the scan fails instead of skipping
         // it, so that the file is tried again by the next refresh.
         nKRAPAL000::mergeStatus(status, fileStatus);
         return;
      }
      if (fileStatus.code < 0) {
         continue;
      }
      nKRAPAL000::mergeStatus(status, fileStatus);
      tPxiPsDeviceKey key;
      describeKey(*description, key, status);
      if (status.code < 0) {
         destroyDescription(description);
         return;
      }
      auto inserted = set.entries.insert(std::move(key), description);
      if (inserted.first == set.entries.end()) {
         set.entries.clearAllocationFailure();
         destroyDescription(description);
         KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kPxiPsDeviceDbManagerFile);
         return;
      }
      if (!inserted.second) {
         // The first file with a key wins; on a rescan the object already held stays.
         destroyDescription(description);
      }
   }
}

} // namespace nKRJEX_3_0
