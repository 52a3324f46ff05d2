// The machine model of the virtual system: the builder operations, the lookup tables over the
// PCI functions, the hardware keys of device interfaces and the consistency check. Portable C++.
#include "krapal/os/virtual/virtualSystem.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace nKRJEX_3_0 {
namespace nVirtual {

using namespace nKRAPAL000::nOs;

namespace {
// The table slot of a location in range (device 0-1f, function 0-7): the low 16 bits of its
// handle. -1 for a location out of range.
int32_t locationSlot(const tPciLocation& at) {
   if (at.device > 31 || at.function > 7) {
      return -1;
   }
   // Bus 02, device 1f, function 3 gives 0x0200 | 0xF8 | 3 = 0x02FB. The range check above keeps
   // the three fields from overlapping.
   return int32_t(uint32_t(at.bus) << 8 | uint32_t(at.device) << 3 | at.function);
}
} // namespace

cVirtualSystem::cVirtualSystem() {
   // Index 0 is a real function, so a bus without a parent bridge needs the kNoIndex mark from the
   // start.
   parentOfBus_.fill(kNoIndex);
}

// Enters one function, already in functions_, into the lookup tables. They hold indices and not
// pointers, so they stay right when functions_ grows or the machine is copied. The location and
// parent tables keep the first function entered; validate relies on this to recognise a later one
// as the duplicate.
void cVirtualSystem::indexFunction(size_t index) {
   const tPciFunction& f = functions_[index];
   // A stored index must never equal kNoIndex, or the entry would read as empty.
   const uint32_t i = index < kNoIndex ? uint32_t(index) : kNoIndex - 1;
   busUsed_[f.at.bus] = true;
   const int32_t slot = locationSlot(f.at);
   if (slot >= 0) {
      // The 65536 entries are allocated with the first function in range, so a machine without PCI
      // functions goes without them. Readers must therefore test for an empty table before
      // indexing it.
      if (byLocation_.empty()) {
         byLocation_.assign(size_t(1) << 16, kNoIndex);
      }
      if (byLocation_[size_t(slot)] == kNoIndex) {
         byLocation_[size_t(slot)] = i;
      }
   }
   if (f.secondaryBus) {
      if (parentOfBus_[*f.secondaryBus] == kNoIndex) {
         parentOfBus_[*f.secondaryBus] = i;
      }
      // Unlike the tables above, this one keeps each bridge, in the order added, as several may
      // share their IDs. Vendor 0x1234 with device 0x5678 has the key 0x12345678.
      bridgesById_[uint32_t(f.vendorId) << 16 | f.deviceId].push_back(i);
   }
}

cVirtualSystem& cVirtualSystem::setWindowsVersion(uint32_t major, uint32_t minor) {
   // Setting a version also ends a failure set earlier, so setWindowsVersionFails(true) has to
   // come after this call to take effect.
   version_.fails = false;
   version_.major = major;
   version_.minor = minor;
   return *this;
}

cVirtualSystem& cVirtualSystem::setWindowsVersionFails(bool fails) {
   version_.fails = fails;
   return *this;
}

// Maps a drive letter of either case to a host folder; any other character leaves the machine
// unchanged. An empty folder has the same effect as removeDrive.
cVirtualSystem& cVirtualSystem::setDrive(char letter, std::string hostFolder) {
   const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 0x20) : letter;
   if (upper < 'A' || upper > 'Z') {
      return *this;
   }
   std::error_code ec;
   std::filesystem::path p(hostFolder);
   if (!hostFolder.empty() && p.is_relative()) {
      // Resolved against the current directory now, so a later change of directory does not move
      // the drive.
      p = std::filesystem::absolute(p, ec);
   }
   // If no absolute path could be formed, the text is kept as given. Otherwise the path is tidied
   // as text alone: /a/b/../c becomes /a/c, with no look at the disk and no links followed.
   drives_[size_t(upper - 'A')] = ec ? hostFolder : p.lexically_normal().string();
   return *this;
}

cVirtualSystem& cVirtualSystem::setRootFolder(std::string hostFolder) {
   std::error_code ec;
   std::filesystem::path p(hostFolder);
   if (!hostFolder.empty() && p.is_relative()) {
      p = std::filesystem::absolute(p, ec);
   }
   rootFolder_ = hostFolder.empty() || ec ? hostFolder : p.lexically_normal().string();
   return *this;
}

cVirtualSystem& cVirtualSystem::removeDrive(char letter) {
   const char upper = (letter >= 'a' && letter <= 'z') ? char(letter - 0x20) : letter;
   if (upper >= 'A' && upper <= 'Z') {
      drives_[size_t(upper - 'A')].clear();
   }
   return *this;
}

cVirtualSystem& cVirtualSystem::setRegistryString(std::string_view key, std::string_view name,
                                                  std::string_view text, uint32_t type) {
   registry_.setString(key, name, text, type);
   return *this;
}

cVirtualSystem& cVirtualSystem::setRegistryDword(std::string_view key, std::string_view name,
                                                 uint32_t value) {
   registry_.setDword(key, name, value);
   return *this;
}

cVirtualSystem& cVirtualSystem::setRegistryBytes(std::string_view key, std::string_view name,
                                                 uint32_t type, std::vector<uint8_t> bytes) {
   registry_.setBytes(key, name, type, std::move(bytes));
   return *this;
}

cVirtualSystem& cVirtualSystem::addRegistryKey(std::string_view key) {
   registry_.key(key);
   return *this;
}

cVirtualSystem& cVirtualSystem::addPciFunction(tPciLocation at, uint16_t vendorId,
                                               uint16_t deviceId,
                                               std::optional<uint8_t> secondaryBus,
                                               uint16_t subsystemVendorId, uint16_t subsystemId) {
   tPciFunction f;
   f.at = at;
   f.vendorId = vendorId;
   f.deviceId = deviceId;
   f.subsystemVendorId = subsystemVendorId;
   f.subsystemId = subsystemId;
   f.secondaryBus = secondaryBus;
   // The other overload does the storing, so that each function added also goes through
   // indexFunction.
   return addPciFunction(f);
}

cVirtualSystem& cVirtualSystem::addPciFunction(const tPciFunction& function) {
   functions_.push_back(function);
   // Must follow the push_back, since indexFunction reads the function back from functions_.
   indexFunction(functions_.size() - 1);
   return *this;
}

cVirtualSystem& cVirtualSystem::setRootBuses(std::vector<uint8_t> buses) {
   // From here on the list given replaces the computed one, even when it is empty.
   rootBuses_ = std::move(buses);
   return *this;
}

cVirtualSystem& cVirtualSystem::setPciDomain(uint32_t domain) {
   pciDomain_ = domain;
   return *this;
}

cVirtualSystem& cVirtualSystem::addPciFault(const tPciFault& fault) {
   faults_.push_back(fault);
   return *this;
}

// The caller fills in the rest through the returned reference; use it before the next interface is
// added, as growth of the list may move the entries. A function named there may be added later,
// since only validate looks for it.
tDeviceInterface& cVirtualSystem::addInterface(const tGuid& classGuid, std::string path) {
   tDeviceInterface i;
   i.classGuid = classGuid;
   i.path = std::move(path);
   interfaces_.push_back(std::move(i));
   return interfaces_.back();
}

tDeviceInterface& cVirtualSystem::addInterface(const tDeviceInterface& deviceInterface) {
   interfaces_.push_back(deviceInterface);
   return interfaces_.back();
}

std::vector<uint8_t> cVirtualSystem::rootBuses() const {
   if (rootBuses_) {
      return *rootBuses_;
   }
   std::vector<uint8_t> roots;
   // The counter is wider than a bus number because a uint8_t would wrap before reaching 256.
   for (size_t bus = 0; bus < busUsed_.size(); ++bus) {
      // A root bus holds a function but lies behind no bridge. With functions on buses 0 and 1 and
      // a bridge on bus 0 leading to bus 1, the result is bus 0 alone.
      if (busUsed_[bus] && parentOfBus_[bus] == kNoIndex) {
         roots.push_back(uint8_t(bus));
      }
   }
   return roots;
}

const tPciFunction* cVirtualSystem::findFunction(const tPciLocation& at) const {
   const int32_t slot = locationSlot(at);
   if (slot < 0) {
      // Out of range: only a machine that fails validate holds such a function.
      for (const tPciFunction& f : functions_) {
         if (f.at == at) {
            return &f;
         }
      }
      return nullptr;
   }
   if (byLocation_.empty() || byLocation_[size_t(slot)] == kNoIndex) {
      return nullptr;
   }
   // Points into functions_, so adding a function may invalidate it.
   return &functions_[byLocation_[size_t(slot)]];
}

const tPciFunction* cVirtualSystem::parentBridgeOf(uint8_t bus) const {
   const uint32_t i = parentOfBus_[bus];
   return i == kNoIndex ? nullptr : &functions_[i];
}

const std::vector<uint32_t>* cVirtualSystem::bridgesWithIds(uint16_t vendorId,
                                                            uint16_t deviceId) const {
   auto it = bridgesById_.find(uint32_t(vendorId) << 16 | deviceId);
   return it == bridgesById_.end() ? nullptr : &it->second;
}

// Builds a new tree on each call. Null means that the interface has no hardware key, while one
// with only hasHardwareKey set gets a tree without values.
std::shared_ptr<const cRegistryTree> cVirtualSystem::hardwareKeyOf(size_t interfaceIndex) const {
   if (interfaceIndex >= interfaces_.size()) {
      return nullptr;
   }
   const tDeviceInterface& i = interfaces_[interfaceIndex];
   if (!i.hasHardwareKey && !i.function && i.hardwareKey.empty()) {
      return nullptr;
   }
   auto tree = std::make_shared<cRegistryTree>();
   tree->key("");
   if (i.function) {
      const tPciFunction* f = findFunction(*i.function);
      const char* bp = "BusProperties";
      tree->setDword(bp, "pciBusNumber", i.function->bus);
      tree->setDword(bp, "pciDeviceNumber", i.function->device);
      tree->setDword(bp, "pciFunctionNumber", i.function->function);
      // When no function is at the location, the three location values stand alone and the IDs are
      // left out.
      if (f != nullptr) {
         tree->setDword(bp, "pciVendorID", f->vendorId);
         tree->setDword(bp, "pciDeviceID", f->deviceId);
         tree->setDword(bp, "pciSubsystemVendorID", f->subsystemVendorId);
         tree->setDword(bp, "pciSubsystemID", f->subsystemId);
      }
   }
   // Explicit keys and values override those of the function.
   for (const auto& [upper, k] : i.hardwareKey.keys()) {
      (void)upper;
      tree->key(k.path);
      for (const tRegistryValue& v : k.values) {
         tree->setValue(k.path, v);
      }
   }
   return tree;
}

// Stops at the first fault found, functions before interfaces. The outputs are written only on
// failure, and isInterface tells which of the two lists index counts in.
bool cVirtualSystem::validate(std::string& error, size_t* index, bool* isInterface) const {
   auto fail = [&](std::string message, size_t at, bool iface) {
      error = std::move(message);
      if (index != nullptr) {
         *index = at;
      }
      if (isInterface != nullptr) {
         *isInterface = iface;
      }
      return false;
   };
   auto loc = [](const tPciLocation& a) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02x:%02x.%x", a.bus, a.device, a.function);
      return std::string(buf);
   };
   // Each function is checked against the first function at its location and the first bridge
   // to its secondary bus: the earlier of the two conflicts is the one reported, the location
   // first when one function is both.
   for (size_t i = 0; i < functions_.size(); ++i) {
      const tPciFunction& f = functions_[i];
      const int32_t slot = locationSlot(f.at);
      // Has to come first: a negative slot must not index byLocation_, and passing it means that
      // the table has been allocated.
      if (slot < 0) {
         return fail("the location " + loc(f.at) + " is out of range (device 0-1f, function 0-7)",
                     i, false);
      }
      const uint32_t sameLocation = byLocation_[size_t(slot)];
      const uint32_t sameBus = f.secondaryBus ? parentOfBus_[*f.secondaryBus] : kNoIndex;
      // A function that is first at its location finds its own index, which is no conflict. If
      // functions 0 and 2 share a location, i = 2 finds 0, which is smaller. SIZE_MAX stands for
      // no conflict.
      const size_t firstAt = sameLocation < i ? sameLocation : SIZE_MAX;
      const size_t firstBus = sameBus < i ? sameBus : SIZE_MAX;
      if (firstAt != SIZE_MAX && firstAt <= firstBus) {
         return fail("a second function at " + loc(f.at), i, false);
      }
      // Bridges of a real hierarchy may name one secondary bus: that is the hardware's data.
      if (firstBus != SIZE_MAX && !(f.fromSource && functions_[firstBus].fromSource)) {
         char buf[64];
         std::snprintf(buf, sizeof buf, "the secondary bus %02x is already behind ",
                       *f.secondaryBus);
         return fail(buf + loc(functions_[firstBus].at), i, false);
      }
      // The walk below would see this as a loop of one bus; caught here, the message names the
      // bridge itself.
      if (f.secondaryBus && *f.secondaryBus == f.at.bus && !f.fromSource) {
         return fail("the bridge at " + loc(f.at) + " has its own bus as secondary bus", i, false);
      }
   }
   // Every chain of parent bridges must end: no loop of bridges. Decided once per bus, so the
   // check costs at most 256 steps for the whole machine. A chain that reaches a bridge of a real
   // hierarchy ends there: what lies above it is the hardware's.
   enum : uint8_t { kUnknown, kOnPath, kEnds, kLoops };
   // Zero-filled, which is kUnknown, the first enumerator.
   std::array<uint8_t, 256> chain{};
   for (size_t start = 0; start < chain.size(); ++start) {
      if (chain[start] != kUnknown) {
         continue;
      }
      std::vector<uint8_t> path;
      size_t bus = start;
      uint8_t outcome = kEnds;
      for (;;) {
         // Each walk settles its whole path before the next begins, so this mark can only come
         // from the present walk: the chain has come back to itself.
         if (chain[bus] == kOnPath) {
            outcome = kLoops;
            break;
         }
         // The chain joins one already decided and shares its outcome, so no bus is walked twice.
         if (chain[bus] != kUnknown) {
            outcome = chain[bus];
            break;
         }
         chain[bus] = kOnPath;
         path.push_back(uint8_t(bus));
         const uint32_t parent = parentOfBus_[bus];
         if (parent == kNoIndex || functions_[parent].fromSource) {
            break;
         }
         bus = functions_[parent].at.bus;
      }
      // With a bridge on bus 1 leading to bus 2 and one on bus 2 leading to bus 1, the walk from 1
      // goes to 2 and back to 1, and both become kLoops. A bus that merely hangs below a loop gets
      // the same outcome.
      for (uint8_t b : path) {
         chain[b] = outcome;
      }
   }
   for (size_t i = 0; i < functions_.size(); ++i) {
      // A second pass in list order, so the function reported is the first one added that sits in
      // or below a loop, whichever bus the walk started from.
      if (chain[functions_[i].at.bus] == kLoops) {
         return fail("the bridges above " + loc(functions_[i].at) + " form a loop", i, false);
      }
   }
   for (size_t i = 0; i < interfaces_.size(); ++i) {
      const tDeviceInterface& d = interfaces_[i];
      // An interface without a function passes. By now all functions are in range, so a location
      // out of range finds nothing and fails here too.
      if (d.function && findFunction(*d.function) == nullptr) {
         return fail("the interface's function " + loc(*d.function) + " is no PCI function", i,
                     true);
      }
   }
   return true;
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
