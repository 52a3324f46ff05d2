/*
 * Wraps the wide-character find and file-time calls of nOs and turns their outcomes into status
 * codes, booleans or appended list entries. Both listFiles overloads run through listEntries,
 * which puts the directory part of the pattern, from getDirectory, before each name found and
 * takes the optional sizes from the same find data. The functions keep no state between calls.
 * Those taking a status do nothing when it already holds an error, and a handle is closed in the
 * call that opened it.
 */
#include "pxidrivertools/winlap/Filesystem.h"

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tWString;
namespace nOs = nKRAPAL000::nOs;

namespace {

// The name of a found entry, bounded by its field even if the system left no terminator.
tWString::tView entryName(const nOs::tWin32FindDataW& data) {
   constexpr size_t kCapacity = sizeof(data.cFileName) / sizeof(data.cFileName[0]);
   size_t n = 0;
   while (n < kCapacity && data.cFileName[n] != 0) {
      ++n;
   }
   return tWString::tView(data.cFileName, n);
}

uint64_t entrySize(const nOs::tWin32FindDataW& data) {
   // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High word 1
   // with low word 0 gives 4294967296.
   return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void listEntries(const char16_t* pattern, tPathList& paths, tSizeList* sizes, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (pattern == nullptr || pattern[0] == 0) {
      KR_SET_CODE(status, kStatusFsNoPattern, kFilesystemFile);
      return;
   }
   nOs::tWin32FindDataW data{};
   nOs::tHandle find = nOs::findFirstFileW(pattern, &data);
   if (find == nOs::invalidHandleValue() || find == nullptr) {
      if (nOs::getLastError() != nOs::kErrorFileNotFound) {
         KR_SET_CODE(status, kStatusFsCannotList, kFilesystemFile);
      }
      return;
   }
   const tWString directory = getDirectory(pattern);
   bool more = true;
   // findFirstFileW has already put the first entry into data, so the body runs once before the
   // first findNextFileW.
   while (more && status.code >= 0) {
      tWString path(directory);
      path.append(entryName(data));
      // A failed allocation leaves by break, not return, so that findClose below still runs.
      // Entries appended earlier stay in the lists.
      if (directory.allocationFailed() || path.allocationFailed() ||
          (sizes != nullptr && !sizes->push_back(entrySize(data))) ||
          !paths.push_back(std::move(path))) {
         KR_SET_CODE(status, nKRAPAL000::kStatusAllocationFailed, kFilesystemFile);
         break;
      }
      more = nOs::findNextFileW(find, &data) != 0;
   }
   nOs::findClose(find);
}

} // namespace

void listFiles(const char16_t* pattern, tPathList& paths, tStatus& status) {
   listEntries(pattern, paths, nullptr, status);
}

void listFiles(const char16_t* pattern, tPathList& paths, tSizeList& sizes, tStatus& status) {
   listEntries(pattern, paths, &sizes, status);
}

// For "C:\a\b\" the loop leaves "C:\a\b", the last backslash is at index 4, the erase leaves
// "C:\a" and the result is "C:\a\".
tWString getDirectory(const char16_t* path) {
   tWString result(path);
   while (!result.empty() && result.back() == u'\\') {
      result.pop_back();
   }
   const size_t last = result.rfind(u'\\');
   if (last == tWString::npos) {
      result.clear();
      return result;
   }
   result.erase(last);
   result.push_back(u'\\');
   return result;
}

bool getFileSize(const char16_t* path, uint64_t& bytes) {
   if (path == nullptr || path[0] == 0) {
      return false;
   }
   nOs::tWin32FindDataW data{};
   nOs::tHandle find = nOs::findFirstFileW(path, &data);
   if (find == nOs::invalidHandleValue() || find == nullptr) {
      return false;
   }
   nOs::findClose(find);
   bytes = entrySize(data);
   return true;
}

void getLastWriteTime(const char16_t* path, uint64_t* lastWriteTime, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (lastWriteTime == nullptr || path == nullptr || path[0] == 0) {
      KR_SET_CODE(status, kStatusFsNoTimePath, kFilesystemFile);
      return;
   }
   // Access 0 asks for no right to the file's data, which is enough to query its times. Without
   // the backup-semantics flag Windows does not open a directory this way.
   nOs::tHandle file = nOs::createFileW(path, 0, 0, nullptr, nOs::kOpenExisting,
                                        nOs::kFileFlagBackupSemantics, nullptr);
   if (file == nOs::invalidHandleValue() || file == nullptr) {
      KR_SET_CODE(status, kStatusFsCannotOpen, kFilesystemFile);
      return;
   }
   nOs::tFileTime written{};
   if (nOs::getFileTime(file, nullptr, nullptr, &written) == 0) {
      KR_SET_CODE(status, kStatusFsCannotReadTime, kFilesystemFile);
   } else {
      *lastWriteTime = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
   }
   nOs::closeHandle(file);
}

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
