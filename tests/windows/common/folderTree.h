// Helpers of the Windows tests that work in folders of their own below the temporary folder.
#pragma once

#include <windows.h>

#include <string>

namespace nKrWindowsTest {

// A wide text of Windows as the seam's UTF-16 text.
inline std::u16string u16(const std::wstring& text) {
   return std::u16string(text.begin(), text.end());
}

// Removes `folder` (ending in a backslash) with all it holds, as far as it can.
inline void removeTree(const std::wstring& folder) {
   WIN32_FIND_DATAW data;
   HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
   if (find != INVALID_HANDLE_VALUE) {
      do {
         const std::wstring name = data.cFileName;
         if (name == L"." || name == L"..") {
            continue;
         }
         if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            removeTree(folder + name + L"\\");
         } else {
            DeleteFileW((folder + name).c_str());
         }
      } while (FindNextFileW(find, &data));
      FindClose(find);
   }
   RemoveDirectoryW(folder.c_str());
}

} // namespace nKrWindowsTest
