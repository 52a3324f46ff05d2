#include "common/toolOutput.h"

#include "commands.h"
#include "common/terminalText.h"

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
constexpr int kStandardError = 2;
long writeSome(int fd, const char* at, size_t n) {
   return ::_write(fd, at, static_cast<unsigned>(n > 0x40000000u ? 0x40000000u : n));
}
#else
constexpr int kStandardOutput = STDOUT_FILENO;
constexpr int kStandardError = STDERR_FILENO;
long writeSome(int fd, const char* at, size_t n) {
   return static_cast<long>(::write(fd, at, n));
}
#endif

// Writes all of [at, end) to `fd`; 0, or the errno of the write that failed.
int writeAll(int fd, const char* at, const char* end) {
   while (at < end) {
      long n = writeSome(fd, at, size_t(end - at));
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         return n < 0 ? errno : EIO;
      }
      at += n;
   }
   return 0;
}

// Standard output written straight to descriptor 1, keeping the reason of the first failed
// write (a buffered stream forgets it by the time it is flushed at the end). Once `escape` is
// on, control characters are written escaped (terminalText), line feeds as they are.
class tCheckedOutput : public std::streambuf {
public:
   tCheckedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }

   int error() const { return error_; }
   void escape() { escape_ = true; }

protected:
   int_type overflow(int_type c) override {
      if (!drain(false)) {
         return traits_type::eof();
      }
      if (!traits_type::eq_int_type(c, traits_type::eof())) {
         *pptr() = traits_type::to_char_type(c);
         pbump(1);
      }
      return traits_type::not_eof(c);
   }

   int sync() override { return drain(true) ? 0 : -1; }

private:
   // Writes the buffer out; a UTF-8 sequence cut off at its end stays for the next drain
   // unless `all`.
   bool drain(bool all) {
      const char* at = pbase();
      const char* end = pptr();
      setp(buffer_, buffer_ + sizeof buffer_);
      if (error_ != 0) {
         return false;
      }
      if (!escape_) {
         error_ = writeAll(kStandardOutput, at, end);
         return error_ == 0;
      }
      shown_.clear();
      const size_t taken =
          appendTerminalText(shown_, std::string_view(at, size_t(end - at)), true, all);
      // What was held back (at most three bytes) goes first into the emptied buffer.
      for (const char* p = at + taken; p < end; ++p) {
         *pptr() = *p;
         pbump(1);
      }
      error_ = writeAll(kStandardOutput, shown_.data(), shown_.data() + shown_.size());
      return error_ == 0;
   }

   char buffer_[1 << 16];
   std::string shown_;
   int error_ = 0;
   bool escape_ = false;
};

// Standard error, unbuffered as std::cerr is, with control characters escaped (line feeds
// kept): its messages name files and devices by what files and the system call them.
class tEscapedErrors : public std::streambuf {
protected:
   int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) {
         return traits_type::not_eof(c);
      }
      const char one = traits_type::to_char_type(c);
      return xsputn(&one, 1) == 1 ? c : traits_type::eof();
   }

   std::streamsize xsputn(const char* text, std::streamsize n) override {
      held_.append(text, size_t(n));
      std::string shown;
      const size_t taken = appendTerminalText(shown, held_, true, false);
      held_.erase(0, taken);
      return writeAll(kStandardError, shown.data(), shown.data() + shown.size()) == 0 ? n : 0;
   }

private:
   std::string held_; // the start of a UTF-8 sequence cut off between two writes
};

// Lives as long as the process: the runtime flushes std::cout once more at exit.
tCheckedOutput* gOutput = nullptr;
tEscapedErrors* gErrors = nullptr;

} // namespace

void useCheckedOutput() {
   if (gOutput == nullptr) {
      std::fflush(stdout);
      gOutput = new tCheckedOutput;
      std::cout.rdbuf(gOutput);
   }
   if (gErrors == nullptr) {
      std::fflush(stderr);
      gErrors = new tEscapedErrors;
      std::cerr.rdbuf(gErrors);
   }
}

void escapeTextOutput() {
   useCheckedOutput();
   std::cout.flush();
   gOutput->escape();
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
