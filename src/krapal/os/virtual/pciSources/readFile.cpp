// Whole-file reads for the PCI sources and the system file loader: only regular files, opened
// so that a FIFO cannot block the read, and a failing read is an error with the system's reason
// rather than a short text.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "krapal/os/virtual/pciSources/pciSources.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

namespace {

std::string errnoText(int error) {
   return std::strerror(error != 0 ? error : EIO);
}

#if !defined(_WIN32)

// The reason a host entry that is no regular file cannot be read as one.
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

std::string notRegularFileReason(const std::string& path) {
#if defined(_WIN32)
   std::error_code ec;
   const auto status = std::filesystem::status(std::filesystem::path(path), ec);
   if (ec) {
      return ec.message();
   }
   if (std::filesystem::is_directory(status)) {
      return errnoText(EISDIR);
   }
   return std::filesystem::is_regular_file(status) ? "" : "not a regular file";
#else
   struct stat st;
   if (::stat(path.c_str(), &st) != 0) {
      return errnoText(errno);
   }
   return S_ISREG(st.st_mode) ? std::string() : notRegular(st.st_mode);
#endif
}

bool readWholeFile(const std::string& path, size_t limit, std::string& text, std::string& reason) {
   text.clear();
   reason.clear();
   try {
#if defined(_WIN32)
      // Only a regular file: a device would never end, a pipe could block.
      reason = notRegularFileReason(path);
      if (!reason.empty()) {
         return false;
      }
      errno = 0;
      std::FILE* file = std::fopen(path.c_str(), "rb");
      if (file == nullptr) {
         reason = errnoText(errno);
         return false;
      }
      char buffer[8192];
      while (text.size() < limit) {
         const size_t want = std::min(sizeof buffer, limit - text.size());
         const size_t got = std::fread(buffer, 1, want, file);
         text.append(buffer, got);
         if (got < want) {
            if (std::ferror(file) != 0) {
               reason = errnoText(errno);
            }
            break;
         }
      }
      std::fclose(file);
      return reason.empty();
#else
      // Opened without waiting, so that a FIFO cannot hold the open; then only a regular file
      // is read (a device such as /dev/zero would never end).
      int fd;
      do {
         fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
         reason = errnoText(errno);
         return false;
      }
      struct stat st;
      if (::fstat(fd, &st) != 0) {
         reason = errnoText(errno);
      } else if (!S_ISREG(st.st_mode)) {
         reason = notRegular(st.st_mode);
      } else {
         char buffer[8192];
         while (text.size() < limit) {
            const size_t want = std::min(sizeof buffer, limit - text.size());
            const ssize_t got = ::read(fd, buffer, want);
            if (got < 0 && errno == EINTR) {
               continue;
            }
            if (got < 0) {
               reason = errnoText(errno);
               break;
            }
            if (got == 0) {
               break;
            }
            text.append(buffer, size_t(got));
         }
      }
      ::close(fd);
      return reason.empty();
#endif
   } catch (const std::bad_alloc&) {
      reason = "out of memory while reading the file";
      return false;
   }
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
