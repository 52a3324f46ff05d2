/*
 * Covers the manager's process-wide instance pointer, its creation and destruction, and the
 * ordering of device keys. A manager is created with a status-taking new and published with
 * setInstance(), after which getInstance() hands it out. The pointer is shared by all tests of the
 * process, so a test that sets it has to clear it again.
 */
#include <gtest/gtest.h>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

TEST(DbManagerInstance, GetInstanceWithoutManagerFails) {
   ASSERT_EQ(cPxiPsDeviceDbManager::instancePointer(), nullptr);
   tStatus status;
   // An arbitrary address that is only compared, not dereferenced: it shows that a failed
   // getInstance() leaves the caller's pointer as it was.
   cPxiPsDeviceDbManager* manager = reinterpret_cast<cPxiPsDeviceDbManager*>(0x1234);
   cPxiPsDeviceDbManager::getInstance(manager, status);
   EXPECT_EQ(status.code, kStatusDbNoManager);
   EXPECT_STREQ(status.component, "krjexfu");
   EXPECT_STREQ(status.file, "pxiHardwareDatabase/cPxiPsDeviceDbManager");
   EXPECT_EQ(manager, reinterpret_cast<cPxiPsDeviceDbManager*>(0x1234));
}

TEST(DbManagerInstance, GetInstanceAfterLoadAndAfterUnload) {
   tStatus loadStatus;
   // This form of new reports a failed allocation in the status and yields null, so the pointer is
   // checked before use.
   auto* created = new (loadStatus) cPxiPsDeviceDbManager();
   ASSERT_NE(created, nullptr);
   cPxiPsDeviceDbManager::setInstance(created);

   tStatus status;
   cPxiPsDeviceDbManager* manager = nullptr;
   cPxiPsDeviceDbManager::getInstance(manager, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(manager, created);

   delete created;
   // Clearing the pointer lets the next lookup report kStatusDbNoManager and leaves no instance
   // behind for later tests.
   cPxiPsDeviceDbManager::setInstance(nullptr);
   manager = nullptr;
   cPxiPsDeviceDbManager::getInstance(manager, status);
   EXPECT_EQ(status.code, kStatusDbNoManager);
   EXPECT_EQ(manager, nullptr);
}

// If the code on entry were ignored, a lookup without an instance would replace -7 by
// kStatusDbNoManager.
TEST(DbManagerInstance, NegativeStatusOnEntryDoesNothing) {
   tStatus status;
   setCode(status, -7, "krjexfu", "unit/other", 3);
   cPxiPsDeviceDbManager* manager = nullptr;
   cPxiPsDeviceDbManager::getInstance(manager, status);
   EXPECT_EQ(status.code, -7);
   EXPECT_STREQ(status.file, "unit/other");
}

TEST(DbManagerLifecycle, UnusedManagerAllocatesNothingAndFreesEverything) {
   const int64_t before = tAllocationHooks::liveBlocks();
   tAllocationHooks::resetCounter();
   tStatus status;
   auto* manager = new (status) cPxiPsDeviceDbManager();
   ASSERT_NE(manager, nullptr);
   // Only the object itself: construction reads nothing and allocates no map entries.
   EXPECT_EQ(tAllocationHooks::count(), 1u);
   EXPECT_TRUE(manager->descriptionIndex().empty());
   EXPECT_TRUE(manager->directoryTimes().empty());
   delete manager;
   EXPECT_EQ(tAllocationHooks::liveBlocks(), before);
}

TEST(DbManagerLifecycle, FailedAllocationYieldsNoManager) {
   tAllocationHooks::resetCounter();
   // The first allocation is the manager object itself, so refusing it means no object comes into
   // being.
   tAllocationHooks::setFailure(1);
   tStatus status;
   auto* manager = new (status) cPxiPsDeviceDbManager();
   tAllocationHooks::setFailure(0);
   EXPECT_EQ(manager, nullptr);
   EXPECT_EQ(status.code, kStatusAllocationFailed);
}

// Two keys, and whether the first sorts before the second.
struct tKeyOrderCase {
   const char16_t* vendorA;
   const char16_t* modelA;
   const char16_t* vendorB;
   const char16_t* modelB;
   bool aBeforeB;
};

class DbKeyOrder : public ::testing::TestWithParam<tKeyOrderCase> {};

TEST_P(DbKeyOrder, VendorThenModelByUnsignedCodeUnits) {
   const auto c = GetParam();
   tPxiPsDeviceKey a{tWString(c.vendorA), tWString(c.modelA)};
   tPxiPsDeviceKey b{tWString(c.vendorB), tWString(c.modelB)};
   tPxiPsDeviceKeyLess less;
   EXPECT_EQ(less(a, b), c.aBeforeB);
   // A key must not be less than itself; an ordered map needs this to recognise equal keys.
   EXPECT_FALSE(less(a, a));
}

// The last two rows use U+FF21. Read as a signed 16-bit number it would be -223 and sort before
// 'z' (0x7A) and U+00E9; unsigned it is 65313 and sorts after both.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbKeyOrder,
    ::testing::Values(tKeyOrderCase{u"A", u"Z", u"B", u"A", true},           // vendor decides first
                      tKeyOrderCase{u"B", u"A", u"A", u"Z", false},          //
                      tKeyOrderCase{u"A", u"1", u"A", u"2", true},           // then the model
                      tKeyOrderCase{u"A", u"X", u"a", u"X", true},           // upper case first
                      tKeyOrderCase{u"Ab", u"X", u"Abc", u"X", true},        // a prefix first
                      tKeyOrderCase{u"\u00e9", u"X", u"\uff21", u"X", true}, // unsigned units
                      tKeyOrderCase{u"\uff21", u"X", u"z", u"X", false}));

} // namespace
