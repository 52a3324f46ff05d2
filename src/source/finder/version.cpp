// The version interface: the interface version this library implements, the oldest it still
// serves, and the check of a caller's range against them. No lock, no state.
#include "krapal/quarks/ssprintf.h"
#include "krjexfu/krjexfu.h"

namespace nKRJEX_3_0 {

namespace {
// Both limits are compared as plain unsigned numbers, so a newer version needs the greater value
// and this one must not fall below the oldest compatible version.
constexpr uint32_t kCurrentVersion = 0x0E00C000u;
constexpr uint32_t kOldestCompatibleVersion = 0x01000000u;

constexpr int32_t kStatusEmptyRange = -50000;
constexpr int32_t kStatusNeedsNewerLibrary = -50252;
constexpr int32_t kStatusWantsOlderVersions = -50253;
} // namespace

// Leaves `status` untouched and ignores a failure already in it, so the version comes back
// whatever the caller passes in.
KRJEXFU_API tSSVersion getCurrentVersion(int32_t& status) {
   (void)status;
   return tSSVersion(kCurrentVersion);
}

KRJEXFU_API tSSVersion getOldestCompatibleVersion(int32_t& status) {
   (void)status;
   return tSSVersion(kOldestCompatibleVersion);
}

// Passes when the caller's range and the installed range overlap, not only when one contains the
// other. A wish for 0x02000000 to 0x0F000000 passes although its newest end lies above the current
// version.
KRJEXFU_API void compareVersion(const tSSVersion& newestDesired, const tSSVersion& oldestDesired,
                                int32_t& status, const char* componentName) {
   if (status < 0) {
      return;
   }
   const uint32_t newest = newestDesired.value;
   const uint32_t oldest = oldestDesired.value;
   int32_t verdict = 0;
   // The empty range is tested first because a reversed range can satisfy a later test too: newest
   // 0x00500000 with oldest 0x0F000000 would otherwise be reported as a wish for older versions.
   if (newest < oldest) {
      verdict = kStatusEmptyRange;
   } else if (newest < kOldestCompatibleVersion) {
      verdict = kStatusWantsOlderVersions;
   } else if (oldest > kCurrentVersion) {
      verdict = kStatusNeedsNewerLibrary;
   }
   // `status` is 0 or positive here. A positive warning survives a passing check, while a negative
   // verdict replaces it.
   if (status == 0 || verdict < 0) {
      status = verdict == 0 ? status : verdict;
   }
   if (status >= 0) {
      return;
   }
   char callerOldest[16] = {};
   char callerNewest[16] = {};
   char installedOldest[16] = {};
   char installedCurrent[16] = {};
   oldestDesired.toString(callerOldest, sizeof(callerOldest));
   newestDesired.toString(callerNewest, sizeof(callerNewest));
   tSSVersion(kOldestCompatibleVersion).toString(installedOldest, sizeof(installedOldest));
   tSSVersion(kCurrentVersion).toString(installedCurrent, sizeof(installedCurrent));
   // A null name must not reach the %s of the first message, so it gets a text without a name.
   if (componentName != nullptr) {
      nKRAPAL000::ssprintf("[krjexfu] version check failed with status = %d. Component '%s' "
                           "desires the range %s - %s however the installed range is %s - %s\n",
                           status, componentName, callerOldest, callerNewest, installedOldest,
                           installedCurrent);
   } else {
      nKRAPAL000::ssprintf("[krjexfu] version check failed with status = %d. The calling "
                           "component desires the range %s - %s however the installed range is "
                           "%s - %s\n",
                           status, callerOldest, callerNewest, installedOldest, installedCurrent);
   }
}

} // namespace nKRJEX_3_0
