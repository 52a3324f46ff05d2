/* The report of the Microsoft-toolchain caller: plain text lines to standard output, written
 * through kernel32 alone (the caller has no C runtime). The test that starts the caller compares
 * the whole report with what the library must answer. */
#ifndef KRJEXFU_MSVC_CALLER_OUTPUT_H
#define KRJEXFU_MSVC_CALLER_OUTPUT_H

#include <stdint.h>

#include "krjexfu/krjexfu.h"

#ifdef __cplusplus
extern "C" {
#endif

void outText(const char* text);
void outInt(int32_t value);
void outUnsigned(uint32_t value);
/* Two upper-case hexadecimal digits. */
void outByte(uint8_t value);
/* A wide text: ASCII as it is, every other code unit as \uXXXX. */
void outWide(const KrJexWChar* text);
void outLine(void);
/* Writes what is buffered to standard output. */
void outFlush(void);
/* Flushes and ends the process with that exit code. */
void outExit(uint32_t code);

/* The controller and upstream sessions (callerSession.c, in C). */
void runControllerSession(void);
void runUpstreamSession(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
