// krjexfu gather: records the machine as the library sees it into a virtual system folder,
// DIR/system.json with the description files below DIR, written into a temporary folder beside
// DIR and renamed at the end, so that an interrupted run leaves no half-written DIR.
#include "commandLine.h"
#include "commands.h"
#include "console.h"
#include "machineRecord.h"
#include "statusCodes.h"

#include <krjexfu/krjexfu.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define KR_PROCESS_ID _getpid
#else
#include <unistd.h>
#define KR_PROCESS_ID getpid
#endif

namespace nKrjexfuTool {

namespace fs = std::filesystem;

namespace {

// Gives the time in UTC, so the recording reads the same whatever time zone the computer is set
// to. A four-digit year makes 20 characters, as in "2024-01-31T08:05:09Z", which fits the buffer
// of 32 with its terminating null.
std::string utcNow() {
   const std::time_t now = std::time(nullptr);
   std::tm parts{};
#if defined(_WIN32)
   // The Windows function takes the result first and the time second; the POSIX one below takes
   // them the other way round.
   gmtime_s(&parts, &now);
#else
   gmtime_r(&now, &parts);
#endif
   char text[32];
   std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
   return text;
}

// One line of the leading comment: no line break can end it early.
std::string commentLine(const std::string& text) {
   // Line breaks turn into spaces, so "a\nb" becomes "// a b" and the rest of the text cannot land
   // outside the comment, where it would be read as part of the JSON.
   std::string line = "// ";
   for (char c : text) {
      line += c == '\n' || c == '\r' ? ' ' : c;
   }
   return line + "\n";
}

// Builds the comment that stands before the JSON document. Every piece goes through commentLine,
// which also ends the line, so paths, computer names and problem texts need no cleaning here.
std::string header(const tGatherOptions& options, const nKrjexfuCheck::tMachineRecord& record) {
   int32_t status = 0;
   const uint32_t version = nKRJEX_3_0::getCurrentVersion(status).value;
   char interfaceVersion[16];
   std::snprintf(interfaceVersion, sizeof interfaceVersion, "0x%08X", version);
   std::string from = "the machine as it is";
#if defined(_WIN32)
   (void)options; // no virtual systems on Windows
#else
   // The option wins over the environment variable, and an empty variable counts as unset.
   if (!options.system.empty()) {
      from = "the virtual system " + options.system;
   } else if (const char* env = std::getenv("KRJEXFU_SYSTEM"); env != nullptr && *env != '\0') {
      from = std::string("the virtual system ") + env + " (from KRJEXFU_SYSTEM)";
   }
#endif
   const std::string computer = computerName();
   std::string text =
       commentLine(std::string("Recorded by krjexfu gather ") + KRJEXFU_TOOL_VERSION +
                   " (library interface " + interfaceVersion + ")") +
       commentLine("When: " + utcNow()) +
       commentLine("Where: " + (computer.empty() ? std::string("(unknown computer)") : computer) +
                   ", " + from);
   if (record.problems.empty()) {
      text += commentLine("Every part was read.");
   } else {
      text += commentLine("Parts that could not be read, recorded as what the library meets:");
      for (const auto& p : record.problems) {
         text += commentLine("  " + p);
      }
   }
   // The bare file name keeps this hint true when the folder is moved or copied; the path in full
   // is printed by runGather instead.
   text += commentLine("Replay: krjexfu list --system system.json");
   return text;
}

// Binary mode keeps Windows from turning "\n" into "\r\n", so the bytes land exactly as recorded.
// The stream is closed before the check because buffered data may only reach the disk then, and a
// full disk would otherwise go unnoticed.
bool writeBytes(const fs::path& path, const std::string& bytes) {
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out.write(bytes.data(), std::streamsize(bytes.size()));
   out.close();
   return !out.fail();
}

// Writes the recording into `folder`, which does not exist yet.
bool writeRecording(const fs::path& folder, const std::string& systemText,
                    const nKrjexfuCheck::tMachineRecord& record, std::string& why) {
   std::error_code ec;
   fs::create_directories(folder, ec);
   if (ec) {
      why = "cannot create " + utf8Path(folder) + ": " + ec.message();
      return false;
   }
   if (!writeBytes(folder / "system.json", systemText)) {
      why = "cannot write " + utf8Path(folder / "system.json");
      return false;
   }
   // The order of the entries matters: writeBytes creates no parent folders, so a folder must come
   // before the files in it. Folder entries may name several new levels at once, and one that
   // exists already is no error.
   for (const auto& file : record.files) {
      const fs::path path = folder / hostPath(file.path);
      if (file.folder) {
         fs::create_directories(path, ec);
         if (ec) {
            why = "cannot create " + utf8Path(path) + ": " + ec.message();
            return false;
         }
      } else if (!writeBytes(path, file.bytes)) {
         why = "cannot write " + utf8Path(path);
         return false;
      }
   }
   return true;
}

} // namespace

// Checks the target, records the machine in memory, writes it all to a temporary folder and only
// then swaps that in. Until the swap an existing target is left as it was, whichever step fails.
int runGather(const tGatherOptions& options) {
   const fs::path target = fs::absolute(hostPath(options.output)).lexically_normal();
   fs::path named = target;
   // A trailing separator leaves an empty file name: "/tmp/out/" becomes "/tmp/out" here. Without
   // this step the names of the temporary folders below would lack their base and would lie inside
   // the target.
   if (!named.has_filename()) {
      named = named.parent_path();
   }
   std::error_code ec;
   // symlink_status looks at a link itself, not at what it points to. A dangling link therefore
   // counts as existing, and a link to a folder is no folder to the next check, so it is not
   // replaced even with --force.
   const bool exists = fs::exists(fs::symlink_status(named, ec));
   if (exists && !options.force) {
      return usageError(options.output + " exists already; --force replaces it", "gather");
   }
   if (exists && !fs::is_directory(fs::symlink_status(named, ec))) {
      std::cerr << "krjexfu: " << options.output << " exists and is no folder; not replaced\n";
      return kExitLibraryError;
   }

   nKrjexfuCheck::tMachineRecord record;
   nKrjexfuCheck::recordMachine(options.system, record);
   if (record.loadStatus < 0) {
      std::cerr << "krjexfu: cannot load the virtual system " << options.system << " ("
                << describeStatus(record.loadStatus) << ")\n";
      return kExitLibraryError;
   }

   const std::string pid = std::to_string(KR_PROCESS_ID());
   const fs::path parent = named.parent_path();
   const std::string base = utf8Path(named.filename());
   // Both working folders lie beside the target, so the renames stay within one parent folder and
   // need no copying. The process id keeps runs going on at the same time apart.
   const fs::path temporary = parent / hostPath("." + base + ".gather-" + pid);
   const fs::path replaced = parent / hostPath("." + base + ".replaced-" + pid);
   fs::remove_all(temporary, ec);

   std::string why;
   const std::string systemText = header(options, record) + record.document + "\n";
   if (!writeRecording(temporary, systemText, record, why)) {
      fs::remove_all(temporary, ec);
      std::cerr << "krjexfu: " << why << "\n";
      return kExitLibraryError;
   }
   if (exists) {
      // The old folder has to leave the name first, since a folder cannot be renamed onto one that
      // has contents. It is kept, not deleted, so that it can come back if the next rename fails.
      fs::rename(named, replaced, ec);
      if (ec) {
         fs::remove_all(temporary, ec);
         std::cerr << "krjexfu: cannot move the old " << options.output
                   << " aside: " << ec.message() << "\n";
         return kExitLibraryError;
      }
   }
   fs::rename(temporary, named, ec);
   if (ec) {
      // The message is taken now because the clean-up calls below reuse ec and would overwrite it.
      const std::string reason = ec.message();
      if (exists) {
         fs::rename(replaced, named, ec);
      }
      fs::remove_all(temporary, ec);
      std::cerr << "krjexfu: cannot put the recording in place as " << options.output << ": "
                << reason << "\n";
      return kExitLibraryError;
   }
   if (exists) {
      // The new recording is in place by now, so a failure to delete the old one does not fail the
      // run.
      fs::remove_all(replaced, ec);
   }

   // Unreadable parts are reported but leave the exit code at success, because the recording holds
   // what the library meets there.
   for (const auto& p : record.problems) {
      std::cerr << "krjexfu: gather: " << p << "\n";
   }
   size_t descriptions = 0;
   for (const auto& f : record.files) {
      descriptions += f.folder ? 0 : 1;
   }
   const std::string systemFile = utf8Path(named / "system.json");
   std::cout << "Recorded the machine in " << utf8Path(named) << ": system.json and "
             << descriptions << " description file" << (descriptions == 1 ? "" : "s") << "\n";
   if (!record.problems.empty()) {
      std::cout << record.problems.size() << " part" << (record.problems.size() == 1 ? "" : "s")
                << " could not be read (named on standard error and in the file's comment)\n";
   }
   std::cout << "Replay it with the Linux tool: krjexfu list --system " << systemFile << "\n";
   return kExitSuccess;
}

} // namespace nKrjexfuTool
