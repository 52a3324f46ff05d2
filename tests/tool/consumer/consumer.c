/* A plain C program that uses the installed krjexfu: loads a virtual system, lists the remote
 * controllers and upstream boards with their slot paths, and prints what it found. */
#include <krjexfu/krjexfu.h>
#include <krjexfu/virtual_system.h>

#include <stdio.h>

/* Loads the system named on the command line, then takes the controllers and the upstream boards
   in turn: initialise, list, print a slot path for each name. This helper returns 1 for a failure
   and 0 otherwise, so main can add up the results; a positive status is a warning and still prints
   the path. The exit code is 0 when nothing failed, 1 for a failure and 2 for wrong usage. */
static int printSlotPath(KrJexFinderHandle handle, const char* name) {
   char text[256];
   uint32_t size = sizeof text;
   uint8_t rootBus = 0;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerSlotPath(handle, name, &rootBus, text, &size, &status);
   if (status < 0) {
      printf("  %s: slot path status %d\n", name, (int)status);
      return 1;
   }
   printf("  %s: bus %02x path %s\n", name, (unsigned)rootBus, text);
   return 0;
}

int main(int argc, char** argv) {
   char names[8][KRJEXFU_NAME_SIZE];
   KrJexFinderHandle controllers = NULL;
   KrJexFinderHandle upstream = NULL;
   uint32_t count = 8;
   uint32_t i;
   int32_t status = 0;
   int failures = 0;

   if (argc != 2) {
      fprintf(stderr, "usage: consumer SYSTEM.json\n");
      return 2;
   }
   KrVirtualSystem_Load(argv[1], &status);
   if (status < 0) {
      printf("load status %d\n", (int)status);
      return 1;
   }

   KrPxiControllerFinder_Initialize(&controllers, &status);
   KrPxiControllerFinder_GetControllerList(controllers, names, &count, &status);
   printf("controllers: status %d, count %u\n", (int)status, (unsigned)count);
   /* The status is tested first because after a failed list names may be unwritten while count
      still says 8. */
   for (i = 0; status >= 0 && i < count; ++i) {
      failures += printSlotPath(controllers, names[i]);
   }
   failures += status < 0;

   /* Starts afresh, so that a failure with the controllers does not count against the upstream
      boards too. */
   status = 0;
   count = 8;
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   KrPxiUpstreamJexFinder_GetUpstreamJexList(upstream, names, &count, &status);
   printf("upstream boards: status %d, count %u\n", (int)status, (unsigned)count);
   for (i = 0; status >= 0 && i < count; ++i) {
      failures += printSlotPath(upstream, names[i]);
   }
   failures += status < 0;

   KrPxiUpstreamJexFinder_Finalize();
   KrPxiControllerFinder_Finalize();
   return failures == 0 ? 0 : 1;
}
