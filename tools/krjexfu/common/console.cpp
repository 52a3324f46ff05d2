/*
 * Gives the tool one set of functions for output width, arguments, paths and the computer name,
 * with text in UTF-8 on either side of the platform split. The Windows half uses the wide system
 * calls and converts their UTF-16, while the other half passes bytes on as they are.
 * prepareConsole has to run before the first output, and on Windows it keeps the old code page in
 * a variable that an exit handler reads.
 */
#include "common/console.h"

#include "common/utfText.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace nKrjexfuTool {

namespace {
constexpr size_t kDefaultWidth = 80;
} // namespace

size_t outputWidth() {
#if defined(_WIN32)
   CONSOLE_SCREEN_BUFFER_INFO info{};
   if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
      // The window's edges are both inclusive: left 0 and right 119 make 120 columns. The visible
      // window counts here, not the buffer, which can be wider.
      const long columns = long(info.srWindow.Right) - long(info.srWindow.Left) + 1;
      if (columns > 0) {
         return std::max<size_t>(size_t(columns), kNarrowestWidth);
      }
   }
#else
   if (isatty(STDOUT_FILENO)) {
      winsize size{};
      // Some terminals report zero columns; the default width then applies.
      if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
         return std::max<size_t>(size.ws_col, kNarrowestWidth);
      }
   }
#endif
   return kDefaultWidth;
}

#if defined(_WIN32)

namespace {
// Zero means that the code page was not changed and there is nothing to restore.
UINT gPreviousOutputCodePage = 0;

void restoreCodePage() {
   if (gPreviousOutputCodePage != 0) {
      SetConsoleOutputCP(gPreviousOutputCodePage);
   }
}
} // namespace

void prepareConsole() {
   const UINT previous = GetConsoleOutputCP();
   // The old code page is saved only after the switch succeeded, so the exit handler never undoes
   // a change that did not happen.
   if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      gPreviousOutputCodePage = previous;
      std::atexit(restoreCodePage);
   }
   _setmode(_fileno(stdout), _O_BINARY);
   _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
   std::vector<std::string> out;
   int count = 0;
   // The loop below goes by the count returned here, not by argc. If the split fails, the narrow
   // arguments serve instead.
   LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
   if (wide == nullptr) {
      out.assign(argv, argv + argc);
      return out;
   }
   for (int i = 0; i < count; ++i) {
      const wchar_t* w = wide[i];
      size_t n = 0;
      while (w[n] != 0) {
         ++n;
      }
      // wchar_t has 16 bits on Windows, so the cast leaves the UTF-16 units as they are.
      out.push_back(nKrjexfuText::toUtf8(reinterpret_cast<const char16_t*>(w), n));
   }
   // All the strings lie in this one block, so it is freed only after the last is converted.
   LocalFree(wide);
   return out;
}

std::filesystem::path hostPath(const std::string& utf8) {
   const std::u16string wide = nKrjexfuText::toUtf16(utf8);
   // wchar_t and char16_t are distinct types even at equal size, hence the copy unit by unit.
   return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string utf8Path(const std::filesystem::path& path) {
   const std::wstring& wide = path.native();
   const std::u16string units(wide.begin(), wide.end());
   return nKrjexfuText::toUtf8(units.data(), units.size());
}

std::string computerName() {
   wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
   // Goes in as the capacity with the final zero and comes back as the length without it, which
   // makes name + size the end of the text.
   DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
   if (!GetComputerNameW(name, &size)) {
      return "";
   }
   const std::u16string units(name, name + size);
   return nKrjexfuText::toUtf8(units.data(), units.size());
}

#else

void prepareConsole() {}

std::filesystem::path hostPath(const std::string& utf8) {
   return std::filesystem::path(utf8);
}

std::string utf8Path(const std::filesystem::path& path) {
   return path.string();
}

std::string computerName() {
   char name[256] = {};
   // The last byte is held back and stays zero, so that a name cut to fit is still terminated.
   if (gethostname(name, sizeof name - 1) != 0) {
      return "";
   }
   return name;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
   return std::vector<std::string>(argv, argv + argc);
}

#endif

} // namespace nKrjexfuTool
