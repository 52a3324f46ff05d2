// The lookup tables of the machine's PCI functions and the consistency check built on them,
// against plain searches over the function list: on generated machines with repeated locations,
// shared secondary buses, loops of bridges and locations out of range, validate names the same
// fault at the same function, and every lookup gives the function the search in list order gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"

using namespace nKRJEX_3_0::nVirtual;

namespace {

std::string loc(const tPciLocation& a) {
   char buf[16];
   std::snprintf(buf, sizeof buf, "%02x:%02x.%x", a.bus, a.device, a.function);
   return buf;
}

const tPciFunction* searchFunction(const std::vector<tPciFunction>& all, const tPciLocation& at) {
   for (const tPciFunction& f : all) {
      if (f.at == at) {
         return &f;
      }
   }
   return nullptr;
}

const tPciFunction* searchParent(const std::vector<tPciFunction>& all, uint8_t bus) {
   for (const tPciFunction& f : all) {
      if (f.secondaryBus && *f.secondaryBus == bus) {
         return &f;
      }
   }
   return nullptr;
}

// The check done the plain way: every pair of functions, and every chain of parents walked.
bool searchValidate(const cVirtualSystem& s, std::string& error, size_t& index) {
   const auto& all = s.pciFunctions();
   for (size_t i = 0; i < all.size(); ++i) {
      const tPciFunction& f = all[i];
      index = i;
      if (f.at.device > 31 || f.at.function > 7) {
         error = "the location " + loc(f.at) + " is out of range (device 0-1f, function 0-7)";
         return false;
      }
      for (size_t j = 0; j < i; ++j) {
         if (all[j].at == f.at) {
            error = "a second function at " + loc(f.at);
            return false;
         }
         if (f.secondaryBus && all[j].secondaryBus && *all[j].secondaryBus == *f.secondaryBus) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "the secondary bus %02x is already behind ",
                          *f.secondaryBus);
            error = buf + loc(all[j].at);
            return false;
         }
      }
      if (f.secondaryBus && *f.secondaryBus == f.at.bus) {
         error = "the bridge at " + loc(f.at) + " has its own bus as secondary bus";
         return false;
      }
   }
   for (size_t i = 0; i < all.size(); ++i) {
      uint8_t bus = all[i].at.bus;
      for (size_t steps = 0;; ++steps) {
         const tPciFunction* parent = searchParent(all, bus);
         if (parent == nullptr) {
            break;
         }
         if (steps > all.size()) {
            index = i;
            error = "the bridges above " + loc(all[i].at) + " form a loop";
            return false;
         }
         bus = parent->at.bus;
      }
   }
   return true;
}

// A machine on a few buses, so that its functions meet: locations repeat, bridges share
// secondary buses and chains of bridges close into loops.
cVirtualSystem generatedMachine(std::mt19937& random) {
   cVirtualSystem s;
   const uint32_t buses = 2 + random() % 10;
   const size_t count = random() % 40;
   // Half of the machines have distinct locations and secondary buses, so that the loop check
   // decides their fate.
   const bool distinct = random() % 2 == 0;
   std::vector<uint8_t> secondary;
   for (uint32_t b = 0; b < buses + 2; ++b) {
      secondary.push_back(uint8_t(b));
   }
   std::shuffle(secondary.begin(), secondary.end(), random);
   for (size_t i = 0; i < count; ++i) {
      tPciFunction f;
      f.at.bus = uint8_t(random() % buses);
      if (distinct) {
         f.at.device = uint8_t(i % 32);
         f.at.function = uint8_t(i / 32);
      } else {
         f.at.device = uint8_t(random() % 50 == 0 ? 32 + random() % 10 : random() % 4);
         f.at.function = uint8_t(random() % 60 == 0 ? 8 : random() % 3);
      }
      f.vendorId = uint16_t(0x8086 + random() % 2);
      f.deviceId = uint16_t(random() % 3);
      if (distinct ? (i < secondary.size() && random() % 2 == 0) : random() % 3 == 0) {
         f.secondaryBus = distinct ? secondary[i] : uint8_t(random() % (buses + 2));
      }
      s.addPciFunction(f);
   }
   return s;
}

TEST(PciTables, ValidateNamesTheFaultThePairwiseCheckNames) {
   std::mt19937 random(1223);
   size_t valid = 0;
   size_t loops = 0;
   for (int round = 0; round < 3000 && !HasFailure(); ++round) {
      const cVirtualSystem s = generatedMachine(random);
      std::string expected;
      size_t expectedIndex = 0;
      const bool expectedOk = searchValidate(s, expected, expectedIndex);
      std::string error;
      size_t index = 0;
      bool isInterface = true;
      const bool ok = s.validate(error, &index, &isInterface);
      ASSERT_EQ(ok, expectedOk) << error << " / " << expected;
      if (!ok) {
         EXPECT_EQ(error, expected);
         EXPECT_EQ(index, expectedIndex) << error;
         EXPECT_FALSE(isInterface);
         loops += error.find("form a loop") != std::string::npos ? 1 : 0;
      }
      valid += ok ? 1 : 0;
   }
   // Both outcomes, and loops among the faults, were met.
   EXPECT_GT(valid, 100u);
   EXPECT_GT(loops, 20u);
}

TEST(PciTables, LookupsGiveTheFirstFunctionInListOrder) {
   std::mt19937 random(2312);
   for (int round = 0; round < 500 && !HasFailure(); ++round) {
      const cVirtualSystem s = generatedMachine(random);
      const auto& all = s.pciFunctions();
      for (uint32_t bus = 0; bus < 14; ++bus) {
         EXPECT_EQ(s.parentBridgeOf(uint8_t(bus)), searchParent(all, uint8_t(bus)));
         for (uint8_t device = 0; device < 34; device += device == 4 ? 28 : 1) {
            for (uint8_t function = 0; function < 9; ++function) {
               const tPciLocation at{uint8_t(bus), device, function};
               EXPECT_EQ(s.findFunction(at), searchFunction(all, at)) << loc(at);
            }
         }
      }
      for (uint16_t vendor = 0x8086; vendor <= 0x8087; ++vendor) {
         for (uint16_t device = 0; device < 4; ++device) {
            std::vector<uint32_t> expected;
            for (size_t i = 0; i < all.size(); ++i) {
               if (all[i].secondaryBus && all[i].vendorId == vendor && all[i].deviceId == device) {
                  expected.push_back(uint32_t(i));
               }
            }
            const std::vector<uint32_t>* found = s.bridgesWithIds(vendor, device);
            EXPECT_EQ(found == nullptr ? std::vector<uint32_t>() : *found, expected);
         }
      }
      // Root buses: each bus with a function that is no bridge's secondary bus, ascending.
      std::vector<uint8_t> roots;
      for (uint32_t bus = 0; bus < 256; ++bus) {
         bool used = false;
         for (const tPciFunction& f : all) {
            used = used || f.at.bus == bus;
         }
         if (used && searchParent(all, uint8_t(bus)) == nullptr) {
            roots.push_back(uint8_t(bus));
         }
      }
      EXPECT_EQ(s.rootBuses(), roots);
   }
}

TEST(PciTables, ACopiedMachineKeepsItsTables) {
   cVirtualSystem s;
   s.addPciFunction({0, 0x1c, 0}, 0x8086, 0x2448, uint8_t(0x0a));
   s.addPciFunction({0x0a, 0, 0}, 0x10b5, 0x8111);
   const cVirtualSystem copy = s;
   ASSERT_NE(copy.findFunction({0x0a, 0, 0}), nullptr);
   EXPECT_EQ(copy.findFunction({0x0a, 0, 0}), &copy.pciFunctions()[1]);
   EXPECT_EQ(copy.parentBridgeOf(0x0a), &copy.pciFunctions()[0]);
   EXPECT_EQ(copy.findFunction({0x0b, 0, 0}), nullptr);
}

TEST(PciTables, AFullMachineOfDistinctLocationsValidates) {
   // Every bus but the last behind a bridge on bus 0, and every location of buses 1-255 used.
   cVirtualSystem s;
   for (uint32_t bus = 1; bus < 256; ++bus) {
      s.addPciFunction({0, uint8_t((bus - 1) / 8), uint8_t((bus - 1) % 8)}, 0x8086, 0x2448,
                       uint8_t(bus));
   }
   for (uint32_t bus = 1; bus < 256; ++bus) {
      for (uint32_t slot = 0; slot < 256; ++slot) {
         s.addPciFunction({uint8_t(bus), uint8_t(slot >> 3), uint8_t(slot & 7)}, 0x1093, 0x7121);
      }
   }
   std::string error;
   EXPECT_TRUE(s.validate(error)) << error;
   EXPECT_EQ(s.rootBuses(), std::vector<uint8_t>{0});
   ASSERT_NE(s.findFunction({0xff, 0x1f, 7}), nullptr);
   EXPECT_EQ(s.findFunction({0xff, 0x1f, 7}), &s.pciFunctions().back());
   ASSERT_NE(s.bridgesWithIds(0x8086, 0x2448), nullptr);
   EXPECT_EQ(s.bridgesWithIds(0x8086, 0x2448)->size(), 255u);
}

} // namespace
