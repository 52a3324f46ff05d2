// Loads libkrjexfu.so, checks its version range, initialises both finder families, lists what
// they find and finalises them again.
#include <cinttypes>
#include <cstdio>

#include "krjexfu/krjexfu.h"

namespace {

// Prints the library's version range, then starts two finder families and lists each one that
// started. Both families go through one listNames, which takes the family's list function as a
// pointer. Each family is finalised only after its own successful start and its listing.
void printVersion(const char* what, tSSVersion version) {
   char text[16];
   version.toString(text, sizeof(text));
   std::printf("%-28s %s\n", what, text);
}

void listNames(const char* family,
               void (*list)(KrJexFinderHandle, char[][KRJEXFU_NAME_SIZE], uint32_t*, int32_t*),
               KrJexFinderHandle handle) {
   static char names[64][KRJEXFU_NAME_SIZE];
   // On entry count is the room in names; after the call it is the number the library reports.
   uint32_t count = 64;
   int32_t status = 0;
   list(handle, names, &count, &status);
   if (status < 0) {
      std::printf("%s: list failed with status %" PRId32 "\n", family, status);
      return;
   }
   std::printf("%s: %" PRIu32 " found (status %" PRId32 ")\n", family, count, status);
   // The second bound keeps the loop inside names should the reported count exceed 64.
   for (uint32_t i = 0; i < count && i < 64; ++i) {
      std::printf("   %s\n", names[i]);
   }
}

} // namespace

int main() {
   int32_t status = 0;
   printVersion("library interface version:", nKRJEX_3_0::getCurrentVersion(status));
   printVersion("oldest compatible version:", nKRJEX_3_0::getOldestCompatibleVersion(status));
   const tSSVersion newest(0x0E00C000u);
   const tSSVersion oldest(0x01000000u);
   nKRJEX_3_0::compareVersion(newest, oldest, status, "krjexfu-demo");
   // The result is only printed: initialisation follows whatever it is, and the exit code does not
   // depend on it.
   std::printf("version check for 0x01000000 - 0x0E00C000: status %" PRId32 "%s\n", status,
               status == 0 ? " (compatible)" : "");

   KrJexFinderHandle controllers = nullptr;
   // Each family has its own status, so a failed start of one leaves the other to be listed.
   int32_t controllerStatus = 0;
   KrPxiControllerFinder_Initialize(&controllers, &controllerStatus);
   std::printf("controller family initialised: status %" PRId32 "\n", controllerStatus);
   KrJexFinderHandle upstream = nullptr;
   int32_t upstreamStatus = 0;
   KrPxiUpstreamJexFinder_Initialize(&upstream, &upstreamStatus);
   std::printf("upstream family initialised: status %" PRId32 "\n", upstreamStatus);

   if (controllerStatus >= 0) {
      listNames("controllers", KrPxiControllerFinder_GetControllerList, controllers);
      KrPxiControllerFinder_Finalize();
   }
   if (upstreamStatus >= 0) {
      listNames("upstream boards", KrPxiUpstreamJexFinder_GetUpstreamJexList, upstream);
      KrPxiUpstreamJexFinder_Finalize();
   }
   std::printf("both families finalised\n");
   return controllerStatus < 0 || upstreamStatus < 0 ? 1 : 0;
}
