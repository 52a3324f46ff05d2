// The shared library loaded, used and unloaded many times: what one cycle allocates is released
// by its unload, so the heap of the process does not grow with the number of cycles.
#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "krjexfu/krjexfu.h"

#if defined(__SANITIZE_ADDRESS__)
#define KR_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KR_HEAP_FROM_SANITIZER 1
#endif
#endif
#ifdef KR_HEAP_FROM_SANITIZER
// The sanitizer's allocator statistics (sanitizer/allocator_interface.h, not shipped with every
// compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// Bytes the process's allocator hands out now: the sanitizer's allocator where it replaces the
// C library's, else the C library's counters (blocks from the arenas and from mmap).
size_t heapInUse() {
#ifdef KR_HEAP_FROM_SANITIZER
   return __sanitizer_get_current_allocated_bytes();
#else
   const struct mallinfo2 info = mallinfo2();
   return info.uordblks + info.hblkhd;
#endif
}

using tInitialize = void (*)(KrJexFinderHandle*, int32_t*);
using tFinalize = void (*)();
using tList = void (*)(KrJexFinderHandle, char[][KRJEXFU_NAME_SIZE], uint32_t*, int32_t*);
using tSlotPath = void (*)(KrJexFinderHandle, const char*, uint8_t*, char*, uint32_t*, int32_t*);
using tLoad = void (*)(const char*, int32_t*);

template <class T>
T symbol(void* library, const char* name) {
   void* address = dlsym(library, name);
   EXPECT_NE(address, nullptr) << name;
   return reinterpret_cast<T>(address);
}

const std::string kMachine = std::string(KRJEXFU_TEST_DATA_DIR) + "/e2e_discovery/data/rich.json";

// One cycle: load the library, put a machine with PCI functions in place (so that its lookup
// tables are built), find the controllers and upstream boards and read a slot path, finalise,
// unload. Gives the number of controllers found.
uint32_t loadUseUnload() {
   void* library = dlopen(KRJEXFU_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
   EXPECT_NE(library, nullptr) << dlerror();
   if (library == nullptr) {
      return 0;
   }
   int32_t status = 0;
   symbol<tLoad>(library, "KrVirtualSystem_Load")(kMachine.c_str(), &status);
   KrJexFinderHandle controllers = nullptr;
   KrJexFinderHandle upstream = nullptr;
   symbol<tInitialize>(library, "KrPxiControllerFinder_Initialize")(&controllers, &status);
   symbol<tInitialize>(library, "KrPxiUpstreamJexFinder_Initialize")(&upstream, &status);
   static char names[16][KRJEXFU_NAME_SIZE];
   uint32_t count = 16;
   symbol<tList>(library, "KrPxiControllerFinder_GetControllerList")(controllers, names, &count,
                                                                     &status);
   uint32_t upstreamCount = 16;
   symbol<tList>(library, "KrPxiUpstreamJexFinder_GetUpstreamJexList")(upstream, names,
                                                                       &upstreamCount, &status);
   EXPECT_GE(status, 0);
   char text[256];
   uint32_t size = sizeof(text);
   uint8_t rootBus = 0;
   int32_t pathStatus = 0;
   symbol<tSlotPath>(library, "KrPxiControllerFinder_GetControllerSlotPath")(
       controllers, count > 0 ? names[0] : "", &rootBus, text, &size, &pathStatus);
   symbol<tFinalize>(library, "KrPxiUpstreamJexFinder_Finalize")();
   symbol<tFinalize>(library, "KrPxiControllerFinder_Finalize")();
   EXPECT_EQ(dlclose(library), 0);
   // Really unloaded: nothing else keeps it.
   void* still = dlopen(KRJEXFU_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
   EXPECT_EQ(still, nullptr);
   if (still != nullptr) {
      dlclose(still);
   }
   return count;
}

// The growth of the heap over `cycles` cycles.
ptrdiff_t growthOver(int cycles) {
   const size_t before = heapInUse();
   for (int i = 0; i < cycles; ++i) {
      loadUseUnload();
   }
   return ptrdiff_t(heapInUse()) - ptrdiff_t(before);
}

TEST(Unload, RepeatedLoadUseUnloadDoesNotGrowTheHeapWithTheCycles) {
   // The first cycles also make what the loader and the C++ runtime keep for the process.
   ASSERT_GT(loadUseUnload(), 0u) << "the machine's controllers are found";
   growthOver(3);
   constexpr int kCycles = 8;
   const ptrdiff_t few = growthOver(kCycles);
   const ptrdiff_t many = growthOver(4 * kCycles);
   // One cycle over the machine above kept about 270 KB (its PCI location table alone is
   // 256 KB); the runs may differ by what the allocator rounds and caches, not by the cycles.
   constexpr ptrdiff_t kAllowance = 16 * 1024;
   EXPECT_LE(many, few + kAllowance) << "growth over " << kCycles << " cycles: " << few
                                     << " bytes, over " << 4 * kCycles << ": " << many;
}

} // namespace
