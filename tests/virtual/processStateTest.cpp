// The process-wide state of the virtual system released, as the unload of the shared library
// releases it: what was open goes with it, and the next service starts as in a fresh process.
#include <gtest/gtest.h>

#include "krapal/os/virtual/virtualSystem.h"

using namespace nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKRJEX_3_0::nVirtual;

namespace {

TEST(ProcessState, ReleasedStateEndsOpenHandlesAndStartsAgainAsAFreshProcess) {
   const cVirtualSystem before = installedSystem();
   cVirtualSystem s;
   s.setRegistryDword("SOFTWARE\\Example", "Count", 7);
   s.addPciFunction({0, 0x1c, 0}, 0x8086, 0x2448, 0x0a);
   ASSERT_TRUE(installSystem(s));
   tHkey key = nullptr;
   ASSERT_EQ(regOpenKeyExW(hkeyLocalMachine(), u"SOFTWARE\\Example", 0, kKeyRead, &key), 0);
   tHandle mutex = createMutexW(nullptr, 1, nullptr);
   ASSERT_NE(mutex, nullptr);
   failCall(tCall::kRegOpenKeyExW, 1, kErrorAccessDenied);
   ASSERT_EQ(openHandles().registryKeys, 1u);

   releaseProcessState();

   EXPECT_EQ(openHandles().total(), 0u);
   EXPECT_EQ(callCount(tCall::kRegOpenKeyExW), 0u);
   // The handles of the released state are refused without being read.
   EXPECT_EQ(regCloseKey(key), int32_t(kErrorInvalidHandle));
   EXPECT_EQ(closeHandle(mutex), 0);
   EXPECT_EQ(getLastError(), kErrorInvalidHandle);
   // The empty machine of a fresh process, without the failure armed before.
   tHkey again = nullptr;
   EXPECT_EQ(regOpenKeyExW(hkeyLocalMachine(), u"SOFTWARE\\Example", 0, kKeyRead, &again),
             int32_t(kErrorFileNotFound));
   EXPECT_EQ(installedSystem().pciFunctions().size(), 0u);
   // A mutex made afterwards works.
   tHandle fresh = createMutexW(nullptr, 0, nullptr);
   ASSERT_NE(fresh, nullptr);
   EXPECT_EQ(waitForSingleObject(fresh, kWaitInfinite), 0u);
   EXPECT_EQ(releaseMutex(fresh), 1);
   EXPECT_EQ(closeHandle(fresh), 1);
   ASSERT_TRUE(installSystem(before));
}

} // namespace
