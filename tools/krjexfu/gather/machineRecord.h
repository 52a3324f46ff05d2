// The machine recorder of `krjexfu gather`: reads, through the library's own OS and
// bridge-access seams, exactly what the library reads of a machine, and writes it down as a
// virtual system document with the description files it refers to. The tool places the files
// below the output folder; a recorded machine so replays wherever the virtual system runs.
#pragma once

#include "check/descriptionCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nKrjexfuCheck {

// One file or folder of the recording, named by its path below the output folder ('/'
// separated, UTF-8), for instance "c/KR/UpstreamJEX/board.ini" for C:\KR\UpstreamJEX\board.ini.
struct tRecordedFile {
   std::string path;
   bool folder = false;
   std::string bytes;       // a file's contents
   bool description = true; // a description file (else a part of the PCI hierarchy)
};

struct tMachineRecord {
   // Of an explicit virtual system file (Linux build): its load status and, on failure, nothing
   // else is filled. Of the machine as it is (Linux): KRJEXFU_LIVE_MACHINE_INVALID when its
   // settings file is broken or its PCI folder cannot be read, and nothing else.
   int32_t loadStatus = 0;
   // The virtual system document, without the leading comment, as indented JSON text.
   std::string document;
   std::vector<tRecordedFile> files;
   // The parts that could not be read, each recorded as what the library meets there; one
   // sentence each, for standard error.
   std::vector<std::string> problems;
};

// Records the machine: with a non-empty `systemFile` (Linux build only) the virtual system of
// that file, else the machine the library would use (on Linux KRJEXFU_SYSTEM or the empty
// machine; on Windows the machine as it is).
KRJEXFU_MODULE_API void recordMachine(const std::string& systemFile, tMachineRecord& record);

} // namespace nKrjexfuCheck
