// An lspci -D dump of a machine with several PCI domains: each domain has its own bus 00 and
// its own 00:00.0, and only a location twice within one domain is refused.
#include <gtest/gtest.h>

#include "krapal/os/virtual/pciSources/pciSources.h"
#include "shared/pciDumps.h"

using namespace nKRJEX_3_0::nVirtual;
using nPciDumps::configDump;

namespace {

const std::string kTwoDomains = configDump("0000:00:00.0", 0x8086, 0x29c0) +
                                configDump("0000:00:1c.0", 0x8086, 0x2448, std::pair(1, 1)) +
                                configDump("0001:00:00.0", 0x10b5, 0x8111, std::pair(1, 2)) +
                                configDump("0001:01:00.0", 0x10b5, 0x8112, std::pair(2, 2)) +
                                configDump("0001:02:00.0", 0x1093, 0x7121);

TEST(DumpDomains, EachDomainKeepsItsOwnFunctionAtTheSameLocation) {
   struct tCase {
      uint32_t domain;
      size_t count;
      uint16_t vendorAt0000; // of the function at 00:00.0
   };
   for (const tCase& c : {tCase{0, 2, 0x8086}, tCase{1, 3, 0x10b5}}) {
      std::vector<tPciFunction> functions;
      std::string error;
      ASSERT_TRUE(readLspciDump(kTwoDomains, "two-domains", c.domain, functions, error))
          << "domain " << c.domain << ": " << error;
      ASSERT_EQ(functions.size(), c.count) << "domain " << c.domain;
      EXPECT_EQ(functions[0].at, (tPciLocation{0, 0, 0}));
      EXPECT_EQ(functions[0].vendorId, c.vendorAt0000) << "domain " << c.domain;
   }
   // A domain the dump does not hold is refused, naming the two it holds.
   std::vector<tPciFunction> none;
   std::string error;
   EXPECT_FALSE(readLspciDump(kTwoDomains, "two-domains", 2, none, error));
   EXPECT_NE(error.find("0000, 0001"), std::string::npos) << error;
}

TEST(DumpDomains, ALocationTwiceInOneDomainIsStillRefused) {
   std::vector<tPciFunction> functions;
   std::string error;
   EXPECT_FALSE(readLspciDump(kTwoDomains + configDump("0001:01:00.0", 0x1093, 0x7121), "twice", 0,
                              functions, error));
   EXPECT_NE(error.find("the function 0001:01:00.0 appears twice"), std::string::npos) << error;
   EXPECT_TRUE(functions.empty());
}

} // namespace
