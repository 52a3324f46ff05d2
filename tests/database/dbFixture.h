// A database on a virtual machine whose "Path" value is C:\KR\, with both description
// directories present and dated.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "database/dbMachine.h"
#include "pxiHardwareDatabase/cPxiPsDeviceDbManager.h"

namespace nDbTest {

// Host paths relative to the folder of drive C:, as tMachine takes them. kControllersPath names
// the same controller folder the way Windows code sees it.
inline const std::string kControllers = "KR/Hardware Descriptions/Controllers";
inline const std::string kUpstream = "KR/UpstreamJEX";
inline constexpr const char16_t* kControllersPath = u"C:\\KR\\Hardware Descriptions\\Controllers\\";
// The key that setPathValue writes to, so a test can remove or overwrite the value set by the
// fixture.
inline const std::string kRedirectedKey =
    "SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion";

class tDbFixture : public ::testing::Test {
protected:
   // The folders must exist before their times are set, since setDirectoryTime fails on a missing
   // path. Files added later move a folder's time to the host clock, so a test that needs a known
   // time sets it again afterwards.
   tDbFixture() {
      machine.setPathValue(u"C:\\KR\\");
      machine.makeDirectory(kControllers);
      machine.makeDirectory(kUpstream);
      machine.setDirectoryTime(kControllers, 1000);
      machine.setDirectoryTime(kUpstream, 1000);
   }

   // `marker` adds a line that tells apart two files with the same vendor and model; an empty one
   // adds nothing.
   void addController(const std::string& file, const std::string& vendor, const std::string& model,
                      const std::string& requireUserId, const std::string& marker = "") {
      machine.writeFile(kControllers + "/" + file,
                        controllerIni(vendor, model, "RequireUserID=" + requireUserId,
                                      marker.empty() ? "" : "Marker=" + marker));
   }
   void addUpstream(const std::string& file, const std::string& vendor, const std::string& model,
                    const std::string& interfaceToHost) {
      // Only the exact text "PXI1" brings a topology depth with it; "pxi1" gets none.
      const std::string extra = interfaceToHost == "PXI1" ? "TopologyDepth=1" : "";
      machine.writeFile(kUpstream + "/" + file,
                        upstreamIni(vendor, model, "InterfaceToHost=" + interfaceToHost, extra));
   }

   // The set of a kind, or null while the kind is absent from the index.
   const nKRJEX_3_0::cPxiPsDeviceDbManager::tDescriptionMap*
   setOf(nKRJEX_3_0::tPxiPsDeviceKind kind) {
      // The result points into the manager's own index and is not the caller's to delete.
      auto it = manager.descriptionIndex().find(kind);
      return it == manager.descriptionIndex().end() ? nullptr : &it->second->entries;
   }

   // Starts from a clean status on each call, so an earlier failure does not suppress this
   // refresh.
   int32_t refresh(nKRJEX_3_0::tPxiPsDeviceKind kind) {
      nKRJEX_3_0::nKRAPAL000::tStatus status;
      manager.refresh(kind, status);
      return status.code;
   }

   tMachine machine;
   nKRJEX_3_0::cPxiPsDeviceDbManager manager;
};

} // namespace nDbTest
