// What the tool does around every command: the parser's messages, mistyped commands, help and
// --version, the JSON writer on text that is not UTF-8, and write errors on standard output.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>

#include <filesystem>
#include <regex>

using namespace nToolTest;
namespace fs = std::filesystem;

namespace {

// ---- the parser -----------------------------------------------------------------------------

struct tMistypedCase {
   const char* typed;
   const char* suggested; // "" when nothing is close
};

class ToolMistypedCommand : public ::testing::TestWithParam<tMistypedCase> {};

// The word is followed by `--json`, an option no command has been found for, so the complaint has
// to be about the word. Standard output stays empty even though JSON was asked for.
TEST_P(ToolMistypedCommand, IsNamedWithTheNearestCommand) {
   tRun run = runTool({GetParam().typed, "--json"});
   EXPECT_EQ(run.exitCode, 2);
   EXPECT_TRUE(run.out.empty()) << run.out;
   EXPECT_CONTAINS(run.err, std::string("krjexfu: unknown command '") + GetParam().typed + "'");
   // An empty `suggested` has the terminator as its first character. That selects the branch where
   // no guess may be offered and the commands are listed instead.
   if (*GetParam().suggested != '\0') {
      EXPECT_CONTAINS(run.err, std::string("did you mean '") + GetParam().suggested + "'?");
   } else {
      EXPECT_NOT_CONTAINS(run.err, "did you mean");
      EXPECT_CONTAINS(run.err, "the commands are list, check, explain, version, codes");
   }
   EXPECT_NOT_CONTAINS(run.err, "A subcommand is required");
}

// The near misses cover swapped letters (`lsit`), a missing last letter (`lis`, `code`) and a
// wrong case (`List`). `x` shows that a single letter is not stretched into a guess.
INSTANTIATE_TEST_SUITE_P(
    Words, ToolMistypedCommand,
    ::testing::Values(tMistypedCase{"lsit", "list"}, tMistypedCase{"lis", "list"},
                      tMistypedCase{"chekc", "check"}, tMistypedCase{"verison", "version"},
                      tMistypedCase{"code", "codes"}, tMistypedCase{"List", "list"},
                      tMistypedCase{"frobnicate", ""}, tMistypedCase{"x", ""}));

class ToolParserMessage : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ToolParserMessage, StartsWithTheToolsName) {
   tRun run = runTool(GetParam());
   EXPECT_EQ(run.exitCode, 2);
   ASSERT_FALSE(run.err.empty());
   // rfind with position 0 can match at index 0 alone, so this is a prefix test: a message that
   // has the name further on gives npos and fails.
   EXPECT_EQ(run.err.rfind("krjexfu: ", 0), 0u) << run.err;
   // Just the tail is compared, because the text before it depends on the arguments: `krjexfu
   // --help'` for the tool, `krjexfu list --help'` for a command.
   EXPECT_CONTAINS(run.err, "--help' for more information.");
}

// The first, empty vector runs the tool with no arguments at all, which is a usage error like the
// rest.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ToolParserMessage,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--bogus"},
                      std::vector<std::string>{"list", "--bogus"},
                      std::vector<std::string>{"list", "--system"},
                      std::vector<std::string>{"list", "--json", "--tree"},
                      std::vector<std::string>{"check"},
                      std::vector<std::string>{"version", "--require", "banana"},
                      std::vector<std::string>{"version", "extra"},
                      std::vector<std::string>{"help", "list", "check"}));

// The parser's complaints in the tool's own words: the nearest option to a mistyped one, the
// value an option lacks, the options that do not go together.
struct tWordingCase {
   std::vector<std::string> args;
   // The expected first line of standard error, without the `krjexfu: ` prefix and without the
   // newline.
   std::string says;
};

class ToolParserWording : public ::testing::TestWithParam<tWordingCase> {};

TEST_P(ToolParserWording, SaysItInTheToolsWords) {
   const tRun run = runTool(GetParam().args);
   EXPECT_EQ(run.exitCode, 2) << run.err;
   // Compares the first line as a whole, so extra words after the expected ones fail too. The hint
   // about `--help` comes on a later line and is left out. Without a newline, find gives npos and
   // substr takes the full text.
   EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "krjexfu: " + GetParam().says);
   // Phrases in the parser's own wording. They are looked for in all of standard error, so a
   // leftover below the first line is caught as well.
   for (const char* parserWords : {"The following argument", "required TEXT", "excludes",
                                   "is required", "was not expected"}) {
      EXPECT_NOT_CONTAINS(run.err, parserWords);
   }
}

// Some pairs pin a choice between messages: `--jsn=1` is reported without its value, `--force=`
// counts as given a value although that is empty, `-o` is reported under its long name, and
// `--bogus` ahead of any command is answered with the missing command, not with the unknown
// option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ToolParserWording,
    ::testing::Values(
        tWordingCase{{"list", "--jsn"}, "unknown option '--jsn'; did you mean '--json'?"},
        tWordingCase{{"list", "--jsn=1"}, "unknown option '--jsn'; did you mean '--json'?"},
        tWordingCase{{"list", "--json=3"}, "option --json takes no value"},
        tWordingCase{{"pci", "--tree=true"}, "option --tree takes no value"},
        tWordingCase{{"gather", "-o", "x", "--force="}, "option --force takes no value"},
        tWordingCase{{"--version=1"}, "option --version takes no value"},
        tWordingCase{{"pci", "--tre"}, "unknown option '--tre'; did you mean '--tree'?"},
        tWordingCase{{"list", "--frobnicate"}, "unknown option '--frobnicate'"},
        tWordingCase{{"list", "-x"}, "unknown option '-x'"},
        tWordingCase{{"list", "extra"}, "unexpected argument 'extra'"},
        tWordingCase{{"--bogus"},
                     "no command given; the commands are list, check, explain, version, codes, "
                     "pci, draw, gather, help"},
        tWordingCase{{"gather"}, "missing --output DIR"},
        tWordingCase{{"gather", "-o"}, "option --output needs a value: --output DIR"},
        tWordingCase{{"list", "--system"}, "option --system needs a value: --system FILE"},
        tWordingCase{{"list", "--json", "--tree"}, "--json and --tree cannot be used together"},
        tWordingCase{{"codes", "12x"},
                     "'12x' is no status code (a decimal number, e.g. -313322)"}));

TEST(ToolHelp, ShowsNoneOfTheParsersLabels) {
   for (const char* command :
        {"list", "check", "explain", "version", "codes", "pci", "draw", "gather"}) {
      const tRun run = runTool({command, "--help"});
      EXPECT_EQ(run.exitCode, 0) << command;
      for (const char* label :
           {"Excludes:", "Needs:", "REQUIRED", "Print this help message", "Positionals:"}) {
         EXPECT_NOT_CONTAINS(run.out, label) << command;
      }
   }
   EXPECT_CONTAINS(runTool({"list", "--help"}).out, "--json (not with --tree)");
}

TEST(ToolParserMessage, NamesTheCommandWhoseHelpToRead) {
   // The hint follows how far the parser got: after a known command it names that command's help,
   // and for an unknown first word it names the help of the tool.
   EXPECT_CONTAINS(runTool({"list", "--bogus"}).err, "Try 'krjexfu list --help'");
   EXPECT_CONTAINS(runTool({"bogus"}).err, "Try 'krjexfu --help'");
}

TEST(ToolHelpCommand, ShowsTheSameHelpAsTheOption) {
   tRun top = runTool({"help"});
   EXPECT_EQ(top.exitCode, 0);
   EXPECT_EQ(top.out, runTool({"--help"}).out);
   for (const char* command : {"list", "check", "explain", "version", "codes", "draw"}) {
      tRun viaHelp = runTool({"help", command});
      EXPECT_EQ(viaHelp.exitCode, 0) << command;
      EXPECT_EQ(viaHelp.out, runTool({command, "--help"}).out) << command;
      EXPECT_CONTAINS(viaHelp.out, std::string("Usage: krjexfu ") + command);
   }
   EXPECT_CONTAINS(runTool({"help", "list"}).out, "--system");
}

TEST(ToolHelpCommand, OfAnUnknownCommandIsAUsageError) {
   tRun run = runTool({"help", "lsit"});
   EXPECT_EQ(run.exitCode, 2);
   EXPECT_CONTAINS(run.err, "krjexfu: unknown command 'lsit'; did you mean 'list'?");
}

TEST(ToolHelp, FitsEightyColumnsOffATerminal) {
   // Begins with one argument list, the tool's own `--help`; the loop below adds one list for each
   // command.
   std::vector<std::vector<std::string>> helps{{"--help"}};
   for (const char* command :
        {"list", "check", "explain", "version", "codes", "pci", "draw", "help"}) {
      helps.push_back({command, "--help"});
   }
   for (const auto& args : helps) {
      tRun run = runTool(args);
      ASSERT_EQ(run.exitCode, 0) << args[0];
      std::istringstream lines(run.out);
      std::string line;
      size_t count = 0;
      while (std::getline(lines, line)) {
         // size() counts bytes, so a character of several bytes would use up more than one of the
         // 80 columns here.
         EXPECT_LE(line.size(), 80u) << args[0] << ": " << line;
         ++count;
      }
      // Without a minimum, help that printed nothing would pass the width check, as the loop would
      // have no line to look at.
      EXPECT_GT(count, 3u) << args[0];
   }
   // A wrapped description goes on below its own column.
   tRun top = runTool({"--help"});
   // Looks for `list` indented by two spaces, at least three spaces, a description starting with
   // `List`, and then a next line indented by six or more spaces. That next line is the wrapped
   // rest of the description.
   EXPECT_TRUE(std::regex_search(top.out, std::regex("\n  list {3,}List [^\n]+\n {6,}\\S")))
       << top.out;
}

// `script` (bsdutils, essential in Debian) gives the tool a terminal of a chosen width.
TEST(ToolHelp, FitsTheWidthOfTheTerminal) {
   // Two shells read this, hence the nested quoting: popen's shell strips the outer quotes, and
   // the one that `script` starts strips those around the tool's path. stty has to run first, in
   // the same terminal, so that the tool finds 52 columns. `-q` keeps the start and end notes of
   // `script` out of the output, and its typescript goes to /dev/null.
   std::string command =
       "script -qc " + quote("stty cols 52; " + quote(kTool) + " list --help") + " /dev/null";
   FILE* pipe = popen(command.c_str(), "r");
   ASSERT_NE(pipe, nullptr);
   std::string out;
   char buffer[4096];
   size_t n;
   // Reads up to the end of the output before pclose; closing the pipe earlier could end the
   // writer with SIGPIPE.
   while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
   }
   ASSERT_EQ(pclose(pipe), 0) << out;
   std::istringstream lines(out);
   std::string line;
   size_t longest = 0;
   while (std::getline(lines, line)) {
      // A terminal turns "\n" into "\r\n". The "\r" left by getline would count as a column, so a
      // line of exactly 52 would measure 53.
      if (!line.empty() && line.back() == '\r') {
         line.pop_back();
      }
      EXPECT_LE(line.size(), 52u) << line;
      longest = std::max(longest, line.size());
   }
   // The lower bound shows that the width is really used: help wrapped to some fixed narrow width,
   // such as 40, would pass the check above but fail here.
   EXPECT_GT(longest, 40u) << out;
   EXPECT_CONTAINS(out, "--system FILE");
}

TEST(ToolVersionOption, PrintsTheVersionAndSucceeds) {
   tRun run = runTool({"--version"});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_TRUE(std::regex_match(run.out, std::regex("krjexfu [0-9]+\\.[0-9]+\\.[0-9]+\n")))
       << run.out;
   EXPECT_TRUE(run.err.empty()) << run.err;
   // `krjexfu ` is 8 characters long, so substr(8) keeps the number and its newline: "krjexfu
   // 1.2.3\n" gives "1.2.3\n", and `version` must then print "krjexfu tool 1.2.3\n". This ties
   // both outputs to one version.
   EXPECT_CONTAINS(runTool({"version"}).out, "krjexfu tool " + run.out.substr(8));
}

// ---- JSON with text that is not UTF-8 --------------------------------------------------------

// A copy of the example system in a folder whose name is Latin-1 "café".
class ToolNotUtf8 : public ::testing::Test {
protected:
   // The process id keeps test processes running at the same time apart. Removing the folder first
   // clears what an aborted run with the same id may have left.
   void SetUp() override {
      root_ = fs::temp_directory_path() / ("krjexfu-tool-latin1-" + std::to_string(::getpid()));
      fs::remove_all(root_);
      // The byte E9 opens a three-byte sequence in UTF-8, but a `/` follows it in the paths below,
      // so those paths are not valid UTF-8.
      folder_ = root_ / "caf\xe9";
      fs::create_directories(folder_);
      // Copying a folder onto an existing one copies its contents, so system.json ends up directly
      // in `folder_`.
      fs::copy(kDemo, folder_, fs::copy_options::recursive);
   }
   void TearDown() override { fs::remove_all(root_); }

   // Parent of `folder_`; removing it in TearDown takes the copy along. The expected paths start
   // from it because the bad byte comes after it.
   fs::path root_;
   fs::path folder_;
};

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST_F(ToolNotUtf8, ListJsonReplacesTheBadBytesAndSaysSo) {
   std::string system = (folder_ / "system.json").string();
   tRun run = runTool({"list", "--json", "--system", system});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   // parse throws on malformed JSON and on invalid UTF-8, which fails the test. The output must
   // therefore be clean JSON, with the warning kept on standard error.
   auto j = nlohmann::json::parse(run.out);
   // The single bad byte becomes one replacement character and the rest of the path is unchanged.
   EXPECT_EQ(j["system"], (root_ / ("caf" + kReplacement) / "system.json").string());
   // The replacement concerns the printed text: the files are still found under the real name, so
   // both controllers are listed.
   EXPECT_EQ(j["controllers"]["devices"].size(), 2u);
   EXPECT_CONTAINS(run.err, "krjexfu: warning: some text is not valid UTF-8");
   // The text output carries the name as it is.
   tRun text = runTool({"list", "--system", system});
   EXPECT_EQ(text.exitCode, 0);
   EXPECT_CONTAINS(text.out, "System: " + system + "\n");
   EXPECT_NOT_CONTAINS(text.err, "UTF-8");
}

// Replacing bytes must not alter the verdict, so both outcomes are run from the same folder: 0 for
// an accepted file and 1 for one that does not exist.
TEST_F(ToolNotUtf8, CheckJsonKeepsItsExitStatus) {
   std::string accepted = (folder_ / "c-drive/Korvath/KR-RIVAR/Hardware Descriptions/"
                                     "Controllers/PXI-JEX-4.ini")
                              .string();
   std::string missing = (folder_ / "none.ini").string();
   tRun good = runTool({"check", "--json", accepted});
   EXPECT_EQ(good.exitCode, 0) << good.err;
   EXPECT_EQ(nlohmann::json::parse(good.out)["files"][0]["accepted"], true);
   tRun bad = runTool({"check", "--json", missing});
   EXPECT_EQ(bad.exitCode, 1) << bad.err;
   auto j = nlohmann::json::parse(bad.out);
   EXPECT_EQ(j["files"][0]["file"], (root_ / ("caf" + kReplacement) / "none.ini").string());
   EXPECT_EQ(j["files"][0]["accepted"], false);
   EXPECT_CONTAINS(bad.err, "not valid UTF-8");
}

TEST(ToolJson, ValidTextGivesNoWarning) {
   tRun run = runTool({"list", "--json", "--system", kDemoSystem});
   EXPECT_EQ(run.exitCode, 0);
   EXPECT_NOT_CONTAINS(run.err, "UTF-8");
}

// ---- write errors ---------------------------------------------------------------------------

// Runs the tool with standard output on `target` (a shell redirection target).
tRun runToolInto(const std::vector<std::string>& args, const std::string& target) {
   std::string errPath =
       (fs::temp_directory_path() / ("krjexfu-tool-err-" + std::to_string(::getpid()))).string();
   // `env -u` drops a KRJEXFU_SYSTEM inherited from the caller, so that the run depends on its
   // arguments alone.
   std::string command = "env -u KRJEXFU_SYSTEM " + quote(kTool);
   for (const auto& a : args) {
      command += " " + quote(a);
   }
   // `target` goes in unquoted so that it can be more than a path: "&-" makes `>&-`, which closes
   // standard output. A caller must therefore quote a path that has spaces.
   command += " >" + target + " 2>" + quote(errPath);
   int status = std::system(command.c_str());
   tRun run;
   // -1 marks a shell that did not exit normally; it cannot be mistaken for an exit status, as
   // those run from 0 to 255. `run.out` stays empty, since the output went to `target`.
   run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   run.err = readFile(errPath);
   fs::remove(errPath);
   return run;
}

class ToolWriteError : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ToolWriteError, OnAFullDeviceExitsWithOne) {
   tRun run = runToolInto(GetParam(), "/dev/full");
   EXPECT_EQ(run.exitCode, 1) << run.err;
   // /dev/full refuses writes with ENOSPC. Comparing the whole text also rules out a second
   // message, such as one for each failed write.
   EXPECT_EQ(run.err, "krjexfu: write error: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ToolWriteError,
    ::testing::Values(std::vector<std::string>{"list", "--json", "--system", kDemoSystem},
                      std::vector<std::string>{"list", "--tree", "--system", kDemoSystem},
                      std::vector<std::string>{"check", kControllers + "/PXI-JEX-4.ini"},
                      std::vector<std::string>{"codes"},
                      std::vector<std::string>{"codes", "--json"},
                      std::vector<std::string>{"version"}, std::vector<std::string>{"--help"},
                      std::vector<std::string>{"--version"}));

TEST(ToolWriteError, ClosedStandardOutputIsAWriteError) {
   tRun run = runToolInto({"codes"}, "&-");
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.err, "krjexfu: write error");
}

TEST(ToolWriteError, ABrokenPipeEndsTheToolSilently) {
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   // With the read end closed before the fork, the pipe has no reader from the start, so the
   // child's first write breaks without any race.
   close(fds[0]);
   std::string errPath =
       (fs::temp_directory_path() / ("krjexfu-tool-pipe-" + std::to_string(::getpid()))).string();
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      // An ignored signal stays ignored across exec. If the test runner ignores SIGPIPE, the tool
      // would inherit that and get EPIPE from write instead of the signal.
      signal(SIGPIPE, SIG_DFL);
      dup2(fds[1], STDOUT_FILENO);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      execl(kTool.c_str(), kTool.c_str(), "codes", static_cast<char*>(nullptr));
      // Reached when execl fails. `_exit` skips the exit handlers and the stdio buffers copied
      // from the parent, which would otherwise be flushed twice. The parent then sees a normal
      // exit with 127, and the signal check fails.
      _exit(127);
   }
   close(fds[1]);
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   // waitpid reports the tool itself, with no shell in between, so death by SIGPIPE shows as a
   // signal and not as an exit status.
   EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
   EXPECT_EQ(readFile(errPath), "");
   fs::remove(errPath);
}

// ---- man page and completion ------------------------------------------------------------------

// The options that `krjexfu COMMAND --help` lists.
std::vector<std::string> helpOptions(const std::string& command) {
   std::vector<std::string> options;
   std::istringstream lines(runTool({command, "--help"}).out);
   std::string line;
   // Matches a line with exactly two spaces before the dash: a short option with or without its
   // long name, or a long name alone. Wrapped descriptions are indented further and do not match.
   std::regex option(R"(^  (-[a-z](?:,--[a-z-]+)?|--[a-z-]+))");
   while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_search(line, m, option)) {
         std::string names = m[1];
         // Splits the names at the commas: "-o,--output" gives "-o", the erase of 3 characters
         // leaves "--output", and that is added after the loop. A name without a comma skips the
         // loop.
         for (size_t comma; (comma = names.find(',')) != std::string::npos;) {
            options.push_back(names.substr(0, comma));
            names.erase(0, comma + 1);
         }
         options.push_back(names);
      }
   }
   return options;
}

TEST(ToolDocumentation, ManPageAndCompletionKnowEveryCommandAndOption) {
   const std::string tools = std::string(KRJEXFU_SOURCE_DIR) + "/tools/krjexfu/";
   std::string man = readFile(tools + "krjexfu.1");
   std::string completion = readFile(tools + "krjexfu.bash-completion");
   // The man page source writes a minus as "\-".
   std::string manText = std::regex_replace(man, std::regex(R"(\\-)"), "-");
   for (const char* command :
        {"list", "check", "explain", "version", "codes", "pci", "draw", "help"}) {
      EXPECT_CONTAINS(manText, std::string(".B ") + command + "\n");
      EXPECT_CONTAINS(completion, command);
      // The completion's branch for the command: from "COMMAND)" to ";;".
      std::smatch branch;
      // Has to be an ASSERT: the position of `branch` is used next and means nothing without a
      // match.
      ASSERT_TRUE(
          std::regex_search(completion, branch, std::regex("\n *" + std::string(command) + "\\)")))
          << command;
      std::string words = completion.substr(branch.position(0));
      words = words.substr(0, words.find(";;"));
      for (const auto& option : helpOptions(command)) {
         // Just the short form is passed over; a listed `--help` is still looked up in both files.
         if (option == "-h") {
            continue;
         }
         EXPECT_CONTAINS(manText, option) << command;
         // The option must stand between spaces or quotes, so a longer option that begins with the
         // same letters does not count as a match.
         EXPECT_TRUE(std::regex_search(words, std::regex("[\" ]" + option + "[\" ]")))
             << command << " " << option;
      }
   }
   // Guards the loop above: if the layout of the help changed and helpOptions found nothing, there
   // would be no option to check and the test would pass.
   EXPECT_GE(helpOptions("list").size(), 6u);
}

// What the completion offers after the words typed so far.
std::string completions(const std::string& words) {
   // Does by hand what bash does on Tab: fills COMP_WORDS, points COMP_CWORD at the last word,
   // calls the function and prints COMPREPLY. `words` goes in unquoted so that bash splits it:
   // "krjexfu li" gives two words and COMP_CWORD 1.
   std::string script = std::string(KRJEXFU_SOURCE_DIR) + "/tools/krjexfu/krjexfu.bash-completion";
   std::string command = "bash -c " + quote("source " + quote(script) + "; COMP_WORDS=(" + words +
                                            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _krjexfu; "
                                            "echo \"${COMPREPLY[*]}\"");
   FILE* pipe = popen(command.c_str(), "r");
   std::string out;
   char buffer[512];
   size_t n;
   // If popen failed, the loop is skipped and the result is empty, which none of the comparisons
   // below accepts.
   while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
   }
   if (pipe != nullptr) {
      pclose(pipe);
   }
   return out;
}

TEST(ToolDocumentation, CompletionOffersCommandsAndOptions) {
   EXPECT_EQ(completions("krjexfu li"), "list\n");
   // Several matches are joined by a space because of `[*]`, and echo adds the newline, so the
   // order of the offers is checked too.
   EXPECT_EQ(completions("krjexfu c"), "check codes\n");
   EXPECT_EQ(completions("krjexfu list --j"), "--json\n");
   EXPECT_EQ(completions("krjexfu check --v"), "--verbose\n");
   EXPECT_EQ(completions("krjexfu help v"), "version\n");
}

} // namespace
