/* The public interface from C: initialises both finder families, counts what they find and
 * finalises them. */
#include <inttypes.h>
#include <stdio.h>

#include "krjexfu/krjexfu.h"

/* Starts two finder families on one shared status, tested once after the second call. It then asks
   each list for a count alone, passing a null name buffer with a count of 0. */
int main(void) {
   KrJexFinderHandle controllers = 0;
   KrJexFinderHandle upstream = 0;
   int32_t status = 0;
   uint32_t count = 0;
   KrPxiControllerFinder_Initialize(&controllers, &status);
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   if (status < 0) {
      printf("initialisation failed with status %" PRId32 "\n", status);
      return 1;
   }
   KrPxiControllerFinder_GetControllerList(controllers, NULL, &count, &status);
   printf("controllers: %" PRIu32 " (status %" PRId32 ")\n", count, status);
   /* Status and count are both inputs and outputs, so the first list's results would otherwise
      enter the second call. */
   status = 0;
   count = 0;
   KrPxiUpstreamJexFinder_GetUpstreamJexList(upstream, NULL, &count, &status);
   printf("upstream boards: %" PRIu32 " (status %" PRId32 ")\n", count, status);
   KrPxiControllerFinder_Finalize();
   KrPxiUpstreamJexFinder_Finalize();
   return 0;
}
