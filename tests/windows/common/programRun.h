// Starting a program of the Windows build from a test, with its standard output and error each
// caught in a pipe of its own.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace nKrWindowsTest {

struct tRun {
   DWORD exitCode = 0;
   std::string out;
   std::string err;
   std::string failure; // what went wrong in starting or waiting; empty when it ran
};

// Reads the pipe until every writer has closed it. A read that succeeds with no bytes (a writer
// wrote nothing, or the pipe woke its reader early) is no end: only a pipe that no writer holds
// any more is, so nothing written after it is lost.
inline std::string readAll(HANDLE pipe) {
   std::string text;
   char chunk[4096];
   for (;;) {
      DWORD got = 0;
      if (!ReadFile(pipe, chunk, sizeof(chunk), &got, nullptr)) {
         break; // ERROR_BROKEN_PIPE: the writers are gone and the pipe is empty
      }
      if (got > 0) {
         text.append(chunk, got);
         continue;
      }
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
         break;
      }
      if (available == 0) {
         Sleep(1);
      }
   }
   return text;
}

inline std::wstring besideThisProgram(const wchar_t* file) {
   wchar_t self[MAX_PATH];
   const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
   std::wstring path(self, n);
   return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

// One argument of a command line, quoted as the runtime's parser reads it back.
inline std::wstring quoteArgument(const std::wstring& argument) {
   std::wstring out = L"\"";
   size_t backslashes = 0;
   for (wchar_t c : argument) {
      if (c == L'\\') {
         ++backslashes;
         continue;
      }
      out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      out += c;
   }
   out.append(backslashes * 2, L'\\');
   return out + L"\"";
}

// Runs the program with the arguments and waits up to a minute for its end.
inline tRun run(const std::wstring& program, const std::vector<std::wstring>& arguments = {}) {
   tRun result;
   SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
   HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
   if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
       !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
      result.failure = "CreatePipe failed";
      return result;
   }
   SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
   SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
   STARTUPINFOW startup{};
   startup.cb = sizeof(startup);
   startup.dwFlags = STARTF_USESTDHANDLES;
   startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
   startup.hStdOutput = outWrite;
   startup.hStdError = errWrite;
   PROCESS_INFORMATION process{};
   std::wstring commandLine = quoteArgument(program);
   for (const auto& a : arguments) {
      commandLine += L" " + quoteArgument(a);
   }
   const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                       0, nullptr, nullptr, &startup, &process);
   CloseHandle(outWrite);
   CloseHandle(errWrite);
   if (!started) {
      result.failure = "CreateProcessW failed with " + std::to_string(GetLastError());
   } else {
      std::thread errReader([&] { result.err = readAll(errRead); });
      result.out = readAll(outRead);
      errReader.join();
      if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
         TerminateProcess(process.hProcess, 99);
         result.failure = "no end within 60 s";
      }
      GetExitCodeProcess(process.hProcess, &result.exitCode);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
   }
   CloseHandle(outRead);
   CloseHandle(errRead);
   return result;
}

} // namespace nKrWindowsTest
