// Running the krjexfu tool as a user runs it: arguments in, output and exit status out.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nToolTest {

inline const std::string kTool = KRJEXFU_TOOL_PATH;
inline const std::string kDemo = std::string(KRJEXFU_SOURCE_DIR) + "/examples/demo";
inline const std::string kDemoSystem = kDemo + "/system.json";
inline const std::string kControllers =
    kDemo + "/c-drive/Korvath/KR-RIVAR/Hardware Descriptions/Controllers";
inline const std::string kUpstream = kDemo + "/c-drive/Korvath/KR-RIVAR/UpstreamJEX";
inline const std::string kData = std::string(KRJEXFU_TEST_DATA_DIR) + "/tool/data";

struct tRun {
   int exitCode = -1;
   std::string out;
   std::string err;
};

inline std::string quote(const std::string& s) {
   std::string q = "'";
   for (char c : s) {
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
   }
   return q + "'";
}

// `text` with its first `from` replaced by `to` (a failure when `from` is not there).
inline std::string edited(std::string text, const std::string& from, const std::string& to) {
   const size_t at = text.find(from);
   EXPECT_NE(at, std::string::npos) << from;
   return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A test over a table of cases, each case's `text` written to a temporary description file,
// `path_`, for the test's run.
template <typename tCase>
class cDescriptionFileTest : public ::testing::TestWithParam<tCase> {
protected:
   void SetUp() override {
      path_ = ::testing::TempDir() + "krjexfu-case-" + std::to_string(::getpid()) + ".ini";
      std::ofstream(path_, std::ios::binary) << this->GetParam().text;
   }
   void TearDown() override { std::remove(path_.c_str()); }
   std::string path_;
};

inline std::string readFile(const std::string& path) {
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// Runs the tool with the arguments; `environment` is put before the command ("NAME=value ..."),
// and a non-empty `folder` is the current folder of the run.
inline tRun runTool(const std::vector<std::string>& args, const std::string& environment = "",
                    const std::string& folder = "") {
   char errPath[] = "/tmp/krjexfu-tool-test-XXXXXX";
   int fd = mkstemp(errPath);
   EXPECT_GE(fd, 0);
   close(fd);
   std::string command = "env -u KRJEXFU_SYSTEM " + environment + " " + quote(kTool);
   if (!folder.empty()) {
      command = "cd " + quote(folder) + " && " + command;
   }
   for (const auto& a : args) {
      command += " " + quote(a);
   }
   command += " 2>" + quote(errPath);
   tRun run;
   FILE* pipe = popen(command.c_str(), "r");
   if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
      return run;
   }
   std::array<char, 4096> buffer;
   size_t n;
   while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
      run.out.append(buffer.data(), n);
   }
   int status = pclose(pipe);
   run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   run.err = readFile(errPath);
   unlink(errPath);
   return run;
}

inline bool contains(const std::string& text, const std::string& part) {
   return text.find(part) != std::string::npos;
}

#define EXPECT_CONTAINS(text, part) EXPECT_PRED2(contains, text, part)
#define EXPECT_NOT_CONTAINS(text, part) EXPECT_FALSE(contains(text, part)) << text

} // namespace nToolTest
