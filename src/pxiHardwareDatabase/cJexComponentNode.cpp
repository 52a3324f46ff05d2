/*
 * Builds a tree of PCI components from an ini file, one section per node, and frees it again. Both
 * read overloads start readAt at level 1; it fills the node from its section and, for an internal
 * bridge, walks the device and function lists and calls itself for each new child. The names of
 * the child sections are derived from the parent's section name. One node budget is shared by the
 * whole recursion, and the first negative status ends it. Repeated device or function numbers are
 * skipped with the help of tPlaceSet and can be collected for the caller.
 */
#include "pxiHardwareDatabase/cJexComponentNode.h"

#include <charconv>
#include <cstring>
#include <utility>

namespace nKRJEX_3_0 {

using nKRAPAL000::kStatusAllocationFailed;
using nKRAPAL000::tList;
using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKrPxiDriverTools_1_0::cIniFile;

namespace {

constexpr const char* kTypeKey = "Type";
constexpr const char* kDeviceListKey = "DeviceList";
constexpr const char* kFunctionListKey = "FunctionList";
// getHex delivers 32 bits while the codes are stored in 16, so larger values must be refused
// rather than cut off.
constexpr uint32_t kMaxCode = 0xFFFF;

// `base` followed by `word` and the number in decimal (a negative number keeps its sign).
// False with -52000 when the name cannot be allocated.
bool childName(const char* base, const char* word, int32_t number, tString& out, tStatus& status) {
   // The longest int32_t, -2147483648, takes 11 characters, so to_chars cannot run out of room. It
   // writes no terminator, which is why the digits are appended with their length.
   char digits[16];
   const auto result = std::to_chars(digits, digits + sizeof(digits), number);
   out.clear();
   out.append(base);
   out.append(word);
   out.append(digits, size_t(result.ptr - digits));
   // One check after the three appends covers them all. For base "Rack", word "Device" and number
   // 3 the name is "RackDevice3".
   if (out.allocationFailed()) {
      KR_SET_CODE(status, kStatusAllocationFailed, kJexComponentNodeFile);
      return false;
   }
   return true;
}

// Reads a pair of identifiers that must each fit 16 bits.
bool readCodes(cIniFile& ini, const char* section, const char* firstKey, const char* secondKey,
               uint16_t& first, uint16_t& second, tStatus& status) {
   uint32_t a = 0;
   uint32_t b = 0;
   ini.getHex(section, firstKey, a, status);
   ini.getHex(section, secondKey, b, status);
   if (status.code < 0) {
      return false;
   }
   // The outputs are written only when both values fit, so a refused pair leaves them as they
   // were. If both are too large, the first key is the one noted.
   if (a > kMaxCode || b > kMaxCode) {
      KR_SET_CODE(status, kStatusComponentInvalid, kJexComponentNodeFile);
      ini.noteFailedRead(section, a > kMaxCode ? firstKey : secondKey);
      return false;
   }
   first = static_cast<uint16_t>(a);
   second = static_cast<uint16_t>(b);
   return true;
}

} // namespace

tPlaceSet::~tPlaceSet() {
   nKRAPAL000::_memDelete(bits_);
}

bool tPlaceSet::insert(uint16_t place, tStatus& status) {
   constexpr uint64_t kWords = 65536 / 64;
   if (bits_ == nullptr) {
      for (uint32_t i = 0; i < count_; ++i) {
         if (inline_[i] == place) {
            return false;
         }
      }
      if (count_ < kInline) {
         inline_[count_++] = place;
         return true;
      }
      bits_ =
          static_cast<uint64_t*>(nKRAPAL000::newArrayWithStatus(kWords * sizeof(uint64_t), status));
      if (bits_ == nullptr) {
         return false;
      }
      std::memset(bits_, 0, kWords * sizeof(uint64_t));
      // The inline places must be carried over, because from now on only the bitmap is consulted
      // and they would otherwise count as new.
      for (uint32_t i = 0; i < count_; ++i) {
         bits_[inline_[i] / 64] |= uint64_t(1) << (inline_[i] % 64);
      }
   }
   // Place 130, for example, is bit 2 of word 2.
   const uint64_t bit = uint64_t(1) << (place % 64);
   uint64_t& word = bits_[place / 64];
   if ((word & bit) != 0) {
      return false;
   }
   word |= bit;
   return true;
}

// False means only that memory ran out; a repeat that is not kept still gives true, so the read
// goes on.
bool noteRepeatedNumber(tRepeatedNumberList* repeats, const char* section, const char* key,
                        int32_t number, const char* file, tStatus& status) {
   if (repeats == nullptr) {
      return true;
   }
   // The count goes up for repeats that are no longer stored, so it gives the full number while
   // the list holds just the first kMaxKeptRepeats.
   if (repeats->count++ >= tRepeatedNumberList::kMaxKeptRepeats) {
      return true;
   }
   tRepeatedNumber repeat;
   repeat.section.append(section);
   repeat.key = key;
   repeat.number = number;
   if (repeat.section.allocationFailed() || !repeats->first.push_back(std::move(repeat))) {
      KR_SET_CODE(status, kStatusAllocationFailed, file);
      return false;
   }
   return true;
}

cJexComponentNode::~cJexComponentNode() {
   destroyComponents(children);
}

// The list owns its nodes. Each delete runs the destructor, which calls this function for the
// node's own children, so whole subtrees go. Clearing the list leaves no dangling pointers behind.
void destroyComponents(tList<cJexComponentNode*>& nodes) noexcept {
   for (cJexComponentNode* node : nodes) {
      delete node;
   }
   nodes.clear();
}

void cJexComponentNode::read(cIniFile& ini, const char* section, uint16_t deviceNumber,
                             uint16_t functionNumber, tStatus& status) {
   // The root takes one node of the allowance itself.
   uint32_t nodesLeft = kMaxComponentNodes - 1;
   readAt(ini, section, deviceNumber, functionNumber, 1, nodesLeft, nullptr, status);
}

// The budget belongs to the caller and is lowered by each descendant, so several reads can share
// one. The root is not deducted here; the caller has to account for it.
void cJexComponentNode::read(cIniFile& ini, const char* section, uint16_t deviceNumber,
                             uint16_t functionNumber, uint32_t& nodesLeft, tStatus& status,
                             tRepeatedNumberList* repeats) {
   readAt(ini, section, deviceNumber, functionNumber, 1, nodesLeft, repeats, status);
}

// Recursive over the levels of the tree, which are at most kMaxComponentDepth: a frame holds a
// few strings and lists, so the whole read stays within a few hundred kilobytes of stack at the
// very most, far inside a thread's default stack.
void cJexComponentNode::readAt(cIniFile& ini, const char* section, uint16_t deviceNumber,
                               uint16_t functionNumber, uint32_t level, uint32_t& nodesLeft,
                               tRepeatedNumberList* repeats, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   tString typeText;
   ini.getString(section, kTypeKey, typeText, status);
   if (status.code < 0) {
      return;
   }
   // The fields are set as the read proceeds, so a failed read leaves the node partly filled.
   // Children attached before the failure stay in the list and are freed with the node.
   device = deviceNumber;
   function = functionNumber;
   if (typeText == "InternalBridge") {
      type = kInternalBridge;
   } else if (typeText == "ExternalBridge") {
      type = kExternalBridge;
   } else if (typeText == "Device") {
      type = kDevice;
   } else {
      KR_SET_CODE(status, kStatusComponentInvalid, kJexComponentNodeFile);
      ini.noteFailedRead(section, kTypeKey);
      return;
   }
   if (!readCodes(ini, section, "ManufCode", "ModelCode", manufCode, modelCode, status)) {
      return;
   }
   // The subsystem pair is optional, and SubsystemManufCode alone decides whether it is read; a
   // SubsystemModelCode without it is ignored.
   if (ini.keyExists(section, "SubsystemManufCode", status)) {
      if (!readCodes(ini, section, "SubsystemManufCode", "SubsystemModelCode", subsystemManufCode,
                     subsystemModelCode, status)) {
         return;
      }
      hasSubsystemCodes = true;
   }
   if (type != kInternalBridge) {
      return; // external bridges and devices have no children, whatever their section lists
   }
   tList<int32_t> devices;
   ini.getIntList(section, kDeviceListKey, devices, status);
   if (status.code < 0) {
      return;
   }
   if (devices.allocationFailed()) {
      KR_SET_CODE(status, kStatusAllocationFailed, kJexComponentNodeFile);
      return;
   }
   tString deviceSection;
   tString functionSection;
   tPlaceSet devicesSeen;
   for (const int32_t d : devices) {
      // Numbers are compared in the 16 bits in which the child will store them, so 65537 counts as
      // a repeat of 1.
      if (!devicesSeen.insert(static_cast<uint16_t>(d), status)) {
         if (status.code < 0 || !noteRepeatedNumber(repeats, section, kDeviceListKey, d,
                                                    kJexComponentNodeFile, status)) {
            return;
         }
         continue; // the device was read at its first mention
      }
      if (!childName(section, "Device", d, deviceSection, status)) {
         return;
      }
      tList<int32_t> functions;
      ini.getIntList(deviceSection.c_str(), kFunctionListKey, functions, status);
      if (status.code < 0) {
         return;
      }
      if (functions.allocationFailed()) {
         KR_SET_CODE(status, kStatusAllocationFailed, kJexComponentNodeFile);
         return;
      }
      // The set starts empty for each device, since the same function number may occur under
      // different devices.
      tPlaceSet functionsSeen;
      for (const int32_t f : functions) {
         if (!functionsSeen.insert(static_cast<uint16_t>(f), status)) {
            if (status.code < 0 ||
                !noteRepeatedNumber(repeats, deviceSection.c_str(), kFunctionListKey, f,
                                    kJexComponentNodeFile, status)) {
               return;
            }
            continue;
         }
         // The child would sit at level + 1, so a node at kMaxComponentDepth may have none.
         // Testing nodesLeft before the decrement also keeps the unsigned counter from wrapping.
         if (level >= kMaxComponentDepth || nodesLeft == 0) {
            // A child here would be deeper, or the tree larger, than any PCI hierarchy can be.
            KR_SET_CODE(status, kStatusComponentInvalid, kJexComponentNodeFile);
            ini.noteFailedRead(section, kDeviceListKey);
            return;
         }
         --nodesLeft;
         // The name builds on the device's section: device 3, function 0 under "Rack" is read from
         // "RackDevice3Function0".
         if (!childName(deviceSection.c_str(), "Function", f, functionSection, status)) {
            return;
         }
         cJexComponentNode* child = new (status) cJexComponentNode();
         if (child == nullptr) {
            return;
         }
         child->readAt(ini, functionSection.c_str(), static_cast<uint16_t>(d),
                       static_cast<uint16_t>(f), level + 1, nodesLeft, repeats, status);
         // The child joins the list only after its whole subtree has been read. Until then nothing
         // else owns it, so both failure paths must delete it here.
         if (status.code < 0) {
            delete child;
            return;
         }
         if (!children.push_back(child)) {
            delete child;
            KR_SET_CODE(status, kStatusAllocationFailed, kJexComponentNodeFile);
            return;
         }
      }
   }
}

} // namespace nKRJEX_3_0
