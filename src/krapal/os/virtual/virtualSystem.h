// The virtual system: a plain C++ model of one machine as the library sees it (registry, Windows
// version, drives, PCI hierarchy, device interfaces and their drivers), the builder that tests use
// to describe one and its consistency check, and the bridge-access operations over a machine
// (cPciModel). The parts of the model have headers of their own (registryTree.h, pciFunction.h,
// deviceInterface.h); the file loader is systemFile.h, the process-wide services around the
// installed machine virtualInstalled.h. This header brings them all.
//
// The model and the file loader are portable C++; the host file system services that use the
// drive table live in the Linux backend.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "krapal/os/os.h"
#include "krapal/os/virtual/deviceInterface.h"
#include "krapal/os/virtual/hexGuid.h"
#include "krapal/os/virtual/pciFunction.h"
#include "krapal/os/virtual/registryTree.h"
#include "krapal/os/virtual/systemFile.h"
#include "krapal/os/virtual/virtualText.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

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

} // namespace nVirtual
} // namespace nKRJEX_3_0

#include "krapal/os/virtual/virtualInstalled.h"
