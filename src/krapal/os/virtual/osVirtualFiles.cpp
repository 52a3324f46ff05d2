// The virtual backend's file services over the host's real files, through the machine's drive
// table: Windows paths ("C:\KR\x.ini", "\" or "/" between components, names compared without
// regard to letter case), FindFirstFileW/FindNextFileW with the Windows wildcard rules and NTFS
// order, CreateFileW and GetFileTime, and _wfopen. Linux only.
//
// Paths: a drive letter maps through the drive table (a letter without an entry: error 3); a
// path without one is relative to the current directory; "\\?\" is skipped; ".." never leaves
// a drive's folder. A component that does not exist with the exact spelling is looked up without
// regard to letter case, so the results are the same as on Windows whatever the host's case.
//
// Choices where Windows has no case to copy: CreateFileW opens existing entries only (a creating
// disposition fails with ERROR_ACCESS_DENIED, 5); _wfopen accepts the read modes "r", "rb" and
// "rt" only (others fail with EINVAL); FILETIME creation times are the host status-change times
// (ctime), so that they differ from the last-write times of an entry whose modification time was
// set.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>

#include "krapal/os/virtual/osVirtualInternal.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

namespace {

constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kOpenAlways = 4;

struct tFindHandle : tHandleBase {
   explicit tFindHandle(std::shared_ptr<tInstalled> m)
       : tHandleBase(tHandleKind::kFind, std::move(m)) {}
   std::vector<tWin32FindDataW> entries;
   size_t next = 0;
};

struct tFileHandle : tHandleBase {
   tFileHandle(std::shared_ptr<tInstalled> m, int f, bool dir)
       : tHandleBase(tHandleKind::kFile, std::move(m)), fd(f), isDirectory(dir) {}
   ~tFileHandle() override {
      if (fd >= 0) {
         ::close(fd);
      }
   }
   int fd;
   bool isDirectory;
};

uint32_t errnoToWindows(int e) {
   switch (e) {
   case ENOENT:
      return kErrorFileNotFound;
   case ENOTDIR:
      return kErrorPathNotFound;
   case EACCES:
   case EPERM:
   case EISDIR:
      return kErrorAccessDenied;
   case ENOMEM:
      return kErrorNotEnoughMemory;
   case ENAMETOOLONG:
      return kErrorInvalidName;
   default:
      return kErrorGenFailure;
   }
}

int windowsToErrno(uint32_t error) {
   switch (error) {
   case kErrorFileNotFound:
   case kErrorPathNotFound:
      return ENOENT;
   case kErrorAccessDenied:
      return EACCES;
   case kErrorNotEnoughMemory:
      return ENOMEM;
   case kErrorInvalidParameter:
      return EINVAL;
   default:
      return EIO;
   }
}

// The entry of folder `dir` named `name` without regard to letter case; the smallest such name
// in NTFS order when several differ only in case.
bool findCaseless(cServiceScope& scope, const std::string& dir, const std::string& name,
                  std::string& found) {
   scope.count(tCall::kHostPathLookups);
   scope.count(tCall::kFolderListings);
   DIR* d = ::opendir(dir.c_str());
   if (d == nullptr) {
      return false;
   }
   const std::u16string wanted = nVirtual::upperCase(nVirtual::utf8ToUtf16(name));
   bool any = false;
   while (dirent* e = ::readdir(d)) {
      const std::string entry = e->d_name;
      if (entry == "." || entry == "..") {
         continue;
      }
      if (nVirtual::upperCase(nVirtual::utf8ToUtf16(entry)) == wanted && (!any || entry < found)) {
         found = entry;
         any = true;
      }
   }
   ::closedir(d);
   return any;
}

// The components of `path` from `from` on, split at "\\" and "/".
std::vector<std::string> splitComponents(const std::string& path, size_t from) {
   std::vector<std::string> parts;
   size_t start = from;
   for (size_t i = from; i <= path.size(); ++i) {
      if (i == path.size() || path[i] == '\\' || path[i] == '/') {
         parts.push_back(path.substr(start, i - start));
         start = i + 1;
      }
   }
   return parts;
}

// The components that name something: empty and "." ones dropped, ".." taking one back but
// never above the first.
std::vector<std::string> cleanComponents(const std::vector<std::string>& parts) {
   std::vector<std::string> clean;
   for (const std::string& p : parts) {
      if (p == "..") {
         if (!clean.empty()) {
            clean.pop_back();
         }
      } else if (!p.empty() && p != ".") {
         clean.push_back(p);
      }
   }
   return clean;
}

struct tResolved {
   std::string host;       // the host path
   bool isRoot = false;    // a drive's folder or the host root
   bool trailing = false;  // the path ended with a separator
   std::string lastName;   // the last component as written (for patterns)
   bool directory = false; // the host path names a folder
   int fd = -1;            // the entry opened on the way (see resolvePath), or -1
   bool regular = false;   // with fd: the entry opened is a regular file
   tResolved() = default;
   tResolved(const tResolved&) = delete;
   tResolved& operator=(const tResolved&) = delete;
   ~tResolved() {
      if (fd >= 0) {
         ::close(fd);
      }
   }
   // The opened entry, for the caller to keep.
   int takeFd() {
      const int f = fd;
      fd = -1;
      return f;
   }
};

// Maps a Windows path to a host path. With `keepLast`, the last component is not looked up but
// handed back in lastName (FindFirstFileW's pattern). Returns 0 or a Windows error: 3 when a
// folder on the way is missing, 2 when only the last component is.
//
// The path as written is tried first, with one stat of the whole host path; only when that finds
// nothing are the folders walked one by one, each component looked up without regard to case
// where its spelling does not exist. Both ways give the same answer. Every host call is counted.
//
// `openFlags` other than -1: the path as written is tried by opening it with those flags (and
// fstat on what opened) instead of the stat, so that the caller that opens the entry anyway
// walks the host path once; the descriptor is handed back in out.fd. When that open fails, the
// entry is resolved as without it (out.fd stays -1).
uint32_t resolvePath(cServiceScope& scope, std::u16string_view wide, bool keepLast, tResolved& out,
                     int openFlags = -1) {
   const nVirtual::cVirtualSystem& system = *scope.machine().system;
   auto hostStat = [&scope](const std::string& host, struct stat& st, bool follow) {
      scope.count(tCall::kHostPathLookups);
      return (follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) == 0;
   };
   auto hostIsDirectory = [&](const std::string& host) {
      struct stat st;
      return hostStat(host, st, true) && S_ISDIR(st.st_mode);
   };
   std::string path = nVirtual::utf16ToUtf8(wide);
   if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "//?/") == 0) {
      path.erase(0, 4);
   }
   std::string base;
   size_t rest = 0;
   bool rooted = false;
   if (path.size() >= 2 && path[1] == ':' &&
       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
      const char letter = char(path[0] & ~0x20);
      base = system.drives()[size_t(letter - 'A')];
      if (base.empty()) {
         return kErrorPathNotFound;
      }
      rest = 2;
   } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
      // UNC paths name nothing; rooted ones name the root folder's entries, when it has one (the
      // live machine of a Linux host), else nothing, as on Windows without a current drive.
      const bool unc = path.size() >= 2 && (path[1] == '\\' || path[1] == '/');
      base = system.rootFolder();
      if (unc || base.empty()) {
         return kErrorPathNotFound;
      }
      rooted = true;
   } else {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) {
         return kErrorPathNotFound;
      }
      base = cwd;
   }
   while (base.size() > 1 && base.back() == '/') {
      base.pop_back();
   }
   std::vector<std::string> parts = splitComponents(path, rest);
   out.trailing = path.size() > rest && (path.back() == '\\' || path.back() == '/');
   if (keepLast) {
      out.lastName = parts.empty() ? std::string() : parts.back();
      if (!parts.empty()) {
         parts.pop_back();
      }
   }
   const std::vector<std::string> clean = cleanComponents(parts);
   out.isRoot = clean.empty() && (rest == 2 || rooted || base == "/");
   // As written: one call. When it names something, every folder on the way exists with this
   // spelling, which is what the walk below would find.
   std::string host = base;
   for (const std::string& c : clean) {
      host = (host == "/" ? "" : host) + "/" + c;
   }
   if (openFlags != -1 && !keepLast && !clean.empty()) {
      scope.count(tCall::kHostPathLookups);
      const int fd = ::open(host.c_str(), openFlags | O_CLOEXEC);
      struct stat st;
      if (fd >= 0 && ::fstat(fd, &st) == 0) {
         out.host = host;
         out.directory = S_ISDIR(st.st_mode);
         out.regular = S_ISREG(st.st_mode);
         out.fd = fd;
         return 0;
      }
      if (fd >= 0) {
         ::close(fd);
      }
   }
   {
      struct stat st;
      if (hostStat(host, st, true)) {
         if ((keepLast || clean.empty()) && !S_ISDIR(st.st_mode)) {
            return kErrorPathNotFound;
         }
         out.host = host;
         out.directory = S_ISDIR(st.st_mode);
         return 0;
      }
      if (clean.empty()) {
         return kErrorPathNotFound; // the drive's folder itself is missing
      }
   }
   if (!hostIsDirectory(base)) {
      return kErrorPathNotFound;
   }
   host = base;
   for (size_t i = 0; i < clean.size(); ++i) {
      const bool last = i + 1 == clean.size();
      const std::string& c = clean[i];
      std::string next = (host == "/" ? "" : host) + "/" + c;
      struct stat st;
      if (!hostStat(next, st, false)) {
         std::string found;
         if (!findCaseless(scope, host, c, found)) {
            out.host = next;
            return (last && !keepLast) ? kErrorFileNotFound : kErrorPathNotFound;
         }
         next = (host == "/" ? "" : host) + "/" + found;
      }
      if (!last || keepLast) {
         if (!hostIsDirectory(next)) {
            return kErrorPathNotFound;
         }
      }
      host = next;
   }
   out.host = host;
   out.directory = hostIsDirectory(host);
   return 0;
}

} // namespace

namespace {

void toFileTime(const timespec& t, tFileTime& out) {
   int64_t ticks = 0;
   const int64_t seconds = int64_t(t.tv_sec) + 11644473600LL;
   if (seconds > 0) {
      ticks = seconds * 10000000LL + int64_t(t.tv_nsec) / 100;
   }
   out.dwLowDateTime = uint32_t(uint64_t(ticks) & 0xFFFFFFFFu);
   out.dwHighDateTime = uint32_t(uint64_t(ticks) >> 32);
}

// The find data of the entry `entry` (host spelling) of the folder open as `folder`, named `name`.
bool fillFindData(int folder, const std::string& entry, const std::u16string& name,
                  tWin32FindDataW& data) {
   struct stat st;
   if (::fstatat(folder, entry.c_str(), &st, 0) != 0 &&
       ::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
   }
   std::memset(&data, 0, sizeof data);
   data.dwFileAttributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
   toFileTime(st.st_ctim, data.ftCreationTime);
   toFileTime(st.st_atim, data.ftLastAccessTime);
   toFileTime(st.st_mtim, data.ftLastWriteTime);
   if (!S_ISDIR(st.st_mode)) {
      data.nFileSizeHigh = uint32_t(uint64_t(st.st_size) >> 32);
      data.nFileSizeLow = uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu);
   }
   const size_t n = std::min(name.size(), size_t(259));
   std::memcpy(data.cFileName, name.data(), n * sizeof(char16_t));
   data.cFileName[n] = 0;
   return true;
}

// A name that matches only itself, without regard to case: no "*" or "?", and no "." at the
// end (which also matches the name without it).
bool isPlainName(const std::u16string& name) {
   return name.find_first_of(u"*?") == std::u16string::npos && name.back() != u'.';
}

// Hands out a search: its first entry in `data` and the handle; a search that found no entry is
// dropped and fails with ERROR_FILE_NOT_FOUND.
tHandle startSearch(cServiceScope& scope, tFindHandle* h, tWin32FindDataW* data) {
   if (h->entries.empty()) {
      delete h;
      return failHandle(kErrorFileNotFound);
   }
   *data = h->entries[0];
   h->next = 1;
   scope.addHandle(h);
   setLastError(kErrorSuccess);
   return h;
}

// FindFirstFileW on a plain name in the folder `r` names: the entry is looked up directly
// instead of the folder being listed and matched. The spelling as written is tried first, as
// paths are opened; only when it does not exist is the folder read for the name in another
// case (the smallest such name, as the search would deliver it first).
tHandle findByName(cServiceScope& scope, const tResolved& r, tWin32FindDataW* data) {
   const int dir = ::open(r.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
   if (dir < 0) {
      return failHandle(kErrorPathNotFound);
   }
   std::string name = r.lastName;
   struct stat st;
   scope.count(tCall::kHostPathLookups);
   bool found = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
   if (!found) {
      std::string other;
      found = findCaseless(scope, r.host, name, other);
      name = other;
   }
   auto* h = new tFindHandle(scope.machinePtr());
   tWin32FindDataW fd{};
   if (found && fillFindData(dir, name, nVirtual::utf8ToUtf16(name), fd)) {
      h->entries.push_back(fd);
   }
   ::close(dir);
   return startSearch(scope, h, data);
}

} // namespace

tHandle findFirstFileW(const char16_t* pattern, tWin32FindDataW* data) {
   cServiceScope scope(tCall::kFindFirstFileW);
   if (scope.injected()) {
      return failHandle(*scope.injected());
   }
   if (pattern == nullptr || data == nullptr) {
      return failHandle(kErrorInvalidParameter);
   }
   if (*pattern == 0) {
      return failHandle(kErrorFileNotFound);
   }
   tResolved r;
   const uint32_t error = resolvePath(scope, pattern, true, r);
   if (error != 0) {
      return failHandle(kErrorPathNotFound);
   }
   const std::u16string namePattern = nVirtual::utf8ToUtf16(r.lastName);
   if (namePattern.empty()) {
      return failHandle(kErrorFileNotFound);
   }
   if (isPlainName(namePattern)) {
      return findByName(scope, r, data);
   }
   struct tEntry {
      std::u16string upper;
      std::u16string name;
      std::string entry; // as the host spells it
      int rank;          // "." and ".." come first, as NTFS delivers them
   };
   std::vector<tEntry> entries;
   auto consider = [&](const std::string& entry, int rank) {
      const std::u16string name = nVirtual::utf8ToUtf16(entry);
      if (nVirtual::matchesWindowsPattern(namePattern, name)) {
         entries.push_back(tEntry{nVirtual::upperCase(name), name, entry, rank});
      }
   };
   if (!r.isRoot) {
      consider(".", 0);
      consider("..", 1);
   }
   scope.count(tCall::kFolderListings);
   DIR* d = ::opendir(r.host.c_str());
   if (d == nullptr) {
      return failHandle(kErrorPathNotFound);
   }
   while (dirent* e = ::readdir(d)) {
      const std::string entry = e->d_name;
      if (entry != "." && entry != "..") {
         consider(entry, 2);
      }
   }
   std::sort(entries.begin(), entries.end(), [](const tEntry& a, const tEntry& b) {
      if (a.rank != b.rank) {
         return a.rank < b.rank;
      }
      if (a.upper != b.upper) {
         return a.upper < b.upper;
      }
      return a.name < b.name;
   });
   // Each entry is looked at relative to the folder read, so that its path is not walked again.
   auto* h = new tFindHandle(scope.machinePtr());
   h->entries.reserve(entries.size());
   for (const tEntry& e : entries) {
      tWin32FindDataW fd;
      if (fillFindData(::dirfd(d), e.entry, e.name, fd)) {
         h->entries.push_back(fd);
      }
   }
   ::closedir(d);
   return startSearch(scope, h, data);
}

tBool findNextFileW(tHandle find, tWin32FindDataW* data) {
   cServiceScope scope(tCall::kFindNextFileW);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   auto* h = scope.findAs<tFindHandle>(find, tHandleKind::kFind);
   if (h == nullptr) {
      return failWith(kErrorInvalidHandle);
   }
   if (data == nullptr) {
      return failWith(kErrorInvalidParameter);
   }
   if (h->next >= h->entries.size()) {
      return failWith(kErrorNoMoreFiles);
   }
   *data = h->entries[h->next++];
   return 1;
}

tBool findClose(tHandle find) {
   cServiceScope scope(tCall::kFindClose);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   return scope.destroyHandle(find, tHandleKind::kFind) ? 1 : failWith(kErrorInvalidHandle);
}

tHandle createFileW(const char16_t* name, uint32_t access, uint32_t share, void* securityAttributes,
                    uint32_t disposition, uint32_t flags, tHandle templateFile) {
   cServiceScope scope(tCall::kCreateFileW);
   if (name != nullptr) {
      scope.recordOpen({tCall::kCreateFileW, nVirtual::utf16ToUtf8(name), access, share,
                        securityAttributes != nullptr, disposition, flags,
                        templateFile != nullptr});
   }
   if (scope.injected()) {
      return failHandle(*scope.injected());
   }
   if (name == nullptr) {
      return failHandle(kErrorInvalidParameter);
   }
   if (*name == 0) {
      return failHandle(kErrorPathNotFound);
   }
   if (disposition != kOpenExisting && disposition != kOpenAlways) {
      return failHandle(kErrorAccessDenied);
   }
   tResolved r;
   uint32_t error = resolvePath(scope, name, false, r, O_PATH);
   if (error == kErrorFileNotFound && disposition == kOpenAlways) {
      error = kErrorAccessDenied;
   }
   if (error != 0) {
      return failHandle(error);
   }
   const bool directory = r.directory;
   if (directory && (flags & kFileFlagBackupSemantics) == 0) {
      return failHandle(kErrorAccessDenied);
   }
   if (!directory && r.trailing) {
      return failHandle(kErrorInvalidName);
   }
   const int fd = r.fd >= 0 ? r.takeFd() : ::open(r.host.c_str(), O_PATH | O_CLOEXEC);
   if (fd < 0) {
      return failHandle(errnoToWindows(errno));
   }
   auto* h = new tFileHandle(scope.machinePtr(), fd, directory);
   scope.addHandle(h);
   setLastError(kErrorSuccess);
   return h;
}

tBool getFileTime(tHandle file, tFileTime* creation, tFileTime* lastAccess, tFileTime* lastWrite) {
   cServiceScope scope(tCall::kGetFileTime);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   auto* h = scope.findAs<tFileHandle>(file, tHandleKind::kFile);
   if (h == nullptr) {
      return failWith(kErrorInvalidHandle);
   }
   scope.count(h->isDirectory ? tCall::kFolderTimeReads : tCall::kFileTimeReads);
   struct stat st;
   if (::fstat(h->fd, &st) != 0) {
      return failWith(errnoToWindows(errno));
   }
   if (creation != nullptr) {
      toFileTime(st.st_ctim, *creation);
   }
   if (lastAccess != nullptr) {
      toFileTime(st.st_atim, *lastAccess);
   }
   if (lastWrite != nullptr) {
      toFileTime(st.st_mtim, *lastWrite);
   }
   return 1;
}

std::FILE* wfopen(const char16_t* path, const char16_t* mode) {
   cServiceScope scope(tCall::kWfopen);
   if (scope.injected()) {
      errno = windowsToErrno(*scope.injected());
      return nullptr;
   }
   if (path == nullptr || mode == nullptr || *path == 0) {
      errno = EINVAL;
      return nullptr;
   }
   const std::u16string m(mode);
   if (m != u"r" && m != u"rb" && m != u"rt") {
      errno = EINVAL;
      return nullptr;
   }
   tResolved r;
   // Opened without waiting, so that a FIFO in a description folder cannot hold the caller.
   const uint32_t error = resolvePath(scope, path, false, r, O_RDONLY | O_NONBLOCK);
   if (error != 0) {
      errno = ENOENT;
      return nullptr;
   }
   if (r.directory || r.trailing) {
      errno = EACCES;
      return nullptr;
   }
   // Only a regular file is a file to read (a device such as /dev/zero would never end): as a
   // folder, anything else cannot be opened for reading.
   // The entry opened while resolving was looked at then; one opened here is looked at now.
   const bool opened = r.fd >= 0;
   const bool regular = r.regular;
   const int fd = opened ? r.takeFd() : ::open(r.host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) {
      return nullptr;
   }
   struct stat st;
   const bool statted = opened || ::fstat(fd, &st) == 0;
   if (!statted || !(opened ? regular : S_ISREG(st.st_mode))) {
      const int error = statted ? EACCES : errno;
      ::close(fd);
      errno = error;
      return nullptr;
   }
   std::FILE* file = ::fdopen(fd, "rb");
   if (file == nullptr) {
      const int error = errno;
      ::close(fd);
      errno = error;
   }
   return file;
}

uint32_t pathAsOpened(const char16_t* path, char16_t* out, uint32_t capacity) {
   cServiceScope scope(tCall::kPathSpellings);
   std::u16string answer(path);
   const std::u16string_view rest(answer);
   const bool rooted = !rest.empty() && (rest[0] == u'\\' || rest[0] == u'/') &&
                       !(rest.size() >= 2 && (rest[1] == u'\\' || rest[1] == u'/'));
   const std::string& root = scope.machine().system->rootFolder();
   if (rooted && !root.empty()) {
      tResolved r;
      std::string host;
      if (resolvePath(scope, rest, false, r) == 0) {
         // The drive's folder is the host path of "/": what follows it is the answer.
         std::string base = root;
         while (base.size() > 1 && base.back() == '/') {
            base.pop_back();
         }
         host = base == "/" ? r.host : r.host.substr(base.size());
      } else {
         // Nothing there (any more): the parts as written.
         const std::string text = nVirtual::utf16ToUtf8(rest);
         for (const std::string& part : cleanComponents(splitComponents(text, 0))) {
            host += "/" + part;
         }
      }
      if (host.empty()) {
         host = "/";
      }
      answer = nVirtual::utf8ToUtf16(host);
   }
   if (answer.size() >= capacity) {
      return uint32_t(answer.size() + 1);
   }
   std::char_traits<char16_t>::copy(out, answer.data(), answer.size());
   out[answer.size()] = 0;
   return uint32_t(answer.size());
}

} // namespace nOs
} // namespace nKRAPAL000

namespace nVirtual {

std::string hostPathOf(const std::u16string& path) {
   cServiceScope scope(tCall::kPathSpellings);
   nKRAPAL000::nOs::tResolved r;
   if (path.empty() || nKRAPAL000::nOs::resolvePath(scope, path, false, r) != 0) {
      return "";
   }
   return r.host;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
