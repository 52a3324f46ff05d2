// The order of instance keys: byte by byte as unsigned bytes, a prefix first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/finder/cPxiUpstreamJexFinder.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tString;

namespace {

// The name becomes the test's suffix through the generator at the end of the table, so it must be
// unique and made of letters and digits only. The two keys must differ, as the test expects a
// strict order between them.
struct tKeyOrderCase {
   const char* name;
   const char* lower;
   const char* higher;
};

class InstanceKeyOrder : public ::testing::TestWithParam<tKeyOrderCase> {};

TEST_P(InstanceKeyOrder, PutsTheLowerKeyFirst) {
   const tKeyOrderCase& c = GetParam();
   const tInstanceKeyLess less;
   EXPECT_TRUE(less(tString(c.lower), tString(c.higher)));
   EXPECT_FALSE(less(tString(c.higher), tString(c.lower)));
   // A key is not less than itself: std::map needs a strict order and treats two keys as equal
   // when neither is less.
   EXPECT_FALSE(less(tString(c.lower), tString(c.lower)));

   // The finder's map keeps that order, whichever key comes first.
   cPxiUpstreamJexFinder finder;
   nKRAPAL000::tStatus status;
   // The higher key goes in first, so a container that merely kept insertion order would fail the
   // comparison below.
   for (const char* key : {c.higher, c.lower}) {
      auto* instance = new (status) tJexInstance();
      ASSERT_NE(instance, nullptr);
      ASSERT_TRUE(finder.addInstance(tString(key), instance, status));
   }
   std::vector<std::string> keys;
   for (const auto& entry : finder.instances()) {
      keys.emplace_back(entry.first.view());
   }
   EXPECT_EQ(keys, (std::vector<std::string>{c.lower, c.higher}));
}

// The first differing byte decides: in Location it is '2' (0x32) against 'a' (0x61), in
// BlankBeforeLetters a second blank (0x20) against '0' (0x30). The last two cases fail under
// signed char, where 0xC3 is -61 and 0x80 is -128, both below any ASCII byte.
INSTANTIATE_TEST_SUITE_P(
    Table, InstanceKeyOrder,
    ::testing::Values(
        tKeyOrderCase{"Location", "Korvath PXI-JEX-4 02/00/0", "Korvath PXI-JEX-4 0a/00/0"},
        tKeyOrderCase{"UpperCaseBeforeLowerCase", "Korvath PXI-JEX-4 00/1e/0",
                      "Korvath pxi-jex-4 00/1e/0"},
        tKeyOrderCase{"BlankBeforeLetters", "Korvath PXI-JEX-4  14/00/0",
                      "Korvath PXI-JEX-4 0a/00/0"},
        tKeyOrderCase{"PrefixFirst", "Korvath PXI", "Korvath PXI-JEX-4"},
        tKeyOrderCase{"HighBytesAfterAscii", "Zeta X 00/00/0", "\xC3\x84gir X 00/00/0"},
        tKeyOrderCase{"Byte7FBefore80", "A\x7F", "A\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstanceKeyOrder, AKeyThatIsThereAlreadyIsNotAddedAgain) {
   cPxiUpstreamJexFinder finder;
   nKRAPAL000::tStatus status;
   auto* first = new (status) tJexInstance();
   tJexInstance second;
   ASSERT_TRUE(finder.addInstance(tString("Korvath PXI-UPL 00/02/0"), first, status));
   // A duplicate is refused through the return value alone. The status stays 0, so a caller that
   // checks only the status does not notice that its instance was left out.
   EXPECT_FALSE(finder.addInstance(tString("Korvath PXI-UPL 00/02/0"), &second, status));
   EXPECT_EQ(status.code, 0);
   ASSERT_EQ(finder.instances().size(), 1u);
   EXPECT_EQ(finder.instances().begin()->second, first);
}

} // namespace
