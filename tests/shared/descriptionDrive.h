// A drive C: of a virtual machine in a temporary folder, with the library's description base at
// C:\KR\: the folders of the controllers and of the upstream boards, empty until a test writes
// its descriptions there. The folder goes again with the object.
#pragma once

#include "krapal/os/virtual/virtualSystem.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace nDescriptionDrive {

class cDescriptionDrive {
public:
   // `name` sets the drive apart from those of other tests; the process id is added.
   explicit cDescriptionDrive(const std::string& name)
       : root_(std::filesystem::temp_directory_path() /
               ("krjexfu-" + name + "-" + std::to_string(::getpid()))) {
      std::filesystem::remove_all(root_);
      std::filesystem::create_directories(controllers());
      std::filesystem::create_directories(boards());
   }
   ~cDescriptionDrive() {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
   }
   cDescriptionDrive(const cDescriptionDrive&) = delete;
   cDescriptionDrive& operator=(const cDescriptionDrive&) = delete;

   std::filesystem::path controllers() const {
      return root_ / "KR" / "Hardware Descriptions" / "Controllers";
   }
   std::filesystem::path boards() const { return root_ / "KR" / "UpstreamJEX"; }

   static void write(const std::filesystem::path& file, const std::string& text) {
      std::ofstream(file, std::ios::binary) << text;
   }

   // A machine whose drive C: is this folder and whose description base is C:\KR\.
   nKRJEX_3_0::nVirtual::cVirtualSystem machine() const {
      nKRJEX_3_0::nVirtual::cVirtualSystem system;
      system.setDrive('C', root_.string());
      system.setRegistryString(kVersionKey, "Path", "C:\\KR\\");
      return system;
   }

private:
   static constexpr const char* kVersionKey =
       "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion";
   std::filesystem::path root_;
};

} // namespace nDescriptionDrive
