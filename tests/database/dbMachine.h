// A small virtual machine for the database tests: drive C: maps to a fresh host folder, the
// registry and the Windows version are set in code, and the OS-call counters are read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nDbTest {

struct tCallCounts {
   uint64_t listings = 0;      // FindFirstFileW
   uint64_t fileOpens = 0;     // CreateFileW and _wfopen
   uint64_t timeReads = 0;     // GetFileTime
   uint64_t registryOpens = 0; // RegOpenKeyExW
};

enum class tOsCall { kListing, kFileTime, kCreateFile, kRegistryOpen };

class tMachine {
public:
   // An empty machine with a Windows "10.0", drive C: on a new host folder, and the database's
   // process cache of the base directory forgotten.
   tMachine();
   ~tMachine();
   tMachine(const tMachine&) = delete;
   tMachine& operator=(const tMachine&) = delete;

   // The host folder of drive C:.
   const std::filesystem::path& driveC() const { return root_; }

   void setWindowsVersion(const std::string& version); // "major.minor" or "fail"
   // A value under HKEY_LOCAL_MACHINE, stored exactly as given (no view redirect applied).
   void setRegistryString(const std::string& key, const std::string& name,
                          const std::u16string& text); // REG_SZ
   void setRegistryRaw(const std::string& key, const std::string& name, uint32_t type,
                       const std::vector<uint8_t>& bytes);
   void removeRegistryKey(const std::string& key);
   // The KR-RIVAR "Path" value where a 64-bit Windows keeps it for 32-bit readers.
   void setPathValue(const std::u16string& text);

   // Files below drive C: (relative host paths, '/' separated).
   void writeFile(const std::string& relative, const std::string& content);
   void removeFile(const std::string& relative);
   void makeDirectory(const std::string& relative);
   // Sets a folder's modification time explicitly (seconds after an arbitrary epoch), so tests
   // never depend on the host clock's resolution.
   void setDirectoryTime(const std::string& relative, int64_t seconds);

   // The next call of a service fails with the given Windows error.
   void failCall(tOsCall call, uint32_t error);

   tCallCounts counts() const;
   void resetCounts();

private:
   std::filesystem::path root_;
};

// Text of a remote controller description with the given vendor, model and RequireUserID line
// (the whole line, or empty for none); `extra` lines go into the [Controller] section.
std::string controllerIni(const std::string& vendor, const std::string& model,
                          const std::string& requireUserIdLine, const std::string& extra = "");
// Text of an upstream link board description with the given InterfaceToHost line (the whole
// line, or empty for none); `extra` lines go into the [UpstreamJEX] section.
std::string upstreamIni(const std::string& vendor, const std::string& model,
                        const std::string& interfaceToHostLine, const std::string& extra = "");

} // namespace nDbTest
