// Requests that the system leaves pending, through the seam and the device proxy: a named pipe's
// transceive request (FSCTL_PIPE_TRANSCEIVE, a control request like a driver's) stays pending on
// a handle opened for overlapped I/O until the server end of the pipe answers it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "krapal/os/os.h"
#include "krapal/protons/driver/windowsU/tDeviceInterfaceProxy.h"

namespace {

namespace nKrapal = nKRJEX_3_0::nKRAPAL000;
namespace nOs = nKrapal::nOs;

constexpr uint32_t kPipeTransceive = 0x0011C017;

// A message-mode pipe: the test holds the server end; `path` opens the client end.
class tPipe {
public:
   tPipe() {
      static std::atomic<int> counter{0};
      path = "\\\\.\\pipe\\krjexfu-pending-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(counter++);
      server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 64, 64, 0,
                                nullptr);
   }
   ~tPipe() {
      if (server != INVALID_HANDLE_VALUE) {
         CloseHandle(server);
      }
   }
   tPipe(const tPipe&) = delete;
   tPipe& operator=(const tPipe&) = delete;

   // Reads the request's 4 input bytes and answers with 8 bytes: `value`, then the input word.
   bool answer(uint32_t value) {
      uint32_t in = 0;
      DWORD n = 0;
      if (!ReadFile(server, &in, sizeof in, &n, nullptr) || n != sizeof in) {
         return false;
      }
      const uint32_t reply[2] = {value, in};
      return WriteFile(server, reply, sizeof reply, &n, nullptr) && n == sizeof reply;
   }

   std::string path;
   HANDLE server = INVALID_HANDLE_VALUE;
};

// The client end as the device proxy opens it, switched to message reads for the transceive.
bool toMessageMode(nOs::tHandle client) {
   DWORD mode = PIPE_READMODE_MESSAGE;
   return SetNamedPipeHandleState(client, &mode, nullptr, nullptr) != 0;
}

class PendingRequest : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_NE(pipe_.server, INVALID_HANDLE_VALUE) << GetLastError();
      client_ = nOs::createFileA(pipe_.path.c_str(), nOs::kGenericRead | nOs::kGenericWrite,
                                 nOs::kFileShareRead | nOs::kFileShareWrite, nullptr,
                                 nOs::kOpenExisting, nOs::kFileFlagOverlapped, nullptr);
      ASSERT_NE(client_, nOs::invalidHandleValue()) << nOs::getLastError();
      ASSERT_TRUE(toMessageMode(client_)) << GetLastError();
   }
   void TearDown() override {
      if (client_ != nOs::invalidHandleValue()) {
         nOs::closeHandle(client_);
      }
   }
   // Sends the transceive request; true when it is left pending.
   bool send() {
      const nOs::tBool ok = nOs::deviceIoControl(client_, kPipeTransceive, &in_, sizeof in_, out_,
                                                 sizeof out_, &returned_, &overlapped_);
      return ok == 0 && nOs::getLastError() == nOs::kErrorIoPending;
   }

   tPipe pipe_;
   nOs::tHandle client_ = nOs::invalidHandleValue();
   uint32_t in_ = 0x12345678;
   uint32_t out_[2] = {0xAAAAAAAA, 0xAAAAAAAA};
   uint32_t returned_ = 0;
   nOs::tOverlapped overlapped_{};
};

TEST_F(PendingRequest, TheHandleIsSignalledWhenTheRequestCompletes) {
   ASSERT_TRUE(send()) << nOs::getLastError();
   EXPECT_FALSE(nOs::hasOverlappedIoCompleted(overlapped_));
   uint32_t bytes = 0;
   EXPECT_EQ(nOs::getOverlappedResult(client_, &overlapped_, &bytes, 0), 0);
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorIoIncomplete);
   EXPECT_EQ(nOs::waitForSingleObject(client_, 20), nOs::kWaitTimeout);

   ASSERT_TRUE(pipe_.answer(41));
   EXPECT_EQ(nOs::waitForSingleObject(client_, 5000), nOs::kWaitObject0);
   EXPECT_TRUE(nOs::hasOverlappedIoCompleted(overlapped_));
   EXPECT_EQ(nOs::getOverlappedResult(client_, &overlapped_, &bytes, 1), 1);
   EXPECT_EQ(bytes, 8u);
   EXPECT_EQ(out_[0], 41u);
   EXPECT_EQ(out_[1], 0x12345678u);
}

TEST_F(PendingRequest, ACancelledRequestCompletesAsAborted) {
   ASSERT_TRUE(send()) << nOs::getLastError();
   EXPECT_EQ(nOs::cancelIoEx(client_, &overlapped_), 1) << nOs::getLastError();
   uint32_t bytes = 99;
   EXPECT_EQ(nOs::getOverlappedResult(client_, &overlapped_, &bytes, 1), 0);
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorOperationAborted);
   EXPECT_TRUE(nOs::hasOverlappedIoCompleted(overlapped_));
   EXPECT_EQ(nOs::cancelIoEx(client_, &overlapped_), 0);
   EXPECT_EQ(nOs::getLastError(), nOs::kErrorNotFound);
}

// The proxy on the client end of the pipe.
class ProxyPendingRequest : public ::testing::Test {
protected:
   void SetUp() override {
      ASSERT_NE(pipe_.server, INVALID_HANDLE_VALUE) << GetLastError();
      proxy_.open(pipe_.path.c_str(), status_);
      ASSERT_EQ(status_.code, 0);
      ASSERT_TRUE(toMessageMode(proxy_.handle())) << GetLastError();
   }
   uint32_t send() {
      uint32_t in = 7;
      return proxy_.request(kPipeTransceive, &in, sizeof in, out_, sizeof out_, status_);
   }

   tPipe pipe_;
   nKrapal::tStatus status_;
   nKrapal::tDeviceInterfaceProxy proxy_;
   uint32_t out_[2] = {0xAAAAAAAA, 0xAAAAAAAA};
};

TEST_F(ProxyPendingRequest, ARequestAnsweredLateIsAwaited) {
   std::thread server([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pipe_.answer(41);
   });
   const uint32_t bytes = send();
   server.join();
   EXPECT_EQ(status_.code, 0);
   EXPECT_EQ(bytes, 8u);
   EXPECT_EQ(out_[0], 41u);
   EXPECT_EQ(out_[1], 7u);
}

TEST_F(ProxyPendingRequest, ARequestNeverAnsweredIsCancelledAfterTheTimeOut) {
   const auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(send(), 0u);
   const auto took = std::chrono::steady_clock::now() - start;
   EXPECT_EQ(status_.code, nKrapal::kStatusTimeout);
   EXPECT_GE(took, std::chrono::milliseconds(nKrapal::kPendingRequestTimeoutMs - 20));
   EXPECT_LT(took, std::chrono::milliseconds(10 * nKrapal::kPendingRequestTimeoutMs));
   EXPECT_EQ(out_[0], 0xAAAAAAAAu);
}

} // namespace
