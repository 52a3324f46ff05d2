// The Linux-only bridge-access entries that tell what the finders never ask: a function's class
// and link, for a function read from a configuration space and for a listed one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "krjexfu/bridge_access.h"
#include "krjexfu/virtual_system.h"

namespace {

namespace fs = std::filesystem;

// Opens functions of bus 0 on a small virtual system and checks what their class and link queries
// return. The fixture writes the system to a temporary folder, loads it and only then initializes
// the access layer; TearDown undoes this in reverse. Device 2 comes from a configuration space
// dump and knows its class, device 3 is only listed and knows its link. A query returns 1 for an
// answer, 0 for none and a negative code for bad arguments.
class BridgeAccessFacts : public ::testing::Test {
protected:
   void SetUp() override {
      // The process number keeps test processes that run at the same time out of each other's
      // folder.
      folder_ = fs::temp_directory_path() / ("krjexfu-bridge-facts-" + std::to_string(::getpid()));
      fs::create_directories(folder_);
      // 00:02.0: class 0c03, programming interface 30, revision 0x0a; 00:03.0 listed.
      std::ofstream(folder_ / "dump.txt")
          << "00:02.0 USB controller: Device 8086:2442\n"
             "00: 86 80 42 24 00 00 00 00 0a 30 03 0c 00 00 00 00\n"
             "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
             "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
             "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n\n";
      // The stream is a temporary, so the file is closed at the end of the statement and complete
      // before the load reads it.
      std::ofstream(folder_ / "system.json")
          << R"({ "format": 1, "pci": { "lspci": "dump.txt", "functions": [
               { "at": "00:03.0", "id": "8086:2443",
                 "link": { "speed": "2.5GT/s", "width": 1, "capableSpeed": "5GT/s",
                           "capableWidth": 4 } } ] } })";
      int32_t status = 0;
      KrVirtualSystem_Load((folder_ / "system.json").c_str(), &status);
      ASSERT_EQ(status, 0);
      ASSERT_EQ(KrBridgeAccess_Initialize(), 0);
   }
   void TearDown() override {
      KrBridgeAccess_Finalize();
      int32_t status = 0;
      KrVirtualSystem_Load(nullptr, &status);
      fs::remove_all(folder_);
   }
   // A failed open is recorded but does not end the test; the caller then gets the initial 0.
   uint32_t open(uint32_t device) {
      uint32_t handle = 0;
      EXPECT_EQ(KrBridgeAccess_OpenFunction(&handle, 0, device, 0), 0);
      return handle;
   }

   fs::path folder_;
};

TEST_F(BridgeAccessFacts, TheClassOfAFunctionReadFromItsConfigurationSpace) {
   uint32_t code = 7;
   uint8_t revision = 7;
   EXPECT_EQ(KrBridgeAccess_GetFunctionClass(open(2), &code, &revision), 1);
   // Offset 08 of the dump holds 0a 30 03 0c: the revision first, then the class bytes from low to
   // high, which make 0x0C0330.
   EXPECT_EQ(code, 0x0C0330u);
   EXPECT_EQ(revision, 0x0A);
   // A listed function tells none, and the outputs stay as they were.
   code = 7;
   revision = 7;
   EXPECT_EQ(KrBridgeAccess_GetFunctionClass(open(3), &code, &revision), 0);
   EXPECT_EQ(code, 7u);
   EXPECT_EQ(revision, 7);
}

TEST_F(BridgeAccessFacts, TheLinkOfAListedFunction) {
   uint8_t speed = 9, width = 9, capableSpeed = 9, capableWidth = 9, portType = 9;
   EXPECT_EQ(KrBridgeAccess_GetFunctionLink(open(3), &speed, &width, &capableSpeed, &capableWidth,
                                            &portType),
             1);
   // Speeds come back as PCI Express codes and not as rates: 1 for 2.5GT/s and 2 for 5GT/s.
   EXPECT_EQ(speed, 1);
   EXPECT_EQ(width, 1);
   EXPECT_EQ(capableSpeed, 2);
   EXPECT_EQ(capableWidth, 4);
   EXPECT_EQ(portType, 0xFF); // a listed link tells no port type
   speed = 9;
   EXPECT_EQ(KrBridgeAccess_GetFunctionLink(open(2), &speed, &width, &capableSpeed, &capableWidth,
                                            &portType),
             0);
   EXPECT_EQ(speed, 9);
}

TEST_F(BridgeAccessFacts, NullOutputsAndHandlesThatNameNothing) {
   uint32_t code = 0;
   uint8_t revision = 0, b = 0;
   const uint32_t handle = open(2);
   EXPECT_EQ(KrBridgeAccess_GetFunctionClass(handle, nullptr, &revision), -313004);
   EXPECT_EQ(KrBridgeAccess_GetFunctionClass(handle, &code, nullptr), -313004);
   // One null among the five outputs is enough to refuse the call, although the handle is good.
   EXPECT_EQ(KrBridgeAccess_GetFunctionLink(handle, &b, &b, nullptr, &b, &b), -313004);
   // This test opens a single function, so the number after its handle was not given out.
   for (uint32_t stale : {0u, 0xFFFFFFFFu, handle + 1}) {
      EXPECT_EQ(KrBridgeAccess_GetFunctionClass(stale, &code, &revision), -313001) << stale;
      EXPECT_EQ(KrBridgeAccess_GetFunctionLink(stale, &b, &b, &b, &b, &b), -313001) << stale;
   }
}

} // namespace
