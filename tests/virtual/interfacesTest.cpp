// Device interfaces of the virtual system: the SetupAPI walk, hardware keys read through the
// narrow registry calls, device paths in the 256-byte buffer, and the drivers' replies.
#include <gtest/gtest.h>

#include <cstring>

#include "krapal/os/virtual/virtualSystem.h"

using namespace nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKRJEX_3_0::nVirtual;

namespace {

// Two classes, so that a walk of one can show that the other's interfaces stay out. parseGuid
// takes the text with braces, as here, or without them, as the unknown class in a test below is
// written.
const tGuid kLinkClass = *parseGuid("{DFC32E22-044D-41A4-831C-A68E8740CC0B}");
const tGuid kOtherClass = *parseGuid("{00000000-0000-0000-0000-000000000001}");
// With kDigcfPresent a walk leaves out interfaces whose present flag is false. Dropping it raises
// the link class from two paths to three.
constexpr uint32_t kDigcf = kDigcfPresent | kDigcfDeviceInterface;

// Builds one PCI function and four interfaces. The order of the addInterface calls matters, since
// the tests address interfaces by their index within a class.
cVirtualSystem machine() {
   cVirtualSystem s;
   s.addPciFunction({0x0b, 0, 0}, 0x1093, 0x7121, std::nullopt, 0x1093, 0x7222);
   // This interface is filled completely before the next addInterface call, so nothing here relies
   // on the reference staying valid after the list grows.
   tDeviceInterface& a = s.addInterface(kLinkClass, "\\\\?\\pci#ven_1093&dev_7121#link0");
   // Ties the interface to the function added above. Its hardware key then answers pciBusNumber,
   // pciVendorID and the like, though only pciDeviceID is set explicitly.
   a.function = tPciLocation{0x0b, 0, 0};
   a.hardwareKey.setString("DeviceProperties", "serialNumber", "01A2B3C4");
   a.hardwareKey.setDword("BusProperties", "pciDeviceID", 0x7777); // overrides the function's
   tDriver driver;
   // One request code for each kind of reply: fixed words, an echo of the input, an error and a
   // pending request. 0x8022200C is left out on purpose, because the table further down expects
   // kErrorInvalidFunction for a code without a reply.
   driver.requests[0x80222004] = tDriverReply::words(17, 0);
   driver.requests[0x80222008] = tDriverReply::echoed(3);
   driver.requests[0x80222010] = tDriverReply::failing(31);
   driver.requests[0x80222014] = tDriverReply::pending();
   a.driver = driver;
   s.addInterface(kLinkClass, "\\\\?\\hidden").present = false;
   s.addInterface(kOtherClass, "\\\\?\\other#1");
   // Neither a function nor a hardware key value is given here, so opening its registry key fails.
   // Its driver exists but refuses the open, which differs from an interface with no driver at
   // all.
   tDeviceInterface& b = s.addInterface(kLinkClass, "\\\\?\\pci#nokey#link1");
   tDriver refusing;
   refusing.openError = kErrorAccessDenied;
   b.driver = refusing;
   return s;
}

class Interfaces : public ::testing::Test {
protected:
   Interfaces() : scope_(machine()) {}
   // Members are destroyed after this body has run, so scope_ still holds the machine while the
   // handles are counted. Every test on this fixture must therefore close its device sets,
   // registry keys and files.
   ~Interfaces() override { EXPECT_EQ(openHandles().total(), 0u) << "a handle was left open"; }

   // The device paths of the class, in enumeration order.
   std::vector<std::string> paths(const tGuid& cls, uint32_t flags = kDigcf) {
      std::vector<std::string> out;
      tHdevinfo set = setupDiGetClassDevsW(&cls, nullptr, nullptr, flags);
      EXPECT_NE(set, invalidHandleValue());
      tSpDeviceInterfaceData data{};
      // SetupAPI expects the caller to fill in cbSize before the structure is passed in.
      data.cbSize = sizeof data;
      for (uint32_t i = 0; setupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data); ++i) {
         EXPECT_EQ(data.InterfaceClassGuid, cls);
         // Aligned because the bytes are used as a structure through the cast below. The cbSize of
         // 8 is the structure's size in a 64-bit build, not the length of the buffer.
         alignas(8) uint8_t buffer[256];
         auto* detail = reinterpret_cast<tSpDeviceInterfaceDetailDataA*>(buffer);
         detail->cbSize = 8;
         uint32_t required = 0;
         EXPECT_EQ(setupDiGetDeviceInterfaceDetailA(set, &data, detail, 256, &required, nullptr),
                   1);
         // The path begins right behind the four-byte cbSize, at offset 4, even though the
         // structure counts as 8 bytes.
         out.emplace_back(reinterpret_cast<const char*>(buffer) + 4);
         // Four bytes of cbSize, the characters and a terminating zero: the 11 characters of
         // \\?\other#1 need 16 bytes.
         EXPECT_EQ(required, out.back().size() + 5);
      }
      // Tells the regular end of the list from a failed call, as both end the loop. It has to be
      // read before the set is destroyed, since a later call may change the last error.
      EXPECT_EQ(getLastError(), kErrorNoMoreItems);
      EXPECT_EQ(setupDiDestroyDeviceInfoList(set), 1);
      return out;
   }

   cScopedSystem scope_;
};

TEST_F(Interfaces, PresentInterfacesOfAClassInFileOrder) {
   EXPECT_EQ(paths(kLinkClass), (std::vector<std::string>{"\\\\?\\pci#ven_1093&dev_7121#link0",
                                                          "\\\\?\\pci#nokey#link1"}));
   // The third path is the hidden interface, which is not present.
   EXPECT_EQ(paths(kLinkClass, kDigcfDeviceInterface).size(), 3u);
   EXPECT_EQ(paths(kOtherClass), (std::vector<std::string>{"\\\\?\\other#1"}));
   // A class nobody registered still yields a valid set, as paths() checks, and the walk ends at
   // index 0.
   const tGuid none = *parseGuid("12345678-0000-0000-0000-000000000000");
   EXPECT_TRUE(paths(none).empty());
}

// Reads a value of the hardware key of the index-th present link interface.
int32_t readProperty(uint32_t index, const char* subkey, const char* value, uint8_t* buffer,
                     uint32_t* size, uint32_t* type = nullptr) {
   // The result is 0 or the registry's positive error code, -1 if the index has no interface, and
   // another negative number if the hardware key cannot be opened.
   tHdevinfo set = setupDiGetClassDevsW(&kLinkClass, nullptr, nullptr, kDigcf);
   tSpDeviceInterfaceData data{};
   data.cbSize = sizeof data;
   int32_t result = -1;
   if (setupDiEnumDeviceInterfaces(set, nullptr, &kLinkClass, index, &data)) {
      tSpDevInfoData device{};
      device.cbSize = sizeof device;
      // Called without a buffer, so it reports failure, yet it still fills in device. The key is
      // opened through that record, so this call cannot be dropped.
      EXPECT_EQ(setupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, nullptr, &device), 0);
      EXPECT_EQ(getLastError(), kErrorInsufficientBuffer);
      tHkey hw = setupDiOpenDevRegKey(set, &device, kDicsFlagGlobal, 0, kDiregDev, kKeyRead);
      if (hw == invalidHandleValue()) {
         // Clearing the top bit keeps the code within int32_t, and the minus sign sets it apart
         // from the positive codes of the registry calls below.
         result = -int32_t(getLastError() & 0x7fffffff);
      } else {
         tHkey sub = nullptr;
         // Registry calls return their error code directly, so getLastError is not consulted here.
         result = regOpenKeyExA(hw, subkey, 0, kKeyRead, &sub);
         if (result == 0) {
            result = regQueryValueExA(sub, value, nullptr, type, buffer, size);
            regCloseKey(sub);
         }
         // The hardware key is closed whether or not the subkey opened, otherwise the fixture's
         // count of open handles would fail.
         regCloseKey(hw);
      }
   }
   setupDiDestroyDeviceInfoList(set);
   return result;
}

TEST_F(Interfaces, HardwareKeyValuesFromTheFunctionAndExplicitOnes) {
   struct tCase {
      const char* value;
      uint32_t expected;
   };
   // All values but one come from the PCI function. pciDeviceID is 0x7777 and not the function's
   // 0x7121, because the explicit value wins.
   const tCase cases[] = {
       {"pciBusNumber", 0x0b},     {"pciDeviceNumber", 0},  {"pciFunctionNumber", 0},
       {"pciVendorID", 0x1093},    {"pciDeviceID", 0x7777}, {"pciSubsystemVendorID", 0x1093},
       {"pciSubsystemID", 0x7222},
   };
   for (const tCase& c : cases) {
      uint32_t v = 0, size = 4, type = 0;
      ASSERT_EQ(
          readProperty(0, "BusProperties", c.value, reinterpret_cast<uint8_t*>(&v), &size, &type),
          0)
          << c.value;
      EXPECT_EQ(type, kRegDword);
      EXPECT_EQ(v, c.expected) << c.value;
   }
   uint8_t small[2];
   uint32_t size = 2;
   // Two bytes cannot hold a DWORD: the call gives 234, more data, and sets size to the 4 bytes
   // needed.
   EXPECT_EQ(readProperty(0, "BusProperties", "pciBusNumber", small, &size), 234);
   EXPECT_EQ(size, 4u);
   size = 0;
   // A null buffer asks for the size alone and succeeds. The 9 bytes are eight characters and the
   // terminating zero, and size carries that number into the next call.
   EXPECT_EQ(readProperty(0, "DeviceProperties", "serialNumber", nullptr, &size), 0);
   EXPECT_EQ(size, 9u);
   char serial[9];
   EXPECT_EQ(readProperty(0, "DeviceProperties", "serialNumber", reinterpret_cast<uint8_t*>(serial),
                          &size),
             0);
   EXPECT_STREQ(serial, "01A2B3C4");
   size = 4;
   // Both cases give 2, not found, but from different calls: here the query of the value fails, on
   // the next line the opening of the subkey.
   EXPECT_EQ(readProperty(0, "DeviceProperties", "missing", small, &size), 2);
   EXPECT_EQ(readProperty(0, "NoSuchSubkey", "x", small, &size), 2);
}

TEST_F(Interfaces, WithoutAHardwareKeyOpenDevRegKeyFails) {
   uint32_t size = 4;
   uint8_t b[4];
   // Index 1 is the interface without a key, since the hidden one between them is not present and
   // takes no index.
   EXPECT_EQ(readProperty(1, "BusProperties", "pciBusNumber", b, &size),
             -int32_t(kErrorKeyDoesNotExist & 0x7fffffff));
}

TEST_F(Interfaces, DetailSizesAndTheLongPath) {
   cVirtualSystem s = machine();
   // The prefix has 4 characters, so the whole has 252 and needs 4 + 252 + 1 = 257 bytes, one more
   // than the buffer. Cut to 251 characters it needs exactly 256.
   const std::string longPath = "\\\\?\\" + std::string(248, 'p'); // 252 characters
   const std::string fitting = longPath.substr(0, 251);
   s.addInterface(kOtherClass, fitting);
   s.addInterface(kOtherClass, longPath);
   cScopedSystem scope(s);
   tHdevinfo set = setupDiGetClassDevsW(&kOtherClass, nullptr, nullptr, kDigcf);
   tSpDeviceInterfaceData data{};
   data.cbSize = sizeof data;
   alignas(8) uint8_t buffer[256];
   auto* detail = reinterpret_cast<tSpDeviceInterfaceDetailDataA*>(buffer);
   uint32_t required = 0;
   // Index 0 is the \\?\other#1 that machine() already put into this class, so the two added paths
   // are 1 and 2.
   ASSERT_EQ(setupDiEnumDeviceInterfaces(set, nullptr, &kOtherClass, 1, &data), 1);
   detail->cbSize = 8;
   EXPECT_EQ(setupDiGetDeviceInterfaceDetailA(set, &data, detail, 256, &required, nullptr), 1);
   EXPECT_EQ(required, 256u);
   EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 4), fitting);
   ASSERT_EQ(setupDiEnumDeviceInterfaces(set, nullptr, &kOtherClass, 2, &data), 1);
   EXPECT_EQ(setupDiGetDeviceInterfaceDetailA(set, &data, detail, 256, &required, nullptr), 0);
   EXPECT_EQ(getLastError(), kErrorInsufficientBuffer);
   // The needed size is reported even though the call failed.
   EXPECT_EQ(required, 257u);
   // The size field must be that of the 64-bit structure.
   detail->cbSize = 5;
   // data still names the path that is too long, yet the error is now 1784: the structure size is
   // checked before the length.
   EXPECT_EQ(setupDiGetDeviceInterfaceDetailA(set, &data, detail, 256, &required, nullptr), 0);
   EXPECT_EQ(getLastError(), 1784u);
   EXPECT_EQ(setupDiDestroyDeviceInfoList(set), 1);
   // The set is gone after the first call, so destroying it again fails.
   EXPECT_EQ(setupDiDestroyDeviceInfoList(set), 0);
}

// ---- Drivers ------------------------------------------------------------------------------

struct tRequestCase {
   // error is compared only if the request fails, word0 and word1 only if it succeeds.
   uint32_t code;
   bool succeeds;
   uint32_t error;
   uint32_t word0;
   uint32_t word1;
};

// GoogleTest finds this by its name and prints the request code in failure messages instead of the
// raw bytes of the case.
void PrintTo(const tRequestCase& c, std::ostream* os) {
   *os << std::hex << c.code;
}

const tRequestCase kRequestCases[] = {
    {0x80222004, true, 0, 17, 0},
    {0x80222008, true, 0, 3, 0xFFFFFFF9}, // echo of the input word -7
    {0x80222010, false, 31, 0, 0},
    {0x80222014, false, kErrorIoPending, 0, 0},
    {0x8022200C, false, kErrorInvalidFunction, 0, 0},
};

class DriverRequest : public Interfaces, public ::testing::WithParamInterface<tRequestCase> {};

TEST_P(DriverRequest, Replies) {
   const tRequestCase& c = GetParam();
   // The path is in capitals while the machine holds it in small letters, so the open must ignore
   // case.
   tHandle h = createFileA("\\\\?\\PCI#VEN_1093&DEV_7121#LINK0", kGenericRead | kGenericWrite,
                           kFileShareRead | kFileShareWrite, nullptr, kOpenExisting,
                           kFileFlagOverlapped, nullptr);
   ASSERT_NE(h, invalidHandleValue());
   int32_t in = -7;
   // Neither the fill patterns nor the 99 below is an expected result, so a reply that leaves them
   // untouched is noticed.
   uint32_t out[2] = {0xAAAAAAAA, 0xBBBBBBBB};
   uint32_t returned = 99;
   tOverlapped ov{};
   const tBool ok = deviceIoControl(h, c.code, &in, 4, out, 8, &returned, &ov);
   EXPECT_EQ(ok != 0, c.succeeds);
   if (c.succeeds) {
      EXPECT_EQ(returned, 8u);
      EXPECT_EQ(out[0], c.word0);
      EXPECT_EQ(out[1], c.word1);
   } else {
      EXPECT_EQ(getLastError(), c.error);
      EXPECT_EQ(returned, 0u);
   }
   EXPECT_EQ(closeHandle(h), 1);
   // A closed handle is no longer known, so the second close fails.
   EXPECT_EQ(closeHandle(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Codes, DriverRequest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(Interfaces, OpeningDevicePaths) {
   EXPECT_EQ(createFileA("\\\\?\\pci#nokey#link1", 0, 0, nullptr, kOpenExisting, 0, nullptr),
             invalidHandleValue());
   EXPECT_EQ(getLastError(), kErrorAccessDenied);
   EXPECT_EQ(createFileA("\\\\?\\other#1", 0, 0, nullptr, kOpenExisting, 0, nullptr),
             invalidHandleValue());
   EXPECT_EQ(getLastError(), kErrorFileNotFound); // no driver
   EXPECT_EQ(createFileA("\\\\?\\nothing", 0, 0, nullptr, kOpenExisting, 0, nullptr),
             invalidHandleValue());
   EXPECT_EQ(getLastError(), kErrorFileNotFound);
   // Failed opens count as calls too, one for each attempt above.
   EXPECT_EQ(callCount(tCall::kCreateFileA), 3u);
   uint32_t out[2];
   uint32_t n = 0;
   EXPECT_EQ(deviceIoControl(invalidHandleValue(), 0x80222004, nullptr, 0, out, 8, &n, nullptr), 0);
   EXPECT_EQ(getLastError(), kErrorInvalidHandle);
}

TEST_F(Interfaces, HandlesOutliveAReplacedMachine) {
   tHandle h =
       createFileA("\\\\?\\pci#ven_1093&dev_7121#link0", 0, 0, nullptr, kOpenExisting, 0, nullptr);
   ASSERT_NE(h, invalidHandleValue());
   // Replaces the machine while the handle is open. The handle must go on answering from the
   // driver it was opened on, here with the fixed word 17, and must still close properly.
   installEmptySystem();
   uint32_t out[2] = {};
   uint32_t n = 0;
   int32_t in = 0;
   EXPECT_EQ(deviceIoControl(h, 0x80222004, &in, 4, out, 8, &n, nullptr), 1);
   EXPECT_EQ(out[0], 17u);
   EXPECT_EQ(closeHandle(h), 1);
}

} // namespace
