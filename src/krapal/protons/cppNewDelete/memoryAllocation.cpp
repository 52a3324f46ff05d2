#include "krapal/protons/cppNewDelete/memoryAllocation.h"

#include <atomic>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

namespace {

std::atomic<uint64_t> gAllocationCount{0};
std::atomic<uint64_t> gFailedCount{0};
std::atomic<uint64_t> gFailAt{0};
std::atomic<bool> gFailPersistent{false};
std::atomic<int64_t> gLiveBlocks{0};

bool shouldFail() {
   const uint64_t n = gAllocationCount.fetch_add(1, std::memory_order_relaxed) + 1;
   const uint64_t failAt = gFailAt.load(std::memory_order_relaxed);
   if (failAt == 0) {
      return false;
   }
   return n == failAt || (n > failAt && gFailPersistent.load(std::memory_order_relaxed));
}

// Asks for huge pages over the whole pages of a block so large that glibc always maps it on its
// own (32 MB, the most its mapping threshold grows to), so fresh memory on every allocation;
// smaller blocks come again from memory the heap keeps, where the hint would buy nothing. Only a
// hint: whether the kernel gives them changes nothing but the cost of the first touch.
void adviseWholeBlock(void* block, uint64_t byteCount) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
   constexpr uint64_t kAlwaysMapped = 32u << 20;
   constexpr uintptr_t kPage = 4096;
   if (byteCount < kAlwaysMapped) {
      return;
   }
   const uintptr_t start = reinterpret_cast<uintptr_t>(block);
   const uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
   const uintptr_t end = (start + uintptr_t(byteCount)) & ~(kPage - 1);
   if (end > begin) {
      (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
   }
#else
   (void)block;
   (void)byteCount;
#endif
}

} // namespace

void* _memNewUsingCRT(uint64_t byteCount, tMemAllocationFlags flags, tStatus* status) {
   (void)status;
   if (shouldFail()) {
      gFailedCount.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
   }
   void* block = std::malloc(byteCount == 0 ? 1 : static_cast<size_t>(byteCount));
   if (block != nullptr) {
      gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
      if ((flags & kMemWholeBlock) != 0) {
         adviseWholeBlock(block, byteCount);
      }
   }
   return block;
}

void* _memShrink(void* block, uint64_t byteCount) {
   if (block == nullptr) {
      return nullptr;
   }
   return std::realloc(block, byteCount == 0 ? 1 : static_cast<size_t>(byteCount));
}

void _memDelete(void* block) {
   if (block != nullptr) {
      gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
      std::free(block);
   }
}

namespace {

void* allocateReporting(uint64_t byteCount, tStatus& status, uint32_t line) {
   if (status.code < 0) {
      return nullptr;
   }
   void* block = _memNewUsingCRT(byteCount, 0, nullptr);
   if (block == nullptr) {
      setCode(status, kStatusAllocationFailed, kComponent, kMemoryAllocationFile, line);
   }
   return block;
}

} // namespace

void* newWithStatus(uint64_t byteCount, tStatus& status) {
   return allocateReporting(byteCount, status, 253);
}

void* newArrayWithStatus(uint64_t byteCount, tStatus& status) {
   return allocateReporting(byteCount, status, 308);
}

void tAllocationHooks::setFailure(uint64_t failAt, bool persistent) {
   gFailPersistent.store(persistent, std::memory_order_relaxed);
   gFailAt.store(failAt, std::memory_order_relaxed);
}

void tAllocationHooks::resetCounter() {
   gAllocationCount.store(0, std::memory_order_relaxed);
   gFailedCount.store(0, std::memory_order_relaxed);
}

uint64_t tAllocationHooks::count() {
   return gAllocationCount.load(std::memory_order_relaxed);
}
uint64_t tAllocationHooks::failedCount() {
   return gFailedCount.load(std::memory_order_relaxed);
}
int64_t tAllocationHooks::liveBlocks() {
   return gLiveBlocks.load(std::memory_order_relaxed);
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
