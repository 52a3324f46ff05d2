// The virtual backend's device services: the drivers of the installed machine open their device
// paths and answer control requests from their reply tables, at once or, for a pending reply,
// later on the handle, as overlapped I/O completes on Windows.
//
// A request in flight is completed lazily: by the next service call on its handle (a wait, a
// GetOverlappedResult, a cancel, another request) once its time has come. Only then does the
// driver write the request's output buffer and OVERLAPPED structure, so it never writes while
// the caller is not inside one of those calls.
//
// Choices where Windows has no case to copy:
//  - A reply needs an output buffer of 8 bytes (else ERROR_INSUFFICIENT_BUFFER, 122); an "echo"
//    reply needs an input word (else ERROR_INVALID_PARAMETER, 87). Both are checked when the
//    request is sent, pending or not; an echo takes the input word at that moment.
//  - A pending reply gives ERROR_IO_PENDING (997) also without an OVERLAPPED structure; such a
//    request is not kept and never completes. Every handle is answered as if opened for
//    overlapped I/O, whatever its flags.
//  - The driver honours a cancel at once: the request completes with STATUS_CANCELLED before
//    CancelIoEx returns. Closing the handle drops its requests without writing anything.
//  - GetOverlappedResult of an OVERLAPPED that reads as pending but that the handle holds no
//    request for fails with ERROR_IO_INCOMPLETE (996), also when asked to wait.
#include <algorithm>
#include <optional>
#include <vector>

#include "krapal/os/virtual/osVirtualInternal.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

namespace {

using tTime = cServiceScope::tTime;

struct tRequestInFlight {
   tOverlapped* overlapped;
   uint8_t* out;
   std::optional<tTime> due; // none: only a cancel ends it
   uint32_t value;
   uint32_t status;
};

struct tDeviceHandle : tHandleBase {
   tDeviceHandle(std::shared_ptr<tInstalled> m, size_t i)
       : tHandleBase(tHandleKind::kDevice, std::move(m)), interfaceIndex(i) {}
   size_t interfaceIndex;
   std::vector<tRequestInFlight> inFlight; // in the order they were sent
   bool signalled = true; // the state a wait on the handle sees; cleared by a pending request
};

uint32_t readWord(const void* bytes) {
   const auto* b = static_cast<const uint8_t*>(bytes);
   return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void writeReply(uint8_t* out, uint32_t value, uint32_t status) {
   for (int i = 0; i < 4; ++i) {
      out[i] = uint8_t(value >> (8 * i));
      out[4 + i] = uint8_t(status >> (8 * i));
   }
}

// Completes the requests whose time has come, in the order they were sent.
void settle(tDeviceHandle& h, tTime now) {
   auto done = [now](const tRequestInFlight& r) { return r.due && *r.due <= now; };
   for (tRequestInFlight& r : h.inFlight) {
      if (done(r)) {
         writeReply(r.out, r.value, r.status);
         r.overlapped->InternalHigh = 8;
         r.overlapped->Internal = 0;
         h.signalled = true;
      }
   }
   h.inFlight.erase(std::remove_if(h.inFlight.begin(), h.inFlight.end(), done), h.inFlight.end());
}

std::optional<tTime> earliest(std::optional<tTime> a, std::optional<tTime> b) {
   if (!a) {
      return b;
   }
   if (!b) {
      return a;
   }
   return std::min(*a, *b);
}

std::optional<tTime> nextDue(const tDeviceHandle& h) {
   std::optional<tTime> next;
   for (const tRequestInFlight& r : h.inFlight) {
      next = earliest(next, r.due);
   }
   return next;
}

const tRequestInFlight* inFlightOf(const tDeviceHandle& h, const tOverlapped* overlapped) {
   for (const tRequestInFlight& r : h.inFlight) {
      if (r.overlapped == overlapped) {
         return &r;
      }
   }
   return nullptr;
}

} // namespace

tHandle createFileA(const char* name, uint32_t access, uint32_t share, void* securityAttributes,
                    uint32_t disposition, uint32_t flags, tHandle templateFile) {
   cServiceScope scope(tCall::kCreateFileA);
   if (name != nullptr) {
      scope.recordOpen({tCall::kCreateFileA, name, access, share, securityAttributes != nullptr,
                        disposition, flags, templateFile != nullptr});
   }
   if (scope.injected()) {
      return failHandle(*scope.injected());
   }
   if (name == nullptr) {
      return failHandle(kErrorInvalidParameter);
   }
   const std::string wanted = nVirtual::upperCaseUtf8(name);
   const auto& interfaces = scope.machine().system->interfaces();
   for (size_t i = 0; i < interfaces.size(); ++i) {
      if (nVirtual::upperCaseUtf8(interfaces[i].path) != wanted || !interfaces[i].driver) {
         continue;
      }
      if (interfaces[i].driver->openError != 0) {
         return failHandle(interfaces[i].driver->openError);
      }
      auto* h = new tDeviceHandle(scope.machinePtr(), i);
      scope.addHandle(h);
      setLastError(kErrorSuccess);
      return h;
   }
   return failHandle(kErrorFileNotFound);
}

tBool deviceIoControl(tHandle device, uint32_t controlCode, void* in, uint32_t inSize, void* out,
                      uint32_t outSize, uint32_t* bytesReturned, tOverlapped* overlapped) {
   cServiceScope scope(tCall::kDeviceIoControl);
   if (bytesReturned != nullptr) {
      *bytesReturned = 0;
   }
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   auto* h = scope.findAs<tDeviceHandle>(device, tHandleKind::kDevice);
   if (h == nullptr) {
      return failWith(kErrorInvalidHandle);
   }
   const nVirtual::tDeviceInterface& d = h->machine->system->interfaces()[h->interfaceIndex];
   {
      nVirtual::tRequestRecord record{d.path, controlCode, {}, overlapped != nullptr};
      if (in != nullptr) {
         const auto* b = static_cast<const uint8_t*>(in);
         record.input.assign(b, b + inSize);
      }
      scope.recordRequest(std::move(record));
   }
   settle(*h, scope.now());
   if (bytesReturned == nullptr && overlapped == nullptr) {
      return failWith(kErrorInvalidParameter);
   }
   auto it = d.driver->requests.find(controlCode);
   if (it == d.driver->requests.end()) {
      return failWith(kErrorInvalidFunction);
   }
   const nVirtual::tDriverReply& reply = it->second;
   if (reply.kind == nVirtual::tDriverReply::tKind::kError) {
      return failWith(reply.error != 0 ? reply.error : kErrorGenFailure);
   }
   if (out == nullptr || outSize < 8) {
      return failWith(kErrorInsufficientBuffer);
   }
   uint32_t status = reply.status;
   if (reply.echo) {
      if (in == nullptr || inSize < 4) {
         return failWith(kErrorInvalidParameter);
      }
      status = readWord(in);
   }
   if (reply.kind == nVirtual::tDriverReply::tKind::kPending) {
      if (overlapped != nullptr) {
         std::optional<tTime> due;
         if (reply.completes) {
            due = scope.now() + std::chrono::milliseconds(reply.afterMs);
         }
         overlapped->Internal = kNtStatusPending;
         overlapped->InternalHigh = 0;
         h->inFlight.push_back({overlapped, static_cast<uint8_t*>(out), due, reply.value, status});
         h->signalled = false;
      }
      return failWith(kErrorIoPending);
   }
   writeReply(static_cast<uint8_t*>(out), reply.value, status);
   if (bytesReturned != nullptr) {
      *bytesReturned = 8;
   }
   if (overlapped != nullptr) {
      overlapped->Internal = 0;
      overlapped->InternalHigh = 8;
      h->signalled = true;
   }
   setLastError(kErrorSuccess);
   return 1;
}

uint32_t waitForVirtualDevice(tHandle handle, uint32_t milliseconds) {
   cServiceScope scope(tCall::kWaitForSingleObject, false);
   if (scope.injected()) {
      setLastError(*scope.injected());
      return kWaitFailed;
   }
   std::optional<tTime> deadline;
   if (milliseconds != kWaitInfinite) {
      deadline = scope.now() + std::chrono::milliseconds(milliseconds);
   }
   for (;;) {
      auto* h = scope.findAs<tDeviceHandle>(handle, tHandleKind::kDevice);
      if (h == nullptr) {
         setLastError(kErrorInvalidHandle);
         return kWaitFailed;
      }
      settle(*h, scope.now());
      if (h->signalled) {
         return kWaitObject0;
      }
      if (deadline && scope.now() >= *deadline) {
         return kWaitTimeout;
      }
      scope.waitUntil(earliest(nextDue(*h), deadline));
   }
}

tBool getOverlappedResult(tHandle device, tOverlapped* overlapped, uint32_t* bytesTransferred,
                          tBool wait) {
   cServiceScope scope(tCall::kGetOverlappedResult, false);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   if (overlapped == nullptr || bytesTransferred == nullptr) {
      return failWith(kErrorInvalidParameter);
   }
   for (;;) {
      auto* h = scope.findAs<tDeviceHandle>(device, tHandleKind::kDevice);
      if (h == nullptr) {
         return failWith(kErrorInvalidHandle);
      }
      settle(*h, scope.now());
      const tRequestInFlight* r = inFlightOf(*h, overlapped);
      if (r == nullptr) {
         break;
      }
      if (wait == 0) {
         *bytesTransferred = 0;
         return failWith(kErrorIoIncomplete);
      }
      scope.waitUntil(r->due);
   }
   *bytesTransferred = uint32_t(overlapped->InternalHigh);
   switch (overlapped->Internal) {
   case 0:
      setLastError(kErrorSuccess);
      return 1;
   case kNtStatusCancelled:
      return failWith(kErrorOperationAborted);
   case kNtStatusPending:
      return failWith(kErrorIoIncomplete);
   default:
      return failWith(kErrorGenFailure);
   }
}

tBool cancelIoEx(tHandle device, tOverlapped* overlapped) {
   cServiceScope scope(tCall::kCancelIoEx, false);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   auto* h = scope.findAs<tDeviceHandle>(device, tHandleKind::kDevice);
   if (h == nullptr) {
      return failWith(kErrorInvalidHandle);
   }
   settle(*h, scope.now());
   auto hit = [overlapped](const tRequestInFlight& r) {
      return overlapped == nullptr || r.overlapped == overlapped;
   };
   bool cancelled = false;
   for (tRequestInFlight& r : h->inFlight) {
      if (hit(r)) {
         r.overlapped->InternalHigh = 0;
         r.overlapped->Internal = kNtStatusCancelled;
         cancelled = true;
      }
   }
   if (!cancelled) {
      return failWith(kErrorNotFound);
   }
   h->inFlight.erase(std::remove_if(h->inFlight.begin(), h->inFlight.end(), hit),
                     h->inFlight.end());
   h->signalled = true;
   scope.notifyAll();
   setLastError(kErrorSuccess);
   return 1;
}

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
