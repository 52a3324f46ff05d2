// Fixtures shared by the lifecycle tests.
#pragma once

#include <gtest/gtest.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/krjexfu.h"
#include "source/finder/jexLibrary.h"

namespace nKrLifecycleTest {

// A machine whose description folders are installed but empty: a discovery pass finds nothing
// and succeeds.
struct tNoLinkHardware {
   tNoLinkHardware() {
      nKRJEX_3_0::nVirtual::tLoadError error;
      EXPECT_TRUE(nKRJEX_3_0::nVirtual::installSystemFile(
          KRJEXFU_TEST_DATA_DIR "/data/systems/no-link-hardware.json", error))
          << error.text();
   }
   ~tNoLinkHardware() { nKRJEX_3_0::nVirtual::installEmptySystem(); }
};

// The library attached and both finders initialised for the length of one test; `controller`
// and `upstream` are their handles.
class cInitializedFinders : public ::testing::Test {
protected:
   void SetUp() override {
      nKRJEX_3_0::libraryEntry(nullptr, 1, nullptr);
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&controller, &status);
      KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
      ASSERT_EQ(status, 0);
   }
   void TearDown() override {
      KrPxiControllerFinder_Finalize();
      KrPxiUpstreamJexFinder_Finalize();
      nKRJEX_3_0::libraryEntry(nullptr, 0, nullptr);
   }
   KrJexFinderHandle controller = nullptr;
   KrJexFinderHandle upstream = nullptr;
};

} // namespace nKrLifecycleTest
