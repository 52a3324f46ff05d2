/*
 * Makes the tool's text UTF-8 on Windows, both the arguments coming in and the console going out.
 * Elsewhere the arguments are copied unchanged and the console is left alone.
 */
#include "console.h"

#if defined(_WIN32)
#include "utfText.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace nKrjexfuTool {

#if defined(_WIN32)

namespace {
UINT gPreviousOutputCodePage = 0;

void restoreCodePage() {
   if (gPreviousOutputCodePage != 0) {
      SetConsoleOutputCP(gPreviousOutputCodePage);
   }
}
} // namespace

void prepareConsole() {
   const UINT previous = GetConsoleOutputCP();
   if (previous != 0 && previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      // The code page belongs to the console and outlives the process, so the old one is kept only
      // once it was really changed, and put back at exit.
      gPreviousOutputCodePage = previous;
      std::atexit(restoreCodePage);
   }
   // Binary mode keeps a line feed from becoming a carriage return and line feed.
   _setmode(_fileno(stdout), _O_BINARY);
   _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
   std::vector<std::string> out;
   int count = 0;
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
      out.push_back(nKrjexfuText::toUtf8(reinterpret_cast<const char16_t*>(w), n));
   }
   LocalFree(wide);
   return out;
}

#else

void prepareConsole() {}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
   return std::vector<std::string>(argv, argv + argc);
}

#endif

} // namespace nKrjexfuTool
