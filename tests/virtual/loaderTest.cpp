// The virtual system file: the documented example, each kind of broken file with the place of
// its fault, KrVirtualSystem_Load and KRJEXFU_SYSTEM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/virtual_system.h"
#include "krpxibaf/krpxibaf.h"

using namespace nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKRJEX_3_0::nVirtual;
namespace fs = std::filesystem;

namespace {

// The folder is fixed at compile time, so the tests find their data whatever folder they are run
// from.
const std::string kData = std::string(KRJEXFU_TEST_DATA_DIR) + "/virtual/data";

TEST(Loader, ReadsTheDocumentedExample) {
   cVirtualSystem s;
   tLoadError error;
   ASSERT_TRUE(readSystemFile(kData + "/contract.json", s, error)) << error.text();
   EXPECT_FALSE(s.windowsVersion().fails);
   EXPECT_EQ(s.windowsVersion().major, 10u);
   // Drives are indexed by letter, so C is entry 2. Comparing as paths rather than strings keeps a
   // doubled separator from failing the test.
   EXPECT_EQ(fs::path(s.drives()['C' - 'A']), fs::path(kData) / "c-drive");
   const tRegistryValue* path =
       s.registry().findValue("software\\wow6432node\\korvath\\kr-rivar\\currentversion", "PATH");
   ASSERT_NE(path, nullptr);
   EXPECT_EQ(path->type, kRegSz);
   EXPECT_EQ(path->data.size(), 14u); // "C:\KR\" and NUL in UTF-16
   const tRegistryValue* count = s.registry().findValue("SOFTWARE\\Example", "Count");
   ASSERT_NE(count, nullptr);
   EXPECT_EQ(count->type, kRegDword);
   // REG_DWORD data is kept as raw bytes, low byte first, so the number 7 becomes 7, 0, 0, 0.
   EXPECT_EQ(count->data, (std::vector<uint8_t>{7, 0, 0, 0}));
   EXPECT_EQ(s.registry().findValue("SOFTWARE\\Example", "Odd")->type, kRegExpandSz);
   // These four bytes are "C:" in UTF-16 with no NUL after it: raw data is kept as it is, whereas
   // the PATH string above is counted with its terminator.
   EXPECT_EQ(s.registry().findValue("SOFTWARE\\Example", "Raw")->data,
             (std::vector<uint8_t>{0x43, 0, 0x3a, 0}));

   ASSERT_EQ(s.pciFunctions().size(), 3u);
   EXPECT_EQ(s.pciFunctions()[0].at, (tPciLocation{0, 0x1c, 0}));
   EXPECT_EQ(s.pciFunctions()[0].secondaryBus, std::optional<uint8_t>(10));
   EXPECT_EQ(s.pciFunctions()[2].subsystemId, 0x7222);
   EXPECT_EQ(s.rootBuses(), (std::vector<uint8_t>{0}));
   ASSERT_EQ(s.pciFaults().size(), 3u);
   EXPECT_EQ(s.pciFaults()[0].op, tBridgeOp::kFindBridgesById);
   // The id packs the vendor into the upper 16 bits and the device into the lower: 0x10b5 and
   // 0x8111 give 0x10b58111.
   EXPECT_EQ(s.pciFaults()[0].id, std::optional<uint32_t>(0x10b58111u));
   EXPECT_EQ(s.pciFaults()[1].code, -313011);

   ASSERT_EQ(s.interfaces().size(), 1u);
   const tDeviceInterface& d = s.interfaces()[0];
   EXPECT_EQ(d.path, "\\\\?\\pci#ven_1093&dev_7121#link0");
   EXPECT_EQ(d.function, std::optional<tPciLocation>(tPciLocation{0x0b, 0, 0}));
   // Must hold before the lines below dereference the driver, so it ends the test instead of
   // letting them crash.
   ASSERT_TRUE(d.driver);
   EXPECT_EQ(d.driver->requests.size(), 5u);
   EXPECT_TRUE(d.driver->requests.at(0x80222008).echo);
   EXPECT_EQ(d.driver->requests.at(0x80222010).error, 31u);
   // Two kinds of pending reply are told apart by "completes": this one stays pending for good,
   // while 0x80222018 below finishes after 20 ms with its own value and status.
   EXPECT_EQ(d.driver->requests.at(0x80222014).kind, tDriverReply::tKind::kPending);
   EXPECT_FALSE(d.driver->requests.at(0x80222014).completes);
   const tDriverReply& late = d.driver->requests.at(0x80222018);
   EXPECT_EQ(late.kind, tDriverReply::tKind::kPending);
   EXPECT_TRUE(late.completes);
   EXPECT_EQ(late.afterMs, 20u);
   EXPECT_EQ(late.value, 4u);
   EXPECT_EQ(late.status, 0u);
   // The argument is the index into interfaces(), so 0 asks for the hardware key of the interface
   // checked above.
   auto hw = s.hardwareKeyOf(0);
   ASSERT_NE(hw, nullptr);
   EXPECT_NE(hw->findValue("BusProperties", "pciSubsystemID"), nullptr);
   EXPECT_NE(hw->findValue("DeviceProperties", "serialNumber"), nullptr);
}

TEST(Loader, TheExampleAnswersThroughTheServices) {
   // Starts from an empty machine, so the answers below can only come from the file loaded next.
   cScopedSystem scope{cVirtualSystem()};
   int32_t status = 0;
   // The status must not be negative on entry, or the load does nothing and the services go on
   // answering for the empty machine.
   KrVirtualSystem_Load((kData + "/contract.json").c_str(), &status);
   ASSERT_EQ(status, 0);
   EXPECT_EQ(nKRJEX_3_0::nKrPxiBaf::initializeBridgeAccess(), -313012);
   tWin32FindDataW data;
   tHandle h = findFirstFileW(u"C:\\KR\\*.ini", &data);
   ASSERT_NE(h, invalidHandleValue());
   EXPECT_EQ(utf16ToUtf8(data.cFileName), "keep.ini");
   findClose(h);
}

// One broken text with the fault it must be reported for. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits only.
struct tBadCase {
   const char* name;
   const char* text;
   uint32_t line;
   uint32_t column;
   // An empty string is found in any message, so the "empty" row checks the place alone.
   const char* says; // a part of the message
};

// The test framework finds this by argument lookup, so it must stay in the namespace of tBadCase.
// Without it a failure would print the raw members.
void PrintTo(const tBadCase& c, std::ostream* os) {
   *os << c.name;
}

// The place follows the kind of fault: a bad value is reported at the value, an unknown or
// repeated key at that key, a missing key at the brace of its object. An unclosed comment is
// reported at the end of the text, column 32, not where it opens. In "tooDeep" the arrays begin at
// column 21, so column 84 is the 64th bracket, which with the outer object makes level 65. In
// "badAt" device 20 is hexadecimal, 32, one more than five bits hold.
const tBadCase kBadCases[] = {
    {"empty", "", 1, 1, ""},
    {"syntax", "{\n  \"format\": 1,\n  \"drives\" { }\n}", 3, 12, "syntax error"},
    {"notAnObject", "[1]", 1, 1, "must be an object"},
    {"missingFormat", "{ }", 1, 1, "\"format\" is missing"},
    {"wrongFormat", "{ \"format\": 2 }", 1, 13, "format 2"},
    {"typoKey", "{ \"format\": 1,\n  \"drvies\": {} }", 2, 3, "unknown key \"drvies\""},
    {"duplicateKey", "{ \"format\": 1, \"format\": 1 }", 1, 16, "appears twice"},
    {"badVersion", "{ \"format\": 1, \"windowsVersion\": \"ten\" }", 1, 34, "windowsVersion"},
    {"versionNumber", "{ \"format\": 1, \"windowsVersion\": 10.0 }", 1, 34, "must be a string"},
    {"badDriveLetter", "{ \"format\": 1, \"drives\": { \"CD\": \"x\" } }", 1, 28, "drive letter"},
    {"registryBool", "{ \"format\": 1, \"registry\": { \"A\": { \"v\": true } } }", 1, 42,
     "REG_SZ"},
    {"registryType",
     "{ \"format\": 1, \"registry\": { \"A\": { \"v\": { \"type\": \"REG_XX\", "
     "\"data\": 1 } } } }",
     1, 52, "unknown registry type"},
    {"registryHex",
     "{ \"format\": 1, \"registry\": { \"A\": { \"v\": { \"type\": \"REG_SZ\", "
     "\"hex\": \"4\" } } } }",
     1, 69, "pairs of hexadecimal digits"},
    {"dwordRange", "{ \"format\": 1, \"registry\": { \"A\": { \"v\": 4294967296 } } }", 1, 42,
     "out of range"},
    {"badAt",
     "{ \"format\": 1, \"pci\": { \"functions\": [\n { \"at\": \"00:20.0\", \"id\": "
     "\"1:2\" } ] } }",
     2, 10, "out of range"},
    {"atShape",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \"0:0:0\", \"id\": \"1:2\" } "
     "] } }",
     1, 48, "no location"},
    {"atOtherDomain",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \"0001:00:1c.0\", \"id\": "
     "\"1:2\" } ] } }",
     1, 48, "in PCI domain 0001"},
    {"atDomainShape",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \"00000:00:1c.0\", \"id\": "
     "\"1:2\" } ] } }",
     1, 48, "[domain:]bus:device.function"},
    {"atEmptyDomain",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \":00:1c.0\", \"id\": "
     "\"1:2\" } ] } }",
     1, 48, "no location"},
    {"badId",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \"0:0.0\", \"id\": "
     "\"12345:1\" } ] } }",
     1, 63, "vvvv:dddd"},
    {"secondaryType",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \"0:0.0\", \"id\": "
     "\"1:2\", \"secondaryBus\": \"ten\" } ] } }",
     1, 86, "0x"},
    {"duplicateAt",
     "{ \"format\": 1, \"pci\": { \"functions\": [\n { \"at\": \"0:1.0\", \"id\": "
     "\"1:2\" },\n { \"at\": \"00:01.0\", \"id\": \"1:2\" } ] } }",
     3, 2, "a second function"},
    {"bridgeLoop",
     "{ \"format\": 1, \"pci\": { \"functions\": [\n { \"at\": \"1:0.0\", \"id\": "
     "\"1:2\", \"secondaryBus\": 2 },\n { \"at\": \"2:0.0\", \"id\": \"1:2\", "
     "\"secondaryBus\": 1 } ] } }",
     2, 2, "loop"},
    {"linkSpeed",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \"1:0.0\", \"id\": \"1:2\", "
     "\"link\": { \"speed\": \"2.5 GT/s\", \"width\": 1, \"capableSpeed\": \"5GT/s\", "
     "\"capableWidth\": 4 } } ] } }",
     1, 89, "no link speed"},
    {"linkWidth",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \"1:0.0\", \"id\": \"1:2\", "
     "\"link\": { \"speed\": \"2.5GT/s\", \"width\": 64, \"capableSpeed\": \"5GT/s\", "
     "\"capableWidth\": 4 } } ] } }",
     1, 109, "out of range"},
    {"linkPart",
     "{ \"format\": 1, \"pci\": { \"functions\": [ { \"at\": \"1:0.0\", \"id\": \"1:2\", "
     "\"link\": { \"speed\": \"2.5GT/s\", \"width\": 1 } } ] } }",
     1, 78, "needs \"speed\", \"width\""},
    {"faultOp",
     "{ \"format\": 1, \"pci\": { \"faults\": [ { \"op\": \"explode\", \"code\": -1 } "
     "] } }",
     1, 45, "unknown operation"},
    {"faultAtOnRoots",
     "{ \"format\": 1, \"pci\": { \"faults\": [ { \"op\": \"getRootBuses\", "
     "\"at\": \"0:0.0\", \"code\": -1 } ] } }",
     1, 61, "does not apply"},
    {"faultCode", "{ \"format\": 1, \"pci\": { \"faults\": [ { \"op\": \"getRootBuses\" } ] } }", 1,
     37, "needs \"op\" and \"code\""},
    {"interfaceGuid",
     "{ \"format\": 1, \"interfaces\": [ { \"class\": \"{1234}\", \"path\": \"p\" "
     "} ] }",
     1, 43, "no GUID"},
    {"interfaceFunction",
     "{ \"format\": 1, \"interfaces\": [ { \"class\": "
     "\"{DFC32E22-044D-41A4-831C-A68E8740CC0B}\", \"path\": \"p\", "
     "\"function\": \"1:0.0\" } ] }",
     1, 32, "no PCI function"},
    {"replyMix",
     "{ \"format\": 1, \"interfaces\": [ { \"class\": "
     "\"DFC32E22-044D-41A4-831C-A68E8740CC0B\", \"path\": \"p\", \"driver\": { "
     "\"requests\": { \"0x1\": { \"error\": 31, \"value\": 1 } } } } ] }",
     1, 129, "not several"},
    {"replyCode",
     "{ \"format\": 1, \"interfaces\": [ { \"class\": "
     "\"DFC32E22-044D-41A4-831C-A68E8740CC0B\", \"path\": \"p\", \"driver\": { "
     "\"requests\": { \"0xZZ\": { } } } } ] }",
     1, 122, "control code"},
    {"pendingNoTime",
     "{ \"format\": 1, \"interfaces\": [ { \"class\": "
     "\"DFC32E22-044D-41A4-831C-A68E8740CC0B\", \"path\": \"p\", \"driver\": { "
     "\"requests\": { \"0x1\": { \"pending\": { \"value\": 1 } } } } } ] }",
     1, 142, "needs \"afterMs\""},
    {"pendingKey",
     "{ \"format\": 1, \"interfaces\": [ { \"class\": "
     "\"DFC32E22-044D-41A4-831C-A68E8740CC0B\", \"path\": \"p\", \"driver\": { "
     "\"requests\": { \"0x1\": { \"pending\": { \"afterMs\": 5, \"error\": 2 } } } } } ] }",
     1, 158, "unknown key \"error\""},
    {"pendingText",
     "{ \"format\": 1, \"interfaces\": [ { \"class\": "
     "\"DFC32E22-044D-41A4-831C-A68E8740CC0B\", \"path\": \"p\", \"driver\": { "
     "\"requests\": { \"0x1\": { \"pending\": \"yes\" } } } } ] }",
     1, 142, "boolean or an object"},
    {"pendingTime",
     "{ \"format\": 1, \"interfaces\": [ { \"class\": "
     "\"DFC32E22-044D-41A4-831C-A68E8740CC0B\", \"path\": \"p\", \"driver\": { "
     "\"requests\": { \"0x1\": { \"pending\": { \"afterMs\": -1 } } } } } ] }",
     1, 155, "out of range"},
    {"floatNumber", "{ \"format\": 1.5 }", 1, 13, "fractional"},
    {"badComment", "{ \"format\": 1 /* never closed }", 1, 32, "comment"},
    {"tooDeep",
     "{ \"format\": 1, \"x\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
     "[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
     "]]]]]]]]]]]]]]]]]]]]]]] }",
     1, 84, "nested too deeply"},
    {"trailingGarbage", "{ \"format\": 1 } x", 1, 17, "syntax error"},
};

class BadFile : public ::testing::TestWithParam<tBadCase> {};

// Runs once for each row of the table. The text goes straight to the parser, so no file is written
// and the place reported depends on the text alone.
TEST_P(BadFile, IsRejectedWithItsPlace) {
   const tBadCase& c = GetParam();
   cVirtualSystem s;
   tLoadError error;
   // A text that is accepted ends the test here, since the error would then hold nothing worth
   // comparing.
   ASSERT_FALSE(parseSystemText(c.text, "/tmp", s, error));
   // Place and message are checked without stopping, so one run shows all that differs, each time
   // with the full error text.
   EXPECT_EQ(error.line, c.line) << error.text();
   EXPECT_EQ(error.column, c.column) << error.text();
   EXPECT_NE(error.message.find(c.says), std::string::npos) << error.text();
}

// Without this no row would run. The lambda names each test after its row, so a failure reads as
// "typoKey" rather than as an index.
INSTANTIATE_TEST_SUITE_P(Kinds, BadFile, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, NumbersAsHexadecimalStringsAndComments) {
   // In a raw string the doubled backslashes reach the parser as written, where JSON's own
   // escaping turns each pair into one. The text mixes the two ways to write a number, plain and
   // as a string, in places that accept both.
   const char* text = R"({
      // a line comment
      "format": "0x1", /* a block comment */
      "windowsVersion": "5.0",
      "registry": { "HKLM\\SOFTWARE\\X": { "D": "0x10", "N": -1,
                    "Q": { "type": "REG_QWORD", "data": "0x100000000" },
                    "M": { "type": "REG_MULTI_SZ", "data": ["a", "b"] } } },
      "pci": { "rootBuses": ["0x0", 128],
               "functions": [ { "at": "80:1f.7", "id": "8086:ffff", "secondaryBus": "0x81",
                                "link": { "speed": "8GT/s", "width": "0x4", "capableSpeed":
                                          "unknown", "capableWidth": 16 } } ],
               "faults": [ { "op": "openFunction", "at": "80:1f.7", "code": "0xFFFB383E",
                             "times": 2 } ] },
      "interfaces": [ { "class": "{dfc32e22-044d-41a4-831c-a68e8740cc0b}", "path": "p",
                        "present": false, "hardwareKey": {},
                        "driver": { "openError": 5, "requests": { "2149720068": { "status": -5 } } } } ]
   })";
   cVirtualSystem s;
   tLoadError error;
   ASSERT_TRUE(parseSystemText(text, "/tmp", s, error)) << error.text();
   EXPECT_EQ(s.windowsVersion().major, 5u);
   // "D" is a string, so a REG_SZ: only JSON numbers become REG_DWORD.
   EXPECT_EQ(s.registry().findValue("SOFTWARE\\X", "D")->type, kRegSz);
   // The file writes the key with "HKLM\" in front, but it is looked up without it. The number -1
   // is stored as its 32-bit pattern, four bytes of 0xff.
   EXPECT_EQ(s.registry().findValue("SOFTWARE\\X", "N")->data,
             (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
   // 0x100000000 needs 33 bits, so the single 1 lands in the fifth byte, low byte first. A value
   // cut to 32 bits would give eight zeros.
   EXPECT_EQ(s.registry().findValue("SOFTWARE\\X", "Q")->data,
             (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));
   // Each string ends with a NUL and one more NUL ends the list: a, NUL, b, NUL, NUL is five
   // UTF-16 units, 10 bytes.
   EXPECT_EQ(s.registry().findValue("SOFTWARE\\X", "M")->data.size(), 10u);
   EXPECT_EQ(s.rootBuses(), (std::vector<uint8_t>{0, 128}));
   // The parts of a location are hexadecimal without a prefix, and 1f and 7 are the highest device
   // and function numbers PCI has.
   EXPECT_EQ(s.pciFunctions()[0].at, (tPciLocation{0x80, 0x1f, 7}));
   EXPECT_EQ(s.pciFunctions()[0].deviceId, 0xffff);
   // Speeds are kept as PCI Express speed codes, where 8GT/s is 3. "unknown" becomes 0, and the
   // last member stays empty because the text gives nothing for it.
   EXPECT_EQ(s.pciFunctions()[0].link, (tPciLink{3, 4, 0, 16, std::nullopt}));
   // A hexadecimal code above the signed range is taken as a bit pattern: 0xFFFB383E is 2^32 -
   // 313282, so it reads as -313282.
   EXPECT_EQ(s.pciFaults()[0].code, -313282);
   EXPECT_EQ(s.pciFaults()[0].times, 2u);
   // An interface that is not present still has its entry in the list, so code that walks the list
   // must look at this flag.
   EXPECT_FALSE(s.interfaces()[0].present);
   EXPECT_NE(s.hardwareKeyOf(0), nullptr); // an empty hardware key is still a key
   EXPECT_EQ(s.interfaces()[0].driver->openError, 5u);
   // The key is written in decimal in the text: 2149720068 is 0x80222004. The status -5 is kept
   // unsigned, as 0xFFFFFFFB.
   EXPECT_EQ(s.interfaces()[0].driver->requests.at(0x80222004).status, uint32_t(-5));
}

// Domain 0 may be written in front of a location and is then dropped, since tPciLocation holds
// bus, device and function only. Another domain is refused, as the "atOtherDomain" row checks.
TEST(Loader, TakesTheDomainFormOfLspciDashD) {
   const char* text = R"({ "format": 1, "pci": { "functions": [
      { "at": "0000:00:1c.0", "id": "8086:2448", "secondaryBus": 2 },
      { "at": "0:02:00.0", "id": "10b5:8114" } ],
      "faults": [ { "op": "getFunctionIds", "at": "0000:02:00.0", "code": -1 } ] },
      "interfaces": [ { "class": "{dfc32e22-044d-41a4-831c-a68e8740cc0b}", "path": "p",
                        "function": "0000:02:00.0" } ] })";
   cVirtualSystem s;
   tLoadError error;
   ASSERT_TRUE(parseSystemText(text, "/tmp", s, error)) << error.text();
   ASSERT_EQ(s.pciFunctions().size(), 2u);
   EXPECT_EQ(s.pciFunctions()[0].at, (tPciLocation{0, 0x1c, 0}));
   // With two colons the first part is the domain, so "0:02:00.0" is bus 2, device 0 and not bus
   // 0, device 2.
   EXPECT_EQ(s.pciFunctions()[1].at, (tPciLocation{2, 0, 0}));
   // An interface may only name a function that is in the list. Its text has four domain digits
   // and the list's has one, so the match has to be made on the parsed location, not on the
   // spelling.
   EXPECT_EQ(s.interfaces()[0].function, std::optional<tPciLocation>(tPciLocation{2, 0, 0}));
}

// A file that cannot be read is named with the system's reason.
TEST(Loader, UnreadableFileGivesTheSystemsReason) {
   // The process id keeps test runs that go on at the same time out of each other's folders.
   const fs::path folder =
       fs::temp_directory_path() / ("krjexfu-loader-" + std::to_string(::getpid()) + "-reasons");
   fs::create_directories(folder);
   cVirtualSystem s;
   tLoadError error;
   // "unreadable" separates a file that cannot be read from one with a fault in its text. The
   // message holds the reason alone; KrVirtualSystem_Load puts the path in front of it.
   EXPECT_FALSE(readSystemFile((folder / "none.json").string(), s, error));
   EXPECT_TRUE(error.unreadable);
   EXPECT_EQ(error.message, "No such file or directory");
   // Linux lets a folder be opened for reading and fails only at the read, so a check of the open
   // alone would miss this case.
   EXPECT_FALSE(readSystemFile(folder.string(), s, error));
   EXPECT_TRUE(error.unreadable);
   EXPECT_EQ(error.message, "Is a directory");
   const fs::path locked = folder / "locked.json";
   // The temporary stream is closed at the end of this statement, so the text is on disk before
   // the permissions are taken away.
   std::ofstream(locked) << "{ \"format\": 1 }";
   fs::permissions(locked, fs::perms::none);
   // Root reads any file: the permission case can only show for another user.
   if (::geteuid() != 0) {
      EXPECT_FALSE(readSystemFile(locked.string(), s, error));
      EXPECT_TRUE(error.unreadable);
      EXPECT_EQ(error.message, "Permission denied");
   }
   // Deleting the locked file needs write permission on its folder, not on the file, so this works
   // for an ordinary user too.
   fs::remove_all(folder);
}

// ---- KrVirtualSystem_Load and KRJEXFU_SYSTEM ----------------------------------------------

class cCapture {
public:
   // The sink keeps the address of this object, so a capture must stay where it was built and must
   // not be copied.
   cCapture() { setDebugOutputSink(&cCapture::sink, this); }
   // Takes the sink away while the text still exists; a later message would otherwise be appended
   // to a destroyed string. It sets no sink rather than the one before, so captures can't be
   // nested.
   ~cCapture() { setDebugOutputSink(nullptr, nullptr); }
   std::string text;

private:
   // The sink is a plain function pointer, hence a static member that gets its object back from
   // the second argument. Messages are appended, so one capture can hold several.
   static void sink(const char* t, void* self) { static_cast<cCapture*>(self)->text += t; }
};

// Writes in binary mode so that the text reaches the parser byte for byte, and returns the full
// path. The caller removes the file.
std::string writeFile(const std::string& name, const std::string& text) {
   const fs::path p =
       fs::temp_directory_path() / ("krjexfu-loader-" + std::to_string(::getpid()) + "-" + name);
   std::ofstream(p, std::ios::binary) << text;
   return p.string();
}

TEST(LoadFunction, StatusConvention) {
   cScopedSystem scope{cVirtualSystem()};
   // Version 6.1 differs from the 10 that the empty machine reports, so the major version alone
   // tells which machine is installed.
   const std::string good = writeFile("good.json", R"({ "format": 1, "windowsVersion": "6.1" })");
   const std::string bad = writeFile("bad.json", "{ \"format\": 1,\n  \"pcu\": {} }");
   tOsVersionInfoW info{};
   // The Windows convention: the caller states the size of the structure before the call, which
   // tells the service how much it may fill.
   info.dwOSVersionInfoSize = sizeof info;

   int32_t status = -7;
   KrVirtualSystem_Load(good.c_str(), &status);
   EXPECT_EQ(status, -7);
   getVersionExW(&info);
   EXPECT_EQ(info.dwMajorVersion, 10u) << "a negative status on entry does nothing";

   // A positive status doesn't stop the load, as the version read below shows, and a load that
   // succeeds leaves the 5 in place instead of setting 0.
   status = 5;
   KrVirtualSystem_Load(good.c_str(), &status);
   EXPECT_EQ(status, 5) << "a warning on entry comes back";
   getVersionExW(&info);
   EXPECT_EQ(info.dwMajorVersion, 6u);

   {
      // Captures in its own block, so only the output of this one load is looked at.
      cCapture capture;
      status = 0;
      KrVirtualSystem_Load(bad.c_str(), &status);
      EXPECT_EQ(status, KRJEXFU_VIRTUAL_SYSTEM_INVALID);
      // The place is that of the unknown key "pcu": second line, after two spaces. File, line and
      // column are joined by colons, as compilers write them.
      EXPECT_NE(capture.text.find(bad + ":2:3: "), std::string::npos) << capture.text;
      EXPECT_NE(capture.text.find("pcu"), std::string::npos) << capture.text;
   }
   getVersionExW(&info);
   EXPECT_EQ(info.dwMajorVersion, 6u) << "a bad file leaves the machine as it was";

   {
      cCapture capture;
      status = 0;
      KrVirtualSystem_Load("/nonexistent/krjexfu.json", &status);
      EXPECT_EQ(status, KRJEXFU_VIRTUAL_SYSTEM_UNREADABLE);
      EXPECT_FALSE(capture.text.empty());
   }

   // The failed load before left a negative status. Without this reset the next call would do
   // nothing and the version would stay 6.
   status = 0;
   KrVirtualSystem_Load(nullptr, &status);
   EXPECT_EQ(status, 0);
   getVersionExW(&info);
   EXPECT_EQ(info.dwMajorVersion, 10u) << "a null path installs the empty machine";
   KrVirtualSystem_Load(good.c_str(), nullptr); // no status: nothing happens, no crash
   fs::remove(good);
   fs::remove(bad);
}

TEST(LoadFunction, ASourceThatHoldsNothingIsRefusedAndTheMachineKept) {
   cScopedSystem scope{cVirtualSystem()};
   const std::string good = writeFile("kept.json", R"({ "format": 1, "windowsVersion": "6.1" })");
   const std::string dump = writeFile("empty-dump.txt", "");
   // The rejected file asks for 6.3 and the kept one for 6.1, so the minor version at the end
   // shows whether part of a refused file got through.
   const std::string bad =
       writeFile("empty-source.json", "{ \"format\": 1, \"windowsVersion\": \"6.3\",\n"
                                      "  \"pci\": { \"lspci\": \"" +
                                          dump + "\" } }");
   int32_t status = 0;
   KrVirtualSystem_Load(good.c_str(), &status);
   ASSERT_EQ(status, 0);
   {
      cCapture capture;
      KrVirtualSystem_Load(bad.c_str(), &status);
      EXPECT_EQ(status, KRJEXFU_VIRTUAL_SYSTEM_INVALID);
      // Two paths appear: first the system file with the place of the "lspci" value, then the dump
      // that value names, with the reason. Column 21 is the opening quote of the dump's path.
      EXPECT_NE(capture.text.find(bad + ":2:21: " + dump +
                                  ": holds no PCI function (is it `lspci -x` output?)"),
                std::string::npos)
          << capture.text;
   }
   tOsVersionInfoW info{};
   info.dwOSVersionInfoSize = sizeof info;
   getVersionExW(&info);
   EXPECT_EQ(info.dwMinorVersion, 1u) << "the machine before stays";
   fs::remove(good);
   fs::remove(dump);
   fs::remove(bad);
}

// Reads the message of the calling thread. It expects the message to fit in 1024 bytes and reports
// a failure otherwise, so the long message further down is read with its own buffer.
std::string loadMessage() {
   char buffer[1024];
   int32_t status = 0;
   KrVirtualSystem_GetLoadMessage(buffer, sizeof buffer, &status);
   EXPECT_EQ(status, 0);
   return buffer;
}

// The reason of the last load, handed to the caller in the form compilers locate faults with:
// the place in the text when there is one, the system's reason for a file that cannot be read.
TEST(LoadMessage, CarriesTheFileThePlaceAndTheReasonOfTheLastLoad) {
   cScopedSystem scope{cVirtualSystem()};
   const std::string good = writeFile("message-good.json", R"({ "format": 1 })");
   const std::string bad = writeFile("message-bad.json", "{ \"format\": 1,\n  \"pcu\": {} }");
   const std::string dump = writeFile("message-empty-dump.txt", "");
   const std::string empty =
       writeFile("message-empty-source.json",
                 "{ \"format\": 1,\n  \"pci\": { \"lspci\": \"" + dump + "\" } }");
   // The path is a bare pointer into the strings above, which therefore have to outlive the table;
   // null stands for the empty machine.
   struct tCase {
      const char* path;
      int32_t status;
      std::string message;
   };
   // The order matters: both rows that expect no message follow a load that failed, so they show
   // that a success clears the old message.
   const tCase cases[] = {
       {bad.c_str(), KRJEXFU_VIRTUAL_SYSTEM_INVALID, bad + ":2:3: unknown key \"pcu\""},
       {"/nonexistent/krjexfu.json", KRJEXFU_VIRTUAL_SYSTEM_UNREADABLE,
        "/nonexistent/krjexfu.json: No such file or directory"},
       {empty.c_str(), KRJEXFU_VIRTUAL_SYSTEM_INVALID,
        empty + ":2:21: " + dump + ": holds no PCI function (is it `lspci -x` output?)"},
       {good.c_str(), 0, ""}, // a load that succeeds leaves no message
       {bad.c_str(), KRJEXFU_VIRTUAL_SYSTEM_INVALID, bad + ":2:3: unknown key \"pcu\""},
       {nullptr, 0, ""}, // nor does the empty machine
   };
   EXPECT_EQ(loadMessage(), "") << "a thread that loaded nothing has no message";
   for (const tCase& c : cases) {
      cCapture capture; // the debug output still says it
      int32_t status = 0;
      KrVirtualSystem_Load(c.path, &status);
      EXPECT_EQ(status, c.status) << (c.path ? c.path : "null");
      const std::string message = loadMessage();
      // Searching backwards from position 0 makes this a test of the beginning, so the message may
      // go on after the expected part.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      // An empty text is the beginning of any message, so the check above proves nothing for the
      // rows that succeed; this one does.
      EXPECT_EQ(message.empty(), c.message.empty()) << message;
   }

   // Each thread has its own: another thread's load neither shows nor clears it here.
   int32_t status = 0;
   KrVirtualSystem_Load(bad.c_str(), &status);
   const std::string mine = loadMessage();
   std::string theirs = "unset";
   // The new thread reads its message before loading anything, then makes a load that succeeds.
   // That would clear the message here if the two threads shared it. The join makes it safe to
   // read "theirs" afterwards.
   std::thread([&] {
      theirs = loadMessage();
      int32_t s = 0;
      KrVirtualSystem_Load(good.c_str(), &s);
   }).join();
   EXPECT_EQ(theirs, "");
   EXPECT_EQ(loadMessage(), mine);

   // Status convention and a buffer too small: what fits, ended by a null character, and -1.
   char small[8] = "xxxxxxx";
   status = -9;
   KrVirtualSystem_GetLoadMessage(small, sizeof small, &status);
   EXPECT_EQ(status, -9);
   EXPECT_STREQ(small, "xxxxxxx");
   status = 0;
   KrVirtualSystem_GetLoadMessage(small, sizeof small, &status);
   EXPECT_EQ(status, -1);
   // Of the eight bytes one goes to the null character, so seven characters of the message fit.
   EXPECT_EQ(std::string(small), mine.substr(0, 7));
   status = 0;
   // With no buffer there is no room even for the null character, so an empty request also gives
   // -1.
   KrVirtualSystem_GetLoadMessage(nullptr, 0, &status);
   EXPECT_EQ(status, -1);
   KrVirtualSystem_GetLoadMessage(small, sizeof small, nullptr); // no status: no crash
   const std::string exact = mine;
   // One byte more than the text, for the null character. This is the smallest buffer that gives
   // status 0.
   std::vector<char> fits(exact.size() + 1);
   status = 0;
   KrVirtualSystem_GetLoadMessage(fits.data(), uint32_t(fits.size()), &status);
   EXPECT_EQ(status, 0) << "the message and its null character fit exactly";
   EXPECT_EQ(std::string(fits.data()), exact);

   // A message longer than the library keeps is cut between two characters.
   std::string longPath = "/";
   // The slash is one byte and each é two, so the path ends at 5001 bytes, more than a host path
   // may have. The load fails as unreadable with a message longer than the library keeps.
   while (longPath.size() < 5000) {
      longPath += "\xC3\xA9"; // é
   }
   status = 0;
   {
      cCapture capture;
      KrVirtualSystem_Load(longPath.c_str(), &status);
   }
   EXPECT_EQ(status, KRJEXFU_VIRTUAL_SYSTEM_UNREADABLE);
   // Larger than the whole path, so the cut seen below comes from the library's own limit and not
   // from this buffer.
   std::vector<char> large(8192);
   status = 0;
   KrVirtualSystem_GetLoadMessage(large.data(), uint32_t(large.size()), &status);
   const std::string cut = large.data();
   // The slash and 2047 characters of two bytes make 1 + 4094 = 4095 bytes. The reason after the
   // path no longer fits and is lost.
   EXPECT_EQ(cut.size(), 4095u);
   EXPECT_EQ(cut, longPath.substr(0, 4095)) << "the last character is whole";
   fs::remove(good);
   fs::remove(bad);
   fs::remove(dump);
   fs::remove(empty);
}

TEST(LoadFunction, TheEnvironmentIsReadWhenTheFirstServiceNeedsIt) {
   // Taken before the reset below, which drops the installed machine, so that the last lines can
   // put it back for the tests that follow.
   const cVirtualSystem previous = installedSystem();
   const std::string file = writeFile("env.json", R"({ "format": 1, "windowsVersion": "6.3" })");
   // Brings back the state in which nothing has been read. The variable can still be set after
   // this, because it is read only when a service needs the machine.
   resetToEnvironment();
   ::setenv("KRJEXFU_SYSTEM", file.c_str(), 1);
   tOsVersionInfoW info{};
   info.dwOSVersionInfoSize = sizeof info;
   // The first service call since the reset, and so the one that reads the file.
   ASSERT_EQ(getVersionExW(&info), 1);
   EXPECT_EQ(info.dwMajorVersion, 6u);
   EXPECT_EQ(info.dwMinorVersion, 3u);
   // Read once: a later change of the variable is not seen.
   ::setenv("KRJEXFU_SYSTEM", "/nonexistent.json", 1);
   getVersionExW(&info);
   EXPECT_EQ(info.dwMinorVersion, 3u);

   // A broken file named by the variable leaves the machine empty and says why. The process
   // lock is no reason to read it.
   resetToEnvironment();
   {
      cCapture capture;
      // Creating, waiting for, releasing and closing a mutex must all work without a look at the
      // variable.
      tHandle mutex = createMutexW(nullptr, 0, nullptr);
      ASSERT_NE(mutex, nullptr);
      EXPECT_EQ(waitForSingleObject(mutex, kWaitInfinite), 0u);
      EXPECT_EQ(releaseMutex(mutex), 1);
      EXPECT_EQ(closeHandle(mutex), 1);
      // Has to come before the version call: reading the broken file would have written a message,
      // so silence up to here proves that the mutex calls did not read it.
      EXPECT_TRUE(capture.text.empty()) << capture.text;
      getVersionExW(&info);
      // The machine of the earlier file is gone after the reset, so this is the version of the
      // empty machine and not the 6 from before.
      EXPECT_EQ(info.dwMajorVersion, 10u);
      EXPECT_NE(capture.text.find("/nonexistent.json"), std::string::npos);
      // A load started by the environment leaves the same kind of message as KrVirtualSystem_Load,
      // on the thread whose service call caused it.
      EXPECT_EQ(loadMessage(), "/nonexistent.json: No such file or directory");
   }
   ::setenv("KRJEXFU_SYSTEM", "", 1);
   installSystem(previous);
   fs::remove(file);
}

} // namespace
