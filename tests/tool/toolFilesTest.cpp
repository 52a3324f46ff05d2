// The files the tool is asked to write or read, whatever they are: -o onto a device, a FIFO, a
// link, a folder or a regular file; --system, check FILE and a PCI dump naming a folder, a FIFO,
// a device, a link loop, nothing or an unreadable file.
#include "toolRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

using namespace nToolTest;

namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
   const fs::path dir =
       fs::temp_directory_path() / ("krjexfu-files-test-" + std::to_string(getpid()) + "-" + name);
   fs::remove_all(dir);
   fs::create_directories(dir);
   return dir;
}

void writeText(const fs::path& path, const std::string& text) {
   std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> entries(const fs::path& dir) {
   std::set<std::string> names;
   for (const auto& e : fs::directory_iterator(dir)) {
      names.insert(e.path().filename().string());
   }
   return names;
}

bool isPicture(const std::string& text) {
   return text.rfind("<?xml", 0) == 0 && text.size() > 7 &&
          text.substr(text.size() - 7) == "</svg>\n";
}

// ---- draw -o --------------------------------------------------------------------------------

struct tWriteCase {
   const char* name;
   // Makes the target in `dir`; gives the path to pass to -o.
   std::function<std::string(const fs::path& dir)> make;
   int exitCode;
   const char* error; // on standard error, after "krjexfu: cannot write PATH ("; "" for none
   // Checks what the run left; `read` is what a reader of a FIFO got.
   std::function<void(const fs::path& dir, const std::string& read)> check;
};

// A reader of the FIFO at `path` for as long as a writer has it open.
std::thread readFifo(const fs::path& path, std::string& into) {
   return std::thread([path, &into] {
      std::ifstream in(path, std::ios::binary);
      into.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
   });
}

class ToolWritesAFile : public ::testing::TestWithParam<tWriteCase> {};

TEST_P(ToolWritesAFile, AsWhatTheTargetIs) {
   const tWriteCase& c = GetParam();
   const fs::path dir = scratch(c.name);
   const std::string target = c.make(dir);
   std::string read;
   std::thread reader;
   struct stat before {};
   const bool exists = ::stat(target.c_str(), &before) == 0;
   // A second name of the FIFO outside `dir` lets the reader go even when a faulty run replaced
   // the FIFO, so that the fault fails the test rather than hanging it.
   const fs::path fifoName = dir.string() + "-fifo";
   if (exists && S_ISFIFO(before.st_mode)) {
      fs::create_hard_link(fs::canonical(target), fifoName);
      reader = readFifo(target, read);
   }
   const tRun run = runTool({"draw", "--system", kDemoSystem, "-o", target});
   if (reader.joinable()) {
      const int release = ::open(fifoName.c_str(), O_WRONLY | O_NONBLOCK);
      if (release >= 0) {
         ::close(release);
      }
      reader.join();
      fs::remove(fifoName);
   }
   EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
   if (*c.error != 0) {
      EXPECT_CONTAINS(run.err, "krjexfu: cannot write " + target + " (" + c.error + ")\n");
   } else {
      EXPECT_EQ(run.err, "");
   }
   EXPECT_EQ(run.out, "");
   // Still what it was: a device stays a device, a FIFO a FIFO.
   struct stat after {};
   if (exists) {
      ASSERT_EQ(::stat(target.c_str(), &after), 0);
      if (!S_ISREG(before.st_mode)) {
         EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
         EXPECT_EQ(after.st_rdev, before.st_rdev);
         EXPECT_EQ(after.st_ino, before.st_ino);
      }
   }
   c.check(dir, read);
   fs::remove_all(dir);
}

const std::string kOld = "an older picture\n";

INSTANTIATE_TEST_SUITE_P(
    Targets, ToolWritesAFile,
    ::testing::Values(
        // A regular file is replaced whole by a new file (the old one lives on under another
        // name: a rename, not a rewrite), with the old one's permissions; no temporary is left.
        tWriteCase{"regularFile",
                   [](const fs::path& dir) {
                      writeText(dir / "demo.svg", kOld);
                      fs::permissions(dir / "demo.svg", fs::perms(0640));
                      fs::create_hard_link(dir / "demo.svg", dir / "older.svg");
                      return (dir / "demo.svg").string();
                   },
                   0, "",
                   [](const fs::path& dir, const std::string&) {
                      EXPECT_TRUE(isPicture(readFile((dir / "demo.svg").string())));
                      EXPECT_EQ(readFile((dir / "older.svg").string()), kOld);
                      EXPECT_EQ(fs::status(dir / "demo.svg").permissions(), fs::perms(0640));
                      EXPECT_EQ(entries(dir), (std::set<std::string>{"demo.svg", "older.svg"}));
                   }},
        tWriteCase{"newFile", [](const fs::path& dir) { return (dir / "new.svg").string(); }, 0, "",
                   [](const fs::path& dir, const std::string&) {
                      EXPECT_TRUE(isPicture(readFile((dir / "new.svg").string())));
                      EXPECT_EQ(entries(dir), std::set<std::string>{"new.svg"});
                   }},
        // A link to a regular file stays a link; the file it names is replaced.
        tWriteCase{"linkToRegularFile",
                   [](const fs::path& dir) {
                      writeText(dir / "real.svg", kOld);
                      fs::create_symlink("real.svg", dir / "link.svg");
                      return (dir / "link.svg").string();
                   },
                   0, "",
                   [](const fs::path& dir, const std::string&) {
                      EXPECT_TRUE(fs::is_symlink(dir / "link.svg"));
                      EXPECT_TRUE(isPicture(readFile((dir / "real.svg").string())));
                      EXPECT_EQ(entries(dir), (std::set<std::string>{"link.svg", "real.svg"}));
                   }},
        tWriteCase{"fifo",
                   [](const fs::path& dir) {
                      EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
                      return (dir / "pipe").string();
                   },
                   0, "",
                   [](const fs::path& dir, const std::string& read) {
                      EXPECT_TRUE(isPicture(read)) << read.substr(0, 100);
                      EXPECT_EQ(entries(dir), std::set<std::string>{"pipe"});
                   }},
        tWriteCase{"linkToFifo",
                   [](const fs::path& dir) {
                      EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
                      fs::create_symlink("pipe", dir / "link");
                      return (dir / "link").string();
                   },
                   0, "",
                   [](const fs::path& dir, const std::string& read) {
                      EXPECT_TRUE(isPicture(read)) << read.substr(0, 100);
                      EXPECT_TRUE(fs::is_symlink(dir / "link"));
                      EXPECT_EQ(entries(dir), (std::set<std::string>{"link", "pipe"}));
                   }},
        tWriteCase{"devNull", [](const fs::path&) { return std::string("/dev/null"); }, 0, "",
                   [](const fs::path&, const std::string&) {
                      EXPECT_TRUE(fs::is_character_file("/dev/null"));
                   }},
        // A full disk: the system's reason.
        tWriteCase{"devFull", [](const fs::path&) { return std::string("/dev/full"); }, 1,
                   "No space left on device",
                   [](const fs::path&, const std::string&) {
                      EXPECT_TRUE(fs::is_character_file("/dev/full"));
                   }},
        tWriteCase{"folder",
                   [](const fs::path& dir) {
                      fs::create_directory(dir / "pictures");
                      return (dir / "pictures").string();
                   },
                   1, "it is a folder",
                   [](const fs::path& dir, const std::string&) {
                      EXPECT_TRUE(fs::is_directory(dir / "pictures"));
                      EXPECT_TRUE(fs::is_empty(dir / "pictures"));
                      EXPECT_EQ(entries(dir), std::set<std::string>{"pictures"});
                   }},
        tWriteCase{"linkLoop",
                   [](const fs::path& dir) {
                      fs::create_symlink("b", dir / "a");
                      fs::create_symlink("a", dir / "b");
                      return (dir / "a").string();
                   },
                   1, "Too many levels of symbolic links",
                   [](const fs::path& dir, const std::string&) {
                      EXPECT_EQ(entries(dir), (std::set<std::string>{"a", "b"}));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Files read ------------------------------------------------------------------------------

struct tUnreadable {
   const char* name;
   // Makes the entry in `dir`; gives its path.
   std::function<std::string(const fs::path& dir)> make;
   const char* reason;
   bool needsNonRoot = false;
};

class ToolReadsAFile : public ::testing::TestWithParam<tUnreadable> {};

// Each command that reads a file names it with the system's reason, and none waits on a FIFO.
TEST_P(ToolReadsAFile, SaysWhyItCannot) {
   const tUnreadable& c = GetParam();
   // Root reads a file of mode 000: root runs the tool as nobody for that.
   std::string as;
   if (c.needsNonRoot && ::geteuid() == 0) {
      if (::access("/usr/bin/setpriv", X_OK) != 0) {
         GTEST_SKIP() << "root reads a file of mode 000, and there is no setpriv to drop that";
      }
      as = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
   }
   const fs::path dir = scratch(std::string("read-") + c.name);
   const std::string path = c.make(dir);
   const std::string reason = c.reason;

   const tRun list = runTool({"list", "--system", path}, as);
   EXPECT_EQ(list.exitCode, 1);
   EXPECT_CONTAINS(list.err, path + ": " + reason);

   const tRun check = runTool({"check", path}, as);
   EXPECT_EQ(check.exitCode, 1);
   EXPECT_EQ(check.out,
             path + "\n  cannot read the file: " + reason + "\n  => the library skips this file\n");

   // A PCI dump of a system.
   const fs::path system = dir / "system.json";
   writeText(system, "{ \"format\": 1, \"pci\": { \"lspci\": \"" + path + "\" } }");
   const tRun pci = runTool({"pci", "--system", system.string()}, as);
   EXPECT_EQ(pci.exitCode, 1);
   EXPECT_CONTAINS(pci.err, path + ": cannot read the file (" + reason + ")");
   fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ToolReadsAFile,
    ::testing::Values(tUnreadable{"folder",
                                  [](const fs::path& dir) {
                                     fs::create_directory(dir / "folder");
                                     return (dir / "folder").string();
                                  },
                                  "Is a directory"},
                      tUnreadable{"fifo",
                                  [](const fs::path& dir) {
                                     EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
                                     return (dir / "pipe").string();
                                  },
                                  "a FIFO, not a regular file"},
                      tUnreadable{"devZero",
                                  [](const fs::path&) { return std::string("/dev/zero"); },
                                  "a character device, not a regular file"},
                      tUnreadable{"linkLoop",
                                  [](const fs::path& dir) {
                                     fs::create_symlink("b", dir / "a");
                                     fs::create_symlink("a", dir / "b");
                                     return (dir / "a").string();
                                  },
                                  "Too many levels of symbolic links"},
                      tUnreadable{"missing",
                                  [](const fs::path& dir) { return (dir / "missing").string(); },
                                  "No such file or directory"},
                      tUnreadable{"mode000",
                                  [](const fs::path& dir) {
                                     writeText(dir / "secret", "{}");
                                     fs::permissions(dir / "secret", fs::perms::none);
                                     return (dir / "secret").string();
                                  },
                                  "Permission denied", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A description file of a system that is a FIFO or a device: the library skips it, and neither
// list nor check waits on it.
TEST(ToolReadsAFile, DescriptionFileThatIsNoRegularFileIsSkipped) {
   for (const char* kind : {"fifo", "device"}) {
      const fs::path dir = scratch(std::string("description-") + kind);
      fs::copy(kDemo, dir / "demo", fs::copy_options::recursive);
      const fs::path controllers =
          dir / "demo/c-drive/Korvath/KR-RIVAR/Hardware Descriptions/Controllers";
      fs::remove(controllers / "PXI-JEX-2.ini");
      if (std::string(kind) == "fifo") {
         ASSERT_EQ(::mkfifo((controllers / "PXI-JEX-2.ini").c_str(), 0600), 0);
      } else {
         fs::create_symlink("/dev/zero", controllers / "PXI-JEX-2.ini");
      }
      const std::string system = (dir / "demo/system.json").string();
      const tRun list = runTool({"list", "--system", system});
      EXPECT_EQ(list.exitCode, 0) << kind << list.err;
      EXPECT_CONTAINS(list.out, "Remote controllers: 1 found");
      EXPECT_NOT_CONTAINS(list.out, "PXI-JEX-2");
      EXPECT_CONTAINS(list.err, "2 of 5 description files skipped by the library");
      const tRun check = runTool({"check", "--system", system});
      EXPECT_EQ(check.exitCode, 1) << kind;
      EXPECT_CONTAINS(check.out, "Controllers\\PXI-JEX-2.ini\n");
      fs::remove_all(dir);
   }
}

} // namespace
