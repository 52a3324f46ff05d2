// The library's wrappers of the bridge-access library: each offers the operation's result code to
// a status record with component "krjexfu" and file "krpxibaf_apal".
#pragma once

#include <cstdint>

#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {

inline constexpr const char* kKrpxibafApalFile = "krpxibaf_apal";

// Starts the use of the bridge-access library; a negative result lands in the status.
void initializeBridgeAccess(nKRAPAL000::tStatus& status);
// Ends it; its result is ignored.
void finalizeBridgeAccess() noexcept;

} // namespace nKRJEX_3_0
