// krjexfu.exe, beside this program, on the test machine of common/jexTestMachine.h: each
// command as a user at the Windows machine runs it, its output and its exit status.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/folderTree.h"
#include "common/jexTestMachine.h"
#include "common/programRun.h"

namespace {

using namespace nKrWindowsTest;

const ::testing::Environment* const kMachine =
    ::testing::AddGlobalTestEnvironment(new WindowsMachine);

tRun tool(const std::vector<std::wstring>& arguments) {
   return run(besideThisProgram(L"krjexfu.exe"), arguments);
}

std::string utf8(const std::wstring& text) {
   const int n =
       WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
   std::string out(size_t(n), '\0');
   WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
   return out;
}

std::string jsonEscaped(const std::string& text) {
   std::string out;
   for (char c : text) {
      out += c == '\\' ? std::string("\\\\") : std::string(1, c);
   }
   return out;
}

bool contains(const std::string& text, const std::string& part) {
   return text.find(part) != std::string::npos;
}

#define EXPECT_CONTAINS(text, part) EXPECT_PRED2(contains, text, part)

TEST(ToolUnderWine, VersionAndCodes) {
   const tRun version = tool({L"version"});
   ASSERT_EQ(version.failure, "");
   EXPECT_EQ(version.exitCode, 0u) << version.err;
   EXPECT_CONTAINS(version.out, "interface version          0x0E00C000\n");
   EXPECT_CONTAINS(version.out, "oldest compatible version  0x01000000\n");
   // Lines end in LF alone, as on every other system.
   EXPECT_FALSE(contains(version.out, "\r"));

   const tRun codes = tool({L"codes"});
   EXPECT_EQ(codes.exitCode, 0u) << codes.err;
   EXPECT_CONTAINS(codes.out, "-313329  the KR-RIVAR registry key cannot be opened\n");
}

TEST(ToolUnderWine, ListsBothDevicesWithEveryAnswer) {
   const tRun list = tool({L"list"});
   ASSERT_EQ(list.failure, "");
   EXPECT_EQ(list.exitCode, 0u) << list.err;
   EXPECT_CONTAINS(list.out, "System: the machine as it is\n");
   EXPECT_CONTAINS(list.out, std::string("  ") + kController + "\n");
   EXPECT_CONTAINS(list.out, "    slot path         bus 00, 1c.0 / 00.0 / 01.0 (E0,00,08)\n");
   EXPECT_CONTAINS(list.out, "    controller type   2\n");
   EXPECT_CONTAINS(list.out,
                   "    description file  " +
                       utf8(gBase + L"Hardware Descriptions\\Controllers\\pxi-jex-4.ini") + "\n");
   // No driver serves the link device: opening it fails with ERROR_FILE_NOT_FOUND.
   EXPECT_CONTAINS(list.out, "    link statistics   (-52006");
   EXPECT_CONTAINS(list.out, std::string("  ") + kUpstream + "\n");
   EXPECT_CONTAINS(list.out, "    serial number     01A2B3C4\n");

   const tRun json = tool({L"list", L"--json"});
   EXPECT_EQ(json.exitCode, 0u) << json.err;
   EXPECT_CONTAINS(json.out, std::string("\"name\": \"") + kController + "\"");
   EXPECT_CONTAINS(json.out, "\"serialNumber\": \"01A2B3C4\"");
   EXPECT_CONTAINS(json.out, "\"descriptionFile\": \"" + jsonEscaped(utf8(gBase)));

   const tRun tree = tool({L"list", L"--tree"});
   EXPECT_EQ(tree.exitCode, 0u) << tree.err;
   EXPECT_CONTAINS(tree.out, "-[00]\n");
}

// The links come from the device properties of each function's device, found by its bus,
// device and function.
TEST(ToolUnderWine, ShowsTheLinksOfTheDeviceProperties) {
   const tRun pci = tool({L"pci"});
   ASSERT_EQ(pci.exitCode, 0u) << pci.err;
   EXPECT_CONTAINS(pci.out, "00:1c.0 8086:2448 -> bus 0a  link 5GT/s x4 (capable 5GT/s x4)\n");
   EXPECT_CONTAINS(pci.out, "0a:00.0 10b5:8111 -> bus 0b  link 2.5GT/s x1 (capable 5GT/s x4)\n");
   EXPECT_CONTAINS(pci.out, "0b:00.0 1093:7121 1093:7222\n");
   const tRun json = tool({L"pci", L"--json"});
   ASSERT_EQ(json.exitCode, 0u) << json.err;
   EXPECT_CONTAINS(json.out, "\"capableSpeed\": \"5GT/s\"");

   const tRun list = tool({L"list"});
   ASSERT_EQ(list.exitCode, 0u) << list.err;
   EXPECT_CONTAINS(list.out, "    link              2.5GT/s x1 (capable 5GT/s x4: degraded)\n");
}

// Arguments arrive as UTF-8 whatever the ANSI code page, the library opens the file by its wide
// name, and the output carries the name in UTF-8.
TEST(ToolUnderWine, ChecksAFileWhoseNameIsNotAscii) {
   const std::wstring path = gBase + L"Steuerger\u00e4t \u00fc\u00df \u65e5\u672c.ini";
   ASSERT_TRUE(writeFile(path, kControllerIni));
   const tRun check = tool({L"check", path});
   DeleteFileW(path.c_str());
   ASSERT_EQ(check.failure, "");
   EXPECT_EQ(check.exitCode, 0u) << check.out << check.err;
   EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1), utf8(path) + "\n");
   EXPECT_CONTAINS(
       check.out, "  accepted  0x0004 kPxi1RemoteControllerUserIdNotRequired: Korvath PXI-JEX-4\n");
}

// The warnings of a file read by its wide name: the place found in it too.
TEST(ToolUnderWine, WarnsOfANumberReadInPart) {
   std::string text = kControllerIni;
   const std::string from = "ModelCode = 8111\n";
   text.replace(text.find(from), from.size(), "ModelCode = 8111 (B)\n");
   const std::wstring path = gBase + L"Steuerger\u00e4t (B).ini";
   ASSERT_TRUE(writeFile(path, text.c_str()));
   const tRun check = tool({L"check", path});
   DeleteFileW(path.c_str());
   ASSERT_EQ(check.failure, "");
   EXPECT_EQ(check.exitCode, 0u) << check.out << check.err;
   EXPECT_CONTAINS(check.out, ":16: warning: [Function0] ModelCode: the library reads "
                              "\"8111 (B)\" as 0x8111 and ignores \"(B)\"\n"
                              "  => accepted by 1 of 5 kinds; 1 warning\n");
}

// Without files, check takes every file of the machine's description folders, and list points
// there when the library skips one.
TEST(ToolUnderWine, ChecksTheFoldersOfTheMachine) {
   const std::wstring broken = gBase + L"Hardware Descriptions\\Controllers\\broken.ini";
   ASSERT_TRUE(writeFile(broken, "[Controller]\nVendor=Korvath\n"));
   const tRun check = tool({L"check"});
   const tRun list = tool({L"list"});
   DeleteFileW(broken.c_str());
   ASSERT_EQ(check.failure, "");
   EXPECT_EQ(check.exitCode, 1u) << check.out << check.err;
   EXPECT_CONTAINS(check.out, "System: the machine as it is\n");
   EXPECT_CONTAINS(check.out, "Folder " + utf8(gBase + L"Hardware Descriptions\\Controllers\\") +
                                  " (kinds 0x0004, 0x0008): 2 files\n");
   EXPECT_CONTAINS(check.out, utf8(broken) + "\n");
   EXPECT_CONTAINS(check.out, "  => skipped: no kind of this folder accepts it\n");
   EXPECT_CONTAINS(check.out, "3 description files, 1 skipped by the library\n");
   EXPECT_EQ(list.exitCode, 0u) << list.err;
   EXPECT_CONTAINS(list.err, "krjexfu: 1 of 3 description files skipped by the library; "
                             "'krjexfu.exe check' tells why\n");
}

// The pass on the machine as it is, step by step: each device that list finds comes out as
// found by its description file, and a file that no kind takes is named in UTF-8.
TEST(ToolUnderWine, ExplainsThePassOnTheMachine) {
   const std::wstring rejected =
       gBase + L"Hardware Descriptions\\Controllers\\Steuerger\u00e4t.ini";
   ASSERT_TRUE(writeFile(rejected, "[Controller]\nVendor=Korvath\n"));
   const tRun explain = tool({L"explain"});
   DeleteFileW(rejected.c_str());
   ASSERT_EQ(explain.failure, "");
   EXPECT_EQ(explain.exitCode, 0u) << explain.out << explain.err;
   EXPECT_CONTAINS(explain.out, "Remote controllers: list 0: success\n");
   EXPECT_CONTAINS(explain.out, "Upstream boards: list 0: success\n");
   EXPECT_CONTAINS(explain.out, std::string("  => found: ") + kController + "\n");
   EXPECT_CONTAINS(explain.out, std::string("  => found: ") + kUpstream + "\n");
   EXPECT_CONTAINS(explain.out, "(" + utf8(gBase + L"UpstreamJEX\\pxi-upl.ini") + ", kind 0x00");
   EXPECT_CONTAINS(explain.out, utf8(rejected) + "\n  kind 0x0004: ");
   EXPECT_CONTAINS(explain.out, "  => rejected by every kind: the library skips this file\n");

   const tRun upstream = tool({L"explain", L"--upstream", L"--json"});
   EXPECT_EQ(upstream.exitCode, 0u) << upstream.err;
   EXPECT_CONTAINS(upstream.out, "\"upstreamBoards\": {");
   EXPECT_FALSE(contains(upstream.out, "\"controllers\"")) << upstream.out;
   EXPECT_CONTAINS(upstream.out, std::string("\"") + kUpstream + "\"");
}

bool writeBytes(const std::wstring& path, const std::string& bytes) {
   FILE* f = _wfopen(path.c_str(), L"wb");
   if (f == nullptr) {
      return false;
   }
   const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
   return std::fclose(f) == 0 && ok;
}

std::string readBytes(const std::wstring& path) {
   std::string text;
   FILE* f = _wfopen(path.c_str(), L"rb");
   if (f == nullptr) {
      return text;
   }
   char chunk[4096];
   size_t got = 0;
   while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      text.append(chunk, got);
   }
   std::fclose(f);
   return text;
}

bool exists(const std::wstring& path) {
   return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The picture of the machine as it is, written to a file whose name is not ASCII: the boxes of
// the controller's and the upstream board's functions and both devices' names are in it, the
// file is replaced whole when drawn again, and it holds what standard output gets.
TEST(ToolUnderWine, DrawsTheMachineIntoAFileWhoseNameIsNotAscii) {
   const std::wstring path = gBase + L"Bild \u00e4\u00f6 \u65e5\u672c.svg";
   ASSERT_TRUE(writeBytes(path, "an older picture, longer than nothing"));
   const tRun draw = tool({L"draw", L"-o", path});
   ASSERT_EQ(draw.failure, "");
   EXPECT_EQ(draw.exitCode, 0u) << draw.out << draw.err;
   EXPECT_EQ(draw.out, "");
   // Every device is outlined over what its walk matched, and every part of the machine read.
   EXPECT_EQ(draw.err, "");
   const std::string svg = readBytes(path);
   DeleteFileW(path.c_str());
   EXPECT_FALSE(exists(path + L".part"));
   EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u) << svg;
   EXPECT_CONTAINS(svg, "<title>PCI hierarchy of the machine as it is</title>\n");
   EXPECT_CONTAINS(svg, ">6 functions, 1 remote controller, 1 upstream board</text>");
   // Each device outlined over exactly its functions: the controller's cable bridge, link device
   // and bridge into the chassis; the board's two functions side by side on the root bus.
   EXPECT_CONTAINS(svg, std::string("<path class=\"group controller\" data-device=\"") +
                            kController +
                            "\" data-members=\"0000:0a:00.0 0000:0b:00.0 0000:0b:01.0\"");
   EXPECT_CONTAINS(svg, std::string("<path class=\"group board\" data-device=\"") + kUpstream +
                            "\" data-members=\"0000:00:02.0 0000:00:02.1\"");
   EXPECT_CONTAINS(svg, std::string("font-weight=\"bold\">") + kController + "</text>");
   EXPECT_CONTAINS(svg, std::string("font-weight=\"bold\">") + kUpstream + "</text>");
   // Each of those functions a box labelled with its address.
   for (const char* at : {"0a:00.0", "0b:00.0", "0b:01.0", "00:02.0", "00:02.1"}) {
      EXPECT_CONTAINS(svg, std::string("data-key=\"0000:") + at + "\"");
      EXPECT_CONTAINS(svg, std::string("font-weight=\"bold\">") + at + "</tspan>");
   }
   EXPECT_FALSE(contains(svg, "\r"));
   EXPECT_FALSE(contains(svg, "<script"));

   const tRun out = tool({L"draw"});
   EXPECT_EQ(out.exitCode, 0u) << out.err;
   EXPECT_EQ(out.out, svg);
}

TEST(ToolUnderWine, DrawsNothingIntoAFolderThatDoesNotExist) {
   const std::wstring path = gBase + L"kein Ordner \u00e4\\picture.svg";
   const tRun draw = tool({L"draw", L"-o", path});
   ASSERT_EQ(draw.failure, "");
   EXPECT_EQ(draw.exitCode, 1u) << draw.out << draw.err;
   EXPECT_CONTAINS(draw.err, "krjexfu: cannot write " + utf8(path) + " (");
   EXPECT_FALSE(exists(path));
   EXPECT_FALSE(exists(path + L".part"));
}

// The Windows half of the round trip: the machine's answers (list --json, pci --tree, explain
// --json, the picture of draw) and its recording (gather) land in roundtrip\ beside this
// program; scripts/test-windows then replays the recording with the Linux tool and compares the
// answers.
TEST(ToolUnderWine, GathersTheMachineForTheReplay) {
   const std::wstring folder = besideThisProgram(L"roundtrip\\");
   removeTree(folder);
   ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
   const tRun list = tool({L"list", L"--json"});
   ASSERT_EQ(list.exitCode, 0u) << list.err;
   ASSERT_TRUE(writeBytes(folder + L"list.json", list.out));
   const tRun tree = tool({L"pci", L"--tree"});
   ASSERT_EQ(tree.exitCode, 0u) << tree.err;
   EXPECT_CONTAINS(tree.out, "-[0000:00]-");
   ASSERT_TRUE(writeBytes(folder + L"pci-tree.txt", tree.out));
   const tRun explain = tool({L"explain", L"--json"});
   ASSERT_EQ(explain.exitCode, 0u) << explain.err;
   ASSERT_TRUE(writeBytes(folder + L"explain.json", explain.out));
   const tRun draw = tool({L"draw", L"-o", folder + L"draw.svg"});
   ASSERT_EQ(draw.exitCode, 0u) << draw.err;

   const std::wstring machine = folder + L"machine";
   const tRun gather = tool({L"gather", L"-o", machine});
   ASSERT_EQ(gather.failure, "");
   ASSERT_EQ(gather.exitCode, 0u) << gather.out << gather.err;
   EXPECT_CONTAINS(gather.out, "system.json and 2 description files\n");
   // The one part that cannot be read the library's way: no driver serves the link device.
   const std::string text = readBytes(machine + L"\\system.json");
   EXPECT_CONTAINS(text, "// Recorded by krjexfu gather ");
   EXPECT_CONTAINS(text, "\"openError\": 2");
   EXPECT_CONTAINS(text, "\"serialNumber\": \"01A2B3C4\"");
   EXPECT_CONTAINS(text, "\"secondaryBus\": 48");
   // The description files below c\, the C: drive of the recording.
   const std::wstring base = gBase.substr(3); // without "C:\"
   EXPECT_EQ(readBytes(machine + L"\\c\\" + base + L"UpstreamJEX\\pxi-upl.ini"), kUpstreamIni);

   const tRun again = tool({L"gather", L"-o", machine});
   EXPECT_EQ(again.exitCode, 2u);
   EXPECT_CONTAINS(again.err, "exists already; --force replaces it");
}

// The names in a folder, without "." and "..".
std::vector<std::wstring> namesIn(const std::wstring& folder) {
   std::vector<std::wstring> names;
   WIN32_FIND_DATAW data;
   HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
   if (find == INVALID_HANDLE_VALUE) {
      return names;
   }
   do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") {
         names.push_back(name);
      }
   } while (FindNextFileW(find, &data));
   FindClose(find);
   return names;
}

// --force replaces a recording (the old one moved aside, then removed) and leaves nothing beside
// it; the folders that a run that no longer exists left are removed first.
TEST(ToolUnderWine, ReplacesWithForceAndRemovesLeftovers) {
   const std::wstring folder = besideThisProgram(L"replacing\\");
   removeTree(folder);
   ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
   const std::wstring machine = folder + L"machine";
   ASSERT_TRUE(CreateDirectoryW(machine.c_str(), nullptr));
   ASSERT_TRUE(writeBytes(machine + L"\\old.txt", "old"));
   // A process number that no process has (Windows numbers them in fours).
   const std::wstring leftover = folder + L".machine.gather-999999990";
   ASSERT_TRUE(CreateDirectoryW(leftover.c_str(), nullptr));
   ASSERT_TRUE(writeBytes(leftover + L"\\system.json", "half"));

   const tRun gather = tool({L"gather", L"--force", L"-o", machine});
   ASSERT_EQ(gather.exitCode, 0u) << gather.out << gather.err;
   EXPECT_CONTAINS(gather.err, "krjexfu: removed ");
   EXPECT_CONTAINS(gather.err, ".machine.gather-999999990, left by an interrupted gather\n");
   EXPECT_EQ(namesIn(folder), std::vector<std::wstring>{L"machine"});
   EXPECT_EQ(GetFileAttributesW((machine + L"\\old.txt").c_str()), INVALID_FILE_ATTRIBUTES);
   EXPECT_CONTAINS(readBytes(machine + L"\\system.json"), "// Recorded by krjexfu gather ");
   removeTree(folder);
}

TEST(ToolUnderWine, OffersNoVirtualSystem) {
   const tRun list = tool({L"list", L"--system", L"system.json"});
   EXPECT_EQ(list.exitCode, 2u);
   EXPECT_CONTAINS(list.err, "krjexfu: ");
   for (const wchar_t* command : {L"list", L"gather", L"pci", L"explain", L"draw"}) {
      const tRun help = tool({command, L"--help"});
      EXPECT_EQ(help.exitCode, 0u);
      EXPECT_FALSE(contains(help.out, "--system")) << help.out;
   }
}

TEST(ToolUnderWine, UnknownCommandIsAUsageError) {
   const tRun wrong = tool({L"lst"});
   EXPECT_EQ(wrong.exitCode, 2u);
   EXPECT_CONTAINS(wrong.err, "krjexfu: ");
   EXPECT_CONTAINS(wrong.err, "list");
}

} // namespace
