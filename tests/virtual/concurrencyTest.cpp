// The virtual system under several threads: services answer while another thread replaces the
// machine, and the counters add up.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "krapal/os/virtual/virtualSystem.h"
#include "krpxibaf/krpxibaf.h"

using namespace nKRJEX_3_0::nKRAPAL000::nOs;
using namespace nKRJEX_3_0::nVirtual;
namespace fs = std::filesystem;

namespace {

// The parse result is dereferenced unchecked during static initialisation, so the literal must
// stay a well-formed GUID.
const tGuid kClass = *parseGuid("{DFC32E22-044D-41A4-831C-A68E8740CC0B}");

// Machines built here differ only in count, which shows up in the registry value and in the
// driver's reply. All that round() relies on is the same in each, so a swap at any moment must not
// make a round fail.
cVirtualSystem machine(const fs::path& folder, uint32_t count) {
   cVirtualSystem s;
   s.setDrive('C', folder.string());
   // round() opens SOFTWARE\X with the 32-bit view flag, which leads to this WOW6432Node path.
   s.setRegistryDword("SOFTWARE\\WOW6432Node\\X", "Count", count);
   s.addPciFunction({0, 0x1c, 0}, 0x8086, 0x2448, 0x0a);
   tDeviceInterface& d = s.addInterface(kClass, "\\\\?\\dev");
   d.function = tPciLocation{0, 0x1c, 0};
   tDriver driver;
   driver.requests[0x80222004] = tDriverReply::words(count, 0);
   d.driver = driver;
   return s;
}

// One round of what a discovery pass does, checking only what every machine of the test has.
bool round() {
   tHkey key = nullptr;
   if (regOpenKeyExW(hkeyLocalMachine(), u"SOFTWARE\\X", 0, kKeyRead | kKeyWow64_32Key, &key) !=
       0) {
      return false;
   }
   uint32_t v = 0, size = 4;
   // The result is kept rather than returned at once, so that the key is closed on failure too.
   // The listing and the driver request below do the same, because the test ends by expecting no
   // open handles.
   const bool read = regQueryValueExW(key, u"Count", nullptr, nullptr,
                                      reinterpret_cast<uint8_t*>(&v), &size) == 0;
   regCloseKey(key);
   tWin32FindDataW data;
   tHandle find = findFirstFileW(u"C:\\*.ini", &data);
   if (find == invalidHandleValue()) {
      return false;
   }
   findClose(find);
   tHdevinfo set = setupDiGetClassDevsW(&kClass, nullptr, nullptr, 0x12);
   tSpDeviceInterfaceData iface{};
   iface.cbSize = sizeof iface;
   const bool listed = setupDiEnumDeviceInterfaces(set, nullptr, &kClass, 0, &iface) != 0;
   setupDiDestroyDeviceInfoList(set);
   uint32_t handles[4];
   uint32_t n = 4;
   const bool bridges =
       nKRJEX_3_0::nKrPxiBaf::findBridgesById(handles, &n, 0x8086, 0x2448) == 0 && n == 1;
   tHandle dev = createFileA("\\\\?\\dev", 0, 0, nullptr, kOpenExisting, 0, nullptr);
   uint32_t out[2] = {}, returned = 0;
   int32_t in = 0;
   // The request is sent only on a valid handle; the && stops before deviceIoControl otherwise.
   const bool asked = dev != invalidHandleValue() &&
                      deviceIoControl(dev, 0x80222004, &in, 4, out, 8, &returned, nullptr) != 0;
   if (dev != invalidHandleValue()) {
      closeHandle(dev);
   }
   // The machine may change between the calls, so the values need not agree.
   return read && listed && bridges && asked && v >= 1 && out[0] >= 1;
}

TEST(Concurrency, ServicesAnswerWhileTheMachineIsReplaced) {
   const fs::path folder =
       fs::temp_directory_path() / ("krjexfu-concurrency-" + std::to_string(::getpid()));
   fs::create_directories(folder);
   // The temporary stream closes at the end of the statement, so the file is complete before any
   // worker searches for it.
   std::ofstream(folder / "a.ini") << "[a]\n";
   // Declared before the threads and outliving them, as all are joined below. It holds count 1,
   // and the replacer goes on from 2, so the values read are at least 1.
   cScopedSystem scope(machine(folder, 1));

   constexpr int kThreads = 8;
   constexpr int kRounds = 200;
   std::atomic<int> failures{0};
   std::atomic<bool> stop{false};
   std::thread replacer([&] {
      for (uint32_t i = 2; !stop.load(); ++i) {
         installSystem(machine(folder, i));
      }
   });
   std::vector<std::thread> workers;
   for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&] {
         for (int r = 0; r < kRounds; ++r) {
            if (!round()) {
               ++failures;
            }
         }
      });
   }
   for (std::thread& w : workers) {
      w.join();
   }
   // Set only after the workers are joined, so machines keep being replaced for as long as any
   // round runs.
   stop = true;
   replacer.join();
   EXPECT_EQ(failures.load(), 0);
   // 8 threads of 200 rounds make exactly 1600 calls. A lost increment, or a replacement that
   // cleared the counters, would give fewer.
   EXPECT_EQ(callCount(tCall::kRegOpenKeyExW), uint64_t(kThreads * kRounds));
   EXPECT_EQ(callCount(tCall::kFindBridgesById), uint64_t(kThreads * kRounds));
   // Covers handles opened under one machine and closed under a later one.
   EXPECT_EQ(openHandles().total(), 0u);
   fs::remove_all(folder);
}

} // namespace

namespace {

TEST(ProcessLock, AMutexBelongsToTheThreadThatHoldsIt) {
   // The 0 asks for a mutex that nobody owns yet, so the release that follows must fail.
   tHandle m = createMutexW(nullptr, 0, nullptr);
   ASSERT_NE(m, nullptr);
   EXPECT_EQ(releaseMutex(m), 0) << "not held";
   EXPECT_EQ(getLastError(), 288u);
   ASSERT_EQ(waitForSingleObject(m, kWaitInfinite), 0u);
   ASSERT_EQ(waitForSingleObject(m, kWaitInfinite), 0u); // re-entrant for its owner
   // The main thread holds the mutex twice here. The refused release must not lower that count:
   // exactly two releases succeed afterwards and the third fails. The error is read in the thread
   // whose call failed.
   std::thread other([m] {
      EXPECT_EQ(releaseMutex(m), 0);
      EXPECT_EQ(getLastError(), 288u);
   });
   other.join();
   EXPECT_EQ(releaseMutex(m), 1);
   EXPECT_EQ(releaseMutex(m), 1);
   EXPECT_EQ(releaseMutex(m), 0);
   EXPECT_EQ(closeHandle(m), 1);
   // A closed or foreign handle is refused without being read.
   EXPECT_EQ(closeHandle(m), 0);
   // Despite the infinite timeout, the wait on a closed handle returns at once with a failure
   // value.
   EXPECT_EQ(waitForSingleObject(m, kWaitInfinite), 0xFFFFFFFFu);
   int notAHandle = 0;
   EXPECT_EQ(closeHandle(&notAHandle), 0);
   EXPECT_EQ(getLastError(), kErrorInvalidHandle);
}

} // namespace
