// Text output shows the control characters of names escaped: terminalText on its own, and every
// text command over a system whose description files and file names carry ESC, BEL, CR, DEL and
// a C1 control character.
#include "toolRun.h"

#include "common/terminalText.h"

#include <filesystem>
#include <fstream>

using namespace nToolTest;

namespace {

namespace fs = std::filesystem;

struct tShownCase {
   std::string text;
   std::string shown;
};

class TerminalText : public ::testing::TestWithParam<tShownCase> {};

TEST_P(TerminalText, ShowsControlCharactersEscaped) {
   EXPECT_EQ(nKrjexfuTool::terminalText(GetParam().text), GetParam().shown);
   // A stream cut anywhere shows the same as the whole text, line feeds kept.
   const std::string& text = GetParam().text;
   std::string whole;
   nKrjexfuTool::appendTerminalText(whole, text, true, true);
   for (size_t cut = 0; cut <= text.size(); ++cut) {
      std::string out;
      const size_t taken = nKrjexfuTool::appendTerminalText(out, text.substr(0, cut), true, false);
      ASSERT_LE(cut - taken, 3u);
      nKrjexfuTool::appendTerminalText(out, text.substr(taken), true, true);
      EXPECT_EQ(out, whole) << "cut at " << cut;
   }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalText,
    ::testing::Values(
        tShownCase{"Korvath PXI-JEX-4", "Korvath PXI-JEX-4"},
        tShownCase{"C:\\Korvath\\x.ini", "C:\\Korvath\\x.ini"}, // backslashes stay
        tShownCase{"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        tShownCase{"a\rb\nc\td\x7f", "a\\x0db\\x0ac\\x09d\\x7f"},
        tShownCase{std::string("nul\0end", 7), "nul\\x00end"},
        // C1 controls written in UTF-8, U+0080 and U+009F at the edges; U+00A0 is text.
        tShownCase{"\xc2\x9b"
                   "31m \xc2\x80\xc2\x9f\xc2\xa0",
                   "\\u009b31m \\u0080\\u009f\xc2\xa0"},
        // Valid UTF-8 stays intact: names in any script.
        tShownCase{"Korv\xc3\xa5th \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x8c",
                   "Korv\xc3\xa5th \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x8c"},
        // Bytes of another encoding: 0x80..0x9F (the C1 controls of an 8-bit terminal) escaped,
        // the rest as it is; so are the bytes of overlong forms, surrogates and cut-off
        // sequences.
        tShownCase{"caf\xe9 \x9b"
                   "2J \x85",
                   "caf\xe9 \\x9b2J \\x85"},
        tShownCase{"\xc0\x9b \xed\xa0\x80 \xe2\x82", "\xc0\\x9b \xed\xa0\\x80 \xe2\\x82"},
        tShownCase{"\xf4\x90\x80\x80 \xe0\x80\x80", "\xf4\\x90\\x80\\x80 \xe0\\x80\\x80"}));

// ---- Every text command ----------------------------------------------------------------------

// True when `text` holds nothing a terminal takes as a control: no C0 character but the line
// feed, no DEL, no C1 character in UTF-8, no byte 0x80..0x9F outside a UTF-8 sequence.
::testing::AssertionResult noControls(const std::string& text) {
   for (size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      const bool continuation =
          i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0xC3 && b >= 0x80 && b <= 0xBF;
      if ((b < 0x20 && b != '\n') || b == 0x7F ||
          (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80) ||
          (b >= 0x80 && b <= 0x9F && !continuation &&
           !(i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0x80))) {
         return ::testing::AssertionFailure() << "a raw control byte 0x" << std::hex << unsigned(b)
                                              << " at " << std::dec << i << " in:\n"
                                              << text;
      }
   }
   return ::testing::AssertionSuccess();
}

const std::string kEscVendor = "Kor\x1b]0;pwned\x07vath";
const std::string kEscVendorShown = "Kor\\x1b]0;pwned\\x07vath";
const std::string kDelModel = "PXI\x7f-JEX-4";
const std::string kDelModelShown = "PXI\\x7f-JEX-4";
const std::string kC1Vendor = "Korvath\xc2\x9b"
                              "31m";
const std::string kC1VendorShown = "Korvath\\u009b31m";
const std::string kCrFile = "PXI-JEX-2\x1b[2J\r.ini";
const std::string kCrFileShown = "PXI-JEX-2\\x1b[2J\\x0d.ini";
const std::string kUtf8Vendor = "Korv\xc3\xa5th";

// The demo system copied to a folder whose name carries ESC, with its PXI-JEX-4 description's
// vendor and model carrying ESC, BEL and DEL, the PXI-JEX-2 description's vendor a C1 control
// and its file name ESC and CR, and the upstream board's vendor a name that is not ASCII.
class ToolTextCommands : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      root_ = fs::temp_directory_path() /
              ("krjexfu-terminal-test-" + std::to_string(getpid()) + "-\x1b[7m");
      fs::remove_all(root_);
      fs::create_directories(root_);
      fs::copy(kDemo, root_ / "demo", fs::copy_options::recursive);
      const fs::path c = root_ / "demo/c-drive/Korvath/KR-RIVAR/Hardware Descriptions/Controllers";
      const fs::path u = root_ / "demo/c-drive/Korvath/KR-RIVAR/UpstreamJEX";
      replace(c / "PXI-JEX-4.ini", "Vendor=Korvath", "Vendor=" + kEscVendor);
      replace(c / "PXI-JEX-4.ini", "Model=PXI-JEX-4", "Model=" + kDelModel);
      replace(c / "PXI-JEX-2.ini", "Vendor=Korvath", "Vendor=" + kC1Vendor);
      fs::rename(c / "PXI-JEX-2.ini", c / kCrFile);
      replace(u / "PCIe-JEX-4.ini", "Vendor=Korvath", "Vendor=" + kUtf8Vendor);
      system_ = (root_ / "demo/system.json").string();
      description_ = (c / "PXI-JEX-4.ini").string();
   }
   static void TearDownTestSuite() { fs::remove_all(root_); }

   static void replace(const fs::path& file, const std::string& from, const std::string& to) {
      std::string text = readFile(file.string());
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << file;
      text.replace(at, from.size(), to);
      std::ofstream(file, std::ios::binary) << text;
   }

   static inline fs::path root_;
   static inline std::string system_;
   static inline std::string description_;
};

TEST_F(ToolTextCommands, ShowControlCharactersEscaped) {
   const std::string systemShown = nKrjexfuTool::terminalText(system_);
   struct tCase {
      std::vector<std::string> args;
      std::vector<std::string> shown; // each in the output
   };
   const std::vector<tCase> cases = {
       {{"list", "--system", system_},
        {"System: " + systemShown + "\n", "  " + kEscVendorShown + " " + kDelModelShown,
         "vendor            " + kC1VendorShown + "\n", "Controllers\\" + kCrFileShown + "\n",
         "vendor            " + kUtf8Vendor + "\n"}},
       {{"list", "--tree", "--system", system_},
        {kEscVendorShown + " " + kDelModelShown + " 04/00/0 (remote controller)",
         kC1VendorShown + " PXI-JEX-2 0a/00/0", kUtf8Vendor + " PCIe-JEX-4"}},
       {{"explain", "--system", system_},
        {kEscVendorShown + " " + kDelModelShown + "  (C:\\",
         kC1VendorShown +
             " PXI-JEX-2  (C:\\Korvath\\KR-RIVAR\\Hardware "
             "Descriptions\\Controllers\\" +
             kCrFileShown,
         "=> found: " + kEscVendorShown, kUtf8Vendor + " PCIe-JEX-4"}},
       {{"check", description_},
        {nKrjexfuTool::terminalText(description_) + "\n",
         "kPxi1RemoteControllerUserIdNotRequired: " + kEscVendorShown + " " + kDelModelShown}},
       {{"check", "--system", system_},
        {"System: " + systemShown + "\n", "Controllers\\" + kCrFileShown + "\n",
         ": " + kC1VendorShown + " PXI-JEX-2\n"}},
       {{"pci", "--system", system_}, {"05:00.0 1093:7121 1093:7222\n"}},
       {{"pci", "--tree", "--system", system_}, {"-[0000:00]-"}},
       // A message that names the file on standard error.
       {{"list", "--system", system_ + "\x1b[0m-missing"},
        {"cannot load the virtual system " + systemShown + "\\x1b[0m-missing"}},
   };
   for (const auto& c : cases) {
      const tRun run = runTool(c.args);
      const std::string what = c.args[0] + (c.args[1].rfind("--", 0) == 0 ? " " + c.args[1] : "");
      EXPECT_TRUE(noControls(run.out)) << what;
      for (const auto& part : c.shown) {
         EXPECT_TRUE(contains(run.out, part) || contains(run.err, part))
             << what << ": " << part << "\n"
             << run.out << run.err;
      }
      EXPECT_NE(run.out + run.err, "") << what;
      EXPECT_TRUE(noControls(run.err)) << what;
   }
   // JSON escapes them itself, as before.
   const tRun json = runTool({"list", "--json", "--system", system_});
   EXPECT_CONTAINS(json.out, "Kor\\u001b]0;pwned\\u0007vath");
}

} // namespace
