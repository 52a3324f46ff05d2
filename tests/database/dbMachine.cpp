/*
 * Builds and steers the virtual Windows machine that the database tests run on. The constructor
 * maps drive C: to a new host folder and installs a system; the destructor installs an empty one
 * and deletes the folder. Registry and version setters copy the installed system, alter the copy
 * and install it again, whereas file helpers work directly on the host folder. The installed
 * system, planned failures and call counters are shared by the process, so only one machine should
 * be alive at a time.
 */
#include "database/dbMachine.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

namespace nDbTest {

using nKRJEX_3_0::cPxiPsDeviceDbManager;
namespace nVirtual = nKRJEX_3_0::nVirtual;

namespace {

// Process id and serial number keep folders of parallel processes and of successive machines
// apart. The test name is added only for a reader looking through the temporary directory.
std::filesystem::path newHostFolder() {
   static std::atomic<unsigned> serial{0};
   const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
   std::string name =
       "krjexfu-db-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
   // Null when a machine is built outside a running test; the name then ends after the serial
   // number.
   if (test != nullptr) {
      name += "-";
      name += test->name();
   }
   // Names of parameterised tests contain a slash, as in "Reads/Case1", which would otherwise
   // split the folder into two levels.
   for (char& c : name) {
      if (c == '/') {
         c = '_';
      }
   }
   auto folder = std::filesystem::temp_directory_path() / name;
   // A process id can be used again, so a folder left by an earlier process may have this name and
   // its files must not show up in the test.
   std::filesystem::remove_all(folder);
   std::filesystem::create_directories(folder);
   return folder;
}

// Changes the installed machine: a copy is changed and installed again.
template <class F>
void change(F&& f) {
   // Edits to the copy have no effect until installSystem accepts it. The ASSERT below leaves only
   // this function, so the calling test goes on after recording the failure.
   nVirtual::cVirtualSystem system = nVirtual::installedSystem();
   f(system);
   std::string error;
   ASSERT_TRUE(nVirtual::installSystem(system, &error)) << error;
}

// Writes each unit low byte first and adds a terminating zero unit: u"A" becomes 41 00 00 00, and
// an empty text becomes 00 00.
std::vector<uint8_t> utf16Bytes(const std::u16string& text) {
   std::vector<uint8_t> bytes;
   for (char16_t c : text) {
      bytes.push_back(uint8_t(c & 0xFF));
      bytes.push_back(uint8_t(c >> 8));
   }
   bytes.push_back(0);
   bytes.push_back(0);
   return bytes;
}

} // namespace

// Clears what an earlier test may have left in the process: planned failures, counters and the
// cached base directory. EXPECT is used because an ASSERT cannot return from a constructor.
tMachine::tMachine() : root_(newHostFolder()) {
   nVirtual::cVirtualSystem system;
   system.setWindowsVersion(10, 0).setDrive('C', root_.string());
   std::string error;
   EXPECT_TRUE(nVirtual::installSystem(system, &error)) << error;
   nVirtual::clearCallFailures();
   nVirtual::resetCallCounts();
   cPxiPsDeviceDbManager::releaseBaseDirectory();
}

tMachine::~tMachine() {
   cPxiPsDeviceDbManager::releaseBaseDirectory();
   nVirtual::clearCallFailures();
   nVirtual::installEmptySystem();
   nVirtual::resetCallCounts();
   // This overload reports errors through its argument; an exception leaving a destructor would
   // end the test process.
   std::error_code ignored;
   std::filesystem::remove_all(root_, ignored);
}

void tMachine::setWindowsVersion(const std::string& version) {
   change([&](nVirtual::cVirtualSystem& system) {
      if (version == "fail") {
         system.setWindowsVersionFails(true);
         return;
      }
      // "6.1" is split into 6 and 1. Both parts must begin with a number, because std::stoul
      // throws otherwise.
      const auto dot = version.find('.');
      // Lifts an earlier "fail", so that the version can be read again.
      system.setWindowsVersionFails(false);
      system.setWindowsVersion(uint32_t(std::stoul(version.substr(0, dot))),
                               uint32_t(std::stoul(version.substr(dot + 1))));
   });
}

void tMachine::setRegistryString(const std::string& key, const std::string& name,
                                 const std::u16string& text) {
   setRegistryRaw(key, name, nKRJEX_3_0::nKRAPAL000::nOs::kRegSz, utf16Bytes(text));
}

// Type and bytes are passed on without a check that they fit together, which lets a test store a
// value of the wrong type or with a cut-off text.
void tMachine::setRegistryRaw(const std::string& key, const std::string& name, uint32_t type,
                              const std::vector<uint8_t>& bytes) {
   change(
       [&](nVirtual::cVirtualSystem& system) { system.setRegistryBytes(key, name, type, bytes); });
}

void tMachine::removeRegistryKey(const std::string& key) {
   change([&](nVirtual::cVirtualSystem& system) { system.registry().removeKey(key); });
}

void tMachine::setPathValue(const std::u16string& text) {
   setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path", text);
}

// Creates missing parent folders and replaces an existing file. Adding a file also changes the
// modification time of its folder.
void tMachine::writeFile(const std::string& relative, const std::string& content) {
   const auto path = root_ / relative;
   std::filesystem::create_directories(path.parent_path());
   std::ofstream out(path, std::ios::binary | std::ios::trunc);
   out << content;
   ASSERT_TRUE(out.good()) << path;
}

void tMachine::removeFile(const std::string& relative) {
   // remove returns false for a file that does not exist, so a mistyped name fails the test
   // instead of passing unnoticed.
   ASSERT_TRUE(std::filesystem::remove(root_ / relative)) << relative;
}

void tMachine::makeDirectory(const std::string& relative) {
   std::filesystem::create_directories(root_ / relative);
}

void tMachine::setDirectoryTime(const std::string& relative, int64_t seconds) {
   // The first entry is the access time, the second the modification time.
   const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
   ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / relative).c_str(), times, 0), 0) << relative;
}

// The 1 selects the next call of the service. kCreateFile affects CreateFileW alone, although the
// fileOpens counter also includes _wfopen.
void tMachine::failCall(tOsCall call, uint32_t error) {
   switch (call) {
   case tOsCall::kListing:
      nVirtual::failCall(nVirtual::tCall::kFindFirstFileW, 1, error);
      break;
   case tOsCall::kFileTime:
      nVirtual::failCall(nVirtual::tCall::kGetFileTime, 1, error);
      break;
   case tOsCall::kCreateFile:
      nVirtual::failCall(nVirtual::tCall::kCreateFileW, 1, error);
      break;
   case tOsCall::kRegistryOpen:
      nVirtual::failCall(nVirtual::tCall::kRegOpenKeyExW, 1, error);
      break;
   }
}

tCallCounts tMachine::counts() const {
   tCallCounts counts;
   counts.listings = nVirtual::callCount(nVirtual::tCall::kFindFirstFileW);
   // Reading a directory's time opens it through CreateFileW, so such a read raises this number
   // together with timeReads.
   counts.fileOpens = nVirtual::callCount(nVirtual::tCall::kCreateFileW) +
                      nVirtual::callCount(nVirtual::tCall::kWfopen);
   counts.timeReads = nVirtual::callCount(nVirtual::tCall::kGetFileTime);
   counts.registryOpens = nVirtual::callCount(nVirtual::tCall::kRegOpenKeyExW);
   return counts;
}

void tMachine::resetCounts() {
   nVirtual::resetCallCounts();
}

} // namespace nDbTest
