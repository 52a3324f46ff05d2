// What the first and the second controller list cost in system calls as the description folder
// grows: one listing per folder and kind, each file opened once per kind that reads its folder,
// and nothing more per file. At N and at 4N files, so that a cost that grows faster than the
// files fails here rather than only in a benchmark.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "krapal/os/virtual/virtualSystem.h"
#include "krjexfu/krjexfu.h"
#include "shared/descriptionDrive.h"
#include "source/finder/jexLibrary.h"

using namespace nKRJEX_3_0;
using nDescriptionDrive::cDescriptionDrive;
using nVirtual::callCount;
using nVirtual::tCall;

namespace {

// The controller kinds, each of which scans the controllers folder.
constexpr uint64_t kControllerKinds = 2;

std::string description(int i) {
   return "[Controller]\r\nType = Bridge\r\nVendor = Korvath\r\nModel = GEN-" + std::to_string(i) +
          "\r\nRequireUserID = " + (i % 2 == 0 ? "No" : "Yes") + "\r\nPossibleLinkTypes = x1, x4" +
          "\r\n\r\n[Bridge]\r\nFunctionList = 0\r\n\r\n[Function0]\r\nType = ExternalBridge\r\n"
          "ManufCode = 10B5\r\nModelCode = " +
          std::to_string(8100 + i) + "\r\n";
}

struct tPassCounts {
   uint64_t searches = 0;       // FindFirstFileW
   uint64_t folderListings = 0; // host folders read entry by entry
   uint64_t fileOpens = 0;      // _wfopen (the descriptions read)
   uint64_t entryOpens = 0;     // CreateFileW (the folder times)
   bool operator==(const tPassCounts&) const = default;
};

tPassCounts counted() {
   return {callCount(tCall::kFindFirstFileW), callCount(tCall::kFolderListings),
           callCount(tCall::kWfopen), callCount(tCall::kCreateFileW)};
}

// The read system calls the process has made so far (Linux's count in /proc/self/io), or -1
// where the system does not tell.
int64_t readCalls() {
   std::ifstream io("/proc/self/io");
   std::string name;
   int64_t value = 0;
   while (io >> name >> value) {
      if (name == "syscr:") {
         return value;
      }
   }
   return -1;
}

struct tTwoPasses {
   tPassCounts first;
   tPassCounts second;
   int64_t firstReads = -1; // read system calls of the first list, when the system tells
};

// A machine with `files` controller descriptions (the first two of which match a bridge), the
// library loaded fresh, a first and a second list counted.
tTwoPasses listTwice(int files) {
   const cDescriptionDrive drive("listcost-" + std::to_string(files));
   for (int i = 0; i < files; ++i) {
      drive.write(drive.controllers() / ("gen-" + std::to_string(i) + ".ini"), description(i));
   }
   nVirtual::cVirtualSystem system = drive.machine();
   for (int i = 0; i < 2; ++i) {
      system.addPciFunction({0, uint8_t(0x10 + i), 0}, 0x10B5, uint16_t(0x8100 + i),
                            uint8_t(0x10 + i));
   }
   tTwoPasses passes;
   {
      nVirtual::cScopedSystem scope(system);
      EXPECT_TRUE(scope.installed());
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessAttach, nullptr);
      KrJexFinderHandle handle = nullptr;
      int32_t status = 0;
      KrPxiControllerFinder_Initialize(&handle, &status);
      EXPECT_EQ(status, 0);
      auto list = [&] {
         std::array<char[KRJEXFU_NAME_SIZE], 8> entries{};
         uint32_t count = uint32_t(entries.size());
         int32_t listStatus = 0;
         KrPxiControllerFinder_GetControllerList(handle, entries.data(), &count, &listStatus);
         EXPECT_EQ(listStatus, 0);
         EXPECT_EQ(count, 2u);
      };
      nVirtual::resetCallCounts();
      const int64_t readsBefore = readCalls();
      list();
      const int64_t readsAfter = readCalls();
      passes.first = counted();
      if (readsBefore >= 0 && readsAfter >= 0) {
         passes.firstReads = readsAfter - readsBefore;
      }
      nVirtual::resetCallCounts();
      list();
      passes.second = counted();
      KrPxiControllerFinder_Finalize();
      libraryEntry(nullptr, nKRAPAL000::nOs::kDllProcessDetach, nullptr);
   }
   return passes;
}

TEST(ListCost, GrowsWithTheFilesAndNotFaster) {
   constexpr int kFiles = 50;
   const tTwoPasses n = listTwice(kFiles);
   const tTwoPasses n4 = listTwice(4 * kFiles);
   // First list: each controller kind lists the folder once, and that listing gives every
   // file's size; each file is read once per kind.
   EXPECT_EQ(n.first.searches, kControllerKinds);
   EXPECT_EQ(n.first.folderListings, kControllerKinds);
   EXPECT_EQ(n.first.fileOpens, kControllerKinds * kFiles);
   EXPECT_EQ(n4.first.searches, n.first.searches);
   EXPECT_EQ(n4.first.folderListings, n.first.folderListings);
   EXPECT_EQ(n4.first.fileOpens, 4 * n.first.fileOpens);
   // The folder times: the two kinds' folders for the list of keys, then, for each description
   // fetched by its key, the folders of the kinds up to its own (half of the files are of the
   // first kind: one each, half of the second: two each).
   const uint64_t timesPerPass = kControllerKinds + kFiles / 2 * 1 + kFiles / 2 * 2;
   EXPECT_EQ(n.first.entryOpens, timesPerPass);
   EXPECT_EQ(n4.first.entryOpens - n.first.entryOpens, 3 * (timesPerPass - kControllerKinds));
   // Each file is read in one request of the size its folder's listing gave, plus the one that
   // meets its end: no read for the size or the byte-order mark alone.
   if (n.firstReads >= 0 && n4.firstReads >= 0) {
      EXPECT_LE(n4.firstReads - n.firstReads, int64_t(2 * kControllerKinds * 3 * kFiles));
   }
   // Second list: nothing listed or read; only the same folder times.
   const tPassCounts quiet{0, 0, 0, timesPerPass};
   EXPECT_EQ(n.second, quiet);
   EXPECT_EQ(n4.second, (tPassCounts{0, 0, 0, n4.first.entryOpens}));
}

} // namespace
