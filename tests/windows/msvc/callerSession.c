/* A whole controller session and a whole upstream session through the C functions of the
 * library, compiled as C by the Microsoft-mode compiler: every answer goes into the report as
 * a line, the texts with the size that the library wrote back. */
#include "callerOutput.h"

/* Runs one session per finder family and writes a report line for each answer, with listed names
   on lines of their own. Each session initialises, lists, copies the first name, queries by that
   copy and finalises, then makes one more call with the old handle. Failures don't stop a session:
   they appear as statuses in the report. Since statuses and sizes are both input and output, they
   are set afresh for a new query, and several outputs start with marker values that reveal an
   answer the library left untouched. */
static void outStatus(const char* what, int32_t status) {
   outText(what);
   outText(": status ");
   outInt(status);
}

/* "<what>: status S, text 'T', size N" when the call succeeded, "<what>: status S, size N"
 * when it did not. */
static void outTextAnswer(const char* what, int32_t status, const char* text, uint32_t size) {
   outStatus(what, status);
   /* A positive status counts as success here, so the text is left out only for a negative one;
      the size is reported either way. */
   if (status >= 0) {
      outText(", text '");
      outText(text);
      outText("'");
   }
   outText(", size ");
   outUnsigned(size);
   outLine();
}

/* `count` must not exceed the rows of `names`, since the loop relies on it alone. A negative
   status still reports the count but lists no names. */
static void outNames(const char* what, int32_t status, char names[][KRJEXFU_NAME_SIZE],
                     uint32_t count) {
   uint32_t i;
   outStatus(what, status);
   outText(", count ");
   outUnsigned(count);
   outLine();
   for (i = 0; status >= 0 && i < count; ++i) {
      outText("  '");
      outText(names[i]);
      outText("'");
      outLine();
   }
}

/* Serves both families, whose slot path functions share one signature. Unlike outTextAnswer it
   prints every output whatever the status. */
static void outSlotPath(const char* what, KrJexFinderHandle handle, const char* name,
                        void (*query)(KrJexFinderHandle, const char*, uint8_t*, char*, uint32_t*,
                                      int32_t*)) {
   int32_t status = 0;
   /* Bus 0 is a real answer, so an unwritten root bus has to look different: it appears as EE. */
   uint8_t rootBus = 0xEE;
   char text[64] = {0};
   uint32_t size = sizeof(text);
   query(handle, name, &rootBus, text, &size, &status);
   outStatus(what, status);
   outText(", root bus ");
   outByte(rootBus);
   outText(", text '");
   outText(text);
   outText("', size ");
   outUnsigned(size);
   outLine();
}

/* `capacity` is the size the library is told, not the size of the buffer, which stays at 64 bytes.
   It may be smaller, to see how a short buffer is answered, but must not be larger than 64. */
static void
outNameQuery(const char* what, KrJexFinderHandle handle, const char* name, uint32_t capacity,
             void (*query)(KrJexFinderHandle, const char*, char*, uint32_t*, int32_t*)) {
   int32_t status = 0;
   char text[64] = {0};
   uint32_t size = capacity;
   query(handle, name, text, &size, &status);
   outTextAnswer(what, status, text, size);
}

void runControllerSession(void) {
   KrJexFinderHandle handle = 0;
   KrJexFinderHandle second = 0;
   int32_t status = 0;
   char names[4][KRJEXFU_NAME_SIZE] = {{0}};
   char name[KRJEXFU_NAME_SIZE] = {0};
   uint32_t count = 4;
   /* Printed in decimal, so a type that the library never wrote shows up as 4008636142. */
   uint32_t type = 0xEEEEEEEEu;
   uint8_t map[KRJEXFU_IDSEL_MAP_SIZE] = {0};
   KrJexWChar path[260] = {0};
   uint32_t length = 260;
   uint32_t first = 0xEEEEEEEEu;
   uint32_t secondStat = 0xEEEEEEEEu;
   uint32_t i;

   KrPxiControllerFinder_Initialize(&handle, &status);
   outStatus("controller Initialize", status);
   outText(handle != 0 ? ", handle set" : ", no handle");
   outLine();

   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   outNames("controller list", status, names, count);
   /* `name` was zeroed, so a shorter name stays terminated without copying the null. If nothing
      was listed it remains empty and the queries below still run, each leaving its line in the
      report. */
   for (i = 0; i < KRJEXFU_NAME_SIZE && names[0][i] != '\0'; ++i) {
      name[i] = names[0][i];
   }

   outSlotPath("slot path", handle, name, KrPxiControllerFinder_GetControllerSlotPath);
   outNameQuery("vendor", handle, name, 64, KrPxiControllerFinder_GetControllerVendorName);
   outNameQuery("model", handle, name, 64, KrPxiControllerFinder_GetControllerModelName);
   /* "PXI-JEX-4" has 9 characters and needs 10 bytes with its terminator, so this buffer is one
      byte short. */
   outNameQuery("model in 9 bytes", handle, name, 9, KrPxiControllerFinder_GetControllerModelName);
   /* Well formed, but with bus 0b where the test machine's controller is named with 0a, so it
      matches no listed name. */
   outNameQuery("vendor of an unknown name", handle, "Korvath PXI-JEX-4 0b/00/0", 64,
                KrPxiControllerFinder_GetControllerVendorName);

   status = 0;
   KrPxiControllerFinder_GetControllerType(handle, name, &type, &status);
   outStatus("type", status);
   outText(", type ");
   outUnsigned(type);
   outLine();

   status = 0;
   KrPxiControllerFinder_GetControllerIDSELMap(handle, name, map, &status);
   outStatus("IDSEL map", status);
   outText(",");
   /* The map is written whatever the status; bytes that the library left alone appear as 00. */
   for (i = 0; i < KRJEXFU_IDSEL_MAP_SIZE; ++i) {
      outText(" ");
      outByte(map[i]);
   }
   outLine();

   status = 0;
   /* `length` goes in as the capacity of `path` in code units, not in bytes. */
   KrPxiControllerFinder_GetControllerIniFile(handle, name, path, &length, &status);
   outStatus("description file", status);
   outText(", length ");
   outUnsigned(length);
   outText(", path '");
   outWide(path);
   outText("'");
   outLine();

   status = 0;
   /* Only the status is reported; the two values are left out. */
   KrPxiControllerFinder_GetConnectionStats(handle, name, &first, &secondStat, &status);
   outStatus("link statistics", status);
   outLine();

   status = 0;
   /* A second Initialize while the first is still open, to report whether both callers get the
      same handle. */
   KrPxiControllerFinder_Initialize(&second, &status);
   outStatus("second controller Initialize", status);
   outText(second == handle ? ", the same handle" : ", another handle");
   outLine();
   /* One Finalize for each Initialize above: the first leaves the finder in use, the second
      releases it. With only one, the list call below would still meet a live finder. */
   KrPxiControllerFinder_Finalize();
   KrPxiControllerFinder_Finalize();

   status = 0;
   /* The first list call replaced the capacity with its result, so it is set to the four rows
      again. */
   count = 4;
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   outStatus("controller list after Finalize", status);
   outLine();
}

void runUpstreamSession(void) {
   KrJexFinderHandle handle = 0;
   int32_t status = 0;
   char names[4][KRJEXFU_NAME_SIZE] = {{0}};
   char name[KRJEXFU_NAME_SIZE] = {0};
   uint32_t count = 4;
   uint32_t i;

   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   outStatus("upstream Initialize", status);
   outText(handle != 0 ? ", handle set" : ", no handle");
   outLine();

   KrPxiUpstreamJexFinder_GetUpstreamJexList(handle, names, &count, &status);
   outNames("upstream list", status, names, count);
   /* The copy matters here: `names` is handed out again as an output further down, while the query
      after Finalize still needs the board's name. */
   for (i = 0; i < KRJEXFU_NAME_SIZE && names[0][i] != '\0'; ++i) {
      name[i] = names[0][i];
   }

   outNameQuery("serial number", handle, name, 64,
                KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber);
   /* A serial number of eight characters, such as 01A2B3C4, needs 9 bytes with its terminator, so
      8 is one too few. */
   outNameQuery("serial number in 8 bytes", handle, name, 8,
                KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber);
   outSlotPath("upstream slot path", handle, name, KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath);
   outNameQuery("upstream vendor", handle, name, 64,
                KrPxiUpstreamJexFinder_GetUpstreamJexVendorName);
   outNameQuery("upstream model", handle, name, 64, KrPxiUpstreamJexFinder_GetUpstreamJexModelName);

   status = 0;
   count = 4;
   /* Passes a handle of one family to the other. callerEntry runs the controller session first and
      that has released its finder, so no controller finder is open at this point. */
   KrPxiControllerFinder_GetControllerList(handle, names, &count, &status);
   outStatus("controller list with the upstream handle", status);
   outLine();

   KrPxiUpstreamJexFinder_Finalize();
   /* The handle variable keeps its old value after Finalize, so this reports how the library
      answers a handle whose finder has been released. */
   outNameQuery("serial number after Finalize", handle, name, 64,
                KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber);
}
