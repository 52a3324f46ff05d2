#include "toolOutput.h"

#include "commands.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace nKrjexfuTool {

namespace {

#if defined(_WIN32)
constexpr int kStandardOutput = 1;
long writeSome(const char* at, size_t n) {
   return ::_write(kStandardOutput, at, static_cast<unsigned>(n > 0x40000000u ? 0x40000000u : n));
}
#else
long writeSome(const char* at, size_t n) {
   return static_cast<long>(::write(STDOUT_FILENO, at, n));
}
#endif

// Standard output written straight to descriptor 1, keeping the reason of the first failed
// write (a buffered stream forgets it by the time it is flushed at the end).
class tCheckedOutput : public std::streambuf {
public:
   tCheckedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }

   int error() const { return error_; }

protected:
   int_type overflow(int_type c) override {
      if (!drain()) {
         return traits_type::eof();
      }
      if (!traits_type::eq_int_type(c, traits_type::eof())) {
         *pptr() = traits_type::to_char_type(c);
         pbump(1);
      }
      return traits_type::not_eof(c);
   }

   int sync() override { return drain() ? 0 : -1; }

private:
   bool drain() {
      const char* at = pbase();
      const char* end = pptr();
      setp(buffer_, buffer_ + sizeof buffer_);
      if (error_ != 0) {
         return false;
      }
      while (at < end) {
         long n = writeSome(at, size_t(end - at));
         if (n < 0 && errno == EINTR) {
            continue;
         }
         if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return false;
         }
         at += n;
      }
      return true;
   }

   char buffer_[1 << 16];
   int error_ = 0;
};

// Lives as long as the process: the runtime flushes std::cout once more at exit.
tCheckedOutput* gOutput = nullptr;

} // namespace

void useCheckedOutput() {
   if (gOutput == nullptr) {
      std::fflush(stdout);
      gOutput = new tCheckedOutput;
      std::cout.rdbuf(gOutput);
   }
}

void printJson(std::ostream& out, const nlohmann::ordered_json& document) {
   std::string text;
   try {
      text = document.dump(2);
   } catch (const nlohmann::json::type_error&) {
      // The strict dump rejects invalid UTF-8; write the same document with the bad bytes
      // replaced rather than end the process.
      text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
      std::cerr << "krjexfu: warning: some text is not valid UTF-8; its invalid bytes are "
                   "written as U+FFFD\n";
   }
   out << text << "\n";
}

bool outputFailed() {
   std::cout.flush();
   return !std::cout.good() || (gOutput != nullptr && gOutput->error() != 0);
}

int finishOutput(int status) {
   std::cout.flush();
   int reason = gOutput != nullptr ? gOutput->error() : 0;
   bool failed = reason != 0 || !std::cout.good();
   errno = 0;
   if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      failed = true;
      reason = reason != 0 ? reason : errno;
   }
   if (!failed) {
      return status;
   }
   std::cerr << "krjexfu: write error";
   if (reason != 0) {
      std::cerr << ": " << std::strerror(reason);
   }
   std::cerr << "\n";
   return kExitLibraryError;
}

} // namespace nKrjexfuTool
