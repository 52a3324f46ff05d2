// What the two finders record from a matched device interface.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"
#include "source/finder/cPxi1ControllerFinder.h"
#include "source/finder/cPxiUpstreamJexFinder.h"

using namespace nKRJEX_3_0;
using nKRAPAL000::tDeviceInterfaceIterator;
using nKRAPAL000::tStatus;
using nVirtual::cScopedSystem;
using nVirtual::cVirtualSystem;

namespace {

// Calls onDeviceMatched of both finders on an interface made in a virtual system, with no
// discovery pass around it. The controller tests follow a PCI location into a fourth-generation
// instance, and the upstream tests follow a registry value into the serial number. Each test
// installs its system before it makes the iterator, because the iterator looks for its interface
// there. Both halves share this class GUID.
const nKRAPAL000::nOs::tGuid kLinkClass =
    *nVirtual::parseGuid("{DFC32E22-044D-41A4-831C-A68E8740CC0B}");

// ---- The controller finder ---------------------------------------------------------------
cVirtualSystem linkDevice(bool withHardwareKey) {
   cVirtualSystem system;
   system.addPciFunction({0x0b, 0x01, 0x2}, 0x1093, 0x7121);
   auto& d = system.addInterface(kLinkClass, "\\\\?\\pci#link");
   // Without a function the interface has no location to give, and the read of it ends in
   // kStatusNotFound.
   if (withHardwareKey) {
      d.function = nVirtual::tPciLocation{0x0b, 0x01, 0x2};
   }
   return system;
}

TEST(ControllerDeviceMatched, AFourthGenerationInstanceRecordsTheLinkDevicesLocation) {
   cScopedSystem scope(linkDevice(true));
   cPxi1ControllerFinder finder;
   tStatus status;
   tDeviceInterfaceIterator it(kLinkClass, status);
   ASSERT_TRUE(it.hasInterface());
   tJex4ControllerInstance jex4;
   finder.onDeviceMatched(it, &jex4, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(jex4.busNumber, 0x0bu);
   EXPECT_EQ(jex4.deviceNumber, 1u);
   EXPECT_EQ(jex4.functionNumber, 2u);
}

TEST(ControllerDeviceMatched, APlainInstanceReadsNothing) {
   cScopedSystem scope(linkDevice(true));
   cPxi1ControllerFinder finder;
   tStatus status;
   tDeviceInterfaceIterator it(kLinkClass, status);
   // Reset after the iterator is made, so that the count below belongs to onDeviceMatched alone.
   nVirtual::resetCallCounts();
   tJexInstance plain;
   finder.onDeviceMatched(it, &plain, status);
   EXPECT_EQ(status.code, 0);
   // Zero opened device keys shows that the kind of instance is settled before the registry is
   // touched.
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kSetupDiOpenDevRegKey), 0u);
}

TEST(ControllerDeviceMatched, AFailedReadLeavesItsErrorAndTheRestIsNotRead) {
   cScopedSystem scope(linkDevice(false));
   cPxi1ControllerFinder finder;
   tStatus status;
   tDeviceInterfaceIterator it(kLinkClass, status);
   nVirtual::resetCallCounts();
   tJex4ControllerInstance jex4;
   finder.onDeviceMatched(it, &jex4, status);
   EXPECT_EQ(status.code, nKRAPAL000::kStatusNotFound);
   // A single open: after the first failure the other numbers are not tried, and the bus number
   // keeps its initial 0.
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kSetupDiOpenDevRegKey), 1u);
   EXPECT_EQ(jex4.busNumber, 0u);
}

// ---- The upstream finder: the serial number ------------------------------------------------
std::vector<uint8_t> utf16le(const std::u16string& text) {
   std::vector<uint8_t> bytes;
   for (char16_t c : text) {
      // Low byte first, as the registry holds UTF-16 text: 'A' (0x0041) becomes 0x41, 0x00.
      bytes.push_back(uint8_t(c & 0xFF));
      bytes.push_back(uint8_t(c >> 8));
   }
   return bytes;
}

struct tSerialCase {
   const char* name;
   bool hasDeviceProperties;
   std::optional<uint32_t> type; // none: no serialNumber value
   std::vector<uint8_t> bytes;
   // The code already in the status when the finder is called; `code` is the one expected after
   // it.
   int32_t statusBefore;
   int32_t code;
   const char* serial;
};

class SerialNumberRead : public ::testing::TestWithParam<tSerialCase> {};

TEST_P(SerialNumberRead, ReadsTheSizeThenTheTextUpToItsNul) {
   const tSerialCase& c = GetParam();
   cVirtualSystem system;
   auto& d = system.addInterface(kLinkClass, "\\\\?\\pci#upstream");
   d.hasHardwareKey = true;
   d.hardwareKey.setDword("BusProperties", "pciBusNumber", 4);
   if (c.hasDeviceProperties) {
      // Makes the subkey exist with some other value, so that a missing value and a missing subkey
      // are separate cases.
      d.hardwareKey.setString("DeviceProperties", "firmware", "2.1");
   }
   if (c.type) {
      d.hardwareKey.setBytes("DeviceProperties", "serialNumber", *c.type, c.bytes);
   }
   cScopedSystem scope(system);
   cPxiUpstreamJexFinder finder;
   tStatus status;
   if (c.statusBefore != 0) {
      // An earlier warning does not stop the read, and a successful read does not clear it: 1 goes
      // in and 1 comes out.
      nKRAPAL000::setCode(status, c.statusBefore, "krjexfu", "source/finder/cJexFinder", 1);
   }
   tDeviceInterfaceIterator it(kLinkClass, status);
   ASSERT_TRUE(it.hasInterface());
   tJexInstance instance;
   // Old text that must not outlive the call: after an error the serial number is expected to be
   // empty.
   instance.serialNumber = "stale";
   finder.onDeviceMatched(it, &instance, status);
   EXPECT_EQ(status.code, c.code);
   if (c.code >= 0) {
      EXPECT_EQ(std::string(instance.serialNumber.view()), c.serial);
   } else {
      EXPECT_TRUE(instance.serialNumber.empty());
   }
   // Holds for the failing cases too: a key opened before the error must still be closed.
   EXPECT_EQ(nVirtual::openHandles().registryKeys, 0u);
}

const uint32_t kSz = nKRAPAL000::nOs::kRegSz;
const uint32_t kBinary = nKRAPAL000::nOs::kRegBinary;

// The lengths are passed to u16string because the texts contain a NUL. With 7, "A1B2\0XY" keeps
// the X and Y behind the NUL, and the result must end before them. The binary case holds one byte
// for each character, so its three bytes are read as "SN7" and not as UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialNumberRead,
    ::testing::Values(
        tSerialCase{"TenCharacters", true, kSz, utf16le(std::u16string(u"0123456789\0", 11)), 0, 0,
                    "0123456789"},
        tSerialCase{"BytesAfterANul", true, kSz, utf16le(std::u16string(u"A1B2\0XY", 7)), 0, 0,
                    "A1B2"},
        tSerialCase{"EmptyText", true, kSz, utf16le(std::u16string(u"\0", 1)), 0, 0, ""},
        tSerialCase{"BinaryWithoutNul", true, kBinary, {'S', 'N', '7'}, 0, 0, "SN7"},
        tSerialCase{"WarningBeforeIsKept", true, kSz, utf16le(std::u16string(u"77\0", 3)), 1, 1,
                    "77"},
        tSerialCase{"MissingValue", true, std::nullopt, {}, 0, nKRAPAL000::kStatusNotFound, ""},
        tSerialCase{"MissingSubkey", false, std::nullopt, {}, 0, nKRAPAL000::kStatusNotFound, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialNumberRead, WithoutAnInstanceNothingIsRead) {
   cScopedSystem scope(linkDevice(true));
   cPxiUpstreamJexFinder finder;
   tStatus status;
   tDeviceInterfaceIterator it(kLinkClass, status);
   nVirtual::resetCallCounts();
   finder.onDeviceMatched(it, nullptr, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_EQ(nVirtual::callCount(nVirtual::tCall::kSetupDiOpenDevRegKey), 0u);
}

} // namespace
