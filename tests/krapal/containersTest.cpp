/*
 * Checks how the string, vector, list and map wrappers behave when memory runs out: a failed
 * operation leaves the contents as they were and sets a flag on the container, which
 * mergeAllocationFailure turns into a status code. Each failure is armed by a scoped object just
 * before the operation under test and disarmed at the end of its block, so the checks that follow
 * allocate normally. The remaining tests cover stable map addresses, list swap and the halt on an
 * oversized string.
 */
#include <gtest/gtest.h>

#include <string>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

using namespace nKRJEX_3_0::nKRAPAL000;

namespace {

// Makes the allocation `n` from now fail, and only that one.
class tFailNext {
public:
   explicit tFailNext(uint64_t n = 1) {
      // The reset comes first so that n counts from this construction, not from allocations made
      // earlier.
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(n);
   }
   // Zero disarms the failure but leaves the counters readable after the block.
   ~tFailNext() { tAllocationHooks::setFailure(0); }
};

const char* kLongText = "a text long enough to need memory of its own, beyond any small buffer";

TEST(Containers, AFailedStringAllocationSetsTheFlagAndKeepsTheText) {
   tString s("abc");
   {
      tFailNext fail;
      s.append(kLongText);
   }
   EXPECT_TRUE(s.allocationFailed());
   EXPECT_EQ(s, "abc");
   tStatus status;
   EXPECT_TRUE(mergeAllocationFailure(s, status));
   EXPECT_EQ(status.code, -52000);
   EXPECT_STREQ(status.file, "krapal/protons/status/stlStatus");
   EXPECT_EQ(status.line, 46u);
   // The flag stays set after merging.
   EXPECT_TRUE(s.allocationFailed());
}

TEST(Containers, AFailedGrowthOfVectorListAndMapSetsTheirFlags) {
   tVector<int> v;
   tList<int> l;
   tMap<int, int> m;
   {
      tFailNext fail;
      EXPECT_FALSE(v.push_back(1));
   }
   {
      tFailNext fail;
      EXPECT_FALSE(l.push_back(1));
   }
   {
      tFailNext fail;
      EXPECT_EQ(m.insert(1, 2).first, m.end());
   }
   EXPECT_TRUE(v.allocationFailed() && v.empty());
   EXPECT_TRUE(l.allocationFailed() && l.empty());
   EXPECT_TRUE(m.allocationFailed() && m.empty());
   tStatus status;
   EXPECT_FALSE(mergeAllocationFailure(tVector<int>(), status));
   EXPECT_EQ(status.code, 0);
   EXPECT_TRUE(mergeAllocationFailure(m, status));
   EXPECT_EQ(status.code, -52000);
}

TEST(Containers, AnElementWhoseCopyFailsIsNotAdded) {
   const tString element(kLongText);
   tVector<tString> v;
   // Reserved before arming, or growing the buffer would be the allocation that fails.
   ASSERT_TRUE(v.reserve(4));
   {
      // The vector has room: the one allocation is the element's copy of its text.
      tFailNext fail;
      EXPECT_FALSE(v.push_back(element));
   }
   EXPECT_TRUE(v.empty());
   EXPECT_TRUE(v.allocationFailed());

   tList<tString> l;
   {
      tFailNext fail(2); // the list node succeeds, the text copy fails
      EXPECT_FALSE(l.push_back(element));
   }
   EXPECT_TRUE(l.empty());
   EXPECT_TRUE(l.allocationFailed());

   tMap<tString, tString> m;
   {
      // The short key needs no allocation of its own, so the second one is again the copy of the
      // text.
      tFailNext fail(2);
      EXPECT_EQ(m.insert(tString("key"), element).first, m.end());
   }
   EXPECT_TRUE(m.empty());
   EXPECT_TRUE(m.allocationFailed());
   EXPECT_EQ(tAllocationHooks::failedCount(), 1u);
}

TEST(Containers, MapEntriesKeepTheirAddresses) {
   tMap<int, tString> m;
   auto first = m.insert(5, tString(kLongText)).first;
   const tString* address = &first->second;
   // At i = 5 the key is a duplicate, and the insert must leave the long text in place.
   for (int i = 0; i < 100; ++i) {
      m.insert(i, tString("x"));
   }
   EXPECT_EQ(&m.find(5)->second, address);
   EXPECT_EQ(*address, kLongText);
}

TEST(Containers, ListSwapExchangesContentsAndFlags) {
   tList<int> a;
   tList<int> b;
   a.push_back(1);
   a.push_back(2);
   {
      tFailNext fail;
      b.push_back(3);
   }
   a.swap(b);
   EXPECT_TRUE(a.empty());
   EXPECT_TRUE(a.allocationFailed());
   EXPECT_EQ(b.size(), 2u);
   EXPECT_FALSE(b.allocationFailed());
}

TEST(ContainersDeathTest, AStringBeyondItsLargestLengthHalts) {
   EXPECT_DEATH(
       {
          tString s("x");
          s.append(s.std().max_size(), 'y');
       },
       "basic_string");
}

} // namespace
