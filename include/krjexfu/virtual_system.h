/* krjexfu on Linux: the virtual system, the machine that the library sees in place of Windows,
 * its registry, drives, PCI hierarchy, device interfaces and drivers. A machine is described by
 * a JSON file (see the virtual system file format); with none, the library serves the live
 * machine of the host: its PCI bus from $KRJEXFU_SYSFS/bus/pci/devices (default /sys), the
 * description base and the driver map from the settings file $KRJEXFU_CONFIG (default
 * /etc/krjexfu/krjexfu.conf), read at the same moment as KRJEXFU_SYSTEM would be.
 * KrVirtualSystem_Load(NULL, status) installs the empty machine.
 *
 * The environment variable KRJEXFU_SYSTEM names a file that is read when the library first
 * needs an operating-system service (the first finder Initialize), not at load, so a program may
 * set it first. When that file cannot be loaded, every finder Initialize fails with the loader's
 * status (KRJEXFU_VIRTUAL_SYSTEM_UNREADABLE or KRJEXFU_VIRTUAL_SYSTEM_INVALID; the reason, as
 * "FILE:LINE:COLUMN: reason", goes to the debug output) and tries the file again, so a mended file
 * is taken by the next Initialize. KrVirtualSystem_Load replaces the machine explicitly at any
 * time; after it, the environment variable is no longer read.
 *
 * Another machine replaces the machine whole, at the next finder Initialize that finds no finder
 * of either family initialised: the library then forgets everything it learnt from the machine
 * before (the base directory of the description files, the loaded descriptions, the directory
 * times), as a fresh process would start. While a finder is initialised, a machine loaded under
 * it serves the services at once (hardware appears or goes as on a running machine), but the
 * descriptions learnt stay, so that the names handed out keep their meaning; finalise both
 * families and initialise again to see the new machine whole.
 *
 * A driver's reply to a control request may leave the request pending: { "pending": true }
 * never completes until it is cancelled, and { "pending": { "afterMs": N, "value": V,
 * "status": S } } completes N milliseconds after it was sent, with the output words V and S
 * ("status" may be "echo", as in an immediate reply). The library waits at most one second for
 * a pending request, then cancels it; a cancelled request is a failed one.
 *
 * The PCI hierarchy ("pci") is a list of functions, or a real machine's, or both:
 *   "pci": { "lspci": "host.txt", "domain": 0 }              the text of lspci -x, -xxx or -xxxx
 *                                                            (with or without -D and -v), relative
 *                                                            to the system file
 *   "pci": { "sysfs": "/sys/bus/pci/devices", "domain": 0 }  a folder of DDDD:BB:DD.F entries,
 *                                                            each with its "config" file
 * "domain" (default 0) picks one PCI domain. Identifiers, header type, secondary and subordinate
 * bus and subsystem identifiers come from each function's configuration space (a PCI-to-PCI
 * bridge's subsystem from its Subsystem Vendor ID capability). "functions" listed beside a source
 * are added to it; a location in both is an error. Bridges of a source may loop back: that is
 * data, not an error. A malformed dump or folder fails the load, with the dump's line or the
 * folder's entry in the reason.
 */
#ifndef KRJEXFU_VIRTUAL_SYSTEM_H
#define KRJEXFU_VIRTUAL_SYSTEM_H

#include <stdint.h>

#include "krjexfu/krjexfu.h"

/* Status codes of KrVirtualSystem_Load. */
#define KRJEXFU_VIRTUAL_SYSTEM_UNREADABLE (-313400) /* the file cannot be opened or read */
#define KRJEXFU_VIRTUAL_SYSTEM_INVALID (-313401)    /* the file is no valid virtual system file */
/* With no file, the live machine of the host: its settings file ($KRJEXFU_CONFIG, default
 * /etc/krjexfu/krjexfu.conf) is broken, or its PCI folder ($KRJEXFU_SYSFS/bus/pci/devices)
 * cannot be read; the reason, as "FILE:LINE: reason" (or "FOLDER: reason"), goes to the debug
 * output and is kept for KrVirtualSystem_GetLoadMessage. */
#define KRJEXFU_LIVE_MACHINE_INVALID (-313402)

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the virtual system file at path (UTF-8) and makes it the machine, replacing the current
 * one; a null path installs the empty machine. Follows the status convention of the library:
 * nothing is done when *status is negative on entry; on success *status is left as it was. A
 * file that cannot be read, or that breaks the format, leaves the machine as it was, sets
 * *status to one of the codes above and writes the reason, "FILE:LINE:COLUMN: reason", to the
 * debug output (standard error), and keeps that reason for
 * KrVirtualSystem_GetLoadMessage. Handles that the library opened on the previous
 * machine keep answering from it until they are closed. Thread-safe. */
KRJEXFU_API void KrVirtualSystem_Load(const char* path, int32_t* status);

/* Copies the message of the calling thread's last load into message (size bytes, UTF-8, ended
 * by a null character): "FILE:LINE:COLUMN: reason" as compilers locate a fault (or "FILE: reason"
 * when the fault has no place in the text, as for a file that cannot be opened, with the
 * system's reason), the reason that KrVirtualSystem_Load wrote to the debug output. A load is a
 * call of KrVirtualSystem_Load, or a reading of the KRJEXFU_SYSTEM file or of the live machine
 * (its settings file, "FILE:LINE: reason", and its PCI folder) by a service on this thread, as a
 * finder Initialize; the message is empty when that load succeeded or when the thread made none,
 * and holds at most 4095 bytes (a longer one is cut there, between two characters). Follows the
 * status convention: nothing is done when *status is negative on entry. When the message does not
 * fit (or message is null), as much as fits is copied, still ended by a null character, and *status
 * is set to -1. Thread-safe. */
KRJEXFU_API void KrVirtualSystem_GetLoadMessage(char* message, uint32_t size, int32_t* status);

#ifdef __cplusplus
}
#endif

#endif /* KRJEXFU_VIRTUAL_SYSTEM_H */
