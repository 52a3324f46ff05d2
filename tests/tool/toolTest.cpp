// The tool's arguments, help, exit statuses, version and code table, and its answer to a
// virtual system file that cannot be loaded.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

using namespace nToolTest;

namespace {

// ---- Usage -------------------------------------------------------------------------------

struct tUsageCase {
   // Passed to runTool as they stand, after the tool's path; an empty list runs the tool with no
   // arguments, which is a usage error too.
   std::vector<std::string> args;
   int exitCode;
};

class ToolUsage : public ::testing::TestWithParam<tUsageCase> {};

// Statuses 0 and 2 are the two this table covers: help that was asked for succeeds, and arguments
// the tool cannot take give 2. Status 1 is left to the tests below, where the arguments are good
// but the answer or the input is not.
TEST_P(ToolUsage, ExitStatus) {
   tRun run = runTool(GetParam().args);
   EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
   // Asked only of refused arguments; the help cases end with 0, and what they print is looked at
   // in ToolHelp.
   if (GetParam().exitCode == 2) {
      EXPECT_FALSE(run.err.empty()) << "a usage error explains itself on standard error";
   }
}

// The refusals cover no command, an unknown command or option, an option without its value, two
// output forms at once, a missing or surplus operand, and bad --require values. 0x100000000 is
// 2^32, one more than 32 bits hold, and in 0x1:zz only the part after the colon is bad.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ToolUsage,
    ::testing::Values(tUsageCase{{}, 2}, tUsageCase{{"frobnicate"}, 2},
                      tUsageCase{{"list", "--bogus"}, 2}, tUsageCase{{"list", "--system"}, 2},
                      tUsageCase{{"list", "--json", "--tree"}, 2}, tUsageCase{{"check"}, 2},
                      tUsageCase{{"version", "--require"}, 2},
                      tUsageCase{{"version", "--require", "banana"}, 2},
                      tUsageCase{{"version", "--require", "0x1:zz"}, 2},
                      tUsageCase{{"version", "--require", "0x100000000"}, 2},
                      tUsageCase{{"version", "extra"}, 2}, tUsageCase{{"--help"}, 0},
                      tUsageCase{{"list", "--help"}, 0}, tUsageCase{{"check", "--help"}, 0},
                      tUsageCase{{"version", "--help"}, 0}, tUsageCase{{"codes", "--help"}, 0}));

TEST(ToolHelp, NamesEveryCommandAndOption) {
   tRun top = runTool({"--help"});
   for (const char* word : {"list", "check", "version", "codes", "Exit status"}) {
      EXPECT_CONTAINS(top.out, word);
   }
   tRun list = runTool({"list", "--help"});
   for (const char* word : {"--system", "--json", "--tree"}) {
      EXPECT_CONTAINS(list.out, word);
   }
   EXPECT_CONTAINS(runTool({"version", "--help"}).out, "--require");
}

// ---- version ------------------------------------------------------------------------------

TEST(ToolVersion, ShowsBothVersions) {
   tRun run = runTool({"version"});
   EXPECT_EQ(run.exitCode, 0);
   EXPECT_CONTAINS(run.out, "interface version          0x0E00C000");
   EXPECT_CONTAINS(run.out, "oldest compatible version  0x01000000");
}

struct tRequireCase {
   // Handed to --require unchanged: two versions joined by a colon, or one version alone.
   const char* range;
   // A range the library rejects gives 1, not the 2 of a range that cannot be read.
   int exitCode;
   int verdict;
};

class ToolVersionRequire : public ::testing::TestWithParam<tRequireCase> {};

// The exit status and the verdict's code are checked together, so a rejected range must both fail
// the run and name its reason in the document.
TEST_P(ToolVersionRequire, GivesTheVerdictOfTheLibrary) {
   tRun run = runTool({"version", "--json", "--require", GetParam().range});
   ASSERT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
   // The library prints its own message on a failed check; the document is the last thing out.
   auto at = run.out.find("{\n");
   // Must stop the test here: substr with npos would throw. The search relies on the document
   // being printed indented, its opening brace alone at the end of a line.
   ASSERT_NE(at, std::string::npos) << run.out;
   // The parser takes the rest of the output as a single document, so text after the closing brace
   // would fail the test as well.
   auto j = nlohmann::json::parse(run.out.substr(at));
   EXPECT_EQ(j["verdict"]["code"], GetParam().verdict);
   EXPECT_EQ(j["currentVersion"], "0x0E00C000");
}

// The limits are the two versions that ToolVersion expects, 0x01000000 and 0x0E00C000. 0x0E00C001
// is one above the upper and gives -50252; 0x00FFFFFF is one below the lower, so a range ending
// there gives -50253; a range with its ends swapped gives -50000. 16777216 is 0x01000000 in
// decimal, so both notations are accepted.
INSTANTIATE_TEST_SUITE_P(Ranges, ToolVersionRequire,
                         ::testing::Values(tRequireCase{"0x01000000:0x0E00C000", 0, 0},
                                           tRequireCase{"0x0E00C000", 0, 0},
                                           tRequireCase{"16777216", 0, 0},
                                           tRequireCase{"0x0E00C001", 1, -50252},
                                           tRequireCase{"0x00000001:0x00FFFFFF", 1, -50253},
                                           tRequireCase{"0x02000000:0x01000000", 1, -50000}));

TEST(ToolVersion, TextVerdictHasCodeAndMeaning) {
   tRun run = runTool({"version", "--require", "0x0E00C001"});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.out, "-50252: the caller needs a newer library than this one");
}

// ---- codes --------------------------------------------------------------------------------

// One code looked up: its meaning (a range's for a code without a line of its own) and the
// limits that give it; the whole list gives each code its limits too.
TEST(ToolCodes, LooksOneCodeUpWithItsLimits) {
   // The code starts with a dash and still has to be taken as a code, not as an option.
   const tRun one = runTool({"codes", "-313322"});
   EXPECT_EQ(one.exitCode, 0) << one.err;
   EXPECT_EQ(one.out, " -313322  a required section or key is missing\n");
   const tRun limited = runTool({"codes", "-313320"});
   // rfind from position 0 can match only at the start, so this is a prefix test: the code's own
   // line comes first and its limits follow.
   EXPECT_EQ(limited.out.rfind(" -313320  a value is invalid", 0), 0u) << limited.out;
   EXPECT_CONTAINS(limited.out, " -313320  limit: a component tree is at most 256 levels deep\n");
   // This code takes its meaning from a range; its limits are then an empty array, not a missing
   // key.
   const tRun ranged = runTool({"codes", "--json", "-313250"});
   auto j = nlohmann::json::parse(ranged.out);
   EXPECT_EQ(j["code"], -313250);
   EXPECT_EQ(j["meaning"], "bridge access: error of the bridge-access library");
   EXPECT_EQ(j["limits"], nlohmann::json::array());

   const tRun all = runTool({"codes", "--json"});
   size_t limits = 0;
   // Each entry must carry "limits", even when empty: c is const, so operator[] cannot add a key
   // that is absent.
   for (const auto& c : nlohmann::json::parse(all.out)) {
      for (const auto& text : c["limits"]) {
         EXPECT_EQ(text.get<std::string>().rfind("limit: ", 0), 0u) << text;
         ++limits;
      }
   }
   // As many as the text lists after the codes.
   const std::string text = runTool({"codes"}).out;
   size_t lines = 0;
   // The step moves one character past the match just counted; without it find would return the
   // same place for ever.
   for (size_t at = 0; (at = text.find("  limit: ", at)) != std::string::npos; ++at) {
      ++lines;
   }
   EXPECT_EQ(limits, lines);
   // Without this, the comparison above would also hold if both outputs had lost their limits, as
   // 0 equals 0.
   EXPECT_GT(limits, 0u);
}

TEST(ToolCodes, ListsTheCodesOfEveryLayer) {
   tRun run = runTool({"codes", "--json"});
   ASSERT_EQ(run.exitCode, 0);
   auto j = nlohmann::json::parse(run.out);
   // Keyed by code, so the order of the list does not matter; if a code came twice, the later
   // meaning would stay.
   std::map<int, std::string> codes;
   for (const auto& c : j) {
      codes[c["code"].get<int>()] = c["meaning"];
   }
   for (int code :
        {-313331, -313330, -313329, -313322, -313316, -313003, -52019, -52000, -50253, -50252,
         -50000,  -5,      -4,      -3,      -2,      -1,      0,      1,      52011,  313300}) {
      // Looked up with count, because operator[] would insert an absent code with an empty
      // meaning.
      EXPECT_TRUE(codes.count(code)) << code;
   }
   EXPECT_EQ(codes[-313329], "the KR-RIVAR registry key cannot be opened");
}

// ---- list on broken input -------------------------------------------------------------------

struct tBrokenSystemCase {
   // Becomes the last part of the test's name, so it must be unique in the table and hold only
   // letters, digits and underscores.
   std::string name;
   std::string file;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; failures then show the case's name instead of the bytes of the struct.
void PrintTo(const tBrokenSystemCase& c, std::ostream* os) {
   *os << c.name;
}

class ToolListBrokenSystem : public ::testing::TestWithParam<tBrokenSystemCase> {};

// The failure is told on standard error alone; standard output stays empty, so a reader of the
// list cannot take a part of it for the whole.
TEST_P(ToolListBrokenSystem, FailsWithExitStatusOne) {
   tRun run = runTool({"list", "--system", GetParam().file});
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   EXPECT_CONTAINS(run.err, "krjexfu: cannot load the virtual system " + GetParam().file);
   EXPECT_TRUE(run.out.empty()) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ToolListBrokenSystem,
    ::testing::Values(tBrokenSystemCase{"Missing", kData + "/no-such-system.json"},
                      tBrokenSystemCase{"MalformedJson", kData + "/malformed.json"},
                      tBrokenSystemCase{"UnknownKey", kData + "/unknown-key.json"},
                      tBrokenSystemCase{"SourceHoldsNothing", kData + "/no-dump.json"},
                      tBrokenSystemCase{"Directory", kData}),
    [](const auto& info) { return info.param.name; });

// A PCI source that holds no function fails every command that loads the system as a broken
// file does, with the loader's reason; none shows an empty machine.
TEST(ToolBrokenSystem, ASourceThatHoldsNothingFailsEveryCommand) {
   // The expected reason holds this path twice: first spelled as it was passed, then normalized.
   // lexically_normal works on the text alone, so the two differ only where the path has parts
   // such as ".." or doubled slashes.
   const std::string system = kData + "/no-dump.json";
   // Located as compilers locate a fault: the system file's place, then the dump it names.
   const std::string reason =
       system + ":5:21: " + std::filesystem::path(system).lexically_normal().string() +
       ": holds no PCI function (is it `lspci -x` output?)";
   // The process number keeps test runs side by side from sharing the path, which matters because
   // the test ends by checking that nothing exists there.
   const std::string output =
       ::testing::TempDir() + "krjexfu-no-dump-" + std::to_string(::getpid());
   const std::vector<std::vector<std::string>> commands = {{"list"},
                                                           {"list", "--tree"},
                                                           {"list", "--json"},
                                                           {"pci"},
                                                           {"pci", "--tree"},
                                                           {"pci", "--json"},
                                                           {"draw"},
                                                           {"explain"},
                                                           {"explain", "--json"},
                                                           {"check"},
                                                           {"gather", "-o", output}};
   // Copied, not referenced, because the system option is appended to each command.
   for (std::vector<std::string> args : commands) {
      // Built before the system option is added, so it holds the command and at most one more
      // word; the search for --json below depends on that word.
      const std::string name = args[0] + (args.size() > 1 ? " " + args[1] : "");
      args.insert(args.end(), {"--system", system});
      const tRun run = runTool(args);
      EXPECT_EQ(run.exitCode, 1) << name << "\n" << run.out << run.err;
      if (name.find("--json") != std::string::npos) {
         // The one document of a refused system, with the loader's message.
         EXPECT_CONTAINS(run.out, "\"code\": -313401");
         EXPECT_CONTAINS(run.out, "no-dump.json:5:21: ");
      } else {
         EXPECT_EQ(run.out, "") << name;
      }
      // Standard error carries the reason and the code in both forms: --json adds the document on
      // standard output and does not replace the message.
      EXPECT_CONTAINS(run.err, reason);
      EXPECT_CONTAINS(run.err, "-313401");
   }
   // gather has to refuse before it creates its output, so a failed run leaves nothing behind.
   EXPECT_FALSE(std::filesystem::exists(output));
   // Named by KRJEXFU_SYSTEM: the same refusal, not an empty machine.
   const tRun run = runTool({"pci"}, "KRJEXFU_SYSTEM=" + quote(system));
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   EXPECT_EQ(run.out, "");
   EXPECT_CONTAINS(run.err, reason);
   EXPECT_CONTAINS(run.err, "-313401");
}

TEST(ToolList, ABrokenSystemFromTheEnvironmentIsRefusedAsABrokenSystemOption) {
   const std::string file = kData + "/malformed.json";
   tRun run = runTool({"list"}, "KRJEXFU_SYSTEM=" + quote(file));
   EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
   EXPECT_EQ(run.out, "");
   // Not a missing registry key that the empty machine would give.
   EXPECT_NOT_CONTAINS(run.out + run.err, "-313329");
   EXPECT_CONTAINS(run.err, "krjexfu: cannot load the virtual system " + file +
                                " (from KRJEXFU_SYSTEM) (-313401: ");
   // The loader's reason, with the place of the fault.
   EXPECT_CONTAINS(run.err, file + ":4:12: ");
   // The place is given once, as ":4:12: ", and not a second time in words.
   EXPECT_NOT_CONTAINS(run.err, ", column ");
}

// With --json, a system that does not load gives one JSON document all the same, whether
// --system or KRJEXFU_SYSTEM names it: the status and the loader's message, located as
// compilers locate a fault.
TEST(ToolJson, ASystemThatDoesNotLoadIsOneDocumentWithTheStatusAndTheMessage) {
   const std::string missing = kData + "/no-such-system.json";
   const std::string malformed = kData + "/malformed.json";
   struct tCase {
      std::string file;
      bool fromEnvironment;
      // -313400 stands for a file that is not there, -313401 for one that is there but is not
      // accepted.
      int32_t code;
      // Only the start of the message; the parser's details may follow "syntax error".
      std::string message;
   };
   const tCase cases[] = {
       {missing, false, -313400, missing + ": No such file or directory"},
       {malformed, false, -313401, malformed + ":4:12: syntax error"},
       {missing, true, -313400, missing + ": No such file or directory"},
       {malformed, true, -313401, malformed + ":4:12: syntax error"},
   };
   for (const char* command : {"list", "pci", "explain", "check"}) {
      for (const tCase& c : cases) {
         if (c.fromEnvironment && std::string(command) == "check") {
            continue; // check reads a machine only with --system
         }
         std::vector<std::string> args = {command, "--json"};
         if (!c.fromEnvironment) {
            args.insert(args.end(), {"--system", c.file});
         }
         const tRun run = runTool(args, c.fromEnvironment ? "KRJEXFU_SYSTEM=" + quote(c.file) : "");
         const std::string name =
             std::string(command) + " " + c.file + (c.fromEnvironment ? " (environment)" : "");
         EXPECT_EQ(run.exitCode, 1) << name << "\n" << run.out << run.err;
         // With exceptions off, bad JSON gives a discarded value, so the check below can report
         // the command and its output instead of ending in an exception.
         nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
         ASSERT_FALSE(j.is_discarded()) << name << "\n" << run.out;
         // The origin is part of the value here: a system named by the variable has the suffix
         // after its path, one named by the option is the bare path.
         EXPECT_EQ(j["system"], c.file + (c.fromEnvironment ? " (from KRJEXFU_SYSTEM)" : ""))
             << name;
         EXPECT_EQ(j["status"]["code"], c.code) << name;
         // Just the type is checked, so the wording of a meaning can change without touching this
         // test.
         EXPECT_TRUE(j["status"]["meaning"].is_string()) << name;
         EXPECT_EQ(j["message"].get<std::string>().rfind(c.message, 0), 0u)
             << name << ": " << j["message"];
      }
   }
}

TEST(ToolList, MalformedJsonNamesTheLineOfTheFault) {
   tRun run = runTool({"list", "--system", kData + "/malformed.json"});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.err, kData + "/malformed.json:4:12: ");
}

} // namespace
