// The README and the guides in docs/ show the tool's real output: every command they show gives
// today what they say it gives, and every description file they show is taken as they say.
#include "toolRun.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace nToolTest;

namespace {

struct tDocument {
   std::string name; // relative to the source folder
   std::string text;
};

// README.md, then every docs/*.md in name order.
std::vector<tDocument> documents() {
   const std::filesystem::path source(KRJEXFU_SOURCE_DIR);
   std::vector<std::string> names{"README.md"};
   std::vector<std::string> guides;
   for (const auto& entry : std::filesystem::directory_iterator(source / "docs")) {
      if (entry.is_regular_file() && entry.path().extension() == ".md") {
         guides.push_back("docs/" + entry.path().filename().string());
      }
   }
   std::sort(guides.begin(), guides.end());
   names.insert(names.end(), guides.begin(), guides.end());
   std::vector<tDocument> result;
   for (const auto& name : names) {
      result.push_back({name, readFile((source / name).string())});
   }
   return result;
}

struct tExample {
   std::string document;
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

// The "$ krjexfu ..." commands of a document's text blocks with the lines that follow them, up
// to the next command or the end of the block. A "$ cd DIR" line sets the folder of the next one.
void addExamples(const tDocument& document, std::vector<tExample>& examples) {
   std::istringstream in(document.text);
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
         examples.push_back({document.name, folder, splitWords(line.substr(10)), ""});
         current = &examples.back();
         continue;
      }
      if (current != nullptr) {
         current->output += line + "\n";
      }
   }
}

// Source lines move with every edit of the library; the documents are not held to them.
std::string withoutSourceLines(const std::string& text) {
   static const std::regex line(R"((set by [A-Za-z0-9_/]+):[0-9]+)");
   return std::regex_replace(text, line, "$1:N");
}

TEST(Readme, TourShowsTheRealOutput) {
   std::vector<tExample> examples;
   size_t inReadme = 0;
   for (const auto& document : documents()) {
      addExamples(document, examples);
      if (document.name == "README.md") {
         inReadme = examples.size();
      }
   }
   // The README's own tour, and the guide of the tool's commands.
   ASSERT_GE(inReadme, 1u);
   ASSERT_GE(examples.size(), 15u);
   for (const auto& e : examples) {
      std::string folder = std::string(KRJEXFU_SOURCE_DIR) + "/" + e.folder;
      tRun run = runTool(e.args, "", folder);
      std::string shown = run.out;
      // A failed version check also writes the library's message to standard error, which the
      // documents show first.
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
      EXPECT_EQ(withoutSourceLines(shown), withoutSourceLines(e.output))
          << e.document << ": krjexfu" << command;
   }
}

// Every INI block of the README and the guides is a description file that the library takes as
// the kind its first line claims ("; kind 0x0004 kPxi1RemoteControllerUserIdNotRequired"), and no
// other.
TEST(Readme, EveryDescriptionExampleIsAcceptedAsTheKindItClaims) {
   std::vector<std::string> blocks;
   std::vector<std::string> blockDocuments;
   for (const auto& document : documents()) {
      std::istringstream in(document.text);
      std::string line;
      bool inIni = false;
      while (std::getline(in, line)) {
         if (line == "```ini") {
            inIni = true;
            blocks.emplace_back();
            blockDocuments.push_back(document.name);
         } else if (inIni && line == "```") {
            inIni = false;
         } else if (inIni) {
            blocks.back() += line + "\n";
         }
      }
   }
   ASSERT_GE(blocks.size(), 2u);
   static const std::regex claim(R"(^; kind (0x[0-9a-fA-F]{4}) (k[A-Za-z0-9]+)\n)");
   for (size_t i = 0; i < blocks.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(blocks[i], m, claim))
          << blockDocuments[i] << ": block " << i << " claims no kind";
      const uint32_t kind = uint32_t(std::stoul(m[1].str(), nullptr, 16));
      const std::string path = ::testing::TempDir() + "krjexfu-readme-" +
                               std::to_string(::getpid()) + "-" + std::to_string(i) + ".ini";
      {
         std::ofstream out(path, std::ios::binary);
         out << blocks[i];
      }
      tRun run = runTool({"check", "--json", path});
      std::remove(path.c_str());
      ASSERT_EQ(run.exitCode, 0) << blockDocuments[i] << ": block " << i << "\n"
                                 << run.out << run.err;
      const auto j = nlohmann::json::parse(run.out);
      for (const auto& k : j["files"][0]["kinds"]) {
         EXPECT_EQ(k["accepted"].get<bool>(), k["kind"].get<uint32_t>() == kind)
             << blockDocuments[i] << ": block " << i << " (" << m[2] << ") as kind " << k["kind"]
             << ": " << k.dump();
      }
   }
}

// Every limit that `krjexfu codes` lists is named in the README or a guide with its number.
TEST(Readme, NamesEveryLimitThatTheCodesList) {
   std::string readme;
   for (const auto& document : documents()) {
      readme += document.text;
   }
   tRun run = runTool({"codes"});
   ASSERT_EQ(run.exitCode, 0);
   std::istringstream in(run.out);
   std::string line;
   size_t limits = 0;
   static const std::regex limit(R"(^ *(-?[0-9]+)  limit: .*?at most ([0-9]+) )");
   while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, limit)) {
         continue;
      }
      ++limits;
      std::string number = m[2].str();
      // The documents write numbers of five or more digits with thousands separators.
      if (number.size() > 4) {
         for (int at = int(number.size()) - 3; at > 0; at -= 3) {
            number.insert(size_t(at), ",");
         }
      }
      EXPECT_NE(readme.find("at most " + number), std::string::npos) << line;
      EXPECT_NE(readme.find(m[1].str()), std::string::npos) << line;
   }
   EXPECT_EQ(limits, 8u) << run.out;
}

} // namespace
