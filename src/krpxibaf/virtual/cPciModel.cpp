// The nine bridge-access operations over the PCI functions of a virtual machine, with the faults
// the machine describes. Portable C++; the callers serialise the calls.
#include "krapal/os/virtual/virtualSystem.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

// The handle holds the location itself: bus in bits 8 to 15, device in bits 3 to 7, function in
// bits 0 to 2, under a fixed upper half of 0x0001. Bus 2, device 3, function 1 gives 0x00010219.
// The upper half keeps the handle of bus 0, device 0, function 0 from being 0.
uint32_t pciHandleOf(const tPciLocation& at) {
   return 0x00010000u | uint32_t(at.bus) << 8 | uint32_t(at.device & 0x1F) << 3 |
          uint32_t(at.function & 0x7);
}

// faultHits_ has one counter for each entry of pciFaults(), at the same index. It is sized through
// system_ because the parameter has been moved from by then, so system_ must be declared before
// faultHits_ in the class.
cPciModel::cPciModel(std::shared_ptr<const cVirtualSystem> system)
    : system_(std::move(system)), faultHits_(system_->pciFaults().size(), 0) {}

// Reverses pciHandleOf and returns null for a wrong upper half or a place without a function. No
// list of open handles is kept, so a well-formed handle of an existing function works even if
// openFunction never returned it.
const tPciFunction* cPciModel::byHandle(uint32_t handle) const {
   if ((handle & 0xFFFF0000u) != 0x00010000u) {
      return nullptr;
   }
   tPciLocation at;
   at.bus = uint8_t(handle >> 8);
   at.device = uint8_t((handle >> 3) & 0x1F);
   at.function = uint8_t(handle & 0x7);
   return system_->findFunction(at);
}

const tPciFunction* cPciModel::parentOf(uint8_t bus) const {
   return system_->parentBridgeOf(bus);
}

// Finds the first fault, in list order, whose conditions all hold, and uses up one of its hits. A
// condition the fault leaves unset matches everything. Callers must call this once per operation,
// since each call that finds a fault advances its counter.
const tPciFault* cPciModel::hit(tBridgeOp op, const tPciFunction* function,
                                std::optional<uint32_t> searchedId, std::optional<tPciLocation> at,
                                std::optional<uint8_t> bus) {
   const auto& faults = system_->pciFaults();
   for (size_t i = 0; i < faults.size(); ++i) {
      const tPciFault& f = faults[i];
      if (f.op != op) {
         continue;
      }
      // Identifiers are compared as vendor in the upper and device in the lower 16 bits: 0x1234
      // and 0x5678 give 0x12345678. A searched pair goes before the function's own. With neither
      // at hand, as in getRootBuses, a fault that names identifiers cannot match.
      if (f.id) {
         std::optional<uint32_t> id = searchedId;
         if (!id && function != nullptr) {
            id = uint32_t(function->vendorId) << 16 | function->deviceId;
         }
         if (!id || *id != *f.id) {
            continue;
         }
      }
      // An explicit location goes before that of the function, which lets openFunction match a
      // fault at a place where no function exists.
      if (f.at) {
         std::optional<tPciLocation> where = at;
         if (!where && function != nullptr) {
            where = function->at;
         }
         if (!where || !(*where == *f.at)) {
            continue;
         }
      }
      // Only getParentBridge passes a bus, so a fault with a bus condition never matches another
      // operation.
      if (f.bus && (!bus || *bus != *f.bus)) {
         continue;
      }
      // A times of 0 means no limit. With times 2 the fault fires at counts 0 and 1 and is passed
      // over from then on, which gives a later matching entry its turn.
      if (f.times != 0 && faultHits_[i] >= f.times) {
         continue;
      }
      ++faultHits_[i];
      return &f;
   }
   return nullptr;
}

namespace {
// The result of an operation that answered normally, with a fault of code >= 0 in its place.
int32_t answered(const tPciFault* fault) {
   // Operations with outputs return negative faults before they get here, so for them this adds
   // only a non-negative code to a completed answer. initializeBridgeAccess and
   // finalizeBridgeAccess have no outputs and pass negative codes through here too.
   return fault != nullptr ? fault->code : 0;
}
} // namespace

int32_t cPciModel::initializeBridgeAccess() {
   return answered(hit(tBridgeOp::kInitializeBridgeAccess, nullptr, {}, {}, {}));
}

int32_t cPciModel::finalizeBridgeAccess() {
   return answered(hit(tBridgeOp::kFinalizeBridgeAccess, nullptr, {}, {}, {}));
}

int32_t cPciModel::findBridgesById(uint32_t* handles, uint32_t* count, uint16_t vendorId,
                                   uint16_t deviceId) {
   if (count == nullptr) {
      return kBafNullArgument;
   }
   const tPciFault* fault =
       hit(tBridgeOp::kFindBridgesById, nullptr, uint32_t(vendorId) << 16 | deviceId, {}, {});
   // A negative fault ends the operation with the outputs untouched; any other code is kept and
   // returned after the normal work. The other operations with outputs do the same.
   if (fault != nullptr && fault->code < 0) {
      return fault->code;
   }
   static const std::vector<uint32_t> kNone;
   // The model gets indices into pciFunctions(), not handles. A null result means no bridge has
   // these identifiers, which is a success with a count of 0.
   const std::vector<uint32_t>* bridges = system_->bridgesWithIds(vendorId, deviceId);
   const std::vector<uint32_t>& found = bridges != nullptr ? *bridges : kNone;
   // No handle is written when the array is too small; the caller gets the needed size instead.
   // With three bridges and *count 2, *count becomes 3. Passing null handles with *count 0 is
   // therefore a way to ask for the size.
   if (found.size() > *count) {
      *count = uint32_t(found.size());
      return kBafArrayTooSmall;
   }
   if (handles == nullptr && !found.empty()) {
      return kBafNullArgument;
   }
   const auto& functions = system_->pciFunctions();
   for (size_t i = 0; i < found.size(); ++i) {
      handles[i] = pciHandleOf(functions[found[i]].at);
   }
   *count = uint32_t(found.size());
   return answered(fault);
}

int32_t cPciModel::getBridgeLocation(uint32_t handle, uint8_t* bus, uint8_t* device,
                                     uint8_t* function) {
   const tPciFunction* f = byHandle(handle);
   if (f == nullptr) {
      return kBafInvalidHandle;
   }
   if (bus == nullptr || device == nullptr || function == nullptr) {
      return kBafNullArgument;
   }
   const tPciFault* fault = hit(tBridgeOp::kGetBridgeLocation, f, {}, {}, {});
   if (fault != nullptr && fault->code < 0) {
      return fault->code;
   }
   *bus = f->at.bus;
   *device = f->at.device;
   *function = f->at.function;
   return answered(fault);
}

int32_t cPciModel::openFunction(uint32_t* handle, uint32_t bus, uint32_t device, uint8_t function) {
   if (handle == nullptr) {
      return kBafNullArgument;
   }
   // The range is checked before narrowing, since bus 0x100 would otherwise become bus 0. These
   // calls return before hit, so they use up no fault.
   if (bus > 0xFF || device > 0x1F || function > 7) {
      return kBafNoFunction;
   }
   tPciLocation at;
   at.bus = uint8_t(bus);
   at.device = uint8_t(device);
   at.function = function;
   const tPciFunction* f = system_->findFunction(at);
   // Faults are looked up before the missing function is reported, so an armed code can replace
   // kBafNoFunction.
   const tPciFault* fault = hit(tBridgeOp::kOpenFunction, f, {}, at, {});
   if (fault != nullptr && fault->code < 0) {
      return fault->code;
   }
   if (f == nullptr) {
      return kBafNoFunction;
   }
   *handle = pciHandleOf(at);
   return answered(fault);
}

int32_t cPciModel::getFunctionIds(uint32_t handle, uint16_t* vendorId, uint16_t* deviceId,
                                  uint16_t* subsystemVendorId, uint16_t* subsystemId) {
   const tPciFunction* f = byHandle(handle);
   if (f == nullptr) {
      return kBafInvalidHandle;
   }
   if (vendorId == nullptr || deviceId == nullptr || subsystemVendorId == nullptr ||
       subsystemId == nullptr) {
      return kBafNullArgument;
   }
   const tPciFault* fault = hit(tBridgeOp::kGetFunctionIds, f, {}, {}, {});
   if (fault != nullptr && fault->code < 0) {
      return fault->code;
   }
   *vendorId = f->vendorId;
   *deviceId = f->deviceId;
   *subsystemVendorId = f->subsystemVendorId;
   *subsystemId = f->subsystemId;
   return answered(fault);
}

int32_t cPciModel::getBridgeProperty(uint32_t handle, uint32_t property, uint32_t* value) {
   const tPciFunction* f = byHandle(handle);
   if (f == nullptr) {
      return kBafInvalidHandle;
   }
   if (value == nullptr) {
      return kBafNullArgument;
   }
   const tPciFault* fault = hit(tBridgeOp::kGetBridgeProperty, f, {}, {}, {});
   if (fault != nullptr && fault->code < 0) {
      return fault->code;
   }
   // Property 3 is the secondary bus and 4 the subordinate bus. The number is checked before the
   // kind of function, so an unknown property gives kBafUnknownProperty even on a function that is
   // no bridge.
   if (property != 3 && property != 4) {
      return kBafUnknownProperty;
   }
   if (!f->secondaryBus) {
      return kBafNotABridge;
   }
   if (property == 4) {
      // The function is known to be a bridge here, so a missing subordinate bus is reported as an
      // unknown property rather than as kBafNotABridge.
      if (!f->subordinateBus) {
         return kBafUnknownProperty;
      }
      *value = *f->subordinateBus;
   } else {
      *value = *f->secondaryBus;
   }
   return answered(fault);
}

int32_t cPciModel::getRootBuses(uint8_t* buses, uint32_t* count) {
   if (count == nullptr) {
      return kBafNullArgument;
   }
   const tPciFault* fault = hit(tBridgeOp::kGetRootBuses, nullptr, {}, {}, {});
   if (fault != nullptr && fault->code < 0) {
      return fault->code;
   }
   const std::vector<uint8_t> roots = system_->rootBuses();
   if (roots.size() > *count) {
      *count = uint32_t(roots.size());
      return kBafArrayTooSmall;
   }
   if (buses == nullptr && !roots.empty()) {
      return kBafNullArgument;
   }
   for (size_t i = 0; i < roots.size(); ++i) {
      buses[i] = roots[i];
   }
   *count = uint32_t(roots.size());
   return answered(fault);
}

int32_t cPciModel::getParentBridge(uint32_t* handle, uint8_t bus) {
   if (handle == nullptr) {
      return kBafNullArgument;
   }
   const tPciFunction* parent = parentOf(bus);
   // The bus goes along with the parent, so that a fault can be tied to a bus that has no parent
   // bridge.
   const tPciFault* fault = hit(tBridgeOp::kGetParentBridge, parent, {},
                                parent != nullptr ? std::optional(parent->at) : std::nullopt, bus);
   if (fault != nullptr && fault->code < 0) {
      return fault->code;
   }
   if (parent == nullptr) {
      return kBafNoParentBridge;
   }
   *handle = pciHandleOf(parent->at);
   return answered(fault);
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
