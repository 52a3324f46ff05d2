// The status record through which every failure of the library travels, and the operations that
// offer codes to it. A record holds the first error that reached it; warnings are kept until an
// error displaces them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

inline constexpr uint32_t kStatusRecordSize = 208;
inline constexpr size_t kStatusComponentSize = 10;
inline constexpr size_t kStatusFileSize = 101;
inline constexpr size_t kStatusExtraCount = 10;

// Platform codes.
inline constexpr int32_t kStatusAllocationFailed = -52000;
inline constexpr int32_t kStatusNotSupported = -52002;
inline constexpr int32_t kStatusDeviceFailure = -52003;
inline constexpr int32_t kStatusInvalidParameter = -52005;
inline constexpr int32_t kStatusNotFound = -52006;
inline constexpr int32_t kStatusTimeout = -52007;
inline constexpr int32_t kStatusInternalError = -52008;
inline constexpr int32_t kStatusAccessDenied = -52009;
inline constexpr int32_t kStatusDeviceNotReady = -52010;
inline constexpr int32_t kStatusIoPending = 52011;
inline constexpr int32_t kStatusEndOfFile = -52012;
inline constexpr int32_t kStatusAlreadyExists = -52013;
inline constexpr int32_t kStatusBufferTooSmall = -52019;
inline constexpr int32_t kStatusDeviceRemoved = -52020;
inline constexpr int32_t kStatusInsufficientPower = -52021;

inline constexpr const char* kComponent = "krjexfu";

struct tStatus {
   uint32_t size;
   int32_t code;
   char component[kStatusComponentSize];
   char file[kStatusFileSize];
   uint32_t line;
   uint64_t extra[kStatusExtraCount];

   // A record made ready: full size, cleared. Constant-initialisable, so that a record with
   // static storage is ready before any code of the library runs.
   constexpr tStatus() noexcept : tStatus(kStatusRecordSize) {}
   constexpr explicit tStatus(uint32_t recordSize) noexcept
       : size(recordSize), code(0), component{}, file{}, line(0), extra{} {}

   bool isFatal() const { return code < 0; }
   bool isWarning() const { return code > 0; }
   bool isNotFatal() const { return code >= 0; }
};

static_assert(sizeof(tStatus) == kStatusRecordSize, "the status record is 208 bytes");
static_assert(offsetof(tStatus, size) == 0);
static_assert(offsetof(tStatus, code) == 4);
static_assert(offsetof(tStatus, component) == 8);
static_assert(offsetof(tStatus, file) == 18);
static_assert(offsetof(tStatus, line) == 120);
static_assert(offsetof(tStatus, extra) == 128);

void clear(tStatus& status);

// Offers a code under the replacement rule; true when the record took it.
bool setCode(tStatus& status, int32_t code, const char* component, const char* file, uint32_t line);

// Offers another record's code, texts, line and extra entries under the same rule.
bool mergeStatus(tStatus& status, const tStatus& other);

// Converts a Windows system error number and offers the result with component "krjexfu".
bool setFromOsError(uint32_t osError, tStatus& status, const char* file, uint32_t line);

// The platform code that setFromOsError offers for a system error number.
int32_t osErrorToCode(uint32_t osError);

inline constexpr const char* kStlStatusFile = "krapal/protons/status/stlStatus";

// Offers -52000 when a container's allocation-failure flag is set. Every container of the
// library has allocationFailed().
template <class tContainer>
bool mergeAllocationFailure(const tContainer& container, tStatus& status) {
   if (container.allocationFailed()) {
      return setCode(status, kStatusAllocationFailed, kComponent, kStlStatusFile, 46);
   }
   return false;
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0

// Sets a code with the library's component, the given source unit and the current line.
#define KR_SET_CODE(status, code, file)                                                            \
   ::nKRJEX_3_0::nKRAPAL000::setCode((status), (code), ::nKRJEX_3_0::nKRAPAL000::kComponent,       \
                                     (file), __LINE__)
#define KR_SET_OS_ERROR(status, osError, file)                                                     \
   ::nKRJEX_3_0::nKRAPAL000::setFromOsError((osError), (status), (file), __LINE__)
