// A temporary host folder seen by the library as drive T: of the virtual machine, for tests that
// open files through the OS seam. Shared by the INI and the description suites.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "krapal/os/virtual/virtualSystem.h"

namespace nKrTest {

class cTestFolder {
public:
   cTestFolder() : folder_(makeFolder()), system_(withDrive(folder_)), scope_(system_) {}
   ~cTestFolder() {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
   }
   cTestFolder(const cTestFolder&) = delete;
   cTestFolder& operator=(const cTestFolder&) = delete;

   bool installed() const { return scope_.installed(); }

   // Writes the bytes as the file `name` and returns its narrow library path "T:\name".
   std::string write(const std::string& name, const std::string& bytes) const {
      std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), std::streamsize(bytes.size()));
      return path(name);
   }
   // Copies a host file into the folder under `name`.
   std::string copy(const std::string& hostPath, const std::string& name) const {
      std::filesystem::copy_file(hostPath, folder_ / name,
                                 std::filesystem::copy_options::overwrite_existing);
      return path(name);
   }
   static std::string path(const std::string& name) { return "T:\\" + name; }
   static std::u16string widePath(const std::string& name) {
      const std::string p = path(name);
      return std::u16string(p.begin(), p.end()); // test names are ASCII
   }

private:
   static std::filesystem::path makeFolder() {
      std::random_device rd;
      const auto dir = std::filesystem::temp_directory_path() /
                       ("krjexfu-test-" + std::to_string(rd()) + std::to_string(rd()));
      std::filesystem::create_directories(dir);
      return dir;
   }
   static nKRJEX_3_0::nVirtual::cVirtualSystem withDrive(const std::filesystem::path& folder) {
      nKRJEX_3_0::nVirtual::cVirtualSystem s;
      s.setDrive('T', folder.string());
      return s;
   }

   std::filesystem::path folder_;
   nKRJEX_3_0::nVirtual::cVirtualSystem system_;
   nKRJEX_3_0::nVirtual::cScopedSystem scope_;
};

} // namespace nKrTest
