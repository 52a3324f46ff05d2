// The lifecycle through the shared library: its load notification has run before main.
#include <gtest/gtest.h>

#include <string>

#include "krjexfu/krjexfu.h"
#include "krjexfu/virtual_system.h"

namespace {

TEST(SharedLibrary, BothFamiliesInitialiseShareTheirHandleAndFinalise) {
   // Description folders installed but empty: the list calls find nothing and succeed.
   int32_t loaded = 0;
   KrVirtualSystem_Load(KRJEXFU_TEST_DATA_DIR "/data/systems/no-link-hardware.json", &loaded);
   ASSERT_EQ(loaded, 0);
   KrJexFinderHandle controller = nullptr;
   KrJexFinderHandle again = nullptr;
   KrJexFinderHandle upstream = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&controller, &status);
   // A second Initialize returns the same handle but counts as another use, so the controller
   // family needs two Finalize calls below.
   KrPxiControllerFinder_Initialize(&again, &status);
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   ASSERT_EQ(status, 0);
   EXPECT_NE(controller, nullptr);
   EXPECT_EQ(controller, again);
   EXPECT_NE(controller, upstream);

   char names[4][KRJEXFU_NAME_SIZE];
   uint32_t count = 4;
   KrPxiUpstreamJexFinder_GetUpstreamJexList(controller, names, &count, &status);
   EXPECT_EQ(status, -3) << "the controller handle is no upstream handle";
   EXPECT_EQ(count, 4u);

   KrPxiControllerFinder_Finalize();
   // status still holds the -3 of the refused call, so it is cleared to let the 0 expected below
   // speak for the next call.
   status = 0;
   KrPxiControllerFinder_GetControllerList(controller, names, &count, &status);
   EXPECT_EQ(status, 0);
   // The first Finalize took the count from two to one and the handle still answered. This one
   // takes it to zero, and the same handle value now gives -3.
   KrPxiControllerFinder_Finalize();
   KrPxiControllerFinder_GetControllerList(controller, names, &count, &status);
   EXPECT_EQ(status, -3);

   // The shared query answers the upstream handle through the controller name as well.
   char text[32];
   uint32_t size = sizeof(text);
   status = 0;
   KrPxiControllerFinder_GetControllerVendorName(upstream, "Korvath PXI-JEX-4 0a/00/0", text, &size,
                                                 &status);
   // -2 means the name is unknown; a refused handle would give -3. So the upstream handle was
   // accepted by the controller function.
   EXPECT_EQ(status, -2);
   KrPxiUpstreamJexFinder_Finalize();
   status = 0;
   KrPxiControllerFinder_GetControllerVendorName(upstream, "x", text, &size, &status);
   EXPECT_EQ(status, -3);
   // The virtual system belongs to the whole process, so it is replaced here to keep later tests
   // off this machine.
   KrVirtualSystem_Load(nullptr, &loaded);
}

TEST(SharedLibrary, AFailedVersionCheckPrintsOneMessageToStandardError) {
   int32_t status = 0;
   ::testing::internal::CaptureStderr();
   // The arguments are the current and the oldest compatible version of the caller. Both are
   // 0x0F000000, above the installed upper end 0x0E00C000, so the two ranges share no version.
   nKRJEX_3_0::compareVersion(tSSVersion(0x0F000000u), tSSVersion(0x0F000000u), status, "e2e");
   const std::string printed = ::testing::internal::GetCapturedStderr();
   EXPECT_EQ(status, -50252);
   // The complete text is compared, so a second message or a missing line end would fail as well.
   EXPECT_EQ(printed, "[krjexfu] version check failed with status = -50252. Component 'e2e' "
                      "desires the range 0x0F000000 - 0x0F000000 however the installed range is "
                      "0x01000000 - 0x0E00C000\n");

   ::testing::internal::CaptureStderr();
   status = 0;
   // The library's own range is compared with itself, which must succeed and print nothing.
   nKRJEX_3_0::compareVersion(nKRJEX_3_0::getCurrentVersion(status),
                              nKRJEX_3_0::getOldestCompatibleVersion(status), status, "e2e");
   EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
   EXPECT_EQ(status, 0);
}

} // namespace

#include "krjexfu/virtual_system.h"

namespace {

TEST(SharedLibrary, AFailedBridgeAccessInitialisationFailsInitialize) {
   int32_t status = 0;
   KrVirtualSystem_Load(KRJEXFU_TEST_DATA_DIR "/e2e_lifecycle/data/bridge-access-fails.json",
                        &status);
   ASSERT_EQ(status, 0);
   // Starting from null lets the check below show that a failed Initialize hands out no handle.
   KrJexFinderHandle handle = nullptr;
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, -313012);
   EXPECT_EQ(handle, nullptr);
   // Nothing was counted: a Finalize now changes nothing, and on a working machine the family
   // starts normally.
   KrPxiUpstreamJexFinder_Finalize();
   // Clears the -313012 of the failed start, so that the checks below see only the results of the
   // new calls.
   status = 0;
   KrVirtualSystem_Load(nullptr, &status);
   ASSERT_EQ(status, 0);
   KrPxiUpstreamJexFinder_Initialize(&handle, &status);
   EXPECT_EQ(status, 0);
   EXPECT_NE(handle, nullptr);
   KrPxiUpstreamJexFinder_Finalize();
}

} // namespace
