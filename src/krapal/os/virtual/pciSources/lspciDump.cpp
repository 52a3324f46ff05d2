// The reader of lspci configuration dumps. Only the structure matters: the line that starts a
// function and the rows of its configuration space; names, verbose lines and everything else
// are passed over, as pciutils' own dump reader does.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>

#include "krapal/os/virtual/pciSources/pciSources.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

namespace {

constexpr size_t kRowBytes = 16;

// Reads `min` to `max` hexadecimal digits at `pos`, and no more follow; advances `pos`.
bool hexRun(std::string_view line, size_t& pos, size_t min, size_t max, uint64_t& value) {
   size_t n = 0;
   value = 0;
   while (pos + n < line.size() && n < max && hexDigit(line[pos + n]) >= 0) {
      value = value << 4 | uint64_t(hexDigit(line[pos + n]));
      ++n;
   }
   if (n < min || (pos + n < line.size() && hexDigit(line[pos + n]) >= 0)) {
      return false;
   }
   pos += n;
   return true;
}

// "[DDDD:]BB:DD.F" followed by the end of the line or a blank: the start of a function.
// Returns false when the line has not that shape; `error` is set when it has the shape but names
// no valid location.
bool functionStart(std::string_view line, tSourcePlace& out, std::string& error) {
   size_t pos = 0;
   uint64_t first = 0, bus = 0, device = 0, function = 0;
   if (!hexRun(line, pos, 2, 8, first) || pos >= line.size() || line[pos] != ':') {
      return false;
   }
   const size_t firstDigits = pos;
   ++pos;
   uint64_t domain = 0;
   if (firstDigits >= 4) {
      domain = first;
      if (!hexRun(line, pos, 2, 2, bus) || pos >= line.size() || line[pos] != ':') {
         return false;
      }
      ++pos;
   } else if (firstDigits == 2) {
      bus = first;
   } else {
      return false;
   }
   if (!hexRun(line, pos, 2, 2, device) || pos >= line.size() || line[pos] != '.') {
      return false;
   }
   ++pos;
   if (!hexRun(line, pos, 1, 1, function)) {
      return false;
   }
   if (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') {
      return false;
   }
   if (device > 0x1F || function > 7) {
      error = "the location \"" + std::string(line.substr(0, pos)) +
              "\" is out of range (device 00-1f, function 0-7)";
      return false;
   }
   out = sourcePlace(domain, bus, device, function);
   return true;
}

// "XX: " or "XXX: ": the start of a configuration row.
bool isRow(std::string_view line, size_t& offsetDigits) {
   size_t n = 0;
   while (n < line.size() && n < 4 && hexDigit(line[n]) >= 0) {
      ++n;
   }
   if ((n != 2 && n != 3) || n + 1 >= line.size() || line[n] != ':' || line[n + 1] != ' ') {
      return false;
   }
   offsetDigits = n;
   return true;
}

std::string locationText(const tSourcePlace& f) {
   char buf[32];
   std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", f.domain, f.at.bus, f.at.device,
                 f.at.function);
   return buf;
}

class cDumpReader {
public:
   cDumpReader(const std::string& name, uint32_t domain, std::vector<tPciFunction>& out,
               std::string& error)
       : name_(name), domain_(domain), out_(out), error_(error) {}

   bool read(std::string_view text) {
      size_t start = 0;
      uint32_t lineNumber = 0;
      while (start < text.size()) {
         size_t end = text.find('\n', start);
         if (end == std::string_view::npos) {
            end = text.size();
         }
         std::string_view line = text.substr(start, end - start);
         start = end + 1;
         ++lineNumber;
         if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
         }
         if (!readLine(line, lineNumber)) {
            return false;
         }
      }
      if (!finish()) {
         return false;
      }
      if (out_.empty()) {
         return nothingHeld();
      }
      // In bus order, as lspci lists a dump and as a sysfs folder is read.
      std::stable_sort(out_.begin(), out_.end(), [](const tPciFunction& a, const tPciFunction& b) {
         return pciHandleOf(a.at) < pciHandleOf(b.at);
      });
      return true;
   }

private:
   bool fail(uint32_t line, const std::string& message) {
      error_ = name_ + ":" + std::to_string(line) + ": " + message;
      return false;
   }

   // A text with no function line at all is no dump: a README, the system file itself, random
   // bytes, an empty file.
   bool nothingHeld() {
      if (seen_.empty()) {
         error_ = name_ + ": holds no PCI function (is it `lspci -x` output?)";
         return false;
      }
      std::vector<uint32_t> held;
      for (const uint64_t key : seen_) {
         const uint32_t domain = uint32_t(key >> 16);
         if (held.empty() || held.back() != domain) {
            held.push_back(domain);
         }
      }
      error_ = domainNotHeld(name_, domain_, held);
      return false;
   }

   bool readLine(std::string_view line, uint32_t lineNumber) {
      std::string why;
      tSourcePlace start;
      if (functionStart(line, start, why)) {
         if (!finish()) {
            return false;
         }
         const uint64_t key = uint64_t(start.domain) << 16 | uint32_t(start.at.bus) << 8 |
                              uint32_t(start.at.device) << 3 | start.at.function;
         if (!seen_.insert(key).second) {
            return fail(lineNumber, "the function " + locationText(start) + " appears twice");
         }
         open_ = true;
         current_ = start;
         currentLine_ = lineNumber;
         size_ = 0;
         return true;
      }
      if (!why.empty()) {
         return fail(lineNumber, why);
      }
      if (line.find_first_not_of(" \t") == std::string_view::npos) {
         return finish(); // an empty line ends the function
      }
      size_t digits = 0;
      if (!isRow(line, digits)) {
         return true; // a name, a verbose line, a heading: not ours
      }
      return readRow(line, digits, lineNumber);
   }

   bool readRow(std::string_view line, size_t digits, uint32_t lineNumber) {
      const std::string rowText(line.substr(0, digits));
      if (!open_) {
         return fail(lineNumber, "the row \"" + rowText +
                                     ":\" belongs to no function (a line "
                                     "\"BB:DD.F ...\" must come first)");
      }
      size_t pos = 0;
      uint64_t offset = 0;
      hexRun(line, pos, digits, digits, offset);
      if (offset != size_) {
         char buf[160];
         std::snprintf(buf, sizeof buf, "the row \"%s:\" is out of order (the next row is %02zx)",
                       rowText.c_str(), size_);
         return fail(lineNumber, buf);
      }
      // Three offset digits end at row ff0: a row always fits in the 4096 bytes.
      pos += 1; // the colon; each byte follows a blank
      for (size_t i = 0; i < kRowBytes; ++i) {
         uint64_t byte = 0;
         if (pos >= line.size() || line[pos] != ' ') {
            return malformed(rowText, lineNumber);
         }
         ++pos;
         if (!hexRun(line, pos, 2, 2, byte)) {
            return malformed(rowText, lineNumber);
         }
         bytes_[size_ + i] = uint8_t(byte);
      }
      if (line.substr(pos).find_first_not_of(" \t") != std::string_view::npos) {
         return malformed(rowText, lineNumber);
      }
      size_ += kRowBytes;
      return true;
   }

   bool malformed(const std::string& rowText, uint32_t lineNumber) {
      return fail(lineNumber, "the row \"" + rowText +
                                  ":\" is malformed (16 bytes as pairs of hexadecimal digits, "
                                  "each after one blank)");
   }

   bool finish() {
      if (!open_) {
         return true;
      }
      open_ = false;
      if (size_ < kConfigHeaderSize) {
         return fail(currentLine_, "the function " + locationText(current_) + " has " +
                                       std::to_string(size_) +
                                       " bytes of configuration space (at least 64)");
      }
      if (current_.domain == domain_) {
         out_.push_back(decodeConfigSpace(current_.at, bytes_.data(), size_));
      }
      return true;
   }

   const std::string& name_;
   uint32_t domain_;
   std::vector<tPciFunction>& out_;
   std::string& error_;
   std::set<uint64_t> seen_;
   bool open_ = false;
   tSourcePlace current_;
   uint32_t currentLine_ = 0;
   size_t size_ = 0;
   std::array<uint8_t, kConfigSpaceMaxSize> bytes_{};
};

std::string tooLarge(const std::string& path, const std::string& size) {
   return path + ": the file has " + size + ", more than a dump may have (at most " +
          std::to_string(kMaxLspciDumpBytes) + " bytes, " +
          std::to_string(kMaxLspciDumpBytes >> 20) + " MB)";
}

} // namespace

bool readLspciDump(std::string_view text, const std::string& name, uint32_t domain,
                   std::vector<tPciFunction>& out, std::string& error) {
   out.clear();
   error.clear();
   try {
      cDumpReader reader(name, domain, out, error);
      if (!reader.read(text)) {
         out.clear(); // nothing of a refused dump
         return false;
      }
      return true;
   } catch (const std::bad_alloc&) {
      error = name + ": out of memory while reading the dump";
      return false;
   }
}

bool readLspciDumpFile(const std::string& path, uint32_t domain, std::vector<tPciFunction>& out,
                       std::string& error) {
   out.clear();
   // A file larger than any dump is refused before it is read; its size may change or be
   // wrong (a file that grows), so no more than one byte over the cap is read either.
   std::error_code ec;
   const uintmax_t size = std::filesystem::file_size(path, ec);
   if (!ec && size > kMaxLspciDumpBytes) {
      error = tooLarge(path, std::to_string(size) + " bytes");
      return false;
   }
   std::string text;
   std::string reason;
   if (!readWholeFile(path, kMaxLspciDumpBytes + 1, text, reason)) {
      error = path + ": cannot read the file (" + reason + ")";
      return false;
   }
   if (text.size() > kMaxLspciDumpBytes) {
      error = tooLarge(path, "more than " + std::to_string(kMaxLspciDumpBytes) + " bytes");
      return false;
   }
   return readLspciDump(text, path, domain, out, error);
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
