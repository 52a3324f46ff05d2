// File-system helpers over the Windows file API: the full paths of the entries that match a
// wildcard pattern, the directory part of a path, and the last-write time of a file or
// directory. Paths are UTF-16; only the backslash separates components.
#pragma once

#include <cstdint>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

inline constexpr const char* kFilesystemFile = "pxidrivertools/winlap/Filesystem";

inline constexpr int32_t kStatusFsCannotOpen = -313316;
inline constexpr int32_t kStatusFsCannotReadTime = -313320;
inline constexpr int32_t kStatusFsNoTimePath = -313325;
inline constexpr int32_t kStatusFsNoPattern = -313326;
inline constexpr int32_t kStatusFsCannotList = -313327;

using tPathList = nKRAPAL000::tVector<nKRAPAL000::tWString>;

// Appends the full path (the pattern's directory and the entry's name) of every entry that
// matches the pattern, in the order the system delivers them; directories are not filtered
// out. No match is no error; a search that cannot start for another reason (a missing
// directory, for example) is -313327.
void listFiles(const char16_t* pattern, tPathList& paths, nKRAPAL000::tStatus& status);

using tSizeList = nKRAPAL000::tVector<uint64_t>;

// listFiles, and beside each path appended the entry's size in bytes as the listing gives it (0
// for a folder), so that one listing of a folder tells the size of every file in it.
void listFiles(const char16_t* pattern, tPathList& paths, tSizeList& sizes,
               nKRAPAL000::tStatus& status);

// The directory part of a path, ending with one backslash: trailing backslashes are dropped,
// then everything from the last backslash on. A path without any backslash has no directory
// part: the result is empty, so that a name appended to it stays relative.
nKRAPAL000::tWString getDirectory(const char16_t* path);

// The size in bytes of the file at `path` (no wildcards), as the directory entry gives it;
// false when the entry cannot be found. Reports nothing: the caller decides what an unknown
// size means.
bool getFileSize(const char16_t* path, uint64_t& bytes);

// The last-write time of a file or a directory (a trailing backslash is accepted), as a
// FILETIME with its high 32 bits above its low 32 bits.
void getLastWriteTime(const char16_t* path, uint64_t* lastWriteTime, nKRAPAL000::tStatus& status);

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
