// The PCI sources: lspci dumps and sysfs folders read into the PCI model's function records,
// against lspci on real machines' dumps, a fake sysfs made from them and this machine's own
// sysfs; the configuration space decoding; bad input with its place; the loader's "pci" sources.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "krapal/os/virtual/pciSources/pciSources.h"
#include "krapal/os/virtual/virtualSystem.h"
#include "krpxibaf/krpxibaf.h"
#include "shared/pciDumps.h"

using namespace nKRJEX_3_0::nVirtual;
namespace fs = std::filesystem;

namespace {

// ---- Small dumps made here ------------------------------------------------------------------

// A configuration space of `size` bytes with identifiers, header type and, for bridges, buses.
std::vector<uint8_t> space(uint16_t vendor, uint16_t device, uint8_t headerType = 0,
                           size_t size = 64) {
   // Bytes not set below stay zero, so the result has no subsystem, no capability list and no bus
   // numbers until a test writes them. The size must be above 0x0E, since the header type is
   // stored there without a check.
   std::vector<uint8_t> b(size, 0);
   // Configuration space is little-endian, so the low byte comes first: vendor 0x8086 is stored as
   // 86 80.
   b[0] = uint8_t(vendor);
   b[1] = uint8_t(vendor >> 8);
   b[2] = uint8_t(device);
   b[3] = uint8_t(device >> 8);
   b[0x0E] = headerType;
   return b;
}

// Writes a 16-bit register low byte first, as the configuration space holds it: 0x1043 at 0x2C
// puts 43 at 0x2C and 10 at 0x2D. Nothing checks the range, so the vector must already reach past
// `at + 1`.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
   b[at] = uint8_t(v);
   b[at + 1] = uint8_t(v >> 8);
}

// Header type 1 is what makes the decoder read the bus numbers at all. The primary bus at 0x18
// stays zero, and neither number is checked, so a test can also build bridges that name their own
// bus or form a loop.
std::vector<uint8_t> bridge(uint16_t vendor, uint16_t device, uint8_t secondary,
                            uint8_t subordinate, size_t size = 64) {
   std::vector<uint8_t> b = space(vendor, device, 1, size);
   b[0x19] = secondary;
   b[0x1A] = subordinate;
   return b;
}

// The rows lspci -xxx prints for a configuration space.
std::string rowsOf(const std::vector<uint8_t>& bytes) {
   std::string text;
   // Each row holds 16 bytes and starts with its offset: two hex digits below 0x100, three from
   // there on. 64 bytes give the rows 00 to 30, 4096 bytes end with the row ff0.
   for (size_t row = 0; row < bytes.size(); row += 16) {
      // The longest text put in here is a label such as "ff0:", four characters and the
      // terminator, so 8 bytes are enough up to 4096 bytes of configuration space.
      char buf[8];
      std::snprintf(buf, sizeof buf, row < 0x100 ? "%02zx:" : "%03zx:", row);
      text += buf;
      for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
         std::snprintf(buf, sizeof buf, " %02x", bytes[i]);
         text += buf;
      }
      text += "\n";
   }
   return text;
}

// The text lspci -xxx prints for one function.
std::string dumpOf(const std::string& location, const std::vector<uint8_t>& bytes) {
   // The heading says "PCI bridge" for endpoints too, so a test passes only if the kind of
   // function is taken from the bytes. The closing empty line ends the function. With 64 bytes the
   // text is 6 lines long: the heading, four rows and the empty line. The line numbers expected in
   // badDumps() rest on that.
   return location + " PCI bridge: Example Corp Device\n" + rowsOf(bytes) + "\n";
}

// ---- Configuration space ---------------------------------------------------------------------

TEST(ConfigSpace, SubsystemByHeaderType) {
   const tPciLocation at{2, 3, 1};
   std::vector<uint8_t> normal = space(0x8086, 0x1234);
   put16(normal, 0x2C, 0x1043);
   put16(normal, 0x2E, 0x82d4);
   // The location is not part of the configuration space. It is handed in and has to come back
   // unchanged, while the other values are decoded from the bytes.
   tPciFunction f = decodeConfigSpace(at, normal.data(), normal.size());
   EXPECT_EQ(f.at, at);
   EXPECT_TRUE(f.fromSource);
   EXPECT_EQ(f.vendorId, 0x8086);
   EXPECT_EQ(f.deviceId, 0x1234);
   EXPECT_EQ(f.subsystemVendorId, 0x1043);
   EXPECT_EQ(f.subsystemId, 0x82d4);
   EXPECT_FALSE(f.secondaryBus);

   // A multi-function bit in the header type changes nothing.
   normal[0x0E] = 0x80;
   EXPECT_EQ(decodeConfigSpace(at, normal.data(), normal.size()).subsystemId, 0x82d4);

   // A PCI-to-PCI bridge: 0x2C is a prefetchable base, never a subsystem; the capability is.
   std::vector<uint8_t> p2p = bridge(0x10de, 0x05b1, 3, 5, 256);
   // If the normal header's layout were applied to this bridge, these two values would show up as
   // its subsystem. The zeros expected below prove that it is not.
   put16(p2p, 0x2C, 0xdead);
   put16(p2p, 0x2E, 0xbeef);
   f = decodeConfigSpace(at, p2p.data(), p2p.size());
   EXPECT_EQ(f.secondaryBus, std::optional<uint8_t>(3));
   EXPECT_EQ(f.subordinateBus, std::optional<uint8_t>(5));
   EXPECT_EQ(f.subsystemVendorId, 0);
   EXPECT_EQ(f.subsystemId, 0);
   // Bit 4 of the status register at 0x06 announces a capability list and 0x34 points to its first
   // entry. The walk goes from 0x40 (ID 01, next a0) to 0xa0 (ID 0d), whose vendor is 4 bytes in,
   // at 0xa4, and whose subsystem ID is 6 bytes in, at 0xa6.
   p2p[0x06] = 0x10; // capability list
   p2p[0x34] = 0x40;
   p2p[0x40] = 0x01; // power management, next 0xa0
   p2p[0x41] = 0xa0;
   p2p[0xa0] = 0x0d; // subsystem vendor ID
   put16(p2p, 0xa4, 0x10de);
   put16(p2p, 0xa6, 0xcb19);
   f = decodeConfigSpace(at, p2p.data(), p2p.size());
   EXPECT_EQ(f.subsystemVendorId, 0x10de);
   EXPECT_EQ(f.subsystemId, 0xcb19);
   // Without the status bit the list is not there.
   p2p[0x06] = 0;
   EXPECT_EQ(decodeConfigSpace(at, p2p.data(), p2p.size()).subsystemVendorId, 0);
   // Only the header was dumped: the capability is out of reach.
   p2p[0x06] = 0x10;
   // The vector still has 256 bytes but only 64 are announced. The pointer 0x40 is then just past
   // the end, so the walk must stop there and go by the size it was given, not by what lies in
   // memory.
   EXPECT_EQ(decodeConfigSpace(at, p2p.data(), 64).subsystemVendorId, 0);

   // CardBus: secondary (CardBus) bus at 0x19, subsystem at 0x40 when dumped.
   std::vector<uint8_t> cardBus = space(0x104c, 0xac56, 2, 128);
   // The bus numbers lie inside the 64-byte header and the subsystem right behind it. A short dump
   // of the same function therefore loses only the subsystem, as the last check of this group
   // shows.
   cardBus[0x19] = 7;
   cardBus[0x1A] = 9;
   put16(cardBus, 0x40, 0x1025);
   put16(cardBus, 0x42, 0x0064);
   f = decodeConfigSpace(at, cardBus.data(), cardBus.size());
   EXPECT_EQ(f.secondaryBus, std::optional<uint8_t>(7));
   EXPECT_EQ(f.subordinateBus, std::optional<uint8_t>(9));
   EXPECT_EQ(f.subsystemVendorId, 0x1025);
   EXPECT_EQ(f.subsystemId, 0x0064);
   EXPECT_EQ(decodeConfigSpace(at, cardBus.data(), 64).subsystemVendorId, 0);

   // Another header type: identifiers only, no bridge.
   std::vector<uint8_t> other = space(0x1234, 0x5678, 0x05);
   // For a normal header this would be the subsystem vendor. With header type 5 the layout is not
   // known, so the value must not be picked up.
   put16(other, 0x2C, 0x1111);
   f = decodeConfigSpace(at, other.data(), other.size());
   EXPECT_FALSE(f.secondaryBus);
   EXPECT_EQ(f.subsystemVendorId, 0);
}

// The entries at 0x40 and 0x50 point to each other and neither is the subsystem capability, so a
// search that only stops on a match or a zero pointer would never return. A bridge is used because
// its subsystem is looked up through this list.
TEST(ConfigSpace, ACapabilityListThatLoopsEnds) {
   std::vector<uint8_t> b = bridge(0x1, 0x2, 1, 1, 256);
   b[0x06] = 0x10;
   b[0x34] = 0x40;
   b[0x40] = 0x01;
   b[0x41] = 0x50;
   b[0x50] = 0x05;
   b[0x51] = 0x40; // back to the first
   const tPciFunction f = decodeConfigSpace({0, 1, 0}, b.data(), b.size());
   EXPECT_EQ(f.subsystemVendorId, 0);
   // A pointer into the header is the end of the list.
   b[0x51] = 0x10;
   // Capabilities start at 0x40, behind the standard header. Following 0x10 would read bus and
   // address registers as if they were a capability.
   EXPECT_EQ(decodeConfigSpace({0, 1, 0}, b.data(), b.size()).subsystemVendorId, 0);
}

// A PCI Express capability at 0x40 of port type `type` with Link Capabilities and Link Status.
void putExpress(std::vector<uint8_t>& b, uint8_t type, uint16_t capabilities, uint16_t status) {
   // This overwrites the status byte and the list pointer, making the capability the first and
   // only one in the list. A test that wants another entry in front has to change 0x34 after this
   // call. The vector needs at least 0x54 bytes for Link Status at 0x52.
   b[0x06] = 0x10;
   b[0x34] = 0x40;
   b[0x40] = 0x10;
   b[0x41] = 0x00;
   // The low four bits are the capability version, here 2, and the next four are the port type:
   // type 6 gives 0x62. The link registers follow at fixed distances from the start of the
   // capability: Link Capabilities at 0x0C, so 0x4C, and Link Status at 0x12, so 0x52.
   put16(b, 0x42, uint16_t(type << 4 | 2));
   put16(b, 0x4C, capabilities);
   put16(b, 0x52, status);
}

TEST(ConfigSpace, TheLinkOfThePciExpressCapability) {
   // Link Capabilities speed 3:0 and width 9:4, Link Status the same; above them bits that are
   // neither (port number, ASPM; training, clock) change nothing.
   std::vector<uint8_t> b = space(0x8086, 0x3408, 0, 256);
   // In 0x0C42 the low digit gives speed 2, and bits 9:4 give width 4. In 0x1011 both speed and
   // width are 1. The expected record lists the trained speed and width first, then the capable
   // ones, then the port type: 1, 1, 2, 4, 0.
   putExpress(b, 0, 0x0C42 | 0x0400, 0x1011);
   std::optional<tPciLink> link = decodeConfigSpace({1, 0, 0}, b.data(), b.size()).link;
   ASSERT_TRUE(link);
   EXPECT_EQ(*link, (tPciLink{1, 1, 2, 4, uint8_t(0)}));
   // A bridge's capability after another one, 6 bits of width, the port type kept.
   b = bridge(0x10b5, 0x8724, 2, 9, 256);
   // Capabilities 0x03F6 are speed 6 and width 0x3F, which is 63, the largest the six bits can
   // hold. Status 0x0104 is speed 4 and width 16, a value that needs the fifth width bit.
   putExpress(b, 6, 0x03F6, 0x0104);
   // This must come after putExpress, which sets the pointer to 0x40. The list now runs from 0x80
   // to 0x40, so the link is found only if the walk goes on past an entry of another kind.
   b[0x34] = 0x80;
   b[0x80] = 0x01; // power management, then the PCI Express capability
   b[0x81] = 0x40;
   link = decodeConfigSpace({1, 0, 0}, b.data(), b.size()).link;
   ASSERT_TRUE(link);
   EXPECT_EQ(*link, (tPciLink{4, 16, 6, 63, uint8_t(6)}));
   // No link: root complex integrated endpoints and event collectors, a type without a name, a
   // capability cut off by the dump, no capability list.
   for (uint8_t type : {9, 10, 3, 15}) {
      // The registers hold a valid link each time (speed 2 and width 4 capable, 1 and 1 trained),
      // so only the port type can be the reason for the missing link.
      putExpress(b, type, 0x0042, 0x0011);
      EXPECT_FALSE(decodeConfigSpace({1, 0, 0}, b.data(), b.size()).link) << int(type);
   }
   // Type 4 with the same registers does give a link. This makes the two refusals that follow
   // meaningful: the first comes from the size alone, the second from the cleared status bit.
   putExpress(b, 4, 0x0042, 0x0011);
   EXPECT_TRUE(decodeConfigSpace({1, 0, 0}, b.data(), b.size()).link);
   // With 0x53 bytes the last one is at 0x52, so only the low half of Link Status is there. A
   // register that is half present must not be decoded.
   EXPECT_FALSE(decodeConfigSpace({1, 0, 0}, b.data(), 0x53).link);
   b[0x06] = 0;
   EXPECT_FALSE(decodeConfigSpace({1, 0, 0}, b.data(), b.size()).link);
}

TEST(LinkSpeeds, AsLspciAndTheKernelWriteThem) {
   // Each row ties one speed code to three spellings. The kernel's texts keep their final line
   // feed, because that is how they stand in the sysfs files and how the function gets them.
   const struct {
      uint8_t code;
      const char* lspci;
      const char* kernel;
      const char* olderKernel;
   } kSpeeds[] = {{1, "2.5GT/s", "2.5 GT/s PCIe\n", "2.5 GT/s\n"},
                  {2, "5GT/s", "5.0 GT/s PCIe\n", "5 GT/s\n"},
                  {3, "8GT/s", "8.0 GT/s PCIe\n", "8 GT/s\n"},
                  {4, "16GT/s", "16.0 GT/s PCIe\n", "16 GT/s\n"},
                  {5, "32GT/s", "32.0 GT/s PCIe\n", "32 GT/s\n"},
                  {6, "64GT/s", "64.0 GT/s PCIe\n", "64 GT/s\n"}};
   for (const auto& s : kSpeeds) {
      // Text and code are checked in both directions, so the two functions have to agree: code 3
      // gives "8GT/s" and "8GT/s" gives 3 again.
      EXPECT_STREQ(pciLinkSpeedText(s.code), s.lspci);
      EXPECT_EQ(pciLinkSpeedCode(s.lspci), std::optional<uint8_t>(s.code));
      EXPECT_EQ(sysfsLinkSpeedCode(s.kernel), s.code) << s.kernel;
      EXPECT_EQ(sysfsLinkSpeedCode(s.olderKernel), s.code) << s.olderKernel;
   }
   // The codes on either side of 1 to 6 have a text but no speed.
   EXPECT_STREQ(pciLinkSpeedText(0), "unknown");
   EXPECT_STREQ(pciLinkSpeedText(7), "unknown");
   // For lspci's spelling, "unknown" is a valid text with the code 0, while a text that is no
   // speed gives no value at all. The sysfs function has no such difference: a text it does not
   // know and the kernel's own "Unknown" both give 0.
   EXPECT_EQ(pciLinkSpeedCode("unknown"), std::optional<uint8_t>(0));
   // The spelling has to match exactly: the blank that the kernel writes before the unit is not
   // accepted here.
   EXPECT_FALSE(pciLinkSpeedCode("2.5 GT/s"));
   EXPECT_FALSE(pciLinkSpeedCode("4GT/s"));
   EXPECT_EQ(sysfsLinkSpeedCode("Unknown\n"), 0);
   EXPECT_EQ(sysfsLinkSpeedCode("Unknown speed\n"), 0);
   // Code 4 belongs to 16 GT/s. The number in the text must not be taken for the code.
   EXPECT_EQ(sysfsLinkSpeedCode("4.0 GT/s PCIe\n"), 0);
}

// ---- The dump reader on texts made here ------------------------------------------------------

TEST(LspciDump, ReadsFunctionsOfOneDomainInOrder) {
   // The function of domain 1 stands between those of domain 0, so the reader has to pass over it
   // and still take up the next one. The functions have 64, 256 and 4096 bytes, which covers
   // two-digit and three-digit row labels, and the first one has verbose lines before its rows.
   const std::string text = "0000:00:1c.0 PCI bridge [0604]: Example\n"
                            "\tSubsystem: Example 0000\n"
                            "\tCapabilities: [40] Express Root Port\n" +
                            rowsOf(bridge(0x8086, 0x2448, 1, 2)) + "\n" +
                            dumpOf("0001:00:00.0", space(0x10b5, 0x8111)) +
                            dumpOf("0000:01:00.0", space(0x1093, 0x7121, 0, 256)) +
                            dumpOf("0000:02:00.0", space(0x1093, 0x7122, 0, 4096));
   std::vector<tPciFunction> out;
   std::string error;
   ASSERT_TRUE(readLspciDump(text, "host.txt", 0, out, error)) << error;
   ASSERT_EQ(out.size(), 3u);
   EXPECT_EQ(out[0].at, (tPciLocation{0, 0x1c, 0}));
   EXPECT_EQ(out[0].secondaryBus, std::optional<uint8_t>(1));
   EXPECT_EQ(out[1].at, (tPciLocation{1, 0, 0}));
   EXPECT_EQ(out[1].deviceId, 0x7121);
   EXPECT_EQ(out[2].deviceId, 0x7122);
   // `out` still holds the three functions of the call before. A size of 1 shows that a read
   // replaces the content and does not add to it.
   ASSERT_TRUE(readLspciDump(text, "host.txt", 1, out, error)) << error;
   ASSERT_EQ(out.size(), 1u);
   EXPECT_EQ(out[0].vendorId, 0x10b5);
   // A domain the dump does not hold is no empty machine.
   EXPECT_FALSE(readLspciDump(text, "host.txt", 7, out, error));
   EXPECT_EQ(error, "host.txt: holds no function in PCI domain 0007 (it holds domains 0000, 0001)");
   EXPECT_TRUE(out.empty());
   // Without -D, without a final empty line, with CR LF line ends.
   std::string crlf;
   // A location without a domain counts as domain 0, the one asked for below. 1f and 7 are the
   // highest device and function numbers a location can have.
   for (char c : dumpOf("0a:1f.7", space(0xabcd, 0x0001))) {
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
   }
   // The text ends with two CR LF pairs, one closing the last row and one for the empty line.
   // Dropping two characters removes the empty line only, so the end of the text itself has to
   // complete the function.
   crlf.resize(crlf.size() - 2);
   ASSERT_TRUE(readLspciDump(crlf, "host.txt", 0, out, error)) << error;
   ASSERT_EQ(out.size(), 1u);
   EXPECT_EQ(out[0].at, (tPciLocation{0x0a, 0x1f, 7}));
}

// One malformed dump and the message it must give. For a bad row `line` is that of the row. For a
// fault of the function as a whole, such as too few bytes or a second appearance, it is that of
// the function's heading.
struct tBadDump {
   const char* name;
   std::string text;
   const char* says; // a part of the message, after "bad.txt, line N: "
   uint32_t line;
};

// GoogleTest finds this overload through the namespace of the type. Without it a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const tBadDump& c, std::ostream* os) {
   *os << c.name;
}

std::vector<tBadDump> badDumps() {
   // Each broken text below starts from a well-formed function and changes one thing, so a case
   // can fail for one reason only. Most are put behind this good function, which shows that the
   // line count runs on through the whole text and that functions already read are dropped.
   const std::string good = dumpOf("00:00.0", space(1, 2));
   std::string shortRow = dumpOf("00:01.0", space(1, 2));
   shortRow.replace(shortRow.find("\n30:") - 3, 3, ""); // the row 20 loses its last byte
   std::string badDigit = dumpOf("00:01.0", space(1, 2));
   // Counted from the line feed, 1 to 3 are the label "10:", 4 is the blank and 5 the first digit,
   // so the first byte becomes "g0".
   badDigit[badDigit.find("\n10:") + 5] = 'g';
   std::string noBlank = dumpOf("00:01.0", space(1, 2));
   // Offset 7 is the blank after the first byte, so the row starts with "0000". Two bytes run
   // together must not be read as one.
   noBlank.erase(noBlank.find("\n10: ") + 7, 1);
   std::string trailing = dumpOf("00:01.0", space(1, 2));
   trailing.insert(trailing.find("\n10:"), " x");
   std::string outOfOrder = dumpOf("00:01.0", space(1, 2));
   outOfOrder.replace(outOfOrder.find("\n20:") + 1, 2, "30");
   std::string tooShort = dumpOf("00:01.0", space(1, 2));
   // This cuts the row 30 and the empty line after it. Three rows of 16 bytes are left, the 48
   // bytes of the message, and the end of the text is where the shortage has to be noticed.
   tooShort.erase(tooShort.find("30:"));
   // The second function starts at line 7: its rows 00 to 30 are lines 8 to 11.
   return {
       {"shortRow", good + shortRow, "the row \"20:\" is malformed", 10},
       {"badDigit", good + badDigit, "the row \"10:\" is malformed", 9},
       {"noBlank", good + noBlank, "the row \"10:\" is malformed", 9},
       {"trailingText", good + trailing, "the row \"00:\" is malformed", 8},
       {"outOfOrder", good + outOfOrder, "the row \"30:\" is out of order (the next row is 20)",
        10},
       {"firstRowMissing", "00:01.0 x\n10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
        "the row \"10:\" is out of order (the next row is 00)", 2},
       {"rowWithoutFunction", good + "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
        "the row \"30:\" belongs to no function", 7},
       {"tooShort", good + tooShort, "the function 0000:00:01.0 has 48 bytes", 7},
       {"nothingDumped", "00:02.0 Host bridge\n\n", "has 0 bytes of configuration space", 1},
       {"twice", good + good, "the function 0000:00:00.0 appears twice", 7},
       {"twiceAcrossForms", good + dumpOf("0000:00:00.0", space(1, 2)), "appears twice", 7},
       {"deviceOutOfRange", "00:20.0 x\n", "the location \"00:20.0\" is out of range", 1},
   };
}

class BadDump : public ::testing::TestWithParam<tBadDump> {};

// The message must begin with the file and line in the form "bad.txt:10: " and hold the case's
// text somewhere after it.
TEST_P(BadDump, IsRefusedWithFileAndLine) {
   const tBadDump& c = GetParam();
   std::vector<tPciFunction> out;
   std::string error;
   EXPECT_FALSE(readLspciDump(c.text, "bad.txt", 0, out, error));
   EXPECT_TRUE(out.empty()); // also when good functions came before the fault
   const std::string place = "bad.txt:" + std::to_string(c.line) + ": ";
   // rfind with position 0 can only match at the very start, so this checks a prefix without
   // searching the rest of the message.
   EXPECT_EQ(error.rfind(place, 0), 0u) << error;
   EXPECT_NE(error.find(c.says), std::string::npos) << error;
}

// The case names become part of the test names, so each must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Kinds, BadDump, ::testing::ValuesIn(badDumps()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LspciDump, OtherLinesArePassedOver) {
   // Names, verbose lines, headings and rows that are not rows ("00:1c.0" is a location).
   const std::string text = "lspci output of the test rig\n"
                            "\n"
                            "Notes: 00 00\n" +
                            dumpOf("00:1c.0", bridge(0x8086, 0x2448, 3, 3)) +
                            "\tKernel driver in use: pcieport\n"
                            "0:00.0 not a location\n";
   std::vector<tPciFunction> out;
   std::string error;
   ASSERT_TRUE(readLspciDump(text, "x", 0, out, error)) << error;
   // Had "0:00.0" been taken for a location, it would be a function without any bytes, and the
   // read would have been refused as in the case nothingDumped.
   ASSERT_EQ(out.size(), 1u);
   EXPECT_EQ(out[0].secondaryBus, std::optional<uint8_t>(3));
}

TEST(LspciDump, AnUnreadableFileIsRefused) {
   std::vector<tPciFunction> out;
   std::string error;
   const std::string missing = "/nonexistent/krjexfu/dump.txt";
   EXPECT_FALSE(readLspciDumpFile(missing, 0, out, error));
   EXPECT_EQ(error, missing + ": cannot read the file (No such file or directory)");
   // A folder is a path that exists but cannot be read as a file, so the reason differs from that
   // of the missing file. The path leads the message in both cases.
   const std::string folder = fs::temp_directory_path().string();
   EXPECT_FALSE(readLspciDumpFile(folder, 0, out, error));
   EXPECT_EQ(error, folder + ": cannot read the file (Is a directory)");
   // A device is no dump: /dev/zero would be read for ever.
   for (const char* device : {"/dev/zero", "/dev/null"}) {
      if (fs::exists(device)) {
         EXPECT_FALSE(readLspciDumpFile(device, 0, out, error)) << device;
         EXPECT_EQ(error, std::string(device) + ": cannot read the file (a character device, not a "
                                                "regular file)");
      }
   }
}

TEST(LspciDump, ATextWithoutFunctionsIsNoDump) {
   std::vector<tPciFunction> out;
   std::string error;
   // No text at all, empty lines only, prose in which "00:" stands in mid-line, and JSON. None has
   // a line that starts with a location, and all must give the same message.
   for (const std::string& text :
        {std::string(), std::string("\n\n"), std::string("# Notes\n\nBus 00: the host\n"),
         std::string("{ \"format\": 1 }\n")}) {
      EXPECT_FALSE(readLspciDump(text, "x.txt", 0, out, error)) << text;
      EXPECT_EQ(error, "x.txt: holds no PCI function (is it `lspci -x` output?)") << text;
   }
   // The domains a refusal lists: in order, each once, a long list cut.
   std::string many;
   // The domains are written from 20 down to 1 with two functions each, so a list in file order or
   // with repeats would not match. Sixteen are named, 0001 to 0010 in hex, and the other 4 are
   // only counted.
   for (int domain = 20; domain >= 1; --domain) {
      char location[16];
      std::snprintf(location, sizeof location, "%04x:00:00.0", domain);
      // The first five characters of the location are the domain and its colon, for example
      // "0014:", which puts the second function into the same domain on bus 01.
      many +=
          dumpOf(location, space(1, 2)) + dumpOf(std::string(location, 5) + "01:00.0", space(1, 3));
   }
   EXPECT_FALSE(readLspciDump(many, "x.txt", 0, out, error));
   EXPECT_EQ(error, "x.txt: holds no function in PCI domain 0000 (it holds domains 0001, 0002, "
                    "0003, 0004, 0005, 0006, 0007, 0008, 0009, 000a, 000b, 000c, 000d, 000e, "
                    "000f, 0010 and 4 more)");
}

TEST(ReadWholeFile, ReadsNoMoreThanTheLimit) {
   const fs::path file =
       fs::temp_directory_path() / ("krjexfu-limit-" + std::to_string(::getpid()) + ".txt");
   // The stream is a temporary, so it is flushed and closed at the end of this statement and the
   // reads below see all 20000 bytes.
   std::ofstream(file, std::ios::binary) << std::string(20000, 'x');
   std::string text;
   std::string reason;
   // Reaching the limit is no failure: the call succeeds with the first 10001 bytes. A caller that
   // must refuse longer files has to compare the size itself.
   ASSERT_TRUE(readWholeFile(file.string(), 10001, text, reason)) << reason;
   EXPECT_EQ(text.size(), 10001u);
   ASSERT_TRUE(readWholeFile(file.string(), kNoSizeLimit, text, reason)) << reason;
   EXPECT_EQ(text.size(), 20000u);
   EXPECT_EQ(reason, "");
   fs::remove(file);
}

// ---- Real machines' dumps against lspci ------------------------------------------------------

void expectAsLspciSays(const std::vector<tPciFunction>& ours,
                       const std::vector<nPciDumps::tOracleFunction>& oracle, uint32_t domain,
                       const std::string& where) {
   // Compares one domain's functions with what lspci says, pair by pair, so the order is checked
   // as well as the values. The pointers lead into `oracle`, which the caller keeps alive during
   // the call, and keep its order.
   std::vector<const nPciDumps::tOracleFunction*> expected;
   for (const auto& o : oracle) {
      if (o.domain == domain) {
         expected.push_back(&o);
      }
   }
   // Without equal sizes the pairs below would not belong together, and the index could run past
   // the end of `expected`. A failed ASSERT leaves only this helper, and the calling test goes on.
   ASSERT_EQ(ours.size(), expected.size()) << where;
   for (size_t i = 0; i < ours.size(); ++i) {
      const tPciFunction& f = ours[i];
      const nPciDumps::tOracleFunction& o = *expected[i];
      const std::string at = where + " function " + std::to_string(i);
      EXPECT_EQ(f.at, (tPciLocation{uint8_t(o.bus), uint8_t(o.device), uint8_t(o.function)})) << at;
      EXPECT_EQ(f.vendorId, o.vendorId) << at;
      EXPECT_EQ(f.deviceId, o.deviceId) << at;
      if (o.subsystem) {
         EXPECT_EQ(f.subsystemVendorId, o.subsystem->first) << at;
         EXPECT_EQ(f.subsystemId, o.subsystem->second) << at;
      } else {
         // lspci shows no subsystem of vendor 0 or ffff.
         EXPECT_TRUE(f.subsystemVendorId == 0 || f.subsystemVendorId == 0xffff) << at;
      }
      // Whether there is a link is compared first, and the values only where both sides have one.
      // A link missing on one side is thus reported once and never dereferenced. The bus numbers
      // below are handled the same way.
      EXPECT_EQ(f.link.has_value(), o.link.has_value()) << at;
      if (f.link && o.link) {
         EXPECT_EQ(pciLinkSpeedText(f.link->speed), o.link->speed) << at;
         EXPECT_EQ(f.link->width, o.link->width) << at;
         EXPECT_EQ(pciLinkSpeedText(f.link->capableSpeed), o.link->capableSpeed) << at;
         EXPECT_EQ(f.link->capableWidth, o.link->capableWidth) << at;
      }
      EXPECT_EQ(f.secondaryBus.has_value(), o.secondaryBus.has_value()) << at;
      if (f.secondaryBus && o.secondaryBus) {
         EXPECT_EQ(*f.secondaryBus, *o.secondaryBus) << at;
         // Only the secondary bus was tested for presence, so an oracle function that has one must
         // have its subordinate bus set too.
         EXPECT_EQ(f.subordinateBus, std::optional<uint8_t>(uint8_t(*o.subordinateBus))) << at;
      }
   }
}

TEST(RealDumps, EveryFunctionAsLspciSeesIt) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   // These totals guard against a test that passes because there was little to compare. The lower
   // bounds at the end fail if the dumps hold too few functions, bridges with a subsystem or
   // links.
   size_t functions = 0, bridgeSubsystems = 0, links = 0;
   for (const std::string& name : nPciDumps::dumpNames()) {
      const std::string path = nPciDumps::dumpPath(name);
      const auto oracle = nPciDumps::lspciVerbose(path);
      // An empty oracle has no domains, so the loop below would not run and the dump would count
      // as checked.
      ASSERT_FALSE(oracle.empty()) << name;
      for (uint32_t domain : nPciDumps::domainsOf(oracle)) {
         std::vector<tPciFunction> ours;
         std::string error;
         ASSERT_TRUE(readLspciDumpFile(path, domain, ours, error)) << error;
         expectAsLspciSays(ours, oracle, domain, name + " domain " + std::to_string(domain));
         functions += ours.size();
         for (const tPciFunction& f : ours) {
            bridgeSubsystems += f.secondaryBus && f.subsystemVendorId != 0 ? 1 : 0;
            links += f.link ? 1 : 0;
         }
      }
   }
   EXPECT_GT(functions, 100u);
   EXPECT_GT(bridgeSubsystems, 5u); // the capability path was taken on real bridges
   EXPECT_GT(links, 50u);
}

TEST(RealDumps, AFakeSysfsFolderReadsAsItsDump) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   // The process number in the name keeps two runs at the same time out of each other's folders.
   const fs::path root =
       fs::temp_directory_path() / ("krjexfu-sysfs-" + std::to_string(::getpid()));
   for (const std::string& name : nPciDumps::dumpNames()) {
      const std::string path = nPciDumps::dumpPath(name);
      const fs::path folder = root / name;
      // The folder is made from the same dump that lspci reads. Any difference found below
      // therefore comes from how the folder is read or written, not from the data.
      nPciDumps::writeFakeSysfs(nPciDumps::readText(path), folder);
      const auto oracle = nPciDumps::lspciVerbose(path);
      for (uint32_t domain : nPciDumps::domainsOf(oracle)) {
         std::vector<tPciFunction> fromSysfs, fromDump;
         std::string error;
         ASSERT_TRUE(readSysfsFolder(folder.string(), domain, fromSysfs, error)) << error;
         ASSERT_TRUE(readLspciDumpFile(path, domain, fromDump, error)) << error;
         // lspci lists a dump in bus order, as the folder is read.
         expectAsLspciSays(fromSysfs, oracle, domain, name + " (sysfs)");
         // The dump reader serves as a second reference besides lspci: both ways into the model
         // have to give the same functions in the same order.
         ASSERT_EQ(fromSysfs.size(), fromDump.size()) << name;
         for (size_t i = 0; i < fromDump.size(); ++i) {
            EXPECT_EQ(fromSysfs[i].at, fromDump[i].at) << name;
            EXPECT_EQ(fromSysfs[i].subsystemId, fromDump[i].subsystemId) << name;
         }
      }
   }
   fs::remove_all(root);
}

TEST(RealDumps, ThisMachinesSysfsAsLspciSeesIt) {
   KR_REQUIRE_SYSFS_AND_LSPCI();
   const std::string sysfs = nPciDumps::kThisMachinesSysfs;
   const auto oracle = nPciDumps::parseVerbose(nPciDumps::run("lspci -nvvD"));
   // With -D lspci writes the domain also where it is 0, and with -n it gives numbers in place of
   // names, which is what the comparison needs.
   ASSERT_FALSE(oracle.empty());
   for (uint32_t domain : nPciDumps::domainsOf(oracle)) {
      std::vector<tPciFunction> ours;
      std::string error;
      ASSERT_TRUE(readSysfsFolder(sysfs, domain, ours, error)) << error;
      expectAsLspciSays(ours, oracle, domain, "this machine");
   }
}

// ---- sysfs folders made here -----------------------------------------------------------------

class SysfsFolder : public ::testing::Test {
protected:
   void SetUp() override {
      std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      std::replace(name.begin(), name.end(), '/', '_'); // see Sources below
      root_ =
          fs::temp_directory_path() / ("krjexfu-sysfs-" + std::to_string(::getpid()) + "-" + name);
      // A run that was cut short may have left a folder of this name, and its entries would be
      // read along with the test's own.
      fs::remove_all(root_);
      fs::create_directories(root_);
   }
   void TearDown() override { fs::remove_all(root_); }
   // Adds one function's folder with its `config` file, the raw bytes as the kernel gives them.
   // The name is not checked, so tests can also add spellings that differ from the usual one.
   void entry(const std::string& name, const std::vector<uint8_t>& bytes) {
      fs::create_directories(root_ / name);
      std::ofstream(root_ / name / "config", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
   }
   fs::path root_;
};

TEST_F(SysfsFolder, EntriesInBusOrderOfOneDomain) {
   // The entries are made out of bus order, and a folder lists its entries in no fixed order
   // anyway, so the order expected below can only come from sorting by location.
   entry("0000:02:00.0", space(0x1093, 0x7121));
   entry("0000:00:1c.0", bridge(0x8086, 0x2448, 2, 2, 256));
   entry("0001:00:00.0", space(0x10b5, 0x8111));
   // The upper-case C shows that hex digits of both cases are accepted in an entry's name.
   entry("0000:00:1C.1", space(0x8086, 0x2449, 0, 4096));
   fs::create_directories(root_ / "power"); // not a function
   std::ofstream(root_ / "uevent") << "x";
   std::vector<tPciFunction> out;
   std::string error;
   ASSERT_TRUE(readSysfsFolder(root_.string(), 0, out, error)) << error;
   ASSERT_EQ(out.size(), 3u);
   EXPECT_EQ(out[0].at, (tPciLocation{0, 0x1c, 0}));
   EXPECT_EQ(out[1].at, (tPciLocation{0, 0x1c, 1}));
   EXPECT_EQ(out[2].at, (tPciLocation{2, 0, 0}));
   EXPECT_TRUE(out[2].fromSource);
   ASSERT_TRUE(readSysfsFolder(root_.string(), 1, out, error)) << error;
   ASSERT_EQ(out.size(), 1u);
   EXPECT_EQ(out[0].vendorId, 0x10b5);
}

TEST_F(SysfsFolder, TheKernelsLinkFilesBeforeTheConfigurationSpace) {
   // As root: the whole configuration space, and the kernel's files say the same.
   std::vector<uint8_t> port = bridge(0x8086, 0x3a40, 2, 2, 256);
   putExpress(port, 4, 0x0022, 0x0011); // 5 GT/s x2 capable, 2.5 GT/s x1 trained
   entry("0000:00:1c.0", port);
   // Takes the four link files in the order trained speed and width, then maximum speed and width.
   // The function's folder must exist already, so entry() has to be called first.
   const auto write = [&](const std::string& name, const char* speed, const char* width,
                          const char* maxSpeed, const char* maxWidth) {
      std::ofstream(root_ / name / "current_link_speed") << speed;
      std::ofstream(root_ / name / "current_link_width") << width;
      std::ofstream(root_ / name / "max_link_speed") << maxSpeed;
      std::ofstream(root_ / name / "max_link_width") << maxWidth;
   };
   write("0000:00:1c.0", "2.5 GT/s PCIe\n", "1\n", "5.0 GT/s PCIe\n", "2\n");
   // Not root: 64 bytes of configuration space, the link from the files alone.
   entry("0000:02:00.0", space(0x1093, 0x7121));
   write("0000:02:00.0", "8.0 GT/s PCIe\n", "4\n", "16.0 GT/s PCIe\n", "8\n");
   // Files that do not read as a link leave the configuration space's.
   std::vector<uint8_t> endpoint = space(0x1093, 0x7122, 0, 256);
   // Capabilities and status are both 0x0041, speed 1 and width 4. The files written next claim
   // the same speeds but have "wide" as a width, so the expected link 1, 4, 1, 4 with port type 0
   // has to come from these registers.
   putExpress(endpoint, 0, 0x0041, 0x0041);
   entry("0000:02:00.1", endpoint);
   write("0000:02:00.1", "2.5 GT/s PCIe\n", "wide\n", "2.5 GT/s PCIe\n", "4\n");
   // Three of the four files: no link.
   entry("0000:02:00.2", space(0x1093, 0x7123));
   write("0000:02:00.2", "2.5 GT/s PCIe\n", "1\n", "2.5 GT/s PCIe\n", "1\n");
   fs::remove(root_ / "0000:02:00.2" / "max_link_width");

   std::vector<tPciFunction> out;
   std::string error;
   ASSERT_TRUE(readSysfsFolder(root_.string(), 0, out, error)) << error;
   ASSERT_EQ(out.size(), 4u);
   // The four files do not hold the port type. For this port it can only come from the capability,
   // where it is 4.
   const std::optional<tPciLink> fromConfig =
       decodeConfigSpace(out[0].at, port.data(), port.size()).link;
   ASSERT_TRUE(out[0].link);
   EXPECT_EQ(*out[0].link, *fromConfig);
   // 8.0 GT/s is code 3 and 16.0 GT/s is code 4. There is no port type, because the 64 bytes of
   // this entry end before any capability.
   EXPECT_EQ(out[1].link, (tPciLink{3, 4, 4, 8, std::nullopt}));
   EXPECT_EQ(out[2].link, (tPciLink{1, 4, 1, 4, uint8_t(0)}));
   EXPECT_FALSE(out[3].link);
}

TEST_F(SysfsFolder, BadEntriesAreNamed) {
   std::vector<tPciFunction> out;
   std::string error;
   // 63 bytes is one below the smallest size allowed. Each bad entry is removed again before the
   // next is made, so that each read meets a single fault.
   entry("0000:00:00.0", std::vector<uint8_t>(63, 0));
   EXPECT_FALSE(readSysfsFolder(root_.string(), 0, out, error));
   EXPECT_EQ(error, root_.string() + "/0000:00:00.0: the file config has 63 bytes (a "
                                     "configuration space has at least 64)");
   fs::remove_all(root_ / "0000:00:00.0");

   fs::create_directories(root_ / "0000:00:01.0"); // no config
   EXPECT_FALSE(readSysfsFolder(root_.string(), 0, out, error));
   EXPECT_EQ(error, root_.string() +
                        "/0000:00:01.0: cannot read the file config (No such file or directory)");
   fs::remove_all(root_ / "0000:00:01.0");

   entry("0000:00:02.0", space(1, 2));
   entry("00000:00:02.0", space(1, 2)); // the same location, written with five domain digits
   EXPECT_FALSE(readSysfsFolder(root_.string(), 0, out, error));
   // The two entry names are left out of the check, so the test does not depend on which of them
   // is met first.
   EXPECT_NE(error.find(": the same function as "), std::string::npos) << error;

   EXPECT_FALSE(readSysfsFolder((root_ / "missing").string(), 0, out, error));
   EXPECT_EQ(error.rfind((root_ / "missing").string() + ": cannot read the folder", 0), 0u)
       << error;
}

// ---- The loader's sources --------------------------------------------------------------------

class Sources : public ::testing::Test {
protected:
   void SetUp() override {
      // A parameterised test's name holds a '/', which would make a folder inside a folder
      // that outlives the test.
      std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      std::replace(name.begin(), name.end(), '/', '_');
      root_ = fs::temp_directory_path() /
              ("krjexfu-sources-" + std::to_string(::getpid()) + "-" + name);
      fs::remove_all(root_);
      fs::create_directories(root_);
   }
   void TearDown() override { fs::remove_all(root_); }
   void write(const std::string& name, const std::string& text) {
      std::ofstream(root_ / name, std::ios::binary) << text;
   }
   bool parse(const std::string& pci, cVirtualSystem& s, tLoadError& error) {
      return parseSystemText("{ \"format\": 1,\n  \"pci\": " + pci + " }", root_.string(), s,
                             error);
   }
   fs::path root_;
};

TEST_F(Sources, ADumpBesideListedFunctions) {
   write("host.txt", dumpOf("00:1c.0", bridge(0x8086, 0x2448, 5, 6)) +
                         dumpOf("00:1f.0", space(0x8086, 0x2440)) +
                         dumpOf("0001:00:00.0", space(0x1, 0x2)));
   cVirtualSystem s;
   tLoadError error;
   ASSERT_TRUE(parse(R"({ "lspci": "host.txt",
        "functions": [ { "at": "05:00.0", "id": "10b5:8111", "secondaryBus": 6,
                         "subordinateBus": 7 },
                       { "at": "06:00.0", "id": "1093:7121" } ] })",
                     s, error))
       << error.text();
   // Two functions come from domain 0 of the dump and two from the list, the dump's first. The
   // dump's third function belongs to domain 1 and is left out.
   ASSERT_EQ(s.pciFunctions().size(), 4u);
   EXPECT_EQ(s.pciDomain(), 0u);
   EXPECT_TRUE(s.pciFunctions()[1].fromSource);
   EXPECT_FALSE(s.pciFunctions()[2].fromSource);
   // Bus 5 is behind the dump's bridge and bus 6 behind the listed one, so bus 0 alone has no
   // bridge leading to it. Dump and list are seen as one tree.
   EXPECT_EQ(s.rootBuses(), (std::vector<uint8_t>{0}));

   // The model gets a copy of its own, so `s` can be parsed into again further down without
   // changing what `pci` answers.
   auto shared = std::make_shared<cVirtualSystem>(s);
   cPciModel pci(shared);
   uint32_t handle = 0, value = 0;
   ASSERT_EQ(pci.openFunction(&handle, 0, 0x1c, 0), 0);
   // Property 3 is the secondary bus and property 4 the subordinate one. The dump's bridge answers
   // 5 and 6 from its configuration space, and the listed bridge answers 7 from its
   // "subordinateBus".
   EXPECT_EQ(pci.getBridgeProperty(handle, 3, &value), 0);
   EXPECT_EQ(value, 5u);
   EXPECT_EQ(
       pci.getBridgeProperty(handle, nKRJEX_3_0::nKrPxiBaf::kBridgePropertySubordinateBus, &value),
       0);
   EXPECT_EQ(value, 6u);
   ASSERT_EQ(pci.openFunction(&handle, 5, 0, 0), 0);
   EXPECT_EQ(pci.getBridgeProperty(handle, 4, &value), 0);
   EXPECT_EQ(value, 7u);
   uint32_t parent = 0;
   // The parent of a bus is the bridge that has it as its secondary bus, here 00:1c.0 from the
   // dump, although the function on bus 5 comes from the list.
   ASSERT_EQ(pci.getParentBridge(&parent, 5), 0);
   EXPECT_EQ(parent, pciHandleOf({0, 0x1c, 0}));

   // The other domain of the same dump.
   ASSERT_TRUE(parse(R"({ "lspci": "host.txt", "domain": 1 })", s, error)) << error.text();
   ASSERT_EQ(s.pciFunctions().size(), 1u);
   EXPECT_EQ(s.pciDomain(), 1u);
   // A listed bridge without a subordinate bus refuses property 4.
   ASSERT_TRUE(
       parse(R"({ "functions": [ { "at": "0:1.0", "id": "1:2", "secondaryBus": 1 } ] })", s, error))
       << error.text();
   cPciModel listed(std::make_shared<cVirtualSystem>(s));
   ASSERT_EQ(listed.openFunction(&handle, 0, 1, 0), 0);
   EXPECT_EQ(listed.getBridgeProperty(handle, 4, &value), kBafUnknownProperty);
}

TEST_F(Sources, ASysfsFolder) {
   fs::create_directories(root_ / "devices" / "0000:00:00.0");
   std::vector<uint8_t> b = space(0x8086, 0x29c0);
   std::ofstream(root_ / "devices" / "0000:00:00.0" / "config", std::ios::binary)
       .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
   cVirtualSystem s;
   tLoadError error;
   ASSERT_TRUE(parse(R"({ "sysfs": "devices" })", s, error)) << error.text();
   ASSERT_EQ(s.pciFunctions().size(), 1u);
   EXPECT_EQ(s.pciFunctions()[0].deviceId, 0x29c0);
}

TEST_F(Sources, LoopsOfRealBridgesAreData) {
   // 00:01.0 -> bus 1, 01:00.0 -> bus 2, 02:00.0 -> bus 1 again; 03:00.0 names its own bus.
   write("loop.txt", dumpOf("00:01.0", bridge(1, 1, 1, 2)) + dumpOf("01:00.0", bridge(1, 2, 2, 2)) +
                         dumpOf("02:00.0", bridge(1, 3, 1, 1)) +
                         dumpOf("03:00.0", bridge(1, 4, 3, 3)));
   cVirtualSystem s;
   tLoadError error;
   ASSERT_TRUE(parse(R"({ "lspci": "loop.txt" })", s, error)) << error.text();
   // Each of the buses 1, 2 and 3 is named as secondary by some bridge, bus 3 by the bridge that
   // sits on it. Only bus 0 is left as a root.
   EXPECT_EQ(s.rootBuses(), (std::vector<uint8_t>{0}));
   cPciModel pci(std::make_shared<cVirtualSystem>(s));
   uint32_t parent = 0;
   ASSERT_EQ(pci.getParentBridge(&parent, 1), 0);
   EXPECT_EQ(parent, pciHandleOf({0, 1, 0})); // the first bridge that names the bus
   // Listed bridges keep their checks, also beside a source.
   EXPECT_FALSE(parse(R"({ "lspci": "loop.txt",
        "functions": [ { "at": "09:00.0", "id": "1:2", "secondaryBus": 10 },
                       { "at": "0a:00.0", "id": "1:2", "secondaryBus": 9 } ] })",
                      s, error));
   EXPECT_NE(error.message.find("loop"), std::string::npos) << error.text();
}

// One "pci" value the loader must refuse, with the place and a part of the message. The place is
// that of the value at fault or, where a key should not be there, of the key itself.
struct tBadSource {
   const char* name;
   const char* pci;
   uint32_t line, column;
   const char* says;
};

void PrintTo(const tBadSource& c, std::ostream* os) {
   *os << c.name;
}

// The columns count from column 10, where the "pci" value starts. In bothSources the key "sysfs"
// comes after 23 characters, which gives 33. In domainRange the value -1 comes after 33, which
// gives 43. Changing a case's text in front of the fault moves its column.
const tBadSource kBadSources[] = {
    {"bothSources", R"({ "lspci": "host.txt", "sysfs": "x" })", 2, 33, "one source"},
    {"missingDump", R"({ "lspci": "none.txt" })", 2, 21, "none.txt: cannot read the file"},
    {"missingFolder", R"({ "sysfs": "none" })", 2, 21, "none: cannot read the folder"},
    {"emptyName", R"({ "lspci": "" })", 2, 21, "\"lspci\" is empty"},
    {"notAString", R"({ "lspci": 3 })", 2, 21, "must be a string"},
    {"badDump", R"({ "lspci": "bad.txt" })", 2, 21, "bad.txt:2: the row \"10:\" is out"},
    {"domainRange", R"({ "lspci": "host.txt", "domain": -1 })", 2, 43, "out of range"},
    {"inBoth", R"({ "lspci": "host.txt", "functions": [ { "at": "00:1c.0", "id": "1:2" } ] })", 2,
     56, "the function 00:1c.0 is also in the dump \"host.txt\""},
    {"subordinateAlone",
     R"({ "functions": [ { "at": "0:1.0", "id": "1:2", "subordinateBus": 2 } ] })", 2, 57,
     "\"subordinateBus\" needs \"secondaryBus\""},
    {"subordinateBelow",
     R"({ "functions": [ { "at": "0:1.0", "id": "1:2", "secondaryBus": 3, "subordinateBus": 2 } ] })",
     2, 94, "\"subordinateBus\" is below \"secondaryBus\""},
};

// Joins the folder and helpers of Sources with a parameter per case. Sources has ::testing::Test
// as its base already, so only the parameter interface is added.
class BadSource : public Sources, public ::testing::WithParamInterface<tBadSource> {};

TEST_P(BadSource, IsRejectedWithItsPlace) {
   const tBadSource& c = GetParam();
   // Both files are written for every case, so a case that names host.txt fails for the reason it
   // is about and not because the dump is missing.
   write("host.txt", dumpOf("00:1c.0", bridge(0x8086, 0x2448, 5, 6)));
   write("bad.txt", "00:00.0 x\n10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
   cVirtualSystem s;
   tLoadError error;
   ASSERT_FALSE(parse(c.pci, s, error));
   EXPECT_EQ(error.line, c.line) << error.text();
   EXPECT_EQ(error.column, c.column) << error.text();
   EXPECT_NE(error.message.find(c.says), std::string::npos) << error.text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadSource, ::testing::ValuesIn(kBadSources),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Sources that hold nothing --------------------------------------------------------------

// Each refused as the loader refuses a broken file, at the source's name (line 2, column 21),
// never loaded as an empty machine.
struct tEmptySource {
   const char* name;
   const char* pci;  // the value of "pci"; the source's name comes first
   const char* path; // what the message names, in the test's folder
   const char* says; // the rest of the message
};

void PrintTo(const tEmptySource& c, std::ostream* os) {
   *os << c.name;
}

constexpr const char* kNoDump = ": holds no PCI function (is it `lspci -x` output?)";
constexpr const char* kNoEntries =
    ": holds no PCI function (no entry named DDDD:BB:DD.F, as in /sys/bus/pci/devices)";

// Here the whole message is compared, not a part of it. A dump without domains counts as domain
// 0000. The domain "0x10000" is given as text in hex and appears with five digits, since four is
// only the least number shown.
const tEmptySource kEmptySources[] = {
    {"readme", R"({ "lspci": "README.md" })", "README.md", kNoDump},
    {"randomBytes", R"({ "lspci": "random.bin" })", "random.bin", kNoDump},
    {"theSystemFileItself", R"({ "lspci": "system.json" })", "system.json", kNoDump},
    {"emptyFile", R"({ "lspci": "empty.txt" })", "empty.txt", kNoDump},
    {"sysfsBusFolder", R"({ "sysfs": "bus/pci" })", "bus/pci", kNoEntries},
    {"sysfsOneDevice", R"({ "sysfs": "bus/pci/devices/0000:00:02.0" })",
     "bus/pci/devices/0000:00:02.0", kNoEntries},
    {"sysfsEmptyFolder", R"({ "sysfs": "empty" })", "empty", kNoEntries},
    {"domainNotInDump", R"({ "lspci": "domains.txt", "domain": 2 })", "domains.txt",
     ": holds no function in PCI domain 0002 (it holds domains 0000, 0001)"},
    {"domainOfADumpWithoutD", R"({ "lspci": "plain.txt", "domain": "0x10000" })", "plain.txt",
     ": holds no function in PCI domain 10000 (it holds domain 0000)"},
    {"defaultDomainNotInDump", R"({ "lspci": "other.txt" })", "other.txt",
     ": holds no function in PCI domain 0000 (it holds domain 0001)"},
    {"domainNotInSysfs", R"({ "sysfs": "bus/pci/devices", "domain": 1 })", "bus/pci/devices",
     ": holds no function in PCI domain 0001 (it holds domains 0000, 0002)"},
    {"dumpOverTheCap", R"({ "lspci": "large.txt" })", "large.txt",
     ": the file has 67108865 bytes, more than a dump may have (at most 67108864 bytes, 64 MB)"},
    {"dumpOfHalfAGigabyte", R"({ "lspci": "huge.txt" })", "huge.txt",
     ": the file has 536870912 bytes, more than a dump may have (at most 67108864 bytes, 64 MB)"},
};

class EmptySource : public Sources, public ::testing::WithParamInterface<tEmptySource> {};

TEST_P(EmptySource, FailsTheLoad) {
   const tEmptySource& c = GetParam();
   write("README.md",
         "# The test rig\n\nThe host is an ordinary PC; its PCI part is in host.txt.\n");
   // Random-looking bytes from a fixed start value, the same in every run, so a failure can be
   // repeated. The unsigned multiplication wraps around as intended, and bits 16 to 23 are used
   // because the lowest bits of such a generator repeat quickly.
   std::string random(4096, 0);
   uint32_t x = 12345;
   for (char& b : random) {
      x = x * 1103515245u + 12345u;
      b = char(x >> 16);
   }
   write("random.bin", random);
   write("empty.txt", "");
   write("domains.txt", dumpOf("0000:00:00.0", space(1, 2)) + dumpOf("0001:00:00.0", space(1, 2)));
   write("plain.txt", dumpOf("00:00.0", space(1, 2)));
   write("other.txt", dumpOf("0001:00:00.0", space(1, 2)));
   // Sparse: the size alone refuses them, nothing is read.
   for (const auto& [name, size] : {std::pair{"large.txt", kMaxLspciDumpBytes + 1},
                                    std::pair{"huge.txt", size_t(512) << 20}}) {
      // The file starts with a well-formed function, so its content gives no reason for a refusal.
      // The resize then extends it with zero bytes, to one byte over the cap or to 512 MB.
      write(name, dumpOf("00:00.0", space(1, 2)));
      fs::resize_file(root_ / name, size);
   }
   // /sys/bus/pci: the folder above the devices; one device's folder; an empty one.
   const fs::path bus = root_ / "bus" / "pci";
   // These folders have to exist before the files below are written, because write() opens a path
   // and creates no folder on the way.
   for (const char* folder : {"devices", "drivers", "slots"}) {
      fs::create_directories(bus / folder);
   }
   write("bus/pci/rescan", "");
   write("bus/pci/drivers_autoprobe", "1\n");
   const fs::path device = bus / "devices" / "0000:00:02.0";
   fs::create_directories(device / "power");
   const std::vector<uint8_t> b = space(0x8086, 0x29c2);
   std::ofstream(device / "config", std::ios::binary)
       .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
   write("bus/pci/devices/0000:00:02.0/vendor", "0x8086\n");
   // A second domain, 0002, with a copy of the first function's bytes. It gives the case
   // domainNotInSysfs two domains to list, with a gap where the wanted 0001 would be.
   fs::create_directories(bus / "devices" / "0002:00:00.0");
   fs::copy_file(device / "config", bus / "devices" / "0002:00:00.0" / "config");
   fs::create_directories(root_ / "empty");
   const std::string system = "{ \"format\": 1,\n  \"pci\": " + std::string(c.pci) + " }";
   write("system.json", system);

   cVirtualSystem s;
   tLoadError error;
   ASSERT_FALSE(readSystemFile((root_ / "system.json").string(), s, error));
   EXPECT_FALSE(error.unreadable); // the file is read: what it names is wrong
   // The source's name is relative in the JSON but appears with the folder of system.json in
   // front, which shows that it is resolved against that file's place.
   EXPECT_EQ(error.text(), "line 2, column 21: " + (root_ / c.path).string() + c.says);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmptySource, ::testing::ValuesIn(kEmptySources),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sources, ADumpOfExactlyTheCapIsRead) {
   // A dump after a line of no meaning (zero bytes, sparse) to the cap: read whole, the function
   // at its end found.
   const std::string tail = "\n" + dumpOf("00:1f.0", space(0x8086, 0x2440));
   // The line feed at the start of the tail ends the long line of zero bytes. Without it the
   // location would not stand at the start of a line and would not be recognised.
   write("full.txt", "");
   // The tail's length is left free, so that appending it brings the file to exactly the cap.
   // Together with large.txt above, which has one byte more and is refused, this fixes the limit
   // as inclusive.
   fs::resize_file(root_ / "full.txt", kMaxLspciDumpBytes - tail.size());
   std::ofstream(root_ / "full.txt", std::ios::binary | std::ios::app) << tail;
   ASSERT_EQ(fs::file_size(root_ / "full.txt"), kMaxLspciDumpBytes);
   cVirtualSystem s;
   tLoadError error;
   ASSERT_TRUE(parse(R"({ "lspci": "full.txt" })", s, error)) << error.text();
   ASSERT_EQ(s.pciFunctions().size(), 1u);
   EXPECT_EQ(s.pciFunctions()[0].deviceId, 0x2440);
}

} // namespace
