/* Output of the Microsoft-toolchain caller over three kernel32 functions, and the two memory
 * functions that the compiler may call for copies and zeroed arrays: the caller is linked
 * without any C runtime. */
#include "callerOutput.h"

#include <stddef.h>

/* Collects the report in one static buffer and passes it to standard output through kernel32. The
   text, number and wide-text writers all end in outChar, which flushes when the buffer is full;
   outExit flushes the rest before the process ends. The buffer and its fill count are shared
   without a lock, so one thread at a time may write. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

#define KR_STD_OUTPUT_HANDLE ((unsigned long)-11)

/* The volatile pointer keeps the compiler from turning the loop back into a call of memset, which
   would recurse without end; memcpy below does the same. */
void* memset(void* target, int value, size_t size) {
   volatile unsigned char* p = (volatile unsigned char*)target;
   while (size-- > 0) {
      *p++ = (unsigned char)value;
   }
   return target;
}

void* memcpy(void* target, const void* source, size_t size) {
   volatile unsigned char* p = (volatile unsigned char*)target;
   const unsigned char* q = (const unsigned char*)source;
   while (size-- > 0) {
      *p++ = *q++;
   }
   return target;
}

static char gBuffer[2048];
/* Bytes waiting in gBuffer, from 0 to 2048, and also the index of the next free one. */
static unsigned long gUsed;

void outFlush(void) {
   unsigned long done = 0;
   unsigned long at = 0;
   void* out = GetStdHandle(KR_STD_OUTPUT_HANDLE);
   /* WriteFile may take fewer bytes than offered: if 1500 of 2048 go out, the next call starts at
      1500 with 548 left. A failure or a write of nothing ends the loop. */
   while (at < gUsed && WriteFile(out, gBuffer + at, gUsed - at, &done, NULL) && done > 0) {
      at += done;
   }
   /* Reset even when a write failed, dropping the remainder, because outChar relies on having room
      after a flush. */
   gUsed = 0;
}

static void outChar(char c) {
   if (gUsed == sizeof(gBuffer)) {
      outFlush();
   }
   gBuffer[gUsed++] = c;
}

void outText(const char* text) {
   if (text == NULL) {
      outText("(null)");
      return;
   }
   while (*text != '\0') {
      outChar(*text++);
   }
}

void outUnsigned(uint32_t value) {
   /* Ten digits hold the largest value, 4294967295. They are stored lowest first, so 405 is kept
      as 5, 0, 4 and written backwards; the do loop makes 0 come out as one digit. */
   char digits[10];
   int n = 0;
   do {
      digits[n++] = (char)('0' + value % 10u);
      value /= 10u;
   } while (value != 0u);
   while (n > 0) {
      outChar(digits[--n]);
   }
}

void outInt(int32_t value) {
   if (value < 0) {
      outChar('-');
      /* Negating in unsigned arithmetic also covers the smallest value: -2147483648 becomes
         2147483648 without signed overflow. */
      outUnsigned(0u - (uint32_t)value);
   } else {
      outUnsigned((uint32_t)value);
   }
}

static void outHexDigits(uint32_t value, int count) {
   static const char hex[] = "0123456789ABCDEF";
   while (count-- > 0) {
      /* `count` has already been lowered here, so for two digits of 0x2F the shifts are 4 and 0,
         giving 2 and then F. */
      outChar(hex[(value >> (4 * count)) & 0xFu]);
   }
}

void outByte(uint8_t value) {
   outHexDigits(value, 2);
}

/* Needs a non-null, terminated text, unlike outText. A character outside the basic plane comes out
   as two escapes, one for each surrogate. */
void outWide(const KrJexWChar* text) {
   for (; *text != 0; ++text) {
      if (*text < 0x80) {
         outChar((char)*text);
      } else {
         outText("\\u");
         outHexDigits(*text, 4);
      }
   }
}

void outLine(void) {
   outChar('\n');
}

void outExit(uint32_t code) {
   outFlush();
   ExitProcess(code);
}
