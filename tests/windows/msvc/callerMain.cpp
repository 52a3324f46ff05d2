// A caller of krjexfu.dll as a component built with the Microsoft toolchain sees it: the
// project's header compiled in MSVC mode, the decorated names of that compiler, the version
// functions with the Microsoft ABI (tSSVersion comes back through memory), linked against
// krjexfu.lib. It needs no C runtime: it writes its report through kernel32 and ends with exit
// code 0 when it got through every call.
//
// The report: the two version getters with the status they leave, compareVersion over a table
// of ranges and entry statuses, then a controller and an upstream session (callerSession.c).
#include "callerOutput.h"

namespace {

void outVersion(const tSSVersion& version) {
   char text[16] = {};
   if (version.toString(text, sizeof(text))) {
      outText(text);
   } else {
      outText("(no text)");
   }
}

constexpr int32_t kEntryStatuses[] = {0, 5, -7};

void runVersionGetters() {
   for (int32_t entry : kEntryStatuses) {
      int32_t status = entry;
      const tSSVersion current = nKRJEX_3_0::getCurrentVersion(status);
      outText("getCurrentVersion: ");
      outVersion(current);
      outText(", status ");
      outInt(entry);
      outText(" -> ");
      outInt(status);
      outLine();

      status = entry;
      const tSSVersion oldest = nKRJEX_3_0::getOldestCompatibleVersion(status);
      outText("getOldestCompatibleVersion: ");
      outVersion(oldest);
      outText(", status ");
      outInt(entry);
      outText(" -> ");
      outInt(status);
      outLine();
   }
}

struct tRangeCase {
   uint32_t newest;
   uint32_t oldest;
   int32_t entry;
   const char* component; // null: the message names "the calling component"
};

constexpr tRangeCase kRangeCases[] = {
    {0x0E00C000u, 0x0E00C000u, 0, "msvc caller"},  {0x01000000u, 0x01000000u, 0, "msvc caller"},
    {0xFFFFFFFFu, 0x00000000u, 0, "msvc caller"},  {0x0F000000u, 0x0E00C001u, 0, "msvc caller"},
    {0x00FFFFFFu, 0x00010000u, 0, nullptr},        {0x01000000u, 0x02000000u, 0, "msvc caller"},
    {0x0E00C000u, 0x01000000u, 5, "msvc caller"},  {0x0F000000u, 0x0E00C001u, 5, nullptr},
    {0x01000000u, 0x02000000u, -1, "msvc caller"},
};

void runCompareVersion() {
   for (const tRangeCase& c : kRangeCases) {
      const tSSVersion newest(c.newest);
      const tSSVersion oldest(c.oldest);
      int32_t status = c.entry;
      nKRJEX_3_0::compareVersion(newest, oldest, status, c.component);
      outText("compareVersion ");
      outVersion(oldest);
      outText(" - ");
      outVersion(newest);
      outText(", status ");
      outInt(c.entry);
      outText(" -> ");
      outInt(status);
      outLine();
   }
}

} // namespace

extern "C" void callerEntry() {
   runVersionGetters();
   runCompareVersion();
   runControllerSession();
   runUpstreamSession();
   outText("done");
   outLine();
   outExit(0);
}
