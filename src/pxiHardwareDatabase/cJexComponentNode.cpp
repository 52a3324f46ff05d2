#include "pxiHardwareDatabase/cJexComponentNode.h"

#include <charconv>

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
constexpr uint32_t kMaxCode = 0xFFFF;

// `base` followed by `word` and the number in decimal (a negative number keeps its sign).
// False with -52000 when the name cannot be allocated.
bool childName(const char* base, const char* word, int32_t number, tString& out, tStatus& status) {
   char digits[16];
   const auto result = std::to_chars(digits, digits + sizeof(digits), number);
   out.clear();
   out.append(base);
   out.append(word);
   out.append(digits, size_t(result.ptr - digits));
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

cJexComponentNode::~cJexComponentNode() {
   destroyComponents(children);
}

void destroyComponents(tList<cJexComponentNode*>& nodes) noexcept {
   for (cJexComponentNode* node : nodes) {
      delete node;
   }
   nodes.clear();
}

void cJexComponentNode::read(cIniFile& ini, const char* section, uint16_t deviceNumber,
                             uint16_t functionNumber, tStatus& status) {
   uint32_t nodesLeft = kMaxComponentNodes - 1;
   readAt(ini, section, deviceNumber, functionNumber, 1, nodesLeft, status);
}

void cJexComponentNode::read(cIniFile& ini, const char* section, uint16_t deviceNumber,
                             uint16_t functionNumber, uint32_t& nodesLeft, tStatus& status) {
   readAt(ini, section, deviceNumber, functionNumber, 1, nodesLeft, status);
}

// Recursive over the levels of the tree, which are at most kMaxComponentDepth: a frame holds a
// few strings and lists, so the whole read stays within a few hundred kilobytes of stack at the
// very most, far inside a thread's default stack.
void cJexComponentNode::readAt(cIniFile& ini, const char* section, uint16_t deviceNumber,
                               uint16_t functionNumber, uint32_t level, uint32_t& nodesLeft,
                               tStatus& status) {
   if (status.code < 0) {
      return;
   }
   tString typeText;
   ini.getString(section, kTypeKey, typeText, status);
   if (status.code < 0) {
      return;
   }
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
   for (const int32_t d : devices) {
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
      for (const int32_t f : functions) {
         if (level >= kMaxComponentDepth || nodesLeft == 0) {
            // A child here would be deeper, or the tree larger, than any PCI hierarchy can be.
            KR_SET_CODE(status, kStatusComponentInvalid, kJexComponentNodeFile);
            ini.noteFailedRead(section, kDeviceListKey);
            return;
         }
         --nodesLeft;
         if (!childName(deviceSection.c_str(), "Function", f, functionSection, status)) {
            return;
         }
         cJexComponentNode* child = new (status) cJexComponentNode();
         if (child == nullptr) {
            return;
         }
         child->readAt(ini, functionSection.c_str(), static_cast<uint16_t>(d),
                       static_cast<uint16_t>(f), level + 1, nodesLeft, status);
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
