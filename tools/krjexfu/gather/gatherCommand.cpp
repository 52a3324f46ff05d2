// krjexfu gather: records the machine as the library sees it into a virtual system folder,
// DIR/system.json with the description files below DIR, written into a temporary folder beside
// DIR and renamed at the end, so that an interrupted run leaves no half-written DIR. Every file
// is created new below that folder (never through a link, never outside it); an interrupting
// signal removes the temporary folder, and the next run removes what a killed one left.
#include "commands.h"
#include "common/commandLine.h"
#include "common/console.h"
#include "common/statusCodes.h"
#include "common/systemLoad.h"
#include "gather/gatherPaths.h"
#include "gather/machineRecord.h"

#include <krjexfu/krjexfu.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#define KR_PROCESS_ID _getpid
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#define KR_PROCESS_ID getpid
#endif

namespace nKrjexfuTool {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

#if defined(__linux__)
constexpr unsigned kRenameNoReplace = 1u << 0; // RENAME_NOREPLACE of renameat2
constexpr unsigned kRenameExchange = 1u << 1;  // RENAME_EXCHANGE of renameat2
#endif

std::string utcNow() {
   const std::time_t now = std::time(nullptr);
   std::tm parts{};
#if defined(_WIN32)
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
   std::string line = "// ";
   for (char c : text) {
      line += c == '\n' || c == '\r' ? ' ' : c;
   }
   return line + "\n";
}

std::string header(const tGatherOptions& options, const nKrjexfuCheck::tMachineRecord& record) {
   int32_t status = 0;
   const uint32_t version = nKRJEX_3_0::getCurrentVersion(status).value;
   char interfaceVersion[16];
   std::snprintf(interfaceVersion, sizeof interfaceVersion, "0x%08X", version);
   std::string from = "the machine as it is";
#if defined(_WIN32)
   (void)options; // no virtual systems on Windows
#else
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
   text += commentLine("Replay: krjexfu list --system system.json");
   return text;
}

// The system's reason for a failed call.
std::string systemReason(int error) {
   return std::strerror(error);
}

// ---- Interruptions ------------------------------------------------------------------------
//
// What an interrupted run undoes: the folders it has beside DIR at that moment. The main flow
// changes the file system and the phase together inside a held section, so that an
// interruption finds the phase that matches the folders.
enum tPhase : int {
   kNothingToUndo = 0,
   kRemoveTemporary = 1, // the temporary folder exists (new or, after the exchange, old)
   kPutBack = 2,         // DIR is moved aside and the new one not yet in place
   kRemoveReplaced = 3,  // DIR is new, the old one lies aside
};

#if defined(_WIN32)

// Ctrl+C, Ctrl+Break and closing the console run the handler in a thread of its own: it waits
// for the held section of the main flow, undoes what the phase says and ends the process.
CRITICAL_SECTION gLock;
tPhase gPhase = kNothingToUndo;
fs::path gTemporary, gNamed, gReplaced;

BOOL WINAPI onConsoleEvent(DWORD) {
   EnterCriticalSection(&gLock);
   std::error_code ec;
   if (gPhase == kPutBack) {
      fs::rename(gReplaced, gNamed, ec);
   }
   if (gPhase == kRemoveTemporary || gPhase == kPutBack) {
      fs::remove_all(gTemporary, ec);
   } else if (gPhase == kRemoveReplaced) {
      fs::remove_all(gReplaced, ec);
   }
   ExitProcess(0xC000013Au); // STATUS_CONTROL_C_EXIT, as without the handler
}

class cInterruptions {
public:
   static void install(const fs::path& temporary, const fs::path& named, const fs::path& replaced) {
      InitializeCriticalSection(&gLock);
      gTemporary = temporary;
      gNamed = named;
      gReplaced = replaced;
      SetConsoleCtrlHandler(onConsoleEvent, TRUE);
   }
   // Call inside a held section.
   static void setPhase(tPhase phase) { gPhase = phase; }

   class cHeld {
   public:
      cHeld() { EnterCriticalSection(&gLock); }
      ~cHeld() { LeaveCriticalSection(&gLock); }
      cHeld(const cHeld&) = delete;
      cHeld& operator=(const cHeld&) = delete;
   };
};

bool processIsGone(unsigned long pid) {
   HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
   if (process == nullptr) {
      return GetLastError() == ERROR_INVALID_PARAMETER; // no such process
   }
   const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
   CloseHandle(process);
   return ended;
}

#else

// The signals that end a process by default and that a handler may catch. The handler undoes
// what the phase says with async-signal-safe calls only, then lets the signal take its default
// course, so the process ends as it would have without the handler.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGXFSZ,
                                  SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE};
volatile sig_atomic_t gPhase = kNothingToUndo;
char gTemporary[PATH_MAX];
char gNamed[PATH_MAX];
char gReplaced[PATH_MAX];

struct tLinuxDirent64 {
   uint64_t d_ino;
   int64_t d_off;
   unsigned short d_reclen;
   unsigned char d_type;
   char d_name[1];
};

// Removes the entry `name` of the folder `parent`, a folder with all it holds, without following
// links; true when it is gone. Async-signal-safe: system calls only, no allocation.
bool removeTreeAt(int parent, const char* name, int depth) {
   if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
      return true;
   }
   if ((errno != EISDIR && errno != EPERM) || depth > 64) {
      return false;
   }
   const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0) {
      return false;
   }
   alignas(8) char buffer[4096];
   // Entries removed while the folder is read may hide others: read it again from its start
   // until a pass removes nothing.
   for (bool removedAny = true; removedAny;) {
      removedAny = false;
      ::lseek(fd, 0, SEEK_SET);
      for (;;) {
         const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
         if (got <= 0) {
            break;
         }
         for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const tLinuxDirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* entryName = entry->d_name;
            if (entryName[0] == '.' &&
                (entryName[1] == '\0' || (entryName[1] == '.' && entryName[2] == '\0'))) {
               continue;
            }
            removedAny = removeTreeAt(fd, entryName, depth + 1) || removedAny;
         }
      }
   }
   ::close(fd);
   return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

extern "C" void onEndingSignal(int signal) {
   const int saved = errno;
   const sig_atomic_t phase = gPhase;
   gPhase = kNothingToUndo;
   if (phase == kPutBack) {
      ::rename(gReplaced, gNamed);
   }
   if (phase == kRemoveTemporary || phase == kPutBack) {
      removeTreeAt(AT_FDCWD, gTemporary, 0);
   } else if (phase == kRemoveReplaced) {
      removeTreeAt(AT_FDCWD, gReplaced, 0);
   }
   // The handler was installed with SA_RESETHAND: the signal raised again, pending until the
   // handler returns, takes its default course.
   ::raise(signal);
   errno = saved;
}

bool copyPath(char (&to)[PATH_MAX], const fs::path& from) {
   const std::string& text = from.native();
   if (text.size() >= sizeof to) {
      return false;
   }
   std::memcpy(to, text.c_str(), text.size() + 1);
   return true;
}

class cInterruptions {
public:
   static void install(const fs::path& temporary, const fs::path& named, const fs::path& replaced) {
      if (!copyPath(gTemporary, temporary) || !copyPath(gNamed, named) ||
          !copyPath(gReplaced, replaced)) {
         return; // paths the system could not open anyway: the writes fail first
      }
      for (int signal : kEndingSignals) {
         struct sigaction current {};
         if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue; // an ignored signal (nohup) stays ignored
         }
         struct sigaction action {};
         action.sa_handler = onEndingSignal;
         sigfillset(&action.sa_mask);
         action.sa_flags = SA_RESETHAND;
         ::sigaction(signal, &action, nullptr);
      }
   }
   // Call inside a held section.
   static void setPhase(tPhase phase) { gPhase = phase; }

   // The ending signals wait while a section is held.
   class cHeld {
   public:
      cHeld() {
         sigset_t blocked;
         sigemptyset(&blocked);
         for (int signal : kEndingSignals) {
            sigaddset(&blocked, signal);
         }
         ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
      }
      ~cHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
      cHeld(const cHeld&) = delete;
      cHeld& operator=(const cHeld&) = delete;

   private:
      sigset_t previous_;
   };
};

bool processIsGone(unsigned long pid) {
   return pid > 0 && pid <= 0x7FFFFFFFul && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

#endif

// Renames `from` to `to` where nothing is named `to`: a folder that someone made there since
// the check is kept, not replaced (a plain rename would replace an empty one).
void renameToNewName(const fs::path& from, const fs::path& to, std::error_code& ec) {
   ec.clear();
#if defined(__linux__)
   if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) ==
       0) {
      return;
   }
   if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      ec.assign(errno, std::generic_category());
      return;
   }
#endif
   if (fs::exists(fs::symlink_status(to, ec))) {
      ec = std::make_error_code(std::errc::file_exists);
      return;
   }
   fs::rename(from, to, ec);
}

// Puts the new recording `temporary` in place of the existing folder `named`. Where the system
// exchanges two folders in one step, DIR never goes missing and `temporary` then holds the old
// recording; else the old one is moved aside to `replaced` first. The phase follows each step.
bool replaceFolder(const fs::path& temporary, const fs::path& named, const fs::path& replaced,
                   std::string& why) {
#if defined(__linux__)
   {
      cInterruptions::cHeld held;
      if (::syscall(SYS_renameat2, AT_FDCWD, temporary.c_str(), AT_FDCWD, named.c_str(),
                    kRenameExchange) == 0) {
         return true; // the phase stays: the temporary folder, now the old one, is removed next
      }
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
         why =
             "cannot put the recording in place of " + utf8Path(named) + ": " + systemReason(errno);
         return false;
      }
   }
#endif
   std::error_code ec;
   {
      cInterruptions::cHeld held;
      fs::rename(named, replaced, ec);
      if (ec) {
         why = "cannot move the old " + utf8Path(named) + " aside: " + ec.message();
         return false;
      }
      cInterruptions::setPhase(kPutBack);
   }
   cInterruptions::cHeld held;
   fs::rename(temporary, named, ec);
   if (ec) {
      why = "cannot put the recording in place as " + utf8Path(named) + ": " + ec.message();
      std::error_code back;
      fs::rename(replaced, named, back);
      cInterruptions::setPhase(kRemoveTemporary);
      return false;
   }
   cInterruptions::setPhase(kRemoveReplaced);
   return true;
}

// ---- Paths below DIR ---------------------------------------------------------------------

// Drops the files and folders of the recording whose path would not name a plain entry below
// DIR, naming each refused part once in `problems`.
void keepPathsBelowFolder(nKrjexfuCheck::tMachineRecord& record) {
   std::set<std::string> named;
   std::vector<nKrjexfuCheck::tRecordedFile> kept;
   for (auto& file : record.files) {
      const char* why = nullptr;
      size_t end = 0;
      for (size_t start = 0; why == nullptr && start <= file.path.size(); start = end + 1) {
         end = std::min(file.path.find('/', start), file.path.size());
         why = refusedPathPart(file.path.substr(start, end - start), kWindowsNames);
      }
      if (why == nullptr) {
         kept.push_back(std::move(file));
         continue;
      }
      const std::string part = file.path.substr(0, end);
      if (named.insert(part).second) {
         record.problems.push_back("the path " + part + " " + why +
                                   ": not written below the output folder");
      }
   }
   record.files = std::move(kept);
}

// ---- Writing ------------------------------------------------------------------------------

// Creates a new file (never one that is there, never through a link) and writes it whole.
bool writeNewFile(const fs::path& path, const std::string& bytes, std::string& why) {
#if defined(_WIN32)
   const int fd =
       ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
   const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
   if (fd < 0) {
      why = "cannot write " + utf8Path(path) + ": " + systemReason(errno);
      return false;
   }
   size_t done = 0;
   while (done < bytes.size()) {
      const size_t chunk = std::min<size_t>(bytes.size() - done, size_t(1) << 20);
#if defined(_WIN32)
      const int wrote = ::_write(fd, bytes.data() + done, unsigned(chunk));
#else
      const ssize_t wrote = ::write(fd, bytes.data() + done, chunk);
#endif
      if (wrote < 0 && errno == EINTR) {
         continue;
      }
      if (wrote <= 0) {
         why = "cannot write " + utf8Path(path) + ": " + systemReason(wrote < 0 ? errno : EIO);
#if defined(_WIN32)
         ::_close(fd);
#else
         ::close(fd);
#endif
         return false;
      }
      done += size_t(wrote);
   }
#if defined(_WIN32)
   const int closed = ::_close(fd);
#else
   const int closed = ::close(fd);
#endif
   if (closed != 0) {
      why = "cannot write " + utf8Path(path) + ": " + systemReason(errno);
      return false;
   }
   return true;
}

// Creates a folder below the temporary folder; one already there must be a folder of its own.
bool makeFolder(const fs::path& path, std::string& why) {
   std::error_code ec;
   if (fs::create_directory(path, ec)) {
      return true;
   }
   if (!ec && fs::is_directory(fs::symlink_status(path, ec))) {
      return true;
   }
   why = "cannot create " + utf8Path(path) + ": " +
         (ec ? ec.message() : std::string("something else is there"));
   return false;
}

// Writes the recording into `folder`, which is new and empty.
bool writeRecording(const fs::path& folder, const std::string& systemText,
                    const nKrjexfuCheck::tMachineRecord& record, std::string& why) {
   {
      cInterruptions::cHeld held;
      if (!writeNewFile(folder / "system.json", systemText, why)) {
         return false;
      }
   }
   for (const auto& file : record.files) {
      const fs::path path = folder / hostPath(file.path);
      cInterruptions::cHeld held;
      if (file.folder ? !makeFolder(path, why) : !writeNewFile(path, file.bytes, why)) {
         return false;
      }
   }
   return true;
}

// ---- Leftovers of interrupted runs --------------------------------------------------------

// The process number of a leftover name ".BASE.gather-PID" or ".BASE.replaced-PID" of DIR, with
// which of the two it is.
std::optional<unsigned long> leftoverProcess(const std::string& name, const std::string& prefix) {
   if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
       name.size() - prefix.size() > 9) {
      return std::nullopt;
   }
   unsigned long pid = 0;
   for (size_t i = prefix.size(); i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') {
         return std::nullopt;
      }
      pid = pid * 10 + unsigned(name[i] - '0');
   }
   return pid;
}

// Removes what runs that no longer exist left beside DIR: their temporary folders, and the old
// DIR that an interrupted replacement had moved aside, which goes back into place when DIR is
// missing.
void removeLeftovers(const fs::path& named, const fs::path& parent, const std::string& base,
                     unsigned long ownProcess) {
   std::error_code ec;
   std::vector<fs::path> gathered, replaced;
   for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = utf8Path(it->path().filename());
      const bool isGather = leftoverProcess(name, "." + base + ".gather-").has_value();
      const auto pid = isGather ? leftoverProcess(name, "." + base + ".gather-")
                                : leftoverProcess(name, "." + base + ".replaced-");
      // A name with this process's own number is an earlier process's, which has ended.
      std::error_code kind;
      if (!pid || !fs::is_directory(fs::symlink_status(it->path(), kind)) ||
          !(*pid == ownProcess || processIsGone(*pid))) {
         continue;
      }
      (isGather ? gathered : replaced).push_back(it->path());
   }
   for (const fs::path& old : replaced) {
      std::error_code rc;
      if (!fs::exists(fs::symlink_status(named, rc))) {
         fs::rename(old, named, rc);
         if (!rc) {
            std::cerr << "krjexfu: put back " << utf8Path(named)
                      << ", which an interrupted gather --force had moved aside\n";
            continue;
         }
      }
      gathered.push_back(old);
   }
   for (const fs::path& leftover : gathered) {
      std::error_code rc;
      fs::remove_all(leftover, rc);
      if (rc) {
         std::cerr << "krjexfu: cannot remove " << utf8Path(leftover)
                   << ", left by an interrupted gather: " << rc.message() << "\n";
      } else {
         std::cerr << "krjexfu: removed " << utf8Path(leftover)
                   << ", left by an interrupted gather\n";
      }
   }
}

} // namespace

int runGather(const tGatherOptions& options) {
   const fs::path target = fs::absolute(hostPath(options.output)).lexically_normal();
   fs::path named = target;
   if (!named.has_filename()) {
      named = named.parent_path();
   }
   const std::string pid = std::to_string(KR_PROCESS_ID());
   const fs::path parent = named.parent_path();
   const std::string base = utf8Path(named.filename());
   const fs::path temporary = parent / hostPath("." + base + ".gather-" + pid);
   const fs::path replaced = parent / hostPath("." + base + ".replaced-" + pid);
   removeLeftovers(named, parent, base, static_cast<unsigned long>(KR_PROCESS_ID()));

   std::error_code ec;
   const bool exists = fs::exists(fs::symlink_status(named, ec));
   if (exists && !options.force) {
      return usageError(options.output + " exists already; --force replaces it", "gather");
   }
   if (exists && !fs::is_directory(fs::symlink_status(named, ec))) {
      std::cerr << "krjexfu: " << options.output << " exists and is no folder; not replaced\n";
      return kExitLibraryError;
   }

   nKrjexfuCheck::tMachineRecord record;
   // The file that KRJEXFU_SYSTEM names is loaded as --system is, so that a broken one fails
   // the same way.
   const tSystemChoice choice = chooseSystem(options.system);
   nKrjexfuCheck::recordMachine(choice.file, record);
   if (record.loadStatus < 0) {
      return systemLoadFailed(choice, record.loadStatus, "", false);
   }
   keepPathsBelowFolder(record);

   std::string why;
   const std::string systemText = header(options, record) + record.document + "\n";
   fs::create_directories(parent, ec);
   if (ec) {
      std::cerr << "krjexfu: cannot create " << utf8Path(parent) << ": " << ec.message() << "\n";
      return kExitLibraryError;
   }
   cInterruptions::install(temporary, named, replaced);
   {
      cInterruptions::cHeld held;
      if (!fs::create_directory(temporary, ec)) {
         std::cerr << "krjexfu: cannot create " << utf8Path(temporary) << ": "
                   << (ec ? ec.message() : std::string("it is there already")) << "\n";
         return kExitLibraryError;
      }
      cInterruptions::setPhase(kRemoveTemporary);
   }
   const auto removeTemporary = [&] {
      cInterruptions::cHeld held;
      std::error_code rc;
      fs::remove_all(temporary, rc);
      cInterruptions::setPhase(kNothingToUndo);
   };
   if (!writeRecording(temporary, systemText, record, why)) {
      removeTemporary();
      std::cerr << "krjexfu: " << why << "\n";
      return kExitLibraryError;
   }
   if (exists) {
      if (!replaceFolder(temporary, named, replaced, why)) {
         removeTemporary();
         std::cerr << "krjexfu: " << why << "\n";
         return kExitLibraryError;
      }
      // The old recording: in the temporary folder after the exchange, else moved aside.
      cInterruptions::cHeld held;
      fs::remove_all(temporary, ec);
      fs::remove_all(replaced, ec);
      cInterruptions::setPhase(kNothingToUndo);
   } else {
      cInterruptions::cHeld held;
      renameToNewName(temporary, named, ec);
      if (ec) {
         const std::string reason = ec.message();
         fs::remove_all(temporary, ec);
         cInterruptions::setPhase(kNothingToUndo);
         std::cerr << "krjexfu: cannot put the recording in place as " << options.output << ": "
                   << reason << "\n";
         return kExitLibraryError;
      }
      cInterruptions::setPhase(kNothingToUndo);
   }

   for (const auto& p : record.problems) {
      std::cerr << "krjexfu: gather: " << p << "\n";
   }
   size_t descriptions = 0;
   for (const auto& f : record.files) {
      descriptions += f.folder || !f.description ? 0 : 1;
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
