/* krjexfu: finds the hardware of cabled Jex links in PXI systems, the remote PXI controllers
 * and the host-side upstream boards, and answers through a flat C interface.
 *
 * Conventions of every finder function:
 *  - the last argument is a pointer to a 32-bit status: 0 success, positive a warning, negative
 *    an error. A function returns at once, doing nothing, when the status is negative on entry.
 *  - outputs are written only on success; sizes count bytes (wide paths: characters) including
 *    the terminating NUL, and a too-small buffer gives -1 with the size needed.
 *  - names are the NUL-terminated texts that the list functions returned; they stay valid
 *    until the next list call of the same family.
 *  - -1 buffer too small, -2 unknown name or missing data, -3 not a live handle of the family,
 *    -4 invalid request inside the finder, -5 the device lacks the data, 1 (warning) a discovery
 *    pass skipped a description or bridge it could not examine.
 */
#ifndef KRJEXFU_KRJEXFU_H
#define KRJEXFU_KRJEXFU_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KRJEXFU_BUILDING)
#define KRJEXFU_API __declspec(dllexport)
#else
#define KRJEXFU_API __declspec(dllimport)
#endif
#else
#define KRJEXFU_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
/* One UTF-16 code unit, in C and C++, on Windows and elsewhere. */
typedef char16_t KrJexWChar;
#else
typedef uint_least16_t KrJexWChar;
#endif

/* The handle of a finder family: the address of the family's live finder, opaque to callers. */
typedef struct KrJexFinder* KrJexFinderHandle;

/* Size of one entry of the name arrays of the list functions. */
#define KRJEXFU_NAME_SIZE 256
/* Size of the IDSEL map. */
#define KRJEXFU_IDSEL_MAP_SIZE 32

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Remote PXI controllers ------------------------------------------------------------ */
KRJEXFU_API void KrPxiControllerFinder_Initialize(KrJexFinderHandle* handle, int32_t* status);
KRJEXFU_API void KrPxiControllerFinder_Finalize(void);
KRJEXFU_API void KrPxiControllerFinder_GetControllerList(KrJexFinderHandle handle,
                                                         char names[][KRJEXFU_NAME_SIZE],
                                                         uint32_t* count, int32_t* status);
KRJEXFU_API void KrPxiControllerFinder_GetControllerSlotPath(KrJexFinderHandle handle,
                                                             const char* name, uint8_t* rootBus,
                                                             char* text, uint32_t* size,
                                                             int32_t* status);
KRJEXFU_API void KrPxiControllerFinder_GetControllerVendorName(KrJexFinderHandle handle,
                                                               const char* name, char* text,
                                                               uint32_t* size, int32_t* status);
KRJEXFU_API void KrPxiControllerFinder_GetControllerModelName(KrJexFinderHandle handle,
                                                              const char* name, char* text,
                                                              uint32_t* size, int32_t* status);
KRJEXFU_API void KrPxiControllerFinder_GetControllerType(KrJexFinderHandle handle, const char* name,
                                                         uint32_t* type, int32_t* status);
KRJEXFU_API void KrPxiControllerFinder_GetControllerIDSELMap(KrJexFinderHandle handle,
                                                             const char* name,
                                                             uint8_t map[KRJEXFU_IDSEL_MAP_SIZE],
                                                             int32_t* status);
KRJEXFU_API void KrPxiControllerFinder_GetControllerIniFile(KrJexFinderHandle handle,
                                                            const char* name, KrJexWChar* path,
                                                            uint32_t* length, int32_t* status);
KRJEXFU_API void KrPxiControllerFinder_GetConnectionStats(KrJexFinderHandle handle,
                                                          const char* name, uint32_t* first,
                                                          uint32_t* second, int32_t* status);

/* ---- Upstream Jex boards ----------------------------------------------------------------
 * SlotPath, VendorName and ModelName are the controller family's entry points under a second
 * name; they accept the handle of either family. */
KRJEXFU_API void KrPxiUpstreamJexFinder_Initialize(KrJexFinderHandle* handle, int32_t* status);
KRJEXFU_API void KrPxiUpstreamJexFinder_Finalize(void);
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexList(KrJexFinderHandle handle,
                                                           char names[][KRJEXFU_NAME_SIZE],
                                                           uint32_t* count, int32_t* status);
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber(KrJexFinderHandle handle,
                                                                   const char* name, char* text,
                                                                   uint32_t* size, int32_t* status);
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(KrJexFinderHandle handle,
                                                               const char* name, uint8_t* rootBus,
                                                               char* text, uint32_t* size,
                                                               int32_t* status);
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexVendorName(KrJexFinderHandle handle,
                                                                 const char* name, char* text,
                                                                 uint32_t* size, int32_t* status);
KRJEXFU_API void KrPxiUpstreamJexFinder_GetUpstreamJexModelName(KrJexFinderHandle handle,
                                                                const char* name, char* text,
                                                                uint32_t* size, int32_t* status);

#ifdef __cplusplus
} /* extern "C" */

/* ---- Version compatibility (C++) ---------------------------------------------------------
 * A version is one unsigned 32-bit value; versions order as unsigned numbers. krjexfu.dll
 * exports the three functions under the names that GCC and that the Microsoft compiler give
 * these declarations, each with that compiler's calling convention, so callers built with
 * either toolchain link against it (krjexfu.lib for the Microsoft linker). */
struct tSSVersion {
   uint32_t value;
   constexpr tSSVersion() : value(0) {}
   constexpr tSSVersion(uint32_t v) : value(v) {}
   constexpr operator uint32_t() const { return value; }
   /* Text form "0xHHHHHHHH" (11 characters with the NUL); false when it does not fit. */
   bool toString(char* text, uint32_t capacity) const {
      static const char digits[] = "0123456789ABCDEF";
      if (text == nullptr || capacity < 11) {
         return false;
      }
      text[0] = '0';
      text[1] = 'x';
      for (int i = 0; i < 8; ++i) {
         text[2 + i] = digits[(value >> (28 - 4 * i)) & 0xF];
      }
      text[10] = '\0';
      return true;
   }
};

namespace nKRJEX_3_0 {
/* The interface version this library implements, and the oldest it still serves. */
KRJEXFU_API tSSVersion getCurrentVersion(int32_t& status);
KRJEXFU_API tSSVersion getOldestCompatibleVersion(int32_t& status);
/* Merges into status the verdict on the caller's range [oldest, newest]: 0 when it overlaps the
 * installed range, -50000 empty range, -50253 wants only older versions, -50252 needs a newer
 * library. A negative verdict also prints one message naming the component (may be null) to the
 * diagnostic output (standard error). */
KRJEXFU_API void compareVersion(const tSSVersion& newestDesired, const tSSVersion& oldestDesired,
                                int32_t& status, const char* componentName);
} // namespace nKRJEX_3_0
#endif

#endif /* KRJEXFU_KRJEXFU_H */
