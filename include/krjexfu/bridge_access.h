/* krjexfu on Linux: the bridge-access operations that the finders walk the PCI hierarchy with,
 * for programs that show the hierarchy as the library sees it (krjexfu pci). They answer from
 * the PCI model of the virtual system, with its faults, exactly as they answer the finders.
 *
 * Each returns the operation's status code: 0 or above on success, negative on failure:
 *   -313001  the handle names no PCI function
 *   -313002  KrBridgeAccess_GetRootBuses: the array is too small; *count tells the size
 *   -313003  KrBridgeAccess_OpenFunction: no function at that location
 *   -313004  a required pointer argument is null
 *   -313005  KrBridgeAccess_GetBridgeProperty: a property the function does not have
 *   -313006  KrBridgeAccess_GetBridgeProperty: the function is no bridge
 * and a virtual system's "faults" give the codes they name. Thread-safe.
 */
#ifndef KRJEXFU_BRIDGE_ACCESS_H
#define KRJEXFU_BRIDGE_ACCESS_H

#include <stdint.h>

#include "krjexfu/krjexfu.h"

/* Properties of KrBridgeAccess_GetBridgeProperty. */
#define KRJEXFU_BRIDGE_SECONDARY_BUS 3u   /* the bus behind the bridge */
#define KRJEXFU_BRIDGE_SUBORDINATE_BUS 4u /* the highest bus behind it, where it is known */

#ifdef __cplusplus
extern "C" {
#endif

/* The start and the end of a use of the operations, as the finders bracket theirs. */
KRJEXFU_API int32_t KrBridgeAccess_Initialize(void);
KRJEXFU_API int32_t KrBridgeAccess_Finalize(void);

/* The root buses, ascending; *count is the size of `buses` on entry and the number on return. */
KRJEXFU_API int32_t KrBridgeAccess_GetRootBuses(uint8_t* buses, uint32_t* count);
/* A handle for the function at bus:device.function (device 0-31, function 0-7). */
KRJEXFU_API int32_t KrBridgeAccess_OpenFunction(uint32_t* handle, uint32_t bus, uint32_t device,
                                                uint8_t function);
KRJEXFU_API int32_t KrBridgeAccess_GetFunctionIds(uint32_t handle, uint16_t* vendorId,
                                                  uint16_t* deviceId, uint16_t* subsystemVendorId,
                                                  uint16_t* subsystemId);
KRJEXFU_API int32_t KrBridgeAccess_GetBridgeProperty(uint32_t handle, uint32_t property,
                                                     uint32_t* value);
/* The PCI Express link of a function: its speed and width as trained and as capable (speed
 * codes 1-6: 2.5, 5, 8, 16, 32, 64 GT/s; another code is a speed without a name here) and the
 * device/port type of its PCI Express capability (0xFF where it is not known). Returns 1 with
 * the outputs written, 0 when the function has no PCI Express link (outputs untouched). */
KRJEXFU_API int32_t KrBridgeAccess_GetFunctionLink(uint32_t handle, uint8_t* speed, uint8_t* width,
                                                   uint8_t* capableSpeed, uint8_t* capableWidth,
                                                   uint8_t* portType);
/* The class code of a function (base class << 16 | subclass << 8 | programming interface, as
 * configuration space bytes 0x09-0x0B hold it) and its revision (byte 0x08), where the machine
 * tells them: the functions of an lspci dump, a sysfs folder or the live machine. Returns 1 with
 * the outputs written, 0 when the class is not known (a function listed in a virtual system
 * file; outputs untouched). */
KRJEXFU_API int32_t KrBridgeAccess_GetFunctionClass(uint32_t handle, uint32_t* classCode,
                                                    uint8_t* revision);
/* The PCI domain the functions belong to ("domain" of the virtual system file; default 0). */
KRJEXFU_API int32_t KrBridgeAccess_GetDomain(uint32_t* domain);

#ifdef __cplusplus
}
#endif

#endif /* KRJEXFU_BRIDGE_ACCESS_H */
