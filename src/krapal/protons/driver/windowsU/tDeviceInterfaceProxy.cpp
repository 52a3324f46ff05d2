#include "krapal/protons/driver/windowsU/tDeviceInterfaceProxy.h"

#include "krapal/protons/status/halt.h"
#include "krapal/trace/tTrace.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

namespace {

// Requests are sent without the library's process lock, so two calls may reach the report below
// at once: it is written by one at a time. The first ends the process; any other waits for good.
constinit nOs::tSrwLock gReportLock{nullptr};

// The request could neither be completed nor cancelled: the driver may still write into its
// buffers and its OVERLAPPED structure, which live in the frames of this call and of its
// caller. Neither frame is ever left: the report goes out and the process halts from inside
// this call.
[[noreturn]] void haltOnRequestInFlight(uint32_t line) {
   nOs::acquireSRWLockExclusive(&gReportLock);
   tTrace& trace = tTrace::process();
   trace.assertionReport(kCheckKindDefault, kComponent, line, kDeviceInterfaceProxyFile,
                         "CHECK (HasOverlappedIoCompleted (&overlapped))");
   trace.beginLine(kComponent, line, kDeviceInterfaceProxyFile);
   trace.append("A device request could be neither completed nor cancelled.");
   trace.endLine();
   halt(kCheckKindDefault);
   // A check of kind "default" does not come back from halt; should it ever, the request's
   // frames must still not be left.
   nOs::debugBreak();
}

} // namespace

tDeviceInterfaceProxy::tDeviceInterfaceProxy() noexcept : handle_(nOs::invalidHandleValue()) {}

tDeviceInterfaceProxy::~tDeviceInterfaceProxy() {
   close();
}

void tDeviceInterfaceProxy::open(const char* devicePath, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   close();
   handle_ = nOs::createFileA(devicePath, nOs::kGenericRead | nOs::kGenericWrite,
                              nOs::kFileShareRead | nOs::kFileShareWrite, nullptr,
                              nOs::kOpenExisting, nOs::kFileFlagOverlapped, nullptr);
   if (handle_ == nOs::invalidHandleValue()) {
      KR_SET_OS_ERROR(status, nOs::getLastError(), kDeviceInterfaceProxyFile);
   }
}

uint32_t tDeviceInterfaceProxy::request(uint32_t controlCode, void* in, uint32_t inSize, void* out,
                                        uint32_t outSize, tStatus& status) {
   if (status.code < 0) {
      return 0;
   }
   uint32_t bytesReturned = 0;
   nOs::tOverlapped overlapped{};
   if (nOs::deviceIoControl(handle_, controlCode, in, inSize, out, outSize, &bytesReturned,
                            &overlapped) != 0) {
      return bytesReturned;
   }
   const uint32_t lastError = nOs::getLastError();
   if (lastError == nOs::kErrorIoPending) {
      return awaitPendingRequest(overlapped, status);
   }
   KR_SET_OS_ERROR(status, lastError, kDeviceInterfaceProxyFile);
   return bytesReturned;
}

uint32_t tDeviceInterfaceProxy::awaitPendingRequest(nOs::tOverlapped& overlapped, tStatus& status) {
   // The request carries no event: the handle is signalled when it completes.
   const bool inTime =
       nOs::waitForSingleObject(handle_, kPendingRequestTimeoutMs) == nOs::kWaitObject0;
   bool cancelled = false;
   if (!inTime) {
      // Too late, or the wait failed. ERROR_NOT_FOUND: it completed meanwhile.
      cancelled = nOs::cancelIoEx(handle_, &overlapped) != 0;
   }
   // Whether it completes or honours the cancel, the driver owns the buffers until it is done
   // with them: this wait has no time limit.
   uint32_t bytesTransferred = 0;
   if (nOs::getOverlappedResult(handle_, &overlapped, &bytesTransferred, 1) != 0) {
      return bytesTransferred;
   }
   const uint32_t lastError = nOs::getLastError();
   if (!nOs::hasOverlappedIoCompleted(overlapped)) {
      haltOnRequestInFlight(__LINE__);
   }
   if (cancelled && lastError == nOs::kErrorOperationAborted) {
      KR_SET_CODE(status, kStatusTimeout, kDeviceInterfaceProxyFile);
   } else {
      KR_SET_OS_ERROR(status, lastError, kDeviceInterfaceProxyFile);
   }
   return 0;
}

void tDeviceInterfaceProxy::close() noexcept {
   if (handle_ != nOs::invalidHandleValue()) {
      nOs::closeHandle(handle_);
      handle_ = nOs::invalidHandleValue();
   }
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
