// The class code and revision read from the hardware and compatible identifiers Windows gives a
// PCI function's device, and the strings of the string-list property that holds them.
#include "pci/pciIdentifiers.h"

#include <gtest/gtest.h>

using namespace nKrjexfuTool;

namespace {

struct tIdentifierCase {
   const char* name;
   std::vector<std::string> identifiers;
   std::optional<uint32_t> code; // none: no class known
   uint8_t revision;
};

// The lists the PCI bus driver writes for a bridge 8086:a110, rev f1, class 060400: its
// hardware identifiers, then its compatible ones.
const std::vector<std::string> kBridgeHardwareIds = {
    "PCI\\VEN_8086&DEV_A110&SUBSYS_72708086&REV_F1", "PCI\\VEN_8086&DEV_A110&SUBSYS_72708086",
    "PCI\\VEN_8086&DEV_A110&CC_060400", "PCI\\VEN_8086&DEV_A110&CC_0604"};
const std::vector<std::string> kBridgeCompatibleIds = {"PCI\\VEN_8086&DEV_A110&REV_F1",
                                                       "PCI\\VEN_8086&DEV_A110",
                                                       "PCI\\VEN_8086&CC_060400",
                                                       "PCI\\VEN_8086&CC_0604",
                                                       "PCI\\VEN_8086",
                                                       "PCI\\CC_060400",
                                                       "PCI\\CC_0604"};

std::vector<std::string> both(std::vector<std::string> a, const std::vector<std::string>& b) {
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

// UTF-16LE bytes of `text`, where '|' stands for a zero unit.
std::vector<uint8_t> utf16(const std::u16string& text) {
   std::vector<uint8_t> bytes;
   for (char16_t c : text) {
      const uint16_t unit = c == u'|' ? 0 : uint16_t(c);
      bytes.push_back(uint8_t(unit & 0xFF));
      bytes.push_back(uint8_t(unit >> 8));
   }
   return bytes;
}

} // namespace

TEST(PciIdentifiers, ClassCodeAndRevision) {
   const tIdentifierCase kCases[] = {
       {"the bus driver's lists", both(kBridgeHardwareIds, kBridgeCompatibleIds), 0x060400, 0xF1},
       {"hardware identifiers alone", kBridgeHardwareIds, 0x060400, 0xF1},
       {"compatible identifiers alone", kBridgeCompatibleIds, 0x060400, 0xF1},
       {"revision and class in one identifier",
        {"PCI\\VEN_1B36&DEV_000C&CC_060400&REV_00"},
        0x060400,
        0x00},
       {"a programming interface",
        {"PCI\\VEN_8086&DEV_A36D&REV_10", "PCI\\CC_0C0330"},
        0x0C0330,
        0x10},
       {"any case", {"pci\\ven_8086&dev_a110&rev_f1", "Pci\\Cc_0c03fE"}, 0x0C03FE, 0xF1},
       // The four-digit form does not tell the programming interface.
       {"only a four-digit class", {"PCI\\VEN_8086&DEV_A110&REV_F1", "PCI\\CC_0C03"}, {}, 0},
       {"no revision", {"PCI\\VEN_8086&DEV_A110&CC_060400", "PCI\\CC_060400"}, {}, 0},
       {"no class", {"PCI\\VEN_8086&DEV_A110&REV_F1"}, {}, 0},
       {"no identifiers", {}, {}, 0},
       // A malformed field leaves the good ones of its identifier.
       {"a bad field beside a good one",
        {"PCI\\CC_06040G&REV_F1", "PCI\\CC_060400&REV_1F1"},
        0x060400,
        0xF1},
       // Disagreeing forms: the six-digit class over a four-digit one, then the identifier
       // with more fields, then the first listed.
       {"a four-digit class disagreeing",
        {"PCI\\CC_0C03", "PCI\\CC_060400", "PCI\\REV_01"},
        0x060400,
        0x01},
       {"fewer fields first",
        {"PCI\\CC_060401", "PCI\\VEN_8086&CC_060400", "PCI\\VEN_8086&DEV_A110&REV_F1",
         "PCI\\REV_02"},
        0x060400,
        0xF1},
       {"the first of as many fields",
        {"PCI\\VEN_8086&CC_060401&REV_02", "PCI\\VEN_8086&CC_060400&REV_03"},
        0x060401,
        0x02},
   };
   for (const tIdentifierCase& c : kCases) {
      SCOPED_TRACE(c.name);
      const std::optional<tPciClassFacts> found = classOfPciIdentifiers(c.identifiers);
      ASSERT_EQ(found.has_value(), c.code.has_value());
      if (found) {
         EXPECT_EQ(found->code, *c.code);
         EXPECT_EQ(found->revision, c.revision);
      }
   }
}

// Each malformed field beside a good field of the other kind: taken, it would make a class.
TEST(PciIdentifiers, MalformedFieldsAreNone) {
   const char* kGoodClass = "PCI\\CC_060400";
   const char* kGoodRevision = "PCI\\REV_F1";
   ASSERT_TRUE(classOfPciIdentifiers({kGoodClass, kGoodRevision}).has_value());
   const struct {
      const char* name;
      std::vector<const char*> badClasses, badRevisions;
   } kCases[] = {
       {"no digits", {"PCI\\CC_", "PCI\\CC_&VEN_8086"}, {"PCI\\REV_", "PCI\\REV_&VEN_8086"}},
       {"digits that are no hex",
        {"PCI\\CC_06040G", "PCI\\CC_0x0604"},
        {"PCI\\REV_G1", "PCI\\REV_0x"}},
       {"signs and blanks",
        {"PCI\\CC_+60400", "PCI\\CC_ 60400", "PCI\\CC_060400 "},
        {"PCI\\REV_-1", "PCI\\REV_ 1", "PCI\\REV_F1 "}},
       // Too many digits for the field: no prefix of them is taken.
       {"hex out of range",
        {"PCI\\CC_0604001", "PCI\\CC_00060400"},
        {"PCI\\REV_1F1", "PCI\\REV_0F1"}},
       {"too few digits", {"PCI\\CC_06040", "PCI\\CC_060"}, {"PCI\\REV_F"}},
       {"no field name",
        {"PCI\\_060400", "PCI\\CC060400", "PCI\\ CC_060400", "PCI\\XCC_060400"},
        {"PCI\\_F1", "PCI\\REVF1", "PCI\\PREV_F1"}},
       {"another enumerator",
        {"ACPI\\CC_060400", "PCIX\\CC_060400", "\\CC_060400", "CC_060400", "PCI/CC_060400"},
        {"USB\\VID_8086&REV_F1", "PCIX\\REV_F1", "REV_F1"}},
       {"garbage",
        {"", "PCI", "PCI\\", "PCI\\&&&", "PCI\\CC_06&04&00"},
        {"PCI\\REV_F&1", "PCI\\REV__F1"}},
   };
   for (const auto& c : kCases) {
      for (const char* bad : c.badClasses) {
         SCOPED_TRACE(std::string(c.name) + ": " + bad);
         EXPECT_FALSE(classOfPciIdentifiers({bad, kGoodRevision}).has_value());
      }
      for (const char* bad : c.badRevisions) {
         SCOPED_TRACE(std::string(c.name) + ": " + bad);
         EXPECT_FALSE(classOfPciIdentifiers({kGoodClass, bad}).has_value());
      }
   }
}

TEST(PciIdentifiers, StringsOfStringList) {
   const struct {
      const char* name;
      std::vector<uint8_t> bytes;
      std::vector<std::string> strings;
   } kCases[] = {
       {"a whole list", utf16(u"PCI\\VEN_8086|PCI\\CC_0604||"), {"PCI\\VEN_8086", "PCI\\CC_0604"}},
       {"one string", utf16(u"PCI\\CC_0604||"), {"PCI\\CC_0604"}},
       {"an empty list", utf16(u"|"), {}},
       {"no bytes", {}, {}},
       // Strings after the empty one that ends the list are not the list's.
       {"bytes after the end", utf16(u"A||B||"), {"A"}},
       {"no list end", utf16(u"A|B|"), {"A", "B"}},
       {"a cut-off string", utf16(u"A|PCI\\CC_06"), {"A"}},
       {"an odd byte",
        [] {
           std::vector<uint8_t> b = utf16(u"A|B|");
           b.push_back('C');
           return b;
        }(),
        {"A", "B"}},
       {"units outside ASCII", utf16(u"PCI\\CC_\u0660604|\u0141|"), {"PCI\\CC_?604", "?"}},
       {"a unit with its high byte set", {'A', 0x01, 0, 0, 0, 0}, {"?"}},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(stringsOfStringList(c.bytes.data(), c.bytes.size()), c.strings);
   }
}

TEST(PciIdentifiers, ClassFromTheBusDriversProperty) {
   const std::vector<uint8_t> bytes =
       utf16(u"PCI\\VEN_8086&DEV_A110&SUBSYS_72708086&REV_F1|PCI\\VEN_8086&DEV_A110&CC_060400||");
   const auto found = classOfPciIdentifiers(stringsOfStringList(bytes.data(), bytes.size()));
   ASSERT_TRUE(found.has_value());
   EXPECT_EQ(found->code, 0x060400u);
   EXPECT_EQ(found->revision, 0xF1);
}
