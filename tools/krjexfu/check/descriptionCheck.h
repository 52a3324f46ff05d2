// The description checker: tries one description file as each kind of description with the
// library's own description classes and acceptance checks, as the database does when it scans
// a directory, and tells for each kind whether it accepts the file or why not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32) && defined(KRJEXFU_CHECK_BUILDING)
#define KRJEXFU_CHECK_API __declspec(dllexport)
#elif defined(_WIN32)
#define KRJEXFU_CHECK_API __declspec(dllimport)
#elif defined(__GNUC__)
#define KRJEXFU_CHECK_API __attribute__((visibility("default")))
#else
#define KRJEXFU_CHECK_API
#endif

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
// of kind.
KRJEXFU_CHECK_API void checkDescriptionFile(const std::string& path,
                                            std::vector<tKindVerdict>& verdicts);

} // namespace nKrjexfuCheck
