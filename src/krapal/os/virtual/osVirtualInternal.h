// Shared by the units of the virtual backend.
#pragma once

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

// Closes a handle made by createMutexW; false when the handle is no mutex.
bool closeVirtualMutex(tHandle handle);

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
