// The description checker: tries one description file as each kind of description with the
// library's own description classes and acceptance checks, as the database does when it scans
// a directory, and tells for each kind whether it accepts the file or why not.
#pragma once

#include "check/descriptionWarnings.h"
#include "privateCore/moduleExport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nKrjexfuCheck {

struct tKindVerdict {
   uint32_t kind = 0;     // the kind bit, 0x0004 ... 0x0080
   std::string kindName;  // "kPxi1RemoteControllerUserIdNotRequired", ...
   std::string className; // the description class tried
   bool accepted = false;
   // Accepted: what the database would key the description by.
   std::string vendor;
   std::string model;
   // Rejected: the status record of the failure and, when a read failed, its section and key.
   int32_t code = 0;
   std::string file;
   uint32_t line = 0;
   std::string section;
   std::string key;
   std::string detail; // e.g. the value that failed the kind's acceptance check
   // The line of the description file at the place of the fault: of the key's value, or of the
   // same name in other letter case that `detail` names; of the section's first header when
   // the key is not there; 0 when the section is not there either (or nothing was read).
   uint32_t placeLine = 0;
   // Accepted: the numbers that a DeviceList or FunctionList repeats (the first few, in
   // reading order, and how many in all); the library reads each place once.
   struct tRepeat {
      std::string section;
      std::string key;
      int32_t number = 0;
   };
   std::vector<tRepeat> repeats;
   uint64_t repeatCount = 0;
};

// Checks the file at `path` (a host path, UTF-8) as each of the five kinds, in ascending order
// of kind, and, when some kind accepts it, what the library reads otherwise than it is written.
KRJEXFU_MODULE_API void checkDescriptionFile(const std::string& path,
                                             std::vector<tKindVerdict>& verdicts,
                                             std::vector<tDescriptionWarning>& warnings);

// ---- The description folders of a machine -------------------------------------------------

// Makes the checker's machine the virtual system file at `path` (UTF-8), as the library does
// with the same file; an empty path makes it the empty machine. 0 or the load status (the
// reason of a failure goes to standard error). On Windows, where the machine is the one the
// checker runs on, only the empty path is taken. `quiet` keeps the reason to itself, for a
// file that the library has read (and spoken about) already. `message`, when given, receives
// the loader's message of a failure ("FILE:LINE:COLUMN: reason").
KRJEXFU_MODULE_API int32_t useSystem(const std::string& path, bool quiet = false,
                                     std::string* message = nullptr);

struct tFolderFile {
   std::string path;                   // the machine's path of the file ("C:\...\A.ini")
   std::vector<tKindVerdict> verdicts; // one per kind of its folder, ascending
   bool loaded = false;                // some kind of the folder takes the file in
   // Accepted by a kind, but that kind already holds a description of the same vendor and
   // model from this earlier file of the folder.
   std::string keyTakenBy;
   // What the library reads otherwise than it is written (for a file that some kind accepts).
   std::vector<tDescriptionWarning> warnings;
   // When the library's file services could not open or load the file: the host's path of it,
   // for the host to tell why (a FIFO or a device is no file to read). Empty otherwise.
   std::string hostPath;
};

// One description folder of the machine with the kinds that read it and its "*.ini" files in
// the order the library reads them.
struct tDescriptionFolder {
   std::string folder; // ends with a backslash; empty when the base directory is unknown
   std::vector<uint32_t> kinds;
   int32_t code = 0; // why the folder cannot be found or listed (then `files` is empty)
   std::vector<tFolderFile> files;

   size_t skipped() const {
      size_t n = 0;
      for (const auto& f : files) {
         n += f.loaded ? 0 : 1;
      }
      return n;
   }
};

// Checks every file of the machine's description folders as the library's scan of each kind
// takes them in. Folders in ascending order of their first kind, with what each accepted file
// says that the library reads otherwise.
KRJEXFU_MODULE_API void checkSystemFolders(std::vector<tDescriptionFolder>& folders);

// The same folders and files, each file's verdicts without the reasons of a refusal (only the
// code, -313330 for a value that the kind's check refuses): every file is read once, by one open
// per description class of its folder's kinds, with the size that the folder's listing gave.
// What the tool's list needs to count the files that the library skips.
KRJEXFU_MODULE_API void findSkippedFiles(std::vector<tDescriptionFolder>& folders);

// The PCI vendor and device identifiers of the function at bus:device.function of the
// machine's PCI hierarchy; false when no function answers there.
KRJEXFU_MODULE_API bool pciFunctionIds(uint8_t bus, uint8_t device, uint8_t function,
                                       uint16_t& vendorId, uint16_t& deviceId);

// ---- The limits of the library --------------------------------------------------------------

// One limit that the library applies beyond the plain format, with the code it gives.
struct tLibraryLimit {
   int32_t code = 0;
   std::string text;
};

// Every limit that has a code, from the library's own constants.
KRJEXFU_MODULE_API std::vector<tLibraryLimit> libraryLimits();

} // namespace nKrjexfuCheck
