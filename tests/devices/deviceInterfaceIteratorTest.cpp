// The device-interface iterator and the registry value reads, on virtual machines built in code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krapal/os/virtual/virtualSystem.h"
#include "krapal/protons/driver/tWinRegistryKey.h"
#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"

using namespace nKRJEX_3_0;
using namespace nKRJEX_3_0::nKRAPAL000;
using nVirtual::cScopedSystem;
using nVirtual::cVirtualSystem;
using nVirtual::tCall;

namespace {

// Walks the device interfaces of one class and reads their paths and registry values, on a machine
// that a cScopedSystem installs for the length of a test. The status runs through each step:
// constructor, path query and property read take the same tStatus, a negative code on entry stops
// the work, and a positive one survives it. Failures are injected per system call, and counters of
// calls and open handles show what an operation touched or left open.
const nOs::tGuid kClassA = *nVirtual::parseGuid("{DFC32E22-044D-41A4-831C-A68E8740CC0B}");
const nOs::tGuid kClassB = *nVirtual::parseGuid("{0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}");
const nOs::tGuid kClassEmpty = *nVirtual::parseGuid("{95FF5062-E3CC-4B9E-8C32-28D74229CB91}");

// Two interfaces of class A with hardware keys, one of class B between them, one of class A that
// is not present, and one of class A without a hardware key.
cVirtualSystem deviceMachine() {
   // The order of the additions matters: the property table addresses interfaces by their position
   // among the present ones of class A. The hidden one takes no position, so 0 is the first, 1 the
   // second and 2 the one without a hardware key.
   cVirtualSystem system;
   system.addPciFunction({0x0b, 0x00, 0x0}, 0x1093, 0x7121, std::nullopt, 0x1093, 0x7222);
   system.addPciFunction({0x0c, 0x02, 0x1}, 0x1093, 0x7130);
   {
      // The block ends the reference before the next addInterface call, so no reference into the
      // system is used after a further addition.
      auto& d = system.addInterface(kClassA, "\\\\?\\pci#ven_1093&dev_7121#first");
      // Ties the interface to the PCI function added above; the table below expects its bus 0x0b
      // and its IDs 0x7121 and 0x7222 under BusProperties.
      d.function = nVirtual::tPciLocation{0x0b, 0x00, 0x0};
      d.hasHardwareKey = true;
      // Eight characters, so a read reports 9 bytes with the terminating NUL.
      d.hardwareKey.setString("DeviceProperties", "serialNumber", "01A2B3C4");
   }
   system.addInterface(kClassB, "\\\\?\\pci#other#b");
   {
      auto& d = system.addInterface(kClassA, "\\\\?\\pci#hidden");
      d.present = false;
   }
   {
      auto& d = system.addInterface(kClassA, "\\\\?\\pci#ven_1093&dev_7130#second");
      // This interface gets a PCI function but no DeviceProperties string, so its BusProperties
      // values can be read while its serialNumber is reported as not found.
      d.function = nVirtual::tPciLocation{0x0c, 0x02, 0x1};
   }
   system.addInterface(kClassA, "\\\\?\\pci#no-hardware-key");
   return system;
}

// Collects the paths by running the iterator to its end. The caller's status goes through the
// constructor and each path query, so a code left by an earlier call also affects this one.
std::vector<std::string> pathsOf(const nOs::tGuid& guid, tStatus& status) {
   std::vector<std::string> paths;
   tDeviceInterfaceIterator it(guid, status);
   for (; it.hasInterface(); it.next()) {
      tDevicePath path{};
      it.getDevicePath(path, status);
      // A negative status would make the remaining queries pointless, so the paths gathered so far
      // are returned and the caller sees the code.
      if (status.code < 0) {
         break;
      }
      // The length counts the terminating NUL.
      EXPECT_EQ(path.length, std::strlen(path.path) + 1);
      paths.emplace_back(path.path);
   }
   return paths;
}

TEST(DeviceInterfaceIterator, VisitsThePresentInterfacesOfOneClassInOrder) {
   cScopedSystem scope(deviceMachine());
   ASSERT_TRUE(scope.installed());
   tStatus status;
   EXPECT_EQ(pathsOf(kClassA, status),
             (std::vector<std::string>{"\\\\?\\pci#ven_1093&dev_7121#first",
                                       "\\\\?\\pci#ven_1093&dev_7130#second",
                                       "\\\\?\\pci#no-hardware-key"}));
   EXPECT_EQ(status.code, 0);
   // Reuses the status of the first walk, which the line above has shown to be 0.
   EXPECT_EQ(pathsOf(kClassB, status), (std::vector<std::string>{"\\\\?\\pci#other#b"}));
   // Both iterators were destroyed when pathsOf returned, so each must have released its device
   // set by now.
   EXPECT_EQ(nVirtual::openHandles().deviceInfoSets, 0u);
}

TEST(DeviceInterfaceIterator, AClassWithoutPresentInterfacesHasNoneAtOnce) {
   cScopedSystem scope(deviceMachine());
   tStatus status;
   // A positive code is a warning: an empty enumeration must neither clear it nor replace the
   // place it was set.
   setCode(status, 5, "krjexfu", "caller", 1);
   tDeviceInterfaceIterator it(kClassEmpty, status);
   EXPECT_FALSE(it.hasInterface());
   EXPECT_EQ(status.code, 5);
   EXPECT_STREQ(status.file, "caller");
}

TEST(DeviceInterfaceIterator, ANegativeStatusOnEntryEnumeratesNothing) {
   cScopedSystem scope(deviceMachine());
   tStatus status;
   setCode(status, -7, "krjexfu", "caller", 1);
   tDeviceInterfaceIterator it(kClassA, status);
   EXPECT_FALSE(it.hasInterface());
   EXPECT_EQ(status.code, -7);
   // The entry check comes before the first system call; a later check would leave a count here.
   EXPECT_EQ(nVirtual::callCount(tCall::kSetupDiGetClassDevsW), 0u);
}

TEST(DeviceInterfaceIterator, AFailedDeviceSetIsAConvertedSystemError) {
   cScopedSystem scope(deviceMachine());
   nVirtual::failCall(tCall::kSetupDiGetClassDevsW, 1, 5); // access denied
   tStatus status;
   tDeviceInterfaceIterator it(kClassA, status);
   EXPECT_FALSE(it.hasInterface());
   EXPECT_EQ(status.code, kStatusAccessDenied);
   // The file recorded in the status is the iterator's own, so the error was converted there and
   // not passed on raw.
   EXPECT_STREQ(status.file, kDeviceInterfaceIteratorFile);
   // Stepping an iterator that never got a device set must do no harm and find nothing.
   it.next();
   EXPECT_FALSE(it.hasInterface());
}

// ---- Properties -----------------------------------------------------------------------------
struct tPropertyCase {
   // Also becomes the suffix of the generated test name, so it must be unique and made of letters,
   // digits or underscores.
   const char* name;
   int interfaceIndex; // position among the present interfaces of class A
   const char* subkey;
   const char* value;
   uint32_t bufferSize; // 0: no buffer
   int32_t code;
   // 0xDEAD is the marker the size starts with; in a row it means that the size is not compared.
   uint64_t reportedSize;
   uint32_t firstWord; // the value's first 32-bit word, when read
};

class PropertyRead : public ::testing::TestWithParam<tPropertyCase> {};

TEST_P(PropertyRead, GivesTheValueOrItsSizeOrTheConvertedError) {
   const tPropertyCase& c = GetParam();
   cScopedSystem scope(deviceMachine());
   tStatus status;
   tDeviceInterfaceIterator it(kClassA, status);
   // The constructor already stands on the first present interface, so index 0 needs no step and
   // index 2 needs two.
   for (int i = 0; i < c.interfaceIndex; ++i) {
      it.next();
   }
   ASSERT_TRUE(it.hasInterface());
   uint8_t buffer[16];
   // Bytes that the read leaves alone stay 0xEE, so a value written only in part gives a wrong
   // first word.
   std::memset(buffer, 0xEE, sizeof(buffer));
   uint64_t size = 0xDEAD;
   // A bufferSize of 0 passes a null buffer, which turns the read into a query for the size.
   it.getProperty(c.subkey, c.value, c.bufferSize == 0 ? nullptr : buffer, c.bufferSize, &size,
                  status);
   EXPECT_EQ(status.code, c.code);
   if (c.code != 0) {
      EXPECT_STREQ(status.component, "krjexfu");
   }
   if (c.reportedSize != 0xDEAD) {
      EXPECT_EQ(size, c.reportedSize);
   }
   if (c.code == 0) {
      uint32_t word = 0;
      std::memcpy(&word, buffer, 4);
      EXPECT_EQ(word, c.firstWord);
   }
   // The iterator is still alive here, so keys must be closed by each read itself, on the failing
   // paths too.
   EXPECT_EQ(nVirtual::openHandles().registryKeys, 0u);
}

// A value of 4 bytes offered 2 fails but reports 4, the size to retry with. The serial row's first
// word is the text "01A2", bytes 30 31 41 32, read in little-endian order as 0x32413130. A missing
// subkey, a missing value and a missing hardware key all end in the same not-found code.
INSTANTIATE_TEST_SUITE_P(
    Table, PropertyRead,
    ::testing::Values(
        tPropertyCase{"BusNumberIn4Bytes", 0, "BusProperties", "pciBusNumber", 4, 0, 4, 0x0b},
        tPropertyCase{"FunctionOfSecond", 1, "BusProperties", "pciFunctionNumber", 4, 0, 4, 1},
        tPropertyCase{"DeviceIdIn4Bytes", 0, "BusProperties", "pciDeviceID", 4, 0, 4, 0x7121},
        tPropertyCase{"SubsystemId", 0, "BusProperties", "pciSubsystemID", 4, 0, 4, 0x7222},
        tPropertyCase{"BusNumberIn2Bytes", 0, "BusProperties", "pciBusNumber", 2,
                      kStatusBufferTooSmall, 4, 0},
        tPropertyCase{"SerialSizeQuery", 0, "DeviceProperties", "serialNumber", 0,
                      kStatusBufferTooSmall, 9, 0},
        tPropertyCase{"SerialRead", 0, "DeviceProperties", "serialNumber", 16, 0, 9, 0x32413130},
        tPropertyCase{"SubkeyTheDriverDidNotCreate", 1, "DeviceProperties", "serialNumber", 16,
                      kStatusNotFound, 0xDEAD, 0},
        tPropertyCase{"MissingValue", 0, "BusProperties", "pciColour", 4, kStatusNotFound, 0xDEAD,
                      0},
        tPropertyCase{"NoHardwareKey", 2, "BusProperties", "pciBusNumber", 4, kStatusNotFound,
                      0xDEAD, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceInterfaceIterator, APropertyReadWithANegativeStatusOpensNothing) {
   cScopedSystem scope(deviceMachine());
   tStatus status;
   tDeviceInterfaceIterator it(kClassA, status);
   ASSERT_TRUE(it.hasInterface());
   // Drops the counts made while the iterator was built, so the zeros below speak of the property
   // read alone.
   nVirtual::resetCallCounts();
   setCode(status, -9, "krjexfu", "caller", 1);
   // Values that no successful read of this property would give; finding them unchanged shows that
   // neither output was written.
   uint32_t value = 77;
   uint64_t size = 123;
   it.getProperty("BusProperties", "pciBusNumber", &value, 4, &size, status);
   EXPECT_EQ(status.code, -9);
   EXPECT_EQ(size, 123u);
   EXPECT_EQ(value, 77u);
   EXPECT_EQ(nVirtual::callCount(tCall::kSetupDiOpenDevRegKey), 0u);
   EXPECT_EQ(nVirtual::callCount(tCall::kRegOpenKeyExA), 0u);
}

TEST(DeviceInterfaceIterator, AfterTheLastInterfaceThereIsNoCurrentOne) {
   cScopedSystem scope(deviceMachine());
   tStatus status;
   tDeviceInterfaceIterator it(kClassB, status);
   ASSERT_TRUE(it.hasInterface());
   // Class B has one present interface, so a single step leaves the iterator without a current
   // one.
   it.next();
   EXPECT_FALSE(it.hasInterface());
   uint32_t value = 0;
   it.getProperty("BusProperties", "pciBusNumber", &value, 4, nullptr, status);
   // Only the sign is fixed here: callers may rely on an error, not on a particular code. The size
   // pointer is null, as it is optional.
   EXPECT_LT(status.code, 0);
   EXPECT_EQ(nVirtual::openHandles().registryKeys, 0u);
}

// ---- Device paths and the 256-byte buffer -------------------------------------------------
struct tPathCase {
   // Characters of the whole path, prefix included and NUL excluded. It must be at least 4,
   // because the prefix is subtracted from an unsigned number.
   size_t length;
   int32_t code;
};

class DevicePathLength : public ::testing::TestWithParam<tPathCase> {};

TEST_P(DevicePathLength, FitsUpTo251Characters) {
   const tPathCase& c = GetParam();
   // The prefix is four characters once the escapes are resolved, so length 8 gives the prefix and
   // four times 'p'.
   const std::string path = "\\\\?\\" + std::string(c.length - 4, 'p');
   cVirtualSystem system;
   system.addInterface(kClassA, path);
   cScopedSystem scope(system);
   tStatus status;
   tDeviceInterfaceIterator it(kClassA, status);
   ASSERT_TRUE(it.hasInterface());
   tDevicePath out{};
   out.length = 0;
   it.getDevicePath(out, status);
   EXPECT_EQ(status.code, c.code);
   if (c.code == 0) {
      EXPECT_EQ(std::string(out.path), path);
      EXPECT_EQ(out.length, c.length + 1);
   } else {
      // A path that does not fit leaves the length alone; it is not reported as a size to retry
      // with.
      EXPECT_EQ(out.length, 0u);
   }
}

// The limit follows from 256 bytes: the Windows detail structure starts with a 4-byte size field,
// and 4 + 251 + 1 for the NUL is exactly 256. With 252 characters it would be 257.
INSTANTIATE_TEST_SUITE_P(Table, DevicePathLength,
                         ::testing::Values(tPathCase{8, 0}, tPathCase{251, 0},
                                           tPathCase{252, kStatusBufferTooSmall},
                                           tPathCase{300, kStatusBufferTooSmall}));

TEST(DeviceInterfaceIterator, AFailedDevicePathQueryIsTheConvertedSystemError) {
   cVirtualSystem system;
   system.addInterface(kClassA, "\\\\?\\pci#short");
   cScopedSystem scope(system);
   tStatus status;
   tDeviceInterfaceIterator it(kClassA, status);
   ASSERT_TRUE(it.hasInterface());
   // Set after the iterator is built, so that the enumeration succeeds and only the path query
   // meets the error.
   nVirtual::failCall(tCall::kSetupDiGetDeviceInterfaceDetailA, 1, 5); // access denied
   tDevicePath out{};
   out.length = 77;
   it.getDevicePath(out, status);
   nVirtual::clearCallFailures();
   EXPECT_EQ(status.code, kStatusAccessDenied);
   EXPECT_STREQ(status.component, "krjexfu");
   EXPECT_STREQ(status.file, kDeviceInterfaceIteratorFile);
   EXPECT_EQ(out.length, 77u);
}

// ---- tWinRegistryKey ------------------------------------------------------------------------
TEST(WinRegistryKey, SizeQueryTooSmallAndMissingValues) {
   cVirtualSystem system;
   system.setRegistryString("SOFTWARE\\Example", "Name", "abc");
   system.setRegistryDword("SOFTWARE\\Example", "Count", 7);
   cScopedSystem scope(system);
   nOs::tHkey key = nullptr;
   // The test owns this key. The reads below borrow it and must leave it open, since it serves
   // several of them before regCloseKey.
   ASSERT_EQ(
       nOs::regOpenKeyExA(nOs::hkeyLocalMachine(), "SOFTWARE\\Example", 0, nOs::kKeyRead, &key), 0);

   tStatus status;
   uint64_t size = 0;
   tWinRegistryKey::readValue(key, "Name", nullptr, 0, &size, status);
   // A size query ends in the too-small code and not in success, so callers must accept that code
   // when they pass no buffer. The 4 is "abc" plus its NUL.
   EXPECT_EQ(status.code, kStatusBufferTooSmall);
   EXPECT_STREQ(status.file, kWinRegistryKeyFile);
   EXPECT_EQ(size, 4u);

   // The status still holds the code of the query; clearing it lets the next read start fresh and
   // show only its own result.
   clear(status);
   char text[4];
   tWinRegistryKey::readValue(key, "Name", text, sizeof(text), &size, status);
   EXPECT_EQ(status.code, 0);
   EXPECT_STREQ(text, "abc");

   clear(status);
   // Half of the DWORD's 4 bytes.
   uint8_t small[2];
   tWinRegistryKey::readValue(key, "Count", small, sizeof(small), &size, status);
   EXPECT_EQ(status.code, kStatusBufferTooSmall);
   EXPECT_EQ(size, 4u);

   clear(status);
   tWinRegistryKey::readValue(key, "Missing", small, sizeof(small), nullptr, status);
   EXPECT_EQ(status.code, kStatusNotFound);

   clear(status);
   // Here the subkey itself is absent, and the caller gets the same code as for an absent value.
   tWinRegistryKey::readSubkeyValue(nOs::hkeyLocalMachine(), "SOFTWARE\\Nothing", "Name", text,
                                    sizeof(text), nullptr, status);
   EXPECT_EQ(status.code, kStatusNotFound);
   nOs::regCloseKey(key);
   // Counts the test's key and any key readSubkeyValue opened, so a key left behind there would
   // show.
   EXPECT_EQ(nVirtual::openHandles().registryKeys, 0u);
}

} // namespace
