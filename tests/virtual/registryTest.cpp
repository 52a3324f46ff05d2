// The registry of the virtual system: views, letter case, result codes of the wide and narrow
// calls, and the Windows version.
#include <gtest/gtest.h>

#include <cstring>

#include "krapal/os/virtual/virtualSystem.h"

using namespace nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKRJEX_3_0::nVirtual;

namespace {

constexpr uint32_t kRead32 = kKeyRead | kKeyWow64_32Key;

cVirtualSystem machine() {
   cVirtualSystem s;
   s.setRegistryString("SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", "Path",
                       "C:\\KR\\")
       .setRegistryString("SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion", "Path", "C:\\KR64\\")
       .setRegistryDword("SOFTWARE\\Example", "Count", 7)
       .setRegistryString("SOFTWARE\\Example", "Odd", "%ProgramFiles%\\X\\", kRegExpandSz)
       .setRegistryString("SOFTWARE\\Example", "Wide", "\xc3\xa9t\xc3\xa9")
       .setRegistryBytes("SOFTWARE\\Example", "Raw", kRegSz, {0x43, 0x00, 0x3a, 0x00});
   return s;
}

std::u16string w(const char* s) {
   return utf8ToUtf16(s);
}

class Registry : public ::testing::Test {
protected:
   Registry() : scope_(machine()) {}
   ~Registry() override { EXPECT_EQ(openHandles().registryKeys, 0u) << "a key was left open"; }
   cScopedSystem scope_;
};

// The same path seen through both views.
struct tViewCase {
   const char* path;
   uint32_t sam;
   int32_t open;
   const char* expected; // the "Path" text, when the open succeeds
};

const tViewCase kViewCases[] = {
    {"SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion", kRead32, 0, "C:\\KR\\"},
    {"SOFTWARE\\Korvath\\KR-RIVAR\\CurrentVersion", kKeyRead, 0, "C:\\KR64\\"},
    {"software\\KORVATH\\kr-rivar\\currentversion", kRead32, 0, "C:\\KR\\"},
    {"SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", kKeyRead, 0, "C:\\KR\\"},
    {"SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion", kRead32, 0, "C:\\KR\\"},
    {"SOFTWARE\\Korvath\\KR-RIVAR\\Missing", kRead32, 2, nullptr},
    {"SOFTWARE\\Example", kRead32, 2, nullptr}, // only in the 64-bit view
    {"SOFTWARE\\Example", kKeyRead, 0, nullptr},
    {"SOFTWARE", kKeyRead, 0, nullptr},
};

void PrintTo(const tViewCase& c, std::ostream* os) {
   *os << c.path << (c.sam & kKeyWow64_32Key ? " (32-bit view)" : "");
}

class RegistryView : public Registry, public ::testing::WithParamInterface<tViewCase> {};

TEST_P(RegistryView, OpensAndReads) {
   const tViewCase& c = GetParam();
   tHkey key = nullptr;
   const std::u16string path = w(c.path);
   ASSERT_EQ(regOpenKeyExW(hkeyLocalMachine(), path.c_str(), 0, c.sam, &key), c.open);
   if (c.open != 0) {
      return;
   }
   if (c.expected != nullptr) {
      char16_t buffer[261] = {};
      uint32_t size = sizeof buffer;
      uint32_t type = 0;
      ASSERT_EQ(
          regQueryValueExW(key, u"Path", nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size),
          0);
      EXPECT_EQ(type, kRegSz);
      const std::u16string expected = w(c.expected);
      EXPECT_EQ(size, (expected.size() + 1) * 2);
      EXPECT_EQ(std::u16string(buffer), expected);
   }
   EXPECT_EQ(regCloseKey(key), 0);
}

INSTANTIATE_TEST_SUITE_P(Views, RegistryView, ::testing::ValuesIn(kViewCases));

TEST_F(Registry, QueryResultCodes) {
   tHkey key = nullptr;
   ASSERT_EQ(regOpenKeyExW(hkeyLocalMachine(), u"SOFTWARE\\Example", 0, kKeyRead, &key), 0);
   uint32_t type = 99, size = 0;
   // Size query without a buffer.
   EXPECT_EQ(regQueryValueExW(key, u"Count", nullptr, &type, nullptr, &size), 0);
   EXPECT_EQ(type, kRegDword);
   EXPECT_EQ(size, 4u);
   // Too small: 234 with the size needed.
   uint8_t two[2] = {0xee, 0xee};
   size = 2;
   EXPECT_EQ(regQueryValueExW(key, u"count", nullptr, &type, two, &size), 234);
   EXPECT_EQ(size, 4u);
   uint32_t value = 0;
   size = 4;
   EXPECT_EQ(
       regQueryValueExW(key, u"COUNT", nullptr, &type, reinterpret_cast<uint8_t*>(&value), &size),
       0);
   EXPECT_EQ(value, 7u);
   // A missing value.
   size = 4;
   EXPECT_EQ(regQueryValueExW(key, u"Nothing", nullptr, &type, two, &size), 2);
   // The type of an expandable string comes through.
   size = 0;
   EXPECT_EQ(regQueryValueExW(key, u"Odd", nullptr, &type, nullptr, &size), 0);
   EXPECT_EQ(type, kRegExpandSz);
   EXPECT_EQ(regCloseKey(key), 0);
   // A closed key is no key.
   EXPECT_EQ(regQueryValueExW(key, u"Count", nullptr, &type, nullptr, &size), 6);
   EXPECT_EQ(regCloseKey(key), 6);
}

TEST_F(Registry, NarrowCallsConvertStringsToUtf8) {
   tHkey key = nullptr;
   ASSERT_EQ(regOpenKeyExA(hkeyLocalMachine(), "SOFTWARE\\Example", 0, kKeyRead, &key), 0);
   uint32_t size = 0, type = 0;
   ASSERT_EQ(regQueryValueExA(key, "Wide", nullptr, &type, nullptr, &size), 0);
   EXPECT_EQ(size, 6u); // "\xc3\xa9t\xc3\xa9" and NUL
   char text[16] = {};
   ASSERT_EQ(regQueryValueExA(key, "Wide", nullptr, &type, reinterpret_cast<uint8_t*>(text), &size),
             0);
   EXPECT_STREQ(text, "\xc3\xa9t\xc3\xa9");
   // Exact bytes of a string type are converted as well; through the wide call they stay.
   size = sizeof text;
   ASSERT_EQ(regQueryValueExA(key, "Raw", nullptr, &type, reinterpret_cast<uint8_t*>(text), &size),
             0);
   EXPECT_EQ(size, 2u);
   EXPECT_EQ(std::string(text, 2), "C:");
   uint8_t bytes[8];
   size = sizeof bytes;
   ASSERT_EQ(regQueryValueExW(key, u"Raw", nullptr, &type, bytes, &size), 0);
   EXPECT_EQ(size, 4u);
   EXPECT_EQ(regCloseKey(key), 0);
}

TEST_F(Registry, SubkeysOpenRelativeToAnOpenKey) {
   tHkey software = nullptr, example = nullptr;
   ASSERT_EQ(regOpenKeyExA(hkeyLocalMachine(), "SOFTWARE", 0, kKeyRead, &software), 0);
   ASSERT_EQ(regOpenKeyExA(software, "example", 0, kKeyRead, &example), 0);
   uint32_t size = 0;
   EXPECT_EQ(regQueryValueExA(example, "Count", nullptr, nullptr, nullptr, &size), 0);
   EXPECT_EQ(regCloseKey(example), 0);
   EXPECT_EQ(regOpenKeyExA(software, "Nope", 0, kKeyRead, &example), 2);
   EXPECT_EQ(example, nullptr);
   EXPECT_EQ(regCloseKey(software), 0);
   tHkey again = nullptr;
   ASSERT_EQ(regOpenKeyExA(hkeyLocalMachine(), "SOFTWARE\\Example", 0, kKeyRead, &again), 0);
   EXPECT_EQ(regCloseKey(again), 0);
}

TEST(RegistryEmpty, TheEmptyMachineHasNoKeys) {
   cScopedSystem scope{cVirtualSystem()};
   tHkey key = nullptr;
   EXPECT_EQ(regOpenKeyExW(hkeyLocalMachine(), u"SOFTWARE", 0, kKeyRead, &key), 2);
}

TEST(WindowsVersion, ConfiguredOrFailing) {
   tOsVersionInfoW info{};
   {
      cScopedSystem scope{cVirtualSystem()};
      info.dwOSVersionInfoSize = sizeof info;
      ASSERT_EQ(getVersionExW(&info), 1);
      EXPECT_EQ(info.dwMajorVersion, 10u);
      EXPECT_EQ(info.dwMinorVersion, 0u);
   }
   {
      cVirtualSystem s;
      s.setWindowsVersion(5, 0);
      cScopedSystem scope(s);
      ASSERT_EQ(getVersionExW(&info), 1);
      EXPECT_EQ(info.dwMajorVersion, 5u);
      EXPECT_EQ(info.dwMinorVersion, 0u);
      info.dwOSVersionInfoSize = 100;
      EXPECT_EQ(getVersionExW(&info), 0);
      EXPECT_EQ(getLastError(), kErrorInsufficientBuffer);
   }
   {
      cVirtualSystem s;
      s.setWindowsVersionFails();
      cScopedSystem scope(s);
      info.dwOSVersionInfoSize = sizeof info;
      EXPECT_EQ(getVersionExW(&info), 0);
      EXPECT_NE(getLastError(), 0u);
      EXPECT_EQ(callCount(tCall::kGetVersionExW), 1u);
   }
}

TEST_F(Registry, AnArmedFailureHitsOneOpen) {
   failCall(tCall::kRegOpenKeyExW, 1, 5);
   tHkey key = nullptr;
   EXPECT_EQ(regOpenKeyExW(hkeyLocalMachine(), u"SOFTWARE", 0, kKeyRead, &key), 5);
   ASSERT_EQ(regOpenKeyExW(hkeyLocalMachine(), u"SOFTWARE", 0, kKeyRead, &key), 0);
   EXPECT_EQ(regCloseKey(key), 0);
   EXPECT_EQ(callCount(tCall::kRegOpenKeyExW), 2u);
}

} // namespace

// Large system files: the names compared while reading a file with n keys of one value each,
// or one key with n values, and then looking every value up in the tree. Each name costs a
// search among the names before it (about log n comparisons), not a pass over all of them:
// from n to 8n names, the comparisons grow about 8 * log(8n) / log(n) times (about 10.4 for n =
// 1000), where a search through every earlier name would grow 64 times.
namespace {
std::string valueName(size_t i) {
   // Names differ in letter case from the way they are looked up below.
   return "value" + std::to_string(i) + "Name";
}

struct tLargeShape {
   const char* name;
   bool manyKeys; // n keys of one value each; else one key with n values
};

uint64_t comparisonsFor(size_t n, bool manyKeys) {
   std::string text = R"({ "format": 1, "registry": {)";
   auto keyPath = [&](size_t i) { return "SOFTWARE\\\\Large\\\\Key" + std::to_string(i); };
   if (manyKeys) {
      for (size_t i = 0; i < n; ++i) {
         text += (i == 0 ? "\"" : ", \"") + keyPath(i) + "\": { \"" + valueName(i) + "\": 1 }";
      }
   } else {
      text += "\"SOFTWARE\\\\Large\": {";
      for (size_t i = 0; i < n; ++i) {
         text += (i == 0 ? "\"" : ", \"") + valueName(i) + "\": " + std::to_string(i);
      }
      text += "}";
   }
   text += "} }";
   resetNameComparisons();
   cVirtualSystem system;
   tLoadError error;
   EXPECT_TRUE(parseSystemText(text, ".", system, error)) << error.text();
   for (size_t i = 0; i < n; ++i) {
      const std::string key =
          manyKeys ? "software\\large\\KEY" + std::to_string(i) : std::string("SOFTWARE\\LARGE");
      const tRegistryValue* v = system.registry().findValue(key, upperCaseUtf8(valueName(i)));
      EXPECT_NE(v, nullptr) << key << " " << valueName(i);
      if (v == nullptr) {
         break;
      }
   }
   return nameComparisons();
}
} // namespace

class LargeRegistry : public ::testing::TestWithParam<tLargeShape> {};

TEST_P(LargeRegistry, NameComparisonsGrowAsNLogN) {
   constexpr size_t kNames = 1000;
   const uint64_t n = comparisonsFor(kNames, GetParam().manyKeys);
   const uint64_t n8 = comparisonsFor(8 * kNames, GetParam().manyKeys);
   EXPECT_GT(n, kNames);
   EXPECT_LT(n8, 12 * n) << "n: " << n << ", 8n: " << n8;
}

INSTANTIATE_TEST_SUITE_P(Shapes, LargeRegistry,
                         ::testing::Values(tLargeShape{"ManyKeys", true},
                                           tLargeShape{"ManyValuesOfOneKey", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A value name written twice in other letter case is refused, and a value removed leaves the
// others where they were, each still found by its name in any case.
TEST(RegistryTree, ValueNamesIndexedWithoutRegardToCase) {
   cRegistryTree tree;
   tree.setDword("K", "Alpha", 1);
   tree.setDword("K", "beta", 2);
   tree.setDword("K", "Gamma", 3);
   tree.setDword("k", "BETA", 4); // replaces beta in place, keeps the spelling given last
   ASSERT_NE(tree.findKey("K"), nullptr);
   ASSERT_EQ(tree.findKey("K")->values.size(), 3u);
   EXPECT_EQ(tree.findKey("K")->values[1].name, "BETA");
   EXPECT_EQ(tree.findValue("K", "Beta")->data[0], 4u);
   EXPECT_TRUE(tree.removeValue("K", "ALPHA"));
   EXPECT_FALSE(tree.removeValue("K", "alpha"));
   EXPECT_EQ(tree.findValue("K", "alpha"), nullptr);
   EXPECT_EQ(tree.findValue("k", "beta")->data[0], 4u);
   EXPECT_EQ(tree.findValue("K", "gamma")->data[0], 3u);
   EXPECT_EQ(tree.findValue("K", "GAMMA")->name, "Gamma");
   tree.setDword("K", "alpha", 5); // added again, at the end
   EXPECT_EQ(tree.findKey("K")->values.back().name, "alpha");
   EXPECT_EQ(tree.findValue("K", "Alpha")->data[0], 5u);

   cVirtualSystem system;
   tLoadError error;
   EXPECT_FALSE(parseSystemText(R"({ "format": 1, "registry": { "K": { "Name": 1, "NAME": 2 } } })",
                                ".", system, error));
   EXPECT_NE(error.message.find("a second value named \"NAME\""), std::string::npos)
       << error.message;
}
