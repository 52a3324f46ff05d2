// Real PCI hierarchies as the virtual PCI model's function records: the text of an lspci
// configuration dump (`lspci -x`, `-xxx` or `-xxxx`, with or without `-D` and `-v`) and a folder
// shaped like Linux's /sys/bus/pci/devices. Both keep the functions of one PCI domain and decode
// each configuration space the same way (decodeConfigSpace). Portable C++; never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

// Where a function of a real hierarchy stands: its PCI domain and its location in that domain.
struct tSourcePlace {
   uint32_t domain = 0;
   tPciLocation at;
};
// The place of numbers read from a source, checked by the reader to be in range (domain 32 bits,
// bus 00-ff, device 00-1f, function 0-7).
inline tSourcePlace sourcePlace(uint64_t domain, uint64_t bus, uint64_t device, uint64_t function) {
   tSourcePlace place;
   place.domain = uint32_t(domain);
   place.at = tPciLocation{uint8_t(bus), uint8_t(device), uint8_t(function)};
   return place;
}

// The smallest configuration space a function may have (the standard header) and the largest
// (PCI Express extended space).
inline constexpr size_t kConfigHeaderSize = 64;
inline constexpr size_t kConfigSpaceMaxSize = 4096;

// The function record of one configuration space of `size` bytes (at least kConfigHeaderSize):
// identifiers at 0x00; header type at 0x0E (low 7 bits); a type 1 (PCI-to-PCI) or type 2
// (CardBus) header is a bridge, its secondary bus at 0x19 and its subordinate bus at 0x1A;
// subsystem identifiers at 0x2C for type 0, at 0x40 for type 2 (when present), and for type 1
// from the Subsystem Vendor ID capability (0x0D) of the capability list. A type 1 bridge without
// that capability has subsystem identifiers 0. `at` is taken as given; fromSource is set.
tPciFunction decodeConfigSpace(const tPciLocation& at, const uint8_t* bytes, size_t size);

// The largest lspci dump read: 64 MB, what 4096 functions take with `lspci -vvv -xxxx` (about
// 16 KB each: 256 rows of the extended configuration space and the verbose lines). The real
// dumps seen are below 300 KB.
inline constexpr size_t kMaxLspciDumpBytes = 64 * 1024 * 1024;

// Reads the functions of `domain` from an lspci dump, ordered by bus, device and function. `name`
// names the text in messages. A function starts at a line "[DDDD:]BB:DD.F ..." and its
// configuration space follows as rows "XX: hh hh ..." (16 bytes each, offsets in order from 00); an
// empty line ends it; every other line is ignored. Refused, with "NAME:LINE: ..." in `error`: a
// malformed or out-of-order row, a row outside a function, a function with fewer than 64 bytes, a
// location twice (in any domain). Refused, with "NAME: ..." in `error`: a text with no function at
// all (no dump), or none in `domain` (the message lists the domains it holds). `out` is then empty.
bool readLspciDump(std::string_view text, const std::string& name, uint32_t domain,
                   std::vector<tPciFunction>& out, std::string& error);
// The same over a file; refused as well: an unreadable file and one of more than
// kMaxLspciDumpBytes (by its size before it is read, and by what is read: no more than that is).
bool readLspciDumpFile(const std::string& path, uint32_t domain, std::vector<tPciFunction>& out,
                       std::string& error);

// "FOLDER: holds no function in PCI domain 0001 (it holds domains 0000, 0002)": the message of a
// source whose functions all lie in other domains than the one asked for (`held` in order, not
// empty); `name` names the source.
std::string domainNotHeld(const std::string& name, uint32_t domain,
                          const std::vector<uint32_t>& held);

// Reads a whole file (no more than `limit` bytes; a longer file is read up to it) into `text`.
// False, with `text` unspecified and the system's reason in `reason` ("No such file or
// directory", "Is a directory", "a FIFO, not a regular file", "Permission denied"), when it is
// no regular file (a folder, a device, a pipe) or cannot be opened or read. Never blocks on a
// FIFO.
inline constexpr size_t kNoSizeLimit = SIZE_MAX;
bool readWholeFile(const std::string& path, size_t limit, std::string& text, std::string& reason);
// Why `path` names no regular file that could be read ("" when it names one): the system's
// reason when it cannot be looked up, "Is a directory", "a FIFO, not a regular file".
std::string notRegularFileReason(const std::string& path);

// Reads the functions of `domain` from a folder of entries named "DDDD:BB:DD.F", each with a file
// "config" (the configuration space, 64 bytes or more; at most 4096 are read), ordered by bus,
// device and function. Entries with other names are not functions and are passed over. Refused,
// with "FOLDER/ENTRY: ..." in `error`: an unreadable folder or config file, a config file of
// fewer than 64 bytes, two entries for one location; with "FOLDER: ..." a folder with no entry
// named as a function, or none in `domain`; `out` is then empty.
//
// Where an entry has the files current_link_speed, current_link_width, max_link_speed and
// max_link_width (the kernel gives them to everyone, while a configuration space past 64 bytes
// is for root only), the function's link is theirs; its port type still comes from the
// configuration space, where that holds the PCI Express capability.
bool readSysfsFolder(const std::string& folder, uint32_t domain, std::vector<tPciFunction>& out,
                     std::string& error);

// The speed code of a sysfs link speed ("2.5 GT/s PCIe", "8.0 GT/s PCIe", "5 GT/s" of older
// kernels): 1 to 6; 0 for "Unknown" and anything else.
uint8_t sysfsLinkSpeedCode(std::string_view text);
// The link of a sysfs entry's folder from its four link files; none unless all four read.
std::optional<tPciLink> readSysfsLink(const std::string& entry);

} // namespace nVirtual
} // namespace nKRJEX_3_0
