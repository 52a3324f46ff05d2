// The machine as it is on a Linux host, assembled as a virtual system when no system file is
// given: the PCI functions of $KRJEXFU_SYSFS/bus/pci/devices (read as a "sysfs" source), the
// description base of the settings file $KRJEXFU_CONFIG as the registry value "Path", and a
// device interface for every function whose bound driver the settings map to interface classes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

inline constexpr const char* kDefaultSettingsFile = "/etc/krjexfu/krjexfu.conf";
inline constexpr const char* kDefaultSysfsRoot = "/sys";
// The registry key whose value "Path" holds the description base, as the 32-bit view stores it.
inline constexpr const char* kLiveBaseKey =
    "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion";
// What opening a live interface's device path fails with: no Linux driver answers the control
// requests of the link statistics (ERROR_NOT_SUPPORTED).
inline constexpr uint32_t kLiveDeviceOpenError = 50;
// The largest settings file read.
inline constexpr size_t kMaxSettingsBytes = 1024 * 1024;

// $KRJEXFU_CONFIG, or /etc/krjexfu/krjexfu.conf when it is unset or empty.
std::string liveSettingsFile();
// $KRJEXFU_SYSFS, or /sys when it is unset or empty.
std::string liveSysfsRoot();

struct tDriverClasses {
   std::string driver;         // a kernel driver's name, as written
   std::vector<tGuid> classes; // the interface classes its devices stand in, in order
};

struct tLiveSettings {
   bool fileFound = false;
   std::string path;    // [Descriptions] Path: absolute, ending with "/"; empty when not given
   uint32_t domain = 0; // [PCI] Domain
   bool domainGiven = false;
   std::vector<tDriverClasses> interfaces; // [Interfaces], in file order
};

// Reads the settings file through the INI engine. A missing file is no error (fileFound false,
// nothing set). False, with "FILE:LINE: why" (or "FILE: why" for the file as a whole) in
// `error`: an unreadable file, a line that is neither a section header, "key = value", a
// comment (";") nor blank, an unknown section or key, a Domain that is no number, a class that
// is no GUID. A value ends at a ";" that begins it or follows a blank (a comment after the value).
bool readLiveSettings(const std::string& file, tLiveSettings& out, std::string& error);

// The "DeviceProperties" "serialNumber" text of a configuration space: the 64-bit number of its
// PCI Express Device Serial Number capability as 16 upper-case hexadecimal digits, most
// significant first ("0011223344556677" for lspci's "00-11-22-33-44-55-66-77"); empty when the
// space holds no such capability (also when it is cut at 256 bytes or less).
std::string deviceSerialNumber(const uint8_t* config, size_t size);

// The name of the driver bound to the function at `at` of the host's PCI folder, or "" when none
// is (or there is no such function).
std::string liveBoundDriver(uint32_t domain, const tPciLocation& at);

// Assembles the live machine from the settings file and the sysfs folders named above. False,
// with the reason in `error`, when the settings are broken or the PCI folder cannot be read; a
// host without a PCI folder (or with an empty one) has no PCI functions.
bool assembleLiveMachine(cVirtualSystem& out, std::string& error);

} // namespace nVirtual
} // namespace nKRJEX_3_0
