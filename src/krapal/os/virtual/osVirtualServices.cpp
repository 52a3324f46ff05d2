// The virtual backend's services for the Windows version, the registry, SetupAPI and handles,
// answered from the installed machine with the results and Windows error numbers that
// the real calls give.
//
// Choices where Windows has no case to copy:
//  - GetVersionExW of a machine whose version "fail"s fails with ERROR_INVALID_PARAMETER (87).
//  - SetupDiGetClassDevsW ignores its enumerator; without DIGCF_DEVICEINTERFACE the set holds no
//    interfaces.
#include <algorithm>
#include <cstring>

#include "krapal/os/virtual/osVirtualInternal.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {
namespace nOs {

using nVirtual::cRegistryTree;

namespace {

constexpr uint32_t kErrorBadPathname = 161;
constexpr uint32_t kErrorInvalidUserBuffer = 1784;
constexpr uint32_t kDigcfAllClasses = 0x04;
// Set in the Flags of interface data when the interface is present; an absent one gets 0.
constexpr uint32_t kSpintActive = 0x1;

// An opened key is a tree and the text of a path in it, not a pointer to a node, so each query
// looks the path up again. The shared pointers keep the tree and its machine alive for as long as
// the handle lives.
struct tRegistryHandle : tHandleBase {
   tRegistryHandle(std::shared_ptr<tInstalled> m, std::shared_ptr<const cRegistryTree> t,
                   std::string p, bool machineRegistry)
       : tHandleBase(tHandleKind::kRegistryKey, std::move(m)), tree(std::move(t)),
         path(std::move(p)), isMachineRegistry(machineRegistry) {}
   std::shared_ptr<const cRegistryTree> tree;
   std::string path;
   bool isMachineRegistry; // HKEY_LOCAL_MACHINE (not a device's hardware key)
};

// The set is a snapshot taken by setupDiGetClassDevsW: indices into the interface list of its own
// machine. Callers see a member as index + 1 in the Reserved fields, which memberOf turns back.
struct tDeviceInfoSet : tHandleBase {
   tDeviceInfoSet(std::shared_ptr<tInstalled> m) : tHandleBase(tHandleKind::kDeviceInfoSet, m) {}
   std::vector<size_t> members; // interface indices, in machine order
   // The set holds the interfaces of one class only (not DIGCF_ALLCLASSES).
   bool oneClass = false;
   // Meaningful only while oneClass is true.
   tGuid classGuid{};
};

// The registry tree and path that a key handle names: HKEY_LOCAL_MACHINE or an opened key.
struct tKeyRef {
   std::shared_ptr<const cRegistryTree> tree;
   std::string path;
   bool isMachineRegistry = false;
};

// Turns a key handle into a tree and a path. HKEY_LOCAL_MACHINE is a predefined value that is not
// in the handle table, so it is tested first; false leaves `out` untouched.
bool resolveKey(cServiceScope& scope, tHkey key, tKeyRef& out) {
   if (key == hkeyLocalMachine()) {
      auto machine = scope.machinePtr();
      // Shares ownership of the whole machine while pointing at its registry, so holding the tree
      // keeps the machine alive.
      out.tree = std::shared_ptr<const cRegistryTree>(machine, &machine->system->registry());
      out.path.clear();
      out.isMachineRegistry = true;
      return true;
   }
   auto* h = scope.findAs<tRegistryHandle>(key, tHandleKind::kRegistryKey);
   if (h == nullptr) {
      return false;
   }
   out.tree = h->tree;
   out.path = h->path;
   out.isMachineRegistry = h->isMachineRegistry;
   return true;
}

// Matches whole key names only: SOFTWARE matches itself and SOFTWARE\X, but not SOFTWAREX. Both
// arguments must already be in upper case.
bool startsWithKey(const std::string& upperPath, const char* upperPrefix) {
   const size_t n = std::strlen(upperPrefix);
   return upperPath.compare(0, n, upperPrefix) == 0 &&
          (upperPath.size() == n || upperPath[n] == '\\');
}

// The 32-bit view of HKEY_LOCAL_MACHINE\SOFTWARE, as on 64-bit Windows.
std::string redirect32(const std::string& path) {
   // The upper-case copy serves the comparison only; the path returned keeps the caller's
   // spelling.
   const std::string upper = nVirtual::upperCaseUtf8(path);
   // A path already under WOW6432Node stays as it is, so opening a subkey of a redirected key does
   // not insert the name twice.
   if (!startsWithKey(upper, "SOFTWARE") || startsWithKey(upper, "SOFTWARE\\WOW6432NODE")) {
      return path;
   }
   // SOFTWARE has 8 characters, so Software\Foo becomes Software\WOW6432Node\Foo. The rest is
   // either empty or begins with its own backslash.
   return path.substr(0, 8) + "\\WOW6432Node" + path.substr(8);
}

// Shared by the wide and narrow open calls, with the subkey in UTF-8. The error is the return
// value, as in the real registry calls; the last error is not set here.
int32_t openKey(tCall call, tHkey key, const std::string& subKey, uint32_t samDesired,
                tHkey* result) {
   cServiceScope scope(call);
   // Cleared before any check, so every failure below leaves the caller with a null key.
   if (result != nullptr) {
      *result = nullptr;
   }
   // An armed failure comes before the argument checks, so it is returned whatever the arguments
   // are.
   if (scope.injected()) {
      return int32_t(*scope.injected());
   }
   if (result == nullptr) {
      return int32_t(kErrorInvalidParameter);
   }
   tKeyRef parent;
   if (!resolveKey(scope, key, parent)) {
      return int32_t(kErrorInvalidHandle);
   }
   if (!subKey.empty() && subKey.front() == '\\') {
      return int32_t(kErrorBadPathname);
   }
   std::string sub = subKey;
   while (!sub.empty() && sub.back() == '\\') {
      sub.pop_back();
   }
   std::string path = parent.path;
   if (!sub.empty()) {
      // The root has an empty path, and joining to it must not produce a leading backslash.
      path = path.empty() ? sub : path + "\\" + sub;
   }
   // Redirection works on the joined path, not on the subkey alone: Foo opened with the 32-bit
   // flag under a key at SOFTWARE gives SOFTWARE\WOW6432Node\Foo. A device's hardware key has no
   // 32-bit view.
   if (parent.isMachineRegistry && (samDesired & kKeyWow64_32Key) != 0) {
      path = redirect32(path);
   }
   // An empty path is the root of the tree and opens without a lookup.
   if (!path.empty() && parent.tree->findKey(path) == nullptr) {
      return int32_t(kErrorFileNotFound);
   }
   // The handle stores the redirected path, so later queries and subkeys stay in the 32-bit view
   // without passing the flag again. Once added, the object belongs to the handle table until
   // destroyHandle, and its address is the key handed out.
   auto* h = new tRegistryHandle(scope.machinePtr(), parent.tree, path, parent.isMachineRegistry);
   scope.addHandle(h);
   *result = h;
   return 0;
}

// Converts the stored UTF-16LE bytes of a string value to UTF-8 for the narrow calls.
std::vector<uint8_t> narrowed(const nVirtual::tRegistryValue& v) {
   // Only the three string types hold text; the bytes of other types go out unchanged.
   if (v.type != kRegSz && v.type != kRegExpandSz && v.type != kRegMultiSz) {
      return v.data;
   }
   std::u16string wide;
   // Joins the low byte and then the high byte, so 0x41 0x00 gives U+0041. An odd last byte is
   // left out.
   for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
      wide.push_back(char16_t(v.data[i] | (v.data[i + 1] << 8)));
   }
   const std::string text = nVirtual::utf16ToUtf8(wide);
   return std::vector<uint8_t>(text.begin(), text.end());
}

// Shared by the wide and narrow queries. Null `data` asks for the size and type only and succeeds;
// a buffer that is too small gets the needed size and ERROR_MORE_DATA.
int32_t queryValue(tCall call, tHkey key, const std::string& name, uint32_t* reserved,
                   uint32_t* type, uint8_t* data, uint32_t* dataSize, bool narrow) {
   cServiceScope scope(call);
   if (scope.injected()) {
      return int32_t(*scope.injected());
   }
   tKeyRef ref;
   if (!resolveKey(scope, key, ref)) {
      return int32_t(kErrorInvalidHandle);
   }
   // A buffer without a size cannot be checked for room, so that pair is refused.
   if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
      return int32_t(kErrorInvalidParameter);
   }
   const nVirtual::tRegistryValue* v = ref.tree->findValue(ref.path, name);
   if (v == nullptr) {
      return int32_t(kErrorFileNotFound);
   }
   // Converted before the size is taken, because UTF-8 text seldom has the length of the stored
   // UTF-16: the size reported must be that of the bytes copied.
   const std::vector<uint8_t> bytes = narrow ? narrowed(*v) : v->data;
   // Written before the buffer check, so the caller learns the type even when the call ends with
   // ERROR_MORE_DATA.
   if (type != nullptr) {
      *type = v->type;
   }
   // `data` is null here too, by the check above, so there is nothing left to report.
   if (dataSize == nullptr) {
      return 0;
   }
   const uint32_t size = uint32_t(bytes.size());
   if (data != nullptr) {
      // No part of the value is copied when it does not fit: for 10 bytes and room for 4, the
      // buffer stays as it was and *dataSize becomes 10.
      if (*dataSize < size) {
         *dataSize = size;
         return int32_t(kErrorMoreData);
      }
      if (size != 0) {
         // Skipped for an empty value, whose vector may have a null data pointer.
         std::memcpy(data, bytes.data(), size);
      }
   }
   *dataSize = size;
   return 0;
}

} // namespace

// ---- Version ------------------------------------------------------------------------------

tBool getVersionExW(tOsVersionInfoW* info) {
   cServiceScope scope(tCall::kGetVersionExW);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   if (info == nullptr) {
      return failWith(kErrorInvalidParameter);
   }
   const uint32_t size = info->dwOSVersionInfoSize;
   // Two sizes are accepted: the plain structure and the extended one, which is 8 bytes longer.
   // The size also decides below whether the extra bytes are written.
   if (size != sizeof(tOsVersionInfoW) && size != sizeof(tOsVersionInfoW) + 8) {
      return failWith(kErrorInsufficientBuffer);
   }
   const nVirtual::tWindowsVersion& v = scope.machine().system->windowsVersion();
   if (v.fails) {
      return failWith(kErrorInvalidParameter);
   }
   info->dwMajorVersion = v.major;
   info->dwMinorVersion = v.minor;
   info->dwBuildNumber = v.build;
   info->dwPlatformId = 2; // VER_PLATFORM_WIN32_NT
   // An empty string here means that no service pack is installed.
   std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
   if (size > sizeof(tOsVersionInfoW)) {
      // OSVERSIONINFOEXW: service pack, suite mask, product type (workstation), reserved.
      auto* extra = reinterpret_cast<uint8_t*>(info) + sizeof(tOsVersionInfoW);
      // The 8 bytes are three 16-bit fields (service pack major, minor and suite mask), then one
      // byte of product type at offset 6 and one reserved byte.
      std::memset(extra, 0, 8);
      extra[6] = 1; // VER_NT_WORKSTATION
   }
   return 1;
}

// ---- Registry -----------------------------------------------------------------------------

int32_t regOpenKeyExW(tHkey key, const char16_t* subKey, uint32_t options, uint32_t samDesired,
                      tHkey* result) {
   (void)options;
   // A null subkey becomes an empty one, for which openKey gives a new handle to the same key.
   const std::string sub = subKey != nullptr ? nVirtual::utf16ToUtf8(subKey) : std::string();
   return openKey(tCall::kRegOpenKeyExW, key, sub, samDesired, result);
}

int32_t regQueryValueExW(tHkey key, const char16_t* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataSize) {
   const std::string name = valueName != nullptr ? nVirtual::utf16ToUtf8(valueName) : std::string();
   return queryValue(tCall::kRegQueryValueExW, key, name, reserved, type, data, dataSize, false);
}

int32_t regOpenKeyExA(tHkey key, const char* subKey, uint32_t options, uint32_t samDesired,
                      tHkey* result) {
   (void)options;
   // The narrow text is passed on unchanged, so it is read as UTF-8, the form the wide call
   // converts to.
   return openKey(tCall::kRegOpenKeyExA, key, subKey != nullptr ? subKey : "", samDesired, result);
}

int32_t regQueryValueExA(tHkey key, const char* valueName, uint32_t* reserved, uint32_t* type,
                         uint8_t* data, uint32_t* dataSize) {
   return queryValue(tCall::kRegQueryValueExA, key, valueName != nullptr ? valueName : "", reserved,
                     type, data, dataSize, true);
}

int32_t regCloseKey(tHkey key) {
   cServiceScope scope(tCall::kRegCloseKey);
   if (scope.injected()) {
      return int32_t(*scope.injected());
   }
   // The predefined key has no entry in the table, so closing it succeeds and changes nothing.
   if (key == hkeyLocalMachine()) {
      return 0;
   }
   return scope.destroyHandle(key, tHandleKind::kRegistryKey) ? 0 : int32_t(kErrorInvalidHandle);
}

// ---- Handles ------------------------------------------------------------------------------

tBool closeHandle(tHandle handle) {
   cServiceScope scope(tCall::kCloseHandle, false);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   // The kind is not known from the value, so each closable kind is tried in turn; destroyHandle
   // is false for a handle of another kind.
   if (scope.destroyHandle(handle, tHandleKind::kFile)) {
      return 1;
   }
   if (scope.destroyHandle(handle, tHandleKind::kDevice)) {
      // Its requests in flight are dropped; a wait for the device must see it gone.
      scope.notifyAll();
      return 1;
   }
   // Registry keys, find handles and device sets have close calls of their own. A live one is left
   // open and reported as an invalid handle; only a value that is none of these is tried as a
   // mutex.
   if (scope.find(handle, tHandleKind::kRegistryKey) == nullptr &&
       scope.find(handle, tHandleKind::kFind) == nullptr &&
       scope.find(handle, tHandleKind::kDeviceInfoSet) == nullptr && closeVirtualMutex(handle)) {
      return 1;
   }
   return failWith(kErrorInvalidHandle);
}

// ---- SetupAPI -----------------------------------------------------------------------------

namespace {

// The interface that interface data of a set names; null when it is none of the set's.
const nVirtual::tDeviceInterface* memberOf(tDeviceInfoSet* set, uintptr_t reserved,
                                           size_t* index = nullptr) {
   // Reserved holds index + 1, so zeroed interface data never names the first interface.
   if (reserved == 0) {
      return nullptr;
   }
   const size_t i = size_t(reserved - 1);
   // The members are in ascending machine order.
   const auto it = std::lower_bound(set->members.begin(), set->members.end(), i);
   // lower_bound gives the first member not below `i`, which may be a later one. The comparison
   // also turns away interfaces that exist on the machine but were filtered out of this set.
   if (it == set->members.end() || *it != i) {
      return nullptr;
   }
   if (index != nullptr) {
      *index = i;
   }
   // Points into the machine that the set keeps alive, so it must not be used after the set is
   // destroyed.
   return &set->machine->system->interfaces()[i];
}

// Each interface counts as a device of its own, numbered index + 1. The caller's cbSize is not
// changed.
void fillDeviceInfo(tSpDevInfoData* device, const nVirtual::tDeviceInterface& d, size_t index) {
   device->ClassGuid = d.classGuid;
   device->DevInst = uint32_t(index + 1);
   device->Reserved = uintptr_t(index + 1);
}

// Shared by both detail calls: checks the arguments, reports the required size and fills the
// device information; true when the path may be copied.
bool detailCommon(cServiceScope& scope, tHdevinfo set, tSpDeviceInterfaceData* data, void* detail,
                  uint32_t detailSize, uint32_t* requiredSize, tSpDevInfoData* device,
                  uint32_t required, const nVirtual::tDeviceInterface*& d) {
   // Nothing is written to the caller's structures until all the argument checks have passed. Each
   // false return has set the last error, so the callers just return 0.
   auto* s = scope.findAs<tDeviceInfoSet>(set, tHandleKind::kDeviceInfoSet);
   if (s == nullptr) {
      failWith(kErrorInvalidHandle);
      return false;
   }
   if (data == nullptr || data->cbSize != sizeof(tSpDeviceInterfaceData)) {
      failWith(kErrorInvalidUserBuffer);
      return false;
   }
   size_t index = 0;
   d = memberOf(s, data->Reserved, &index);
   if (d == nullptr) {
      failWith(kErrorInvalidParameter);
      return false;
   }
   if (device != nullptr && device->cbSize != sizeof(tSpDevInfoData)) {
      failWith(kErrorInvalidUserBuffer);
      return false;
   }
   // A null buffer is allowed only with size 0, which is the way to ask for the required size.
   if (detail == nullptr && detailSize != 0) {
      failWith(kErrorInvalidUserBuffer);
      return false;
   }
   // 5 bytes are the 4-byte size field and at least one more. The length is tested first, so
   // cbSize is not read from a shorter buffer. The wide call comes through here too, and its
   // cbSize must also be 8.
   if (detail != nullptr &&
       (detailSize < 5 || static_cast<tSpDeviceInterfaceDetailDataA*>(detail)->cbSize != 8)) {
      failWith(kErrorInvalidUserBuffer);
      return false;
   }
   if (requiredSize != nullptr) {
      *requiredSize = required;
   }
   // Filled before the room check, so a call that only asks for the size still gets the device
   // information.
   if (device != nullptr) {
      fillDeviceInfo(device, *d, index);
   }
   // Asking for the size also ends here: the call fails with ERROR_INSUFFICIENT_BUFFER although
   // *requiredSize is now valid. Callers then repeat it with a buffer of that size.
   if (detail == nullptr || detailSize < required) {
      failWith(kErrorInsufficientBuffer);
      return false;
   }
   return true;
}

} // namespace

tHdevinfo setupDiGetClassDevsW(const tGuid* classGuid, const char16_t* enumerator, void* parent,
                               uint32_t flags) {
   (void)enumerator;
   (void)parent;
   cServiceScope scope(tCall::kSetupDiGetClassDevsW);
   if (scope.injected()) {
      return failHandle(*scope.injected());
   }
   // The class may be null only when all classes are asked for; the filter below relies on this
   // when it dereferences classGuid.
   if (classGuid == nullptr && (flags & kDigcfAllClasses) == 0) {
      return failHandle(kErrorInvalidParameter);
   }
   auto* set = new tDeviceInfoSet(scope.machinePtr());
   if ((flags & kDigcfAllClasses) == 0) {
      set->oneClass = true;
      set->classGuid = *classGuid;
   }
   if ((flags & kDigcfDeviceInterface) != 0) {
      const auto& interfaces = scope.machine().system->interfaces();
      // Walking the list in ascending order keeps `members` sorted, which the binary search in
      // memberOf needs.
      for (size_t i = 0; i < interfaces.size(); ++i) {
         const bool classMatches =
             (flags & kDigcfAllClasses) != 0 || interfaces[i].classGuid == *classGuid;
         // Without DIGCF_PRESENT, absent interfaces join the set as well.
         const bool shown = (flags & kDigcfPresent) == 0 || interfaces[i].present;
         if (classMatches && shown) {
            set->members.push_back(i);
         }
      }
   }
   scope.addHandle(set);
   // A set without members is a success too, so the last error is cleared rather than left from an
   // earlier call.
   setLastError(kErrorSuccess);
   return set;
}

tBool setupDiEnumDeviceInterfaces(tHdevinfo set, tSpDevInfoData* device, const tGuid* classGuid,
                                  uint32_t index, tSpDeviceInterfaceData* data) {
   cServiceScope scope(tCall::kSetupDiEnumDeviceInterfaces);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   auto* s = scope.findAs<tDeviceInfoSet>(set, tHandleKind::kDeviceInfoSet);
   if (s == nullptr) {
      return failWith(kErrorInvalidHandle);
   }
   if (classGuid == nullptr || data == nullptr) {
      return failWith(kErrorInvalidParameter);
   }
   if (data->cbSize != sizeof(tSpDeviceInterfaceData)) {
      return failWith(kErrorInvalidUserBuffer);
   }
   // The list comes from the set's own machine, since the member indices are valid only there.
   const auto& interfaces = s->machine->system->interfaces();
   if (s->oneClass && device == nullptr) {
      // Every member is of the set's class: the index names the member.
      if (!(s->classGuid == *classGuid) || index >= s->members.size()) {
         return failWith(kErrorNoMoreItems);
      }
      const size_t m = s->members[index];
      data->InterfaceClassGuid = interfaces[m].classGuid;
      data->Flags = interfaces[m].present ? kSpintActive : 0;
      data->Reserved = uintptr_t(m + 1);
      return 1;
   }
   // `index` counts only the members that pass both filters. With classes A, B, A, asking for A at
   // index 1 counts the first, skips the second and returns the third.
   uint32_t seen = 0;
   for (size_t m : s->members) {
      if (!(interfaces[m].classGuid == *classGuid)) {
         continue;
      }
      // Reserved values are unique within a set, so with a device given at most one member matches
      // and only index 0 can succeed.
      if (device != nullptr && device->Reserved != uintptr_t(m + 1)) {
         continue;
      }
      if (seen++ == index) {
         data->InterfaceClassGuid = interfaces[m].classGuid;
         data->Flags = interfaces[m].present ? kSpintActive : 0;
         data->Reserved = uintptr_t(m + 1);
         return 1;
      }
   }
   // The normal end of an enumeration: callers raise the index until they get this error.
   return failWith(kErrorNoMoreItems);
}

tBool setupDiGetDeviceInterfaceDetailA(tHdevinfo set, tSpDeviceInterfaceData* data,
                                       tSpDeviceInterfaceDetailDataA* detail, uint32_t detailSize,
                                       uint32_t* requiredSize, tSpDevInfoData* device) {
   cServiceScope scope(tCall::kSetupDiGetDeviceInterfaceDetailA);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   // Required size: the size field (4 bytes), the path and its NUL.
   const nVirtual::tDeviceInterface* d = nullptr;
   // The path length is needed before detailCommon runs, so the set and the member are looked up
   // here first. Where that fails, `required` stays 0 and detailCommon finds the same fault and
   // sets its error.
   auto* s = scope.findAs<tDeviceInfoSet>(set, tHandleKind::kDeviceInfoSet);
   uint32_t required = 0;
   if (s != nullptr && data != nullptr && data->cbSize == sizeof(tSpDeviceInterfaceData)) {
      if (const auto* m = memberOf(s, data->Reserved)) {
         // A path of 20 bytes needs 4 + 20 + 1 = 25.
         required = uint32_t(4 + m->path.size() + 1);
      }
   }
   if (!detailCommon(scope, set, data, detail, detailSize, requiredSize, device, required, d)) {
      return 0;
   }
   // The path starts directly after the 4-byte size field. The copy includes the NUL, and
   // detailCommon has made sure that `required` bytes fit.
   std::memcpy(reinterpret_cast<uint8_t*>(detail) + 4, d->path.c_str(), d->path.size() + 1);
   return 1;
}

tBool setupDiGetDeviceInterfaceDetailW(tHdevinfo set, tSpDeviceInterfaceData* data, void* detail,
                                       uint32_t detailSize, uint32_t* requiredSize,
                                       tSpDevInfoData* device) {
   cServiceScope scope(tCall::kSetupDiGetDeviceInterfaceDetailW);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   const nVirtual::tDeviceInterface* d = nullptr;
   auto* s = scope.findAs<tDeviceInfoSet>(set, tHandleKind::kDeviceInfoSet);
   uint32_t required = 0;
   std::u16string wide;
   if (s != nullptr && data != nullptr && data->cbSize == sizeof(tSpDeviceInterfaceData)) {
      if (const auto* m = memberOf(s, data->Reserved)) {
         wide = nVirtual::utf8ToUtf16(m->path);
         // Counted in 16-bit units with the NUL: a path of 20 units needs 4 + 21 * 2 = 46 bytes.
         required = uint32_t(4 + (wide.size() + 1) * 2);
      }
   }
   if (!detailCommon(scope, set, data, detail, detailSize, requiredSize, device, required, d)) {
      return 0;
   }
   // Adds the NUL that `required` already counts, so the copy is exactly `required` - 4 bytes.
   wide.push_back(0);
   std::memcpy(static_cast<uint8_t*>(detail) + 4, wide.data(), wide.size() * 2);
   return 1;
}

tHkey setupDiOpenDevRegKey(tHdevinfo set, tSpDevInfoData* device, uint32_t scopeFlags,
                           uint32_t hwProfile, uint32_t keyType, uint32_t samDesired) {
   (void)hwProfile;
   (void)samDesired;
   cServiceScope scope(tCall::kSetupDiOpenDevRegKey);
   if (scope.injected()) {
      return failHandle(*scope.injected());
   }
   auto* s = scope.findAs<tDeviceInfoSet>(set, tHandleKind::kDeviceInfoSet);
   if (s == nullptr) {
      return failHandle(kErrorInvalidHandle);
   }
   if (device == nullptr || device->cbSize != sizeof(tSpDevInfoData)) {
      return failHandle(kErrorInvalidUserBuffer);
   }
   size_t index = 0;
   // The device is recognised by the Reserved value that fillDeviceInfo wrote, so it must come
   // from a detail call and belong to a member of this set.
   if (memberOf(s, device->Reserved, &index) == nullptr) {
      return failHandle(kErrorInvalidParameter);
   }
   // hardwareKeys runs parallel to the interface list, so the same index serves both.
   const auto& key = s->machine->hardwareKeys[index];
   // Only the global hardware key of a device is modelled; other scopes or key types are answered
   // as a key that does not exist.
   if (key == nullptr || keyType != kDiregDev || scopeFlags != kDicsFlagGlobal) {
      return failHandle(kErrorKeyDoesNotExist);
   }
   // The empty path is the root of the device's own tree, and false keeps 32-bit redirection away
   // from it. The handle holds the machine itself, so the key stays usable after the set is
   // destroyed; regCloseKey closes it.
   auto* h = new tRegistryHandle(s->machine, key, std::string(), false);
   scope.addHandle(h);
   return h;
}

tBool setupDiDestroyDeviceInfoList(tHdevinfo set) {
   cServiceScope scope(tCall::kSetupDiDestroyDeviceInfoList);
   if (scope.injected()) {
      return failWith(*scope.injected());
   }
   return scope.destroyHandle(set, tHandleKind::kDeviceInfoSet) ? 1 : failWith(kErrorInvalidHandle);
}

} // namespace nOs
} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
