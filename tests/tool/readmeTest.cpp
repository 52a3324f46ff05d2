// The README shows the tool's real output: every command of its tour gives today what the README
// says it gives.
#include "toolRun.h"

#include <regex>
#include <sstream>

using namespace nToolTest;

namespace {

struct tExample {
   std::string folder; // relative to the source folder
   std::vector<std::string> args;
   std::string output;
};

std::vector<std::string> splitWords(const std::string& line) {
   std::vector<std::string> words;
   std::string word;
   bool quoted = false;
   for (char c : line) {
      if (c == '"') {
         quoted = !quoted;
      } else if (c == ' ' && !quoted) {
         if (!word.empty()) {
            words.push_back(word);
         }
         word.clear();
      } else {
         word += c;
      }
   }
   if (!word.empty()) {
      words.push_back(word);
   }
   return words;
}

// The "$ krjexfu ..." commands of the README's text blocks with the lines that follow them, up
// to the next command or the end of the block. A "$ cd DIR" line sets the folder of the next one.
std::vector<tExample> readmeExamples() {
   std::istringstream in(readFile(std::string(KRJEXFU_SOURCE_DIR) + "/README.md"));
   std::vector<tExample> examples;
   std::string line;
   bool inText = false;
   std::string folder;
   tExample* current = nullptr;
   while (std::getline(in, line)) {
      if (line == "```text") {
         inText = true;
         folder.clear();
         current = nullptr;
         continue;
      }
      if (!inText) {
         continue;
      }
      if (line == "```") {
         inText = false;
         current = nullptr;
         continue;
      }
      if (line.rfind("$ cd ", 0) == 0) {
         folder = splitWords(line.substr(5)).at(0);
         current = nullptr;
         continue;
      }
      if (line.rfind("$ krjexfu ", 0) == 0) {
         examples.push_back({folder, splitWords(line.substr(10)), ""});
         current = &examples.back();
         continue;
      }
      if (current != nullptr) {
         current->output += line + "\n";
      }
   }
   return examples;
}

// Source lines move with every edit of the library; the README is not held to them.
std::string withoutSourceLines(const std::string& text) {
   static const std::regex line(R"((set by [A-Za-z0-9_/]+):[0-9]+)");
   return std::regex_replace(text, line, "$1:N");
}

TEST(Readme, TourShowsTheRealOutput) {
   auto examples = readmeExamples();
   ASSERT_GE(examples.size(), 5u);
   for (const auto& e : examples) {
      std::string folder = std::string(KRJEXFU_SOURCE_DIR) + "/" + e.folder;
      tRun run = runTool(e.args, "", folder);
      std::string shown = run.out;
      // A failed version check also writes the library's message to standard error, which the
      // README shows first.
      if (!run.err.empty() && run.exitCode == 1) {
         shown = run.err + run.out;
      } else if (!run.err.empty()) {
         // Notes (what the library skipped) come after the output, as a terminal shows them.
         shown = run.out + run.err;
      }
      std::string command;
      for (const auto& a : e.args) {
         command += " " + a;
      }
      EXPECT_EQ(withoutSourceLines(shown), withoutSourceLines(e.output)) << "krjexfu" << command;
   }
}

} // namespace
