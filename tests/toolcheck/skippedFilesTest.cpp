// The tool's query of the files that the library skips (findSkippedFiles), built here with the
// core as the tool's private module holds it: the same verdict on every file as the full check
// of each kind, from one listing per folder and one read per file, however many kinds read it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "check/descriptionCheck.h"
#include "krapal/os/virtual/virtualSystem.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"
#include "shared/descriptionDrive.h"

using namespace nKRJEX_3_0;
using nVirtual::callCount;
using nVirtual::tCall;

namespace {

std::string controller(const std::string& model, const char* userId) {
   return "[Controller]\r\nType = Bridge\r\nVendor = Korvath\r\nModel = " + model +
          "\r\nRequireUserID = " + userId +
          "\r\nPossibleLinkTypes = x1\r\n\r\n[Bridge]\r\nFunctionList = 0\r\n\r\n[Function0]\r\n"
          "Type = ExternalBridge\r\nManufCode = 10B5\r\nModelCode = 8111\r\n";
}

std::string board(const std::string& model, const char* host) {
   return "[UpstreamJEX]\r\nVendor = Korvath\r\nModel = " + model +
          "\r\nInterfaceToHost = " + host +
          "\r\nTopologyDepth = 1\r\nPossibleLinkTypes = x1\r\n\r\n[Bridge]\r\nFunctionList = "
          "0\r\n\r\n[Function0]\r\n"
          "Type = ExternalBridge\r\nManufCode = 10B5\r\nModelCode = 8112\r\n";
}

class SkippedFiles : public ::testing::Test {
protected:
   std::filesystem::path controllers() const { return drive_.controllers(); }
   std::filesystem::path boards() const { return drive_.boards(); }
   static void write(const std::filesystem::path& file, const std::string& text) {
      nDescriptionDrive::cDescriptionDrive::write(file, text);
   }
   // Installs the machine of the drive and forgets the base directory of an earlier one.
   std::optional<nVirtual::cScopedSystem>& install() {
      scope_.emplace(drive_.machine());
      EXPECT_TRUE(scope_->installed());
      cPxiPsDeviceDbManager::releaseBaseDirectory();
      return scope_;
   }
   nDescriptionDrive::cDescriptionDrive drive_{
       std::string("skipped-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
   std::optional<nVirtual::cScopedSystem> scope_;
};

size_t skippedOf(const std::vector<nKrjexfuCheck::tDescriptionFolder>& folders) {
   size_t n = 0;
   for (const auto& f : folders) {
      n += f.skipped();
   }
   return n;
}

// Files of every fate: accepted by one kind or another, broken, refused by every kind's check,
// a key that an earlier file of the folder already gave, a file over the size limit.
TEST_F(SkippedFiles, TheSameVerdictsAsTheFullCheck) {
   write(controllers() / "a.ini", controller("A", "No"));
   write(controllers() / "b.ini", controller("B", "Yes"));
   write(controllers() / "c.ini", controller("C", "Maybe"));
   write(controllers() / "d.ini", "[Controller]\r\nVendor = Korvath\r\n");
   write(controllers() / "e.ini", controller("A", "No"));  // the key of a.ini
   write(controllers() / "f.ini", controller("A", "Yes")); // that key, but for the other kind
   std::string big = controller("BIG", "No") + ";";
   big += std::string(size_t(kMaxDescriptionFileBytes), 'x');
   write(controllers() / "g.ini", big);
   write(boards() / "p.ini", board("P", "PXI1"));
   write(boards() / "q.ini", board("Q", "PXIe"));
   write(boards() / "r.ini", board("R", "USB"));
   write(boards() / "s.ini", board("P", "PXI1")); // the key of p.ini
   write(boards() / "t.ini", controller("T", "No"));
   install();
   std::vector<nKrjexfuCheck::tDescriptionFolder> full;
   std::vector<nKrjexfuCheck::tDescriptionFolder> lean;
   nKrjexfuCheck::checkSystemFolders(full);
   nKrjexfuCheck::findSkippedFiles(lean);
   ASSERT_EQ(lean.size(), full.size());
   for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_EQ(lean[i].folder, full[i].folder);
      EXPECT_EQ(lean[i].kinds, full[i].kinds);
      EXPECT_EQ(lean[i].code, full[i].code);
      ASSERT_EQ(lean[i].files.size(), full[i].files.size()) << full[i].folder;
      for (size_t j = 0; j < full[i].files.size(); ++j) {
         const auto& l = lean[i].files[j];
         const auto& f = full[i].files[j];
         EXPECT_EQ(l.path, f.path);
         EXPECT_EQ(l.loaded, f.loaded) << f.path;
         EXPECT_EQ(l.keyTakenBy, f.keyTakenBy) << f.path;
         ASSERT_EQ(l.verdicts.size(), f.verdicts.size()) << f.path;
         for (size_t k = 0; k < f.verdicts.size(); ++k) {
            EXPECT_EQ(l.verdicts[k].kind, f.verdicts[k].kind);
            EXPECT_EQ(l.verdicts[k].accepted, f.verdicts[k].accepted) << f.path;
            EXPECT_EQ(l.verdicts[k].code, f.verdicts[k].code) << f.path;
            EXPECT_EQ(l.verdicts[k].vendor, f.verdicts[k].vendor) << f.path;
            EXPECT_EQ(l.verdicts[k].model, f.verdicts[k].model) << f.path;
         }
      }
   }
   // c, d, e and g of the controllers; r is taken by the other kind, s and t are skipped.
   EXPECT_EQ(skippedOf(lean), 6u);
}

// One listing per folder and one read per file, at N and at 4N files: what the library reads
// once per kind (two kinds of controllers, three of boards) is read here once.
TEST_F(SkippedFiles, OneListingPerFolderAndOneReadPerFile) {
   struct tCounts {
      uint64_t searches;
      uint64_t listings;
      uint64_t reads;
   };
   auto countFor = [&](int files) {
      for (int i = 0; i < files; ++i) {
         write(controllers() / ("c" + std::to_string(i) + ".ini"),
               i % 5 == 4 ? std::string("[Controller]\r\n")
                          : controller("C" + std::to_string(i), i % 2 == 0 ? "No" : "Yes"));
         write(boards() / ("b" + std::to_string(i) + ".ini"),
               board("B" + std::to_string(i), i % 2 == 0 ? "PXI1" : "PXIe"));
      }
      install();
      nVirtual::resetCallCounts();
      std::vector<nKrjexfuCheck::tDescriptionFolder> folders;
      nKrjexfuCheck::findSkippedFiles(folders);
      EXPECT_EQ(skippedOf(folders), size_t(files / 5));
      return tCounts{callCount(tCall::kFindFirstFileW), callCount(tCall::kFolderListings),
                     callCount(tCall::kWfopen)};
   };
   constexpr int kFiles = 20;
   const tCounts n = countFor(kFiles);
   const tCounts n4 = countFor(4 * kFiles);
   EXPECT_EQ(n.searches, 2u);
   EXPECT_EQ(n.listings, 2u);
   EXPECT_EQ(n.reads, 2u * kFiles);
   EXPECT_EQ(n4.searches, 2u);
   EXPECT_EQ(n4.listings, 2u);
   EXPECT_EQ(n4.reads, 2u * 4 * kFiles);
}

} // namespace
