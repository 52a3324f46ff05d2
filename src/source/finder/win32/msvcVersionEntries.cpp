// The two version getters for callers built with the Microsoft toolchain. krjexfu.def exports
// these entry points under the decorated names that such a compiler gives the header's
// declarations ("?getCurrentVersion@nKRJEX_3_0@@YA?AUtSSVersion@@AEAH@Z" and the like).
//
// The Microsoft x64 ABI returns a class with a user-provided constructor, as tSSVersion is,
// through memory: the caller passes the address of the result in the first argument register,
// the remaining arguments move one register on, and the callee answers that address. GCC
// returns the same four-byte class in a register. So each getter has an entry of its own with
// the result address spelled out: it writes the value there and hands the address back.
//
// compareVersion needs no such entry: it returns nothing and takes only addresses, which both
// ABIs pass alike, so its Microsoft name is a second name of the GCC entry point.
#include "krjexfu/krjexfu.h"

extern "C" tSSVersion* krjexfuMsvcGetCurrentVersion(tSSVersion* result, int32_t& status) {
   *result = nKRJEX_3_0::getCurrentVersion(status);
   return result;
}

extern "C" tSSVersion* krjexfuMsvcGetOldestCompatibleVersion(tSSVersion* result, int32_t& status) {
   *result = nKRJEX_3_0::getOldestCompatibleVersion(status);
   return result;
}
