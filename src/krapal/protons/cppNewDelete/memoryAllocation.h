// The one allocator under every allocation of the library: objects, arrays and containers.
// It returns null on failure and never throws. Tests can make a chosen allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

using tMemAllocationFlags = uint32_t;

// The block will be written and read as a whole, soon after it is allocated: where the system
// maps a block of 32 MB or more on its own and can give it huge pages (Linux), the allocator asks
// for them, so that such a block costs a few page faults instead of one per 4 KB. No effect on
// smaller blocks or on what the block holds.
inline constexpr tMemAllocationFlags kMemWholeBlock = 1;

inline constexpr const char* kMemoryAllocationFile = "krapal/protons/cppNewDelete/memoryAllocation";

// Plain allocation and release. Null on failure; the caller decides how to report it.
void* _memNewUsingCRT(uint64_t byteCount, tMemAllocationFlags flags, tStatus* status);
void _memDelete(void* block);
// Shrinks a block to `byteCount` bytes (at least one), keeping its first bytes: the block, at
// its old or at a new address, or null when that cannot be done (the block is then untouched
// and stays valid). It takes no memory, so it is no allocation for the test hooks: they neither
// count it nor make it fail.
void* _memShrink(void* block, uint64_t byteCount);

// Allocation that reports a failure into the record (-52000). Null, without allocating, when
// the record holds an error on entry.
void* newWithStatus(uint64_t byteCount, tStatus& status);
void* newArrayWithStatus(uint64_t byteCount, tStatus& status);

// Test hooks. Allocations are numbered from 1 after each call of resetAllocationCounter().
// With failAt = N > 0, allocation number N fails; with `persistent`, every later one fails too.
// failAt = 0 turns failures off.
struct tAllocationHooks {
   static void setFailure(uint64_t failAt, bool persistent = false);
   static void resetCounter();
   static uint64_t count();       // allocations attempted since the last reset
   static uint64_t failedCount(); // allocations refused since the last reset
   static int64_t liveBlocks();   // blocks allocated and not yet released (whole process)
};

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0

// Gives a class the library's allocation: `new (status) T(...)` yields null (without running the
// constructor) when the allocation fails or the record holds an error, and `delete` releases
// through the platform allocator. Place it in the public part of a class body.
#define KR_PLATFORM_ALLOCATED                                                                      \
   static void* operator new(std::size_t n, ::nKRJEX_3_0::nKRAPAL000::tStatus& st) noexcept {      \
      return ::nKRJEX_3_0::nKRAPAL000::newWithStatus(n, st);                                       \
   }                                                                                               \
   static void operator delete(void* p, ::nKRJEX_3_0::nKRAPAL000::tStatus&) noexcept {             \
      ::nKRJEX_3_0::nKRAPAL000::_memDelete(p);                                                     \
   }                                                                                               \
   static void operator delete(void* p) noexcept {                                                 \
      ::nKRJEX_3_0::nKRAPAL000::_memDelete(p);                                                     \
   }                                                                                               \
   static void* operator new(std::size_t n, void* where) noexcept {                                \
      (void)n;                                                                                     \
      return where;                                                                                \
   }
