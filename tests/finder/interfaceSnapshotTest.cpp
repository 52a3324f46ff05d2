// The device interfaces of a pass, enumerated once per class: every search through the snapshot
// gives the outcome of walking all classes and interfaces for that one node, as each search did
// before, and a pass enumerates each class once.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "source/finder/cInterfaceSnapshot.h"
#include "source/finder/cPxi1ControllerFinder.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tDeviceInterfaceIterator;
using nKRAPAL000::tStatus;
using nVirtual::cVirtualSystem;

namespace {

// The zero GUID ends the list, and the loops below stop there. Three classes remain to be
// searched, with indexes 0 to 2.
const nKRAPAL000::nOs::tGuid kClasses[] = {
    *nVirtual::parseGuid("{0CF2A7C6-A390-44EF-9FAC-B9F44A04C15F}"),
    *nVirtual::parseGuid("{DA713A29-87BD-4E33-81AF-EE58994E1874}"),
    *nVirtual::parseGuid("{41A5E765-BED5-4AAF-8A5A-DB499DC1A646}"),
    nKRAPAL000::nOs::tGuid{},
};

// Makes `node` the device node of function `function` of the board 1093:7121, subsystem
// 1093:7222.
void setBoardFunction(cJexComponentNode& node, uint16_t function) {
   node.type = kDevice;
   node.function = function;
   node.manufCode = 0x1093;
   node.modelCode = 0x7121;
   node.hasSubsystemCodes = true;
   node.subsystemManufCode = 0x1093;
   node.subsystemModelCode = 0x7222;
}

bool readValue(tDeviceInterfaceIterator& it, const char* name, uint32_t& value, tStatus& status) {
   // The value is cleared first, so a failed read leaves 0 and not the value of an earlier one.
   // Success means a code of 0 or above: a warning already in the status does not count as a
   // failure.
   value = 0;
   it.getProperty("BusProperties", name, &value, sizeof(value), nullptr, status);
   return status.code >= 0;
}

// The search of one device node as it was made before there was a snapshot: every class, every
// interface, read again. Returns the device path of the match ("" for none).
std::string walkEveryInterface(uint32_t bus, uint32_t device, const cJexComponentNode& node,
                               tStatus& status) {
   for (const auto* guid = kClasses; !(*guid == nKRAPAL000::nOs::tGuid{}); ++guid) {
      tDeviceInterfaceIterator it(*guid, status);
      if (status.code < 0) {
         return "";
      }
      for (; it.hasInterface(); it.next()) {
         uint32_t b = 0, d = 0, f = 0;
         // An unreadable location ends the whole search with its error; the interface is not
         // skipped. One interface without a hardware key thus hides every match that comes after
         // it, and the snapshot has to reproduce this.
         if (!readValue(it, "pciBusNumber", b, status) ||
             !readValue(it, "pciDeviceNumber", d, status) ||
             !readValue(it, "pciFunctionNumber", f, status)) {
            return "";
         }
         // The location is compared before any identifier is read, so missing identifiers of a
         // device elsewhere never reach the status.
         if (b != bus || d != device || f != node.function) {
            continue;
         }
         uint32_t v = 0, m = 0;
         // A failed identifier read, unlike a failed location read, does not return: it clears
         // `matched`, and the loop goes on to the next interface with the same status.
         bool matched = readValue(it, "pciVendorID", v, status) &&
                        readValue(it, "pciDeviceID", m, status) && v == node.manufCode &&
                        m == node.modelCode;
         // A node without subsystem codes matches on vendor and device alone, and the subsystem
         // values are then not read at all.
         if (matched && node.hasSubsystemCodes) {
            uint32_t sv = 0, s = 0;
            matched = readValue(it, "pciSubsystemVendorID", sv, status) &&
                      readValue(it, "pciSubsystemID", s, status) && sv == node.subsystemManufCode &&
                      s == node.subsystemModelCode;
         }
         if (matched) {
            nKRAPAL000::tDevicePath path{};
            it.getDevicePath(path, status);
            return path.path;
         }
      }
   }
   return "";
}

// The file and line of the status are part of the comparison. A failure that the snapshot answers
// from kept results must therefore carry the same origin as one met by reading again.
struct tOutcome {
   std::string path;
   int32_t code = 0;
   std::string file;
   uint32_t line = 0;
   bool operator==(const tOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const tOutcome& o) {
   return out << "'" << o.path << "' " << o.code << " " << o.file << ":" << o.line;
}

tOutcome outcome(const std::string& path, const tStatus& status) {
   return {path, status.code, status.file, status.line};
}

// Interfaces of the three classes at a few locations with a few identifiers; some without a
// hardware key, some without identifiers or subsystem values.
cVirtualSystem randomMachine(std::mt19937& random) {
   cVirtualSystem system;
   // Gives 0 to n - 1. The standard fixes the output of mt19937, so the remainder yields the same
   // machines with every library, which a std distribution would not promise.
   auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
   for (const auto* guid = kClasses; !(*guid == nKRAPAL000::nOs::tGuid{}); ++guid) {
      const uint32_t count = pick(10);
      for (uint32_t i = 0; i < count; ++i) {
         // Class index and interface index make each path unique, as in pci#1-4, so equal paths in
         // the comparison mean that the same interface was found.
         auto& d = system.addInterface(*guid, "\\\\?\\pci#" + std::to_string(guid - kClasses) +
                                                  "-" + std::to_string(i));
         // Kinds 0 to 3 each lack something and 4 to 11 are complete, so about a third of the
         // interfaces are defective.
         const uint32_t kind = pick(12);
         if (kind == 0) {
            continue; // no hardware key: the location cannot be read
         }
         d.hasHardwareKey = true;
         auto set = [&](const char* name, uint32_t value) {
            d.hardwareKey.setDword("BusProperties", name, value);
         };
         set("pciBusNumber", 1 + pick(2));
         set("pciDeviceNumber", pick(2));
         set("pciFunctionNumber", pick(2));
         if (kind == 1) {
            continue; // a location only
         }
         // Kind 2 has a device identifier but no vendor identifier, so the first identifier read
         // at its location fails.
         if (kind != 2) {
            set("pciVendorID", 0x1000 + pick(2));
         }
         set("pciDeviceID", 0x20 + pick(2));
         if (kind != 3) {
            set("pciSubsystemVendorID", 0x30 + pick(2));
            set("pciSubsystemID", 0x40 + pick(2));
         }
      }
   }
   return system;
}

TEST(InterfaceSnapshot, EverySearchGivesTheOutcomeOfWalkingEveryInterface) {
   std::mt19937 random(20261223);
   // These counters guard against an empty success: both sides would also agree if nearly all of
   // the 150 * 24 = 3600 searches found nothing.
   size_t matches = 0;
   size_t failures = 0;
   for (int machine = 0; machine < 150; ++machine) {
      nVirtual::cScopedSystem scope(randomMachine(random));
      ASSERT_TRUE(scope.installed());
      // One snapshot serves all 24 searches of a machine, so later searches run on what earlier
      // ones left behind, failures included. It is declared after the scope and so is destroyed
      // while the machine is still installed.
      cInterfaceSnapshot snapshot(kClasses);
      for (int search = 0; search < 24; ++search) {
         cJexComponentNode node;
         node.type = kDevice;
         // The node's values come from the same small ranges as those in randomMachine; wider ones
         // would make matches rare.
         node.function = uint16_t(random() % 2);
         node.manufCode = uint16_t(0x1000 + random() % 2);
         node.modelCode = uint16_t(0x20 + random() % 2);
         node.hasSubsystemCodes = random() % 2 == 0;
         node.subsystemManufCode = uint16_t(0x30 + random() % 2);
         node.subsystemModelCode = uint16_t(0x40 + random() % 2);
         const uint32_t bus = 1 + random() % 2;
         const uint32_t device = random() % 2;
         // Now and then a search that starts with a warning in the record.
         const int32_t entry = random() % 4 == 0 ? 7 : 0;

         tStatus expectedStatus;
         expectedStatus.code = entry;
         const std::string expectedPath = walkEveryInterface(bus, device, node, expectedStatus);

         tStatus status;
         status.code = entry;
         tDeviceSearch found;
         tDeviceInterfaceIterator* it = snapshot.find(bus, device, node, found, status);
         std::string path;
         if (it != nullptr) {
            nKRAPAL000::tDevicePath text{};
            // The path is read with a status of its own, so this call cannot change the one that
            // is compared below.
            tStatus pathStatus;
            it->getDevicePath(text, pathStatus);
            path = text.path;
            EXPECT_TRUE(found.matched);
         }
         ASSERT_EQ(outcome(path, status), outcome(expectedPath, expectedStatus))
             << "machine " << machine << ", search " << search;
         matches += path.empty() ? 0 : 1;
         failures += status.code < 0 ? 1 : 0;
      }
   }
   // The table reaches every outcome often.
   EXPECT_GT(matches, 250u);
   EXPECT_GT(failures, 250u);
}

TEST(InterfaceSnapshot, EachClassIsEnumeratedOnceAndEachValueReadOnce) {
   cVirtualSystem system;
   for (uint8_t f = 0; f < 8; ++f) {
      system.addPciFunction({0x05, 0x00, f}, 0x1093, 0x7121, std::nullopt, 0x1093, 0x7222);
      // No hardware key values are set here: `function` ties the interface to the PCI function
      // added above, and the search reads that function's location and identifiers.
      system.addInterface(kClasses[1], "\\\\?\\pci#" + std::to_string(f)).function =
          nVirtual::tPciLocation{0x05, 0x00, f};
   }
   nVirtual::cScopedSystem scope(system);
   cInterfaceSnapshot snapshot(kClasses);
   // The reset comes after the snapshot is built, so the counts cover the searches alone. The two
   // enumerations expected below must therefore happen inside find.
   nVirtual::resetCallCounts();
   // The second and third rounds ask for the same nodes again and must add nothing to the call
   // counts.
   for (int round = 0; round < 3; ++round) {
      for (uint16_t f = 0; f < 8; ++f) {
         cJexComponentNode node;
         setBoardFunction(node, f);
         tStatus status;
         tDeviceSearch found;
         ASSERT_NE(snapshot.find(5, 0, node, found, status), nullptr);
         EXPECT_EQ(found.classIndex, 1u);
         EXPECT_EQ(found.interfaceIndex, f);
         // Class 0 is empty but still counts as searched. The search stops at the match in class
         // 1, so class 2 is never enumerated.
         EXPECT_EQ(found.classesSearched, 2u);
         // The figures describe the single search, even when it is answered from kept values:
         // function 3 passes interfaces 0 to 3 and reports 4.
         EXPECT_EQ(found.interfacesSeen, f + 1u);
      }
   }
   // The first two classes once each; 8 interfaces, each with its 7 values read once.
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kSetupDiGetClassDevsW), 2u);
   // The seven values are three for the location, two identifiers and two subsystem identifiers,
   // which makes 56 reads. Walking every interface takes 3 * (f + 1) + 4 reads for function f, 140
   // a round and 420 for the three rounds.
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kSetupDiOpenDevRegKey), 8u * 7u);
}

TEST(InterfaceSnapshot, ASearchThatFindsNothingSaysWhatItSaw) {
   cVirtualSystem system;
   // The subsystem is 0x7223 where the node asks for 0x7222, so location, vendor and device agree
   // and only the last comparison fails.
   system.addPciFunction({0x05, 0x00, 0}, 0x1093, 0x7121, std::nullopt, 0x1093, 0x7223);
   system.addInterface(kClasses[0], "\\\\?\\pci#a").function = nVirtual::tPciLocation{5, 0, 0};
   system.addInterface(kClasses[2], "\\\\?\\pci#b").function = nVirtual::tPciLocation{5, 0, 0};
   nVirtual::cScopedSystem scope(system);
   cInterfaceSnapshot snapshot(kClasses);
   cJexComponentNode node;
   setBoardFunction(node, 0);
   tStatus status;
   tDeviceSearch found;
   EXPECT_EQ(snapshot.find(5, 0, node, found, status), nullptr);
   // Finding nothing is no error: the null result alone tells it, and `found` holds the reason.
   EXPECT_EQ(status.code, 0);
   EXPECT_FALSE(found.matched);
   EXPECT_EQ(found.classesSearched, 3u);
   EXPECT_EQ(found.interfacesSeen, 2u);
   // Both interfaces lie at the searched location with other identifiers, one in class 0 and one
   // in class 2. The first mismatch does not end the search.
   EXPECT_EQ(found.differingAtLocation, 2u);
   EXPECT_TRUE(found.subsystemCompared);
   // This is the value read from the hardware, not the 0x7222 that was asked for.
   EXPECT_EQ(found.subsystemId, 0x7223u);
}

} // namespace
