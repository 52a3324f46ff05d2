// The virtual system: a plain C++ model of one machine as the library sees it (registry, Windows
// version, drives, PCI hierarchy, device interfaces and their drivers), the builder that tests use
// to describe one, and the process-wide services around the machine that is installed (counters
// of what was called, failures of chosen calls, open handles).
//
// The model and the file loader (cVirtualSystem, readSystemFile, parseSystemText, the bridge-access
// operations of cPciModel) are portable C++; the host file system services that use the drive
// table live in the Linux backend.
//
// Everything here is thread-safe: the installed machine is replaced as a whole, and handles opened
// on a machine keep that machine alive until they are closed.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "krapal/os/os.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

using nKRAPAL000::nOs::tGuid;

// ---- Registry -------------------------------------------------------------------------------

// The order of names in the indexes of the registry tree and of the file reader's duplicate-key
// check, counting every comparison made, so that tests can bound how the work grows with the
// number of names.
struct tCountedNameLess {
   using is_transparent = void;
   bool operator()(std::string_view a, std::string_view b) const;
};
uint64_t nameComparisons();
void resetNameComparisons();

// One value as the registry stores it: string types hold UTF-16LE bytes (with their NUL), as a
// wide query returns them; a narrow query converts string types to UTF-8.
struct tRegistryValue {
   std::string name; // UTF-8, as written
   uint32_t type = nKRAPAL000::nOs::kRegNone;
   std::vector<uint8_t> data;
};

struct tRegistryKey {
   std::string path; // as first written, backslash-separated, no leading or trailing backslash
   std::vector<tRegistryValue> values; // in the order first written
   // The upper-cased name of each value to its place in `values`; kept by cRegistryTree.
   std::map<std::string, size_t, tCountedNameLess> valueIndex;
};

// A tree of keys addressed by backslash-separated paths. Key and value names compare without
// regard to letter case. Adding a key adds its parents.
class cRegistryTree {
public:
   // The key at `path`, created (with its parents) when missing. "" is the root.
   tRegistryKey& key(std::string_view path);
   const tRegistryKey* findKey(std::string_view path) const;
   bool removeKey(std::string_view path); // with its subkeys

   void setValue(std::string_view keyPath, tRegistryValue value); // replaces a value of that name
   void setString(std::string_view keyPath, std::string_view name, std::string_view text,
                  uint32_t type = nKRAPAL000::nOs::kRegSz);
   void setDword(std::string_view keyPath, std::string_view name, uint32_t value);
   void setQword(std::string_view keyPath, std::string_view name, uint64_t value);
   void setBytes(std::string_view keyPath, std::string_view name, uint32_t type,
                 std::vector<uint8_t> bytes);
   void setMultiString(std::string_view keyPath, std::string_view name,
                       const std::vector<std::string>& texts);
   bool removeValue(std::string_view keyPath, std::string_view name);
   const tRegistryValue* findValue(std::string_view keyPath, std::string_view name) const;

   const std::map<std::string, tRegistryKey>& keys() const { return keys_; }
   bool empty() const { return keys_.empty(); }
   size_t keyCount() const { return keys_.size(); }

private:
   std::map<std::string, tRegistryKey> keys_; // by upper-cased path
};

// ---- PCI ------------------------------------------------------------------------------------

struct tPciLocation {
   uint8_t bus = 0;
   uint8_t device = 0;   // 0..31
   uint8_t function = 0; // 0..7
   bool operator==(const tPciLocation&) const = default;
};

// A function's PCI Express link as it trained (speed, width) and as this end can train it
// (capable). Speeds are the codes of the Link Capabilities and Link Status registers: 1 to 6 are
// 2.5, 5, 8, 16, 32 and 64 GT/s; any other code is a speed this model does not name.
struct tPciLink {
   uint8_t speed = 0;
   uint8_t width = 0;
   uint8_t capableSpeed = 0;
   uint8_t capableWidth = 0;
   // The device/port type of the PCI Express capability (0 endpoint, 4 root port, 5 upstream
   // port, 6 downstream port, ...), where the configuration space told it.
   std::optional<uint8_t> portType;
   bool operator==(const tPciLink&) const = default;
};

// "2.5GT/s" for 1 up to "64GT/s" for 6, as lspci writes link speeds; "unknown" for any other.
const char* pciLinkSpeedText(uint8_t code);
// The code of a speed written so ("unknown" is 0); none for another text.
std::optional<uint8_t> pciLinkSpeedCode(std::string_view text);

struct tPciFunction {
   tPciLocation at;
   uint16_t vendorId = 0;
   uint16_t deviceId = 0;
   uint16_t subsystemVendorId = 0;
   uint16_t subsystemId = 0;
   std::optional<uint8_t> secondaryBus; // set: the function is a bridge
   // A bridge's highest bus behind it, when known (getBridgeProperty 4).
   std::optional<uint8_t> subordinateBus;
   // Set: the function has a PCI Express link (getFunctionLink).
   std::optional<tPciLink> link;
   // Read from a real hierarchy (an lspci dump or a sysfs folder): its bridges are data as the
   // hardware holds them, so a secondary bus that loops back is no fault of the file.
   bool fromSource = false;
   // Read from a configuration space that ends before the capability list of this bridge does:
   // its subsystem identifiers (0) may lie beyond what could be read.
   bool subsystemBeyondConfig = false;
};

enum class tBridgeOp : uint8_t {
   kInitializeBridgeAccess,
   kFinalizeBridgeAccess,
   kFindBridgesById,
   kGetBridgeLocation,
   kOpenFunction,
   kGetFunctionIds,
   kGetBridgeProperty,
   kGetRootBuses,
   kGetParentBridge,
};
inline constexpr size_t kBridgeOpCount = 9;
const char* bridgeOpName(tBridgeOp op);
std::optional<tBridgeOp> bridgeOpFromName(std::string_view name);

// Makes one bridge-access operation return `code` instead of its normal answer. A negative code
// writes no outputs; a code of 0 or above lets the operation answer normally and returns the
// code in place of its success. The optional fields narrow which calls it hits:
//  - id: findBridgesById: the identifiers searched; operations on a handle, openFunction: the
//    identifiers of the function concerned; getParentBridge: the parent bridge found.
//  - at: operations on a handle: the function's location; openFunction: the location asked;
//    getParentBridge: the parent bridge found.
//  - bus: getParentBridge: the bus asked.
// times: how many hits fail (0: every one).
struct tPciFault {
   tBridgeOp op = tBridgeOp::kInitializeBridgeAccess;
   std::optional<uint32_t> id; // vendor << 16 | device
   std::optional<tPciLocation> at;
   std::optional<uint8_t> bus;
   int32_t code = -1;
   uint32_t times = 0;
};

// ---- Device interfaces and drivers ---------------------------------------------------------

// A driver's answer to one control code. kPending: DeviceIoControl fails with ERROR_IO_PENDING
// (when an OVERLAPPED structure is given, the request is then in flight on the handle); such a
// request never completes until it is cancelled, or, when `completes`, completes `afterMs`
// milliseconds later with the words of the reply (value, status or echo).
struct tDriverReply {
   enum class tKind : uint8_t { kWords, kError, kPending };
   tKind kind = tKind::kWords;
   uint32_t value = 0;     // output word 0
   uint32_t status = 0;    // output word 1
   bool echo = false;      // status word = input word 0
   uint32_t error = 0;     // kError: the Windows error of the failed DeviceIoControl
   bool completes = false; // kPending: completes after afterMs (else only a cancel ends it)
   uint32_t afterMs = 0;

   static tDriverReply words(uint32_t value, uint32_t status);
   static tDriverReply echoed(uint32_t value);
   static tDriverReply failing(uint32_t error);
   static tDriverReply pending();
   static tDriverReply pendingFor(uint32_t afterMs, uint32_t value, uint32_t status);
};

struct tDriver {
   uint32_t openError = 0; // non-zero: CreateFileA fails with this Windows error
   std::map<uint32_t, tDriverReply> requests;
};

struct tDeviceInterface {
   tGuid classGuid{};
   std::string path;    // narrow device path
   bool present = true; // false: hidden from DIGCF_PRESENT enumeration (the path still opens)
   std::optional<tPciLocation> function; // fills "BusProperties" from that PCI function
   bool hasHardwareKey = false;          // explicit values (or `function`) give one
   cRegistryTree hardwareKey;            // explicit values; they override those of `function`
   std::optional<tDriver> driver;
};

// ---- The machine ----------------------------------------------------------------------------

struct tWindowsVersion {
   bool fails = false;
   uint32_t major = 10;
   uint32_t minor = 0;
   uint32_t build = 19045;
};

class cVirtualSystem {
public:
   cVirtualSystem();

   // Builder. Every operation returns the system, so calls chain.
   cVirtualSystem& setWindowsVersion(uint32_t major, uint32_t minor);
   cVirtualSystem& setWindowsVersionFails(bool fails = true);
   // Letter A-Z (either case) -> host folder; a relative folder is taken relative to the current
   // directory of the process at this call.
   cVirtualSystem& setDrive(char letter, std::string hostFolder);
   cVirtualSystem& removeDrive(char letter);
   // The host folder that rooted paths ("\\opt\\kr" or "/opt/kr", no drive letter) name, as on
   // a Linux host; empty (the default): a rooted path names nothing, as on Windows without a
   // current drive. A relative folder is taken relative to the current directory at this call.
   cVirtualSystem& setRootFolder(std::string hostFolder);

   cRegistryTree& registry() { return registry_; }
   const cRegistryTree& registry() const { return registry_; }
   cVirtualSystem& setRegistryString(std::string_view key, std::string_view name,
                                     std::string_view text,
                                     uint32_t type = nKRAPAL000::nOs::kRegSz);
   cVirtualSystem& setRegistryDword(std::string_view key, std::string_view name, uint32_t value);
   cVirtualSystem& setRegistryBytes(std::string_view key, std::string_view name, uint32_t type,
                                    std::vector<uint8_t> bytes);
   cVirtualSystem& addRegistryKey(std::string_view key);

   // A bridge when secondaryBus is given.
   cVirtualSystem& addPciFunction(tPciLocation at, uint16_t vendorId, uint16_t deviceId,
                                  std::optional<uint8_t> secondaryBus = std::nullopt,
                                  uint16_t subsystemVendorId = 0, uint16_t subsystemId = 0);
   cVirtualSystem& addPciFunction(const tPciFunction& function);
   cVirtualSystem& setRootBuses(std::vector<uint8_t> buses);
   // The PCI domain the functions belong to (the bridge-access operations carry none).
   cVirtualSystem& setPciDomain(uint32_t domain);
   cVirtualSystem& addPciFault(const tPciFault& fault);

   // Returns the new interface for further settings; the reference lives until the next
   // addInterface.
   tDeviceInterface& addInterface(const tGuid& classGuid, std::string path);
   tDeviceInterface& addInterface(const tDeviceInterface& deviceInterface);

   // Checks that the machine is consistent: locations unique and in range, one bridge per
   // secondary bus, no loop of bridges, interfaces' functions present. Bridges read from a real
   // hierarchy (fromSource) are taken as they are: two of them may name one secondary bus, and
   // their buses may loop. On failure `error` says
   // why and `index` (when not null) names the offending PCI function or interface.
   bool validate(std::string& error, size_t* index = nullptr, bool* isInterface = nullptr) const;

   // Read access.
   const tWindowsVersion& windowsVersion() const { return version_; }
   const std::array<std::string, 26>& drives() const { return drives_; }
   const std::string& rootFolder() const { return rootFolder_; }
   const std::vector<tPciFunction>& pciFunctions() const { return functions_; }
   const std::optional<std::vector<uint8_t>>& explicitRootBuses() const { return rootBuses_; }
   uint32_t pciDomain() const { return pciDomain_; }
   std::vector<uint8_t> rootBuses() const; // explicit, or every bus with a function that is no
                                           // bridge's secondary bus, ascending
   const std::vector<tPciFault>& pciFaults() const { return faults_; }
   const std::vector<tDeviceInterface>& interfaces() const { return interfaces_; }

   // The first function at that location, in constant time for every location in range.
   const tPciFunction* findFunction(const tPciLocation& at) const;
   // The first bridge whose secondary bus is `bus`, or null; constant time.
   const tPciFunction* parentBridgeOf(uint8_t bus) const;
   // The indices in pciFunctions() of the bridges with these identifiers, in the order of the
   // functions; null when there is none.
   const std::vector<uint32_t>* bridgesWithIds(uint16_t vendorId, uint16_t deviceId) const;
   // The hardware key of an interface as the driver publishes it (function values, then the
   // explicit ones); null when the interface has none.
   std::shared_ptr<const cRegistryTree> hardwareKeyOf(size_t interfaceIndex) const;

private:
   // Keeps the lookup tables of the functions up to date for the function just added.
   void indexFunction(size_t index);

   tWindowsVersion version_;
   std::array<std::string, 26> drives_;
   std::string rootFolder_;
   cRegistryTree registry_;
   std::vector<tPciFunction> functions_;
   // Lookup tables over functions_, filled as functions are added (indices into functions_,
   // kNoIndex where none): the first function at each in-range location, by the low 16 bits of
   // its handle (empty until the first function); the first bridge for each secondary bus; the
   // buses that hold a function; the bridges by vendor << 16 | device.
   static constexpr uint32_t kNoIndex = UINT32_MAX;
   std::vector<uint32_t> byLocation_;
   std::array<uint32_t, 256> parentOfBus_;
   std::array<bool, 256> busUsed_{};
   std::unordered_map<uint32_t, std::vector<uint32_t>> bridgesById_;
   std::optional<std::vector<uint8_t>> rootBuses_;
   uint32_t pciDomain_ = 0;
   std::vector<tPciFault> faults_;
   std::vector<tDeviceInterface> interfaces_;
};

// ---- Bridge access over a machine (portable; the caller serialises the calls) ---------------
//
// Codes, besides the success 0 and the codes of the machine's faults:
//   -313001  the handle names no PCI function of the machine
//   -313002  getRootBuses / findBridgesById: the array is too small; the count tells the size
//   -313003  openFunction: no function at that location
//   -313004  a required pointer argument is null
//   -313005  getBridgeProperty: a property other than 3 (the secondary bus) and 4 (the
//            subordinate bus), or 4 of a bridge whose subordinate bus is not known
//   -313006  getBridgeProperty: the function is no bridge
//   -313007  getParentBridge: no bridge has that bus as its secondary bus
// Handles are stable 32-bit values derived from the function's location:
// 0x00010000 | bus << 8 | device << 3 | function. The operations do not require
// initializeBridgeAccess to have been called; they count and answer every call.
inline constexpr int32_t kBafInvalidHandle = -313001;
inline constexpr int32_t kBafArrayTooSmall = -313002;
inline constexpr int32_t kBafNoFunction = -313003;
inline constexpr int32_t kBafNullArgument = -313004;
inline constexpr int32_t kBafUnknownProperty = -313005;
inline constexpr int32_t kBafNotABridge = -313006;
inline constexpr int32_t kBafNoParentBridge = -313007;

uint32_t pciHandleOf(const tPciLocation& at);

class cPciModel {
public:
   explicit cPciModel(std::shared_ptr<const cVirtualSystem> system);
   const cVirtualSystem& system() const { return *system_; }

   int32_t initializeBridgeAccess();
   int32_t finalizeBridgeAccess();
   int32_t findBridgesById(uint32_t* handles, uint32_t* count, uint16_t vendorId,
                           uint16_t deviceId);
   int32_t getBridgeLocation(uint32_t handle, uint8_t* bus, uint8_t* device, uint8_t* function);
   int32_t openFunction(uint32_t* handle, uint32_t bus, uint32_t device, uint8_t function);
   int32_t getFunctionIds(uint32_t handle, uint16_t* vendorId, uint16_t* deviceId,
                          uint16_t* subsystemVendorId, uint16_t* subsystemId);
   int32_t getBridgeProperty(uint32_t handle, uint32_t property, uint32_t* value);
   int32_t getRootBuses(uint8_t* buses, uint32_t* count);
   int32_t getParentBridge(uint32_t* handle, uint8_t bus);

private:
   const tPciFunction* byHandle(uint32_t handle) const;
   const tPciFunction* parentOf(uint8_t bus) const;
   // The fault that hits this call, counted; null when none.
   const tPciFault* hit(tBridgeOp op, const tPciFunction* function,
                        std::optional<uint32_t> searchedId, std::optional<tPciLocation> at,
                        std::optional<uint8_t> bus);

   std::shared_ptr<const cVirtualSystem> system_;
   std::vector<uint32_t> faultHits_;
};

// ---- The file format ------------------------------------------------------------------------

struct tLoadError {
   uint32_t line = 0; // 1-based; 0 when the fault has no place in the text
   uint32_t column = 0;
   std::string message;
   bool unreadable = false;  // the file could not be read at all
   std::string text() const; // "line L, column C: message"
};

// Parses the text of a virtual system file. Relative drive folders are taken relative to
// `baseFolder`. Never throws; on failure `out` is unspecified and `error` says what and where.
bool parseSystemText(std::string_view text, const std::string& baseFolder, cVirtualSystem& out,
                     tLoadError& error);
// Reads and parses a file; relative drive folders are relative to the file's folder.
bool readSystemFile(const std::string& path, cVirtualSystem& out, tLoadError& error);

// A message that names files and quotes a system file, fit for a terminal: C0 control characters
// but the line feed and DEL written "\xHH", C1 control characters (U+0080 to U+009F in UTF-8)
// "\u00HH", a byte 0x80 to 0x9F outside a UTF-8 sequence "\xHH"; everything else as it is.
std::string terminalMessage(std::string_view text);

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional).
std::optional<tGuid> parseGuid(std::string_view text);

// ---- The installed machine and its counters (process-wide) ----------------------------------

// Every counted service: the OS calls of the virtual backend and the bridge-access operations,
// plus two counters that split GetFileTime by what the handle names and one of the host calls
// that the file services make to find the host path of a Windows path.
enum class tCall : uint32_t {
   kGetVersionExW,
   kRegOpenKeyExW,
   kRegQueryValueExW,
   kRegOpenKeyExA,
   kRegQueryValueExA,
   kRegCloseKey,
   kFindFirstFileW,
   kFindNextFileW,
   kFindClose,
   kCreateFileW,
   kGetFileTime,
   kWfopen,
   kSetupDiGetClassDevsW,
   kSetupDiEnumDeviceInterfaces,
   kSetupDiGetDeviceInterfaceDetailA,
   kSetupDiGetDeviceInterfaceDetailW,
   kSetupDiOpenDevRegKey,
   kSetupDiDestroyDeviceInfoList,
   kCreateFileA,
   kDeviceIoControl,
   kCloseHandle,
   kWaitForSingleObject, // on device handles (the process lock's waits are not counted)
   kGetOverlappedResult,
   kCancelIoEx,
   kInitializeBridgeAccess,
   kFinalizeBridgeAccess,
   kFindBridgesById,
   kGetBridgeLocation,
   kOpenFunction,
   kGetFunctionIds,
   kGetBridgeProperty,
   kGetRootBuses,
   kGetParentBridge,
   // Counters only (no failure point of their own).
   kFolderTimeReads, // GetFileTime on a folder handle
   kFileTimeReads,   // GetFileTime on a file handle
   kHostPathLookups, // host file-system calls (stat, lstat, opendir) made to resolve paths
   kFolderListings,  // host folders read entry by entry (a search, or a lookup without case)
   kCount
};
inline constexpr size_t kCallCount = size_t(tCall::kCount);
const char* callName(tCall call);

using tCallCounts = std::array<uint64_t, kCallCount>;

uint64_t callCount(tCall call);
tCallCounts callCounts();
void resetCallCounts();

// Makes the nth call of `call` from now (1: the next one) fail with `error`: a Windows error for
// the OS services (the call fails the way Windows reports that error; _wfopen returns null), the
// returned code (as int32_t) for the bridge-access operations. Several failures may be armed.
void failCall(tCall call, uint32_t nth, uint32_t error);
void clearCallFailures();

// What the latest CreateFileA and CreateFileW calls asked for, and the input of the latest
// device requests, oldest first; the last kRecordLimit of each are kept. resetCallCounts
// clears them. For tests.
inline constexpr size_t kRecordLimit = 64;
struct tOpenRecord {
   tCall call = tCall::kCreateFileA; // kCreateFileA or kCreateFileW
   std::string name;                 // UTF-8
   uint32_t access = 0;
   uint32_t share = 0;
   bool securityAttributes = false; // given (not null)
   uint32_t disposition = 0;
   uint32_t flags = 0;
   bool templateFile = false; // given (not null)
};
std::vector<tOpenRecord> openRecords();
struct tRequestRecord {
   std::string path; // the device path of the interface the handle was opened on
   uint32_t controlCode = 0;
   std::vector<uint8_t> input;
   bool overlapped = false; // an OVERLAPPED structure was given
};
std::vector<tRequestRecord> requestRecords();

// The clock of requests left pending. On the host's clock (the default) a wait for a device
// takes the real time it names; on the simulated clock time stands still, a wait returns at once
// and moves the clock on by that time, so that time-outs are exercised without waiting and
// without depending on how fast the host runs (tests, fuzzing).
void useSimulatedClock(bool simulated);
// The manual clock: simulated time that stands still until advanceManualClock moves it. A wait
// for a device does not move it but blocks until the clock reaches the wait's time (or a cancel
// or a close wakes it), so that a test can let other threads run while a request is pending and
// then complete it at a time of its choosing. useSimulatedClock ends it.
void useManualClock(bool manual);
// Moves the manual clock on and wakes the waits; nothing on the other clocks.
void advanceManualClock(std::chrono::milliseconds by);
// The service calls that wait for a device now (WaitForSingleObject or GetOverlappedResult on a
// device handle, between their checks), on any clock.
uint32_t deviceWaits();

// Handles of the virtual backend that are open now, by kind.
struct tOpenHandles {
   uint64_t registryKeys = 0;
   uint64_t findSearches = 0;
   uint64_t files = 0;
   uint64_t devices = 0;
   uint64_t deviceInfoSets = 0;
   uint64_t total() const { return registryKeys + findSearches + files + devices + deviceInfoSets; }
};
tOpenHandles openHandles();

// Replaces the installed machine. False (machine unchanged) when the system is not consistent.
bool installSystem(const cVirtualSystem& system, std::string* error = nullptr);
void installEmptySystem();
// Reads a file and installs it; on failure the machine is unchanged.
bool installSystemFile(const std::string& path, tLoadError& error);
// Goes back to the state of a fresh process: the empty machine, with KRJEXFU_SYSTEM read again
// when the next service needs the machine. For tests.
void resetToEnvironment();
// Releases the process-wide state of the virtual system: the installed machine, the counters,
// the armed failures, the handles and mutexes still open. The unload of the shared library calls
// it; a later service starts again from the state of a fresh process. No other thread may be in
// a service meanwhile.
void releaseProcessState();
// A copy of the installed machine (to change and install again).
cVirtualSystem installedSystem();
// The PCI domain of the installed machine, read without copying it.
uint32_t installedPciDomain();
// The PCI Express link of the installed machine's function behind a bridge-access handle:
// 1 with `link` filled, 0 when the function has none, kBafInvalidHandle when the handle names no
// function. Neither counted nor hit by faults: the finders never ask for it.
int32_t installedPciLink(uint32_t handle, tPciLink& link);

// A scope that installs a machine and restores the previous one (with counters reset and armed
// failures cleared on both ends). For tests.
class cScopedSystem {
public:
   explicit cScopedSystem(const cVirtualSystem& system);
   ~cScopedSystem();
   cScopedSystem(const cScopedSystem&) = delete;
   cScopedSystem& operator=(const cScopedSystem&) = delete;
   bool installed() const { return installed_; }

private:
   cVirtualSystem previous_;
   bool installed_ = false;
};

// ---- Text helpers shared by the backend units ------------------------------------------------
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);
char16_t upperCase(char16_t c);
std::u16string upperCase(std::u16string_view text);
std::string upperCaseUtf8(std::string_view text);
// The value of a hexadecimal digit of either case; -1 for any other character.
int hexDigit(char c);
// 1 to 16 hexadecimal digits, nothing else; false otherwise.
bool parseHex(std::string_view digits, uint64_t& out);
// The wildcard match of FindFirstFileW: "*" and "?" with the DOS rules, without regard to case.
bool matchesWindowsPattern(std::u16string_view pattern, std::u16string_view name);

} // namespace nVirtual
} // namespace nKRJEX_3_0
