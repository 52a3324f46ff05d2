// The answers of the virtual system's drivers. Portable C++.
#include "krapal/os/virtual/deviceInterface.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

using namespace nKRAPAL000::nOs;

// Builds the driver replies, each function starting from a default tDriverReply and setting only
// the fields its answer needs. The default kind is kWords, so words and echoed leave it alone.
tDriverReply tDriverReply::words(uint32_t value, uint32_t status) {
   tDriverReply r;
   r.value = value;
   r.status = status;
   return r;
}
tDriverReply tDriverReply::echoed(uint32_t value) {
   tDriverReply r;
   r.value = value;
   r.echo = true;
   return r;
}
tDriverReply tDriverReply::failing(uint32_t error) {
   tDriverReply r;
   r.kind = tKind::kError;
   r.error = error;
   return r;
}
tDriverReply tDriverReply::pending() {
   tDriverReply r;
   r.kind = tKind::kPending;
   return r;
}
tDriverReply tDriverReply::pendingFor(uint32_t afterMs, uint32_t value, uint32_t status) {
   // Takes value and status from words(), which leaves the kind at kWords, so the kind is replaced
   // afterwards.
   tDriverReply r = words(value, status);
   r.kind = tKind::kPending;
   r.completes = true;
   r.afterMs = afterMs;
   return r;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
