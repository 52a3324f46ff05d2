// The Microsoft-toolchain caller (krjexfu-msvc-caller.exe, beside this program) on the test
// machine of the end-to-end suite: it must get through every call and report exactly the answers
// of the library, and the library must print the one message of each failed version check to
// the caller's standard error.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/jexTestMachine.h"
#include "common/programRun.h"

namespace {

using namespace nKrWindowsTest;

const ::testing::Environment* const kMachine =
    ::testing::AddGlobalTestEnvironment(new WindowsMachine);

// A wide text as the caller reports it: ASCII as it is, other code units as \uXXXX.
std::string reported(const std::wstring& text) {
   std::string out;
   for (wchar_t c : text) {
      if (c < 0x80) {
         out += char(c);
      } else {
         char escape[8];
         snprintf(escape, sizeof(escape), "\\u%04X", unsigned(c));
         out += escape;
      }
   }
   return out;
}

std::string withoutCarriageReturns(std::string text) {
   std::string out;
   for (char c : text) {
      if (c != '\r') {
         out += c;
      }
   }
   return out;
}

TEST(MicrosoftToolchainCaller, GetsTheVersionsVerdictsAndBothSessions) {
   const tRun caller = run(besideThisProgram(L"krjexfu-msvc-caller.exe"));
   ASSERT_EQ(caller.failure, "");
   EXPECT_EQ(caller.exitCode, 0u);

   const std::wstring iniPath = gBase + L"Hardware Descriptions\\Controllers\\pxi-jex-4.ini";
   const std::string expected =
       // The getters return their constant whatever the status holds, and leave it alone.
       "getCurrentVersion: 0x0E00C000, status 0 -> 0\n"
       "getOldestCompatibleVersion: 0x01000000, status 0 -> 0\n"
       "getCurrentVersion: 0x0E00C000, status 5 -> 5\n"
       "getOldestCompatibleVersion: 0x01000000, status 5 -> 5\n"
       "getCurrentVersion: 0x0E00C000, status -7 -> -7\n"
       "getOldestCompatibleVersion: 0x01000000, status -7 -> -7\n"
       // oldest - newest of the caller's range, the status on entry and after.
       "compareVersion 0x0E00C000 - 0x0E00C000, status 0 -> 0\n"
       "compareVersion 0x01000000 - 0x01000000, status 0 -> 0\n"
       "compareVersion 0x00000000 - 0xFFFFFFFF, status 0 -> 0\n"
       "compareVersion 0x0E00C001 - 0x0F000000, status 0 -> -50252\n"
       "compareVersion 0x00010000 - 0x00FFFFFF, status 0 -> -50253\n"
       "compareVersion 0x02000000 - 0x01000000, status 0 -> -50000\n"
       "compareVersion 0x01000000 - 0x0E00C000, status 5 -> 5\n"
       "compareVersion 0x0E00C001 - 0x0F000000, status 5 -> -50252\n"
       "compareVersion 0x02000000 - 0x01000000, status -1 -> -1\n"
       // The controller session.
       "controller Initialize: status 0, handle set\n"
       "controller list: status 0, count 1\n"
       "  'Korvath PXI-JEX-4 0a/00/0'\n"
       "slot path: status 0, root bus 00, text 'E0,00,08', size 9\n"
       "vendor: status 0, text 'Korvath', size 8\n"
       "model: status 0, text 'PXI-JEX-4', size 10\n"
       "model in 9 bytes: status -1, size 10\n"
       "vendor of an unknown name: status -2, size 64\n"
       "type: status 0, type 2\n"
       "IDSEL map: status 0, FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
       "FF FF FF FF FF FF FF FF FF\n"
       "description file: status 0, length " +
       std::to_string(iniPath.size() + 1) + ", path '" + reported(iniPath) +
       "'\n"
       // No driver serves the link device: opening it fails with ERROR_FILE_NOT_FOUND.
       "link statistics: status -52006\n"
       "second controller Initialize: status 0, the same handle\n"
       "controller list after Finalize: status -3\n"
       // The upstream session; slot path, vendor and model under the upstream names.
       "upstream Initialize: status 0, handle set\n"
       "upstream list: status 0, count 1\n"
       "  'Korvath PXI-UPL 00/02/0'\n"
       "serial number: status 0, text '01A2B3C4', size 9\n"
       "serial number in 8 bytes: status -1, size 9\n"
       "upstream slot path: status 0, root bus 00, text '10', size 3\n"
       "upstream vendor: status 0, text 'Korvath', size 8\n"
       "upstream model: status 0, text 'PXI-UPL', size 8\n"
       "controller list with the upstream handle: status -3\n"
       "serial number after Finalize: status -3, size 64\n"
       "done\n";
   EXPECT_EQ(caller.out, expected);

   // One message for each check that ended negative, none for the status of -1 on entry.
   const std::string installed = " however the installed range is 0x01000000 - 0x0E00C000\n";
   const std::string messages =
       "[krjexfu] version check failed with status = -50252. Component 'msvc caller' desires "
       "the range 0x0E00C001 - 0x0F000000" +
       installed +
       "[krjexfu] version check failed with status = -50253. The calling component desires the "
       "range 0x00010000 - 0x00FFFFFF" +
       installed +
       "[krjexfu] version check failed with status = -50000. Component 'msvc caller' desires "
       "the range 0x02000000 - 0x01000000" +
       installed +
       "[krjexfu] version check failed with status = -50252. The calling component desires the "
       "range 0x0E00C001 - 0x0F000000" +
       installed;
   EXPECT_EQ(withoutCarriageReturns(caller.err), messages);
}

} // namespace
