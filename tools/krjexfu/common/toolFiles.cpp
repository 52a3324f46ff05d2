/*
 * Writes a command's result to a path and explains why an input path cannot be read.
 * writeOutputFile looks at what the path names, then either writes a temporary file and renames it
 * over the target or writes into the existing device or FIFO. Both ways share writeAll, which runs
 * on small wrappers that exist once per platform and leave their reason in errno. That number is
 * carried along until cannotWrite prints it, so it has to be read before another call can change
 * it.
 */
#include "common/toolFiles.h"

#include "common/console.h"
#include "common/terminalText.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <system_error>

namespace nKrjexfuTool {

namespace {

namespace fs = std::filesystem;

void cannotWrite(const std::string& path, const std::string& reason) {
   std::cerr << "krjexfu: cannot write " << terminalText(path) << " (" << reason << ")\n";
}

std::string errnoText(int error) {
   // A failure that left errno at 0 is shown as an input/output error, not as success.
   return std::strerror(error != 0 ? error : EIO);
}

#if defined(_WIN32)

int openForWriting(const fs::path& path, bool create) {
   // _O_EXCL makes an existing name fail with EEXIST, on which writeByRename tries another name;
   // _O_BINARY keeps line feeds as they are.
   const int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | (create ? _O_CREAT | _O_EXCL : 0);
   return ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

long writeSome(int fd, const char* at, size_t n) {
   // _write returns an int, so a call takes at most 1 GiB and writeAll's loop brings the rest.
   return ::_write(fd, at, static_cast<unsigned>(n > 0x40000000u ? 0x40000000u : n));
}

bool finishWrites(int fd) {
   return ::_commit(fd) == 0;
}

int closeFile(int fd) {
   return ::_close(fd);
}

#else

int openForWriting(const fs::path& path, bool create) {
   // Without O_TRUNC: a device or FIFO is written as it stands; a created file is empty.
   const int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
   int fd;
   do {
      // Opening a FIFO can wait for a reader, and a signal during that wait is no reason to give
      // up.
      fd = ::open(path.c_str(), flags, 0666);
   } while (fd < 0 && errno == EINTR);
   return fd;
}

long writeSome(int fd, const char* at, size_t n) {
   return static_cast<long>(::write(fd, at, n));
}

bool finishWrites(int fd) {
   return ::fsync(fd) == 0;
}

int closeFile(int fd) {
   return ::close(fd);
}

#endif

// Writes all of `text` to `fd`; 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view text) {
   const char* at = text.data();
   size_t left = text.size();
   while (left > 0) {
      const long n = writeSome(fd, at, left);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      // A write that takes nothing sets no errno and would repeat forever, so it counts as EIO.
      if (n <= 0) {
         return n < 0 ? errno : EIO;
      }
      at += n;
      left -= size_t(n);
   }
   return 0;
}

// A name beside `target` that no other run picks: ".NAME.krjexfu-HEX".
fs::path temporaryBeside(const fs::path& target, std::mt19937_64& random) {
   char suffix[32];
   std::snprintf(suffix, sizeof suffix, ".krjexfu-%016llx",
                 static_cast<unsigned long long>(random()));
   fs::path name = target.filename();
   // The same folder keeps the rename within one file system. For out.txt and the random number
   // 255 the name is .out.txt.krjexfu-00000000000000ff.
   fs::path temporary = target.parent_path() / ("." + utf8Path(name) + suffix);
   return hostPath(utf8Path(temporary));
}

bool writeInPlace(const std::string& path, const fs::path& target, std::string_view text) {
   const int fd = openForWriting(target, false);
   if (fd < 0) {
      cannotWrite(path, errnoText(errno));
      return false;
   }
   int error = writeAll(fd, text);
   if (closeFile(fd) != 0 && error == 0) {
      error = errno;
   }
   if (error != 0) {
      cannotWrite(path, errnoText(error));
      return false;
   }
   return true;
}

bool writeByRename(const std::string& path, const fs::path& target, std::string_view text,
                   const fs::file_status* existing) {
   std::random_device seed;
   std::mt19937_64 random((uint64_t(seed()) << 32) ^ seed());
   fs::path temporary;
   int fd = -1;
   // Only a name already taken is worth another try; a missing folder or a denied permission would
   // fail all 16 times.
   for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      temporary = temporaryBeside(target, random);
      fd = openForWriting(temporary, true);
      if (fd < 0 && errno != EEXIST) {
         break;
      }
   }
   if (fd < 0) {
      cannotWrite(path, errnoText(errno));
      return false;
   }
#if !defined(_WIN32)
   // The new file keeps the permissions of the one it replaces.
   if (existing != nullptr) {
      (void)::fchmod(fd, static_cast<mode_t>(existing->permissions()));
   }
#else
   (void)existing;
#endif
   int error = writeAll(fd, text);
   // The contents are forced to disk before the rename, lest a crash leave the target's name on
   // incomplete contents.
   if (error == 0 && !finishWrites(fd)) {
      error = errno;
   }
   // Closed on failure too, and before the rename, since Windows does not move a file that is open
   // this way.
   if (closeFile(fd) != 0 && error == 0) {
      error = errno;
   }
   std::error_code ec;
   if (error == 0) {
      fs::rename(temporary, target, ec);
   }
   if (error != 0 || ec) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      cannotWrite(path, error != 0 ? errnoText(error) : ec.message());
      return false;
   }
   return true;
}

#if !defined(_WIN32)
std::string notRegular(mode_t mode) {
   if (S_ISDIR(mode)) {
      return errnoText(EISDIR);
   }
   const char* what = S_ISFIFO(mode)   ? "a FIFO"
                      : S_ISCHR(mode)  ? "a character device"
                      : S_ISBLK(mode)  ? "a block device"
                      : S_ISSOCK(mode) ? "a socket"
                                       : "of another type";
   return std::string(what) + ", not a regular file";
}
#endif

} // namespace

std::string unreadableFileReason(const std::string& path) {
#if defined(_WIN32)
   const fs::path file = hostPath(path);
   std::error_code ec;
   const fs::file_status status = fs::status(file, ec);
   if (ec) {
      return ec.message();
   }
   if (fs::is_directory(status)) {
      return errnoText(EISDIR);
   }
   if (!fs::is_regular_file(status)) {
      return "not a regular file";
   }
   const int fd = ::_wopen(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
   if (fd < 0) {
      return errnoText(errno);
   }
   ::_close(fd);
   return "";
#else
   // Opened without waiting, so that a FIFO cannot hold the check.
   int fd;
   do {
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   } while (fd < 0 && errno == EINTR);
   if (fd < 0) {
      return errnoText(errno);
   }
   struct stat st;
   std::string reason;
   // Asks about the open descriptor, not the path, so the answer concerns the very file that
   // opened.
   if (::fstat(fd, &st) != 0) {
      reason = errnoText(errno);
   } else if (!S_ISREG(st.st_mode)) {
      reason = notRegular(st.st_mode);
   }
   ::close(fd);
   return reason;
#endif
}

bool writeOutputFile(const std::string& path, std::string_view text) {
   const fs::path given = hostPath(path);
   std::error_code ec;
   const fs::file_status status = fs::status(given, ec);
   // Tested before ec, which may be set as well when nothing is found.
   if (status.type() == fs::file_type::not_found) {
      // Nothing there, or a link to nothing: the link itself is replaced, never followed to
      // create a file wherever it points.
      return writeByRename(path, given, text, nullptr);
   }
   if (ec) {
      cannotWrite(path, ec.message());
      return false;
   }
   if (fs::is_directory(status)) {
      cannotWrite(path, "it is a folder");
      return false;
   }
   if (fs::is_regular_file(status)) {
      fs::path target = given;
      // symlink_status looks at the link itself. canonical then follows the whole chain, so the
      // temporary file and the rename land beside the real file; renaming over the link would
      // replace the link.
      if (fs::is_symlink(fs::symlink_status(given, ec))) {
         target = fs::canonical(given, ec);
         if (ec) {
            cannotWrite(path, ec.message());
            return false;
         }
      }
      return writeByRename(path, target, text, &status);
   }
   return writeInPlace(path, given, text);
}

} // namespace nKrjexfuTool
