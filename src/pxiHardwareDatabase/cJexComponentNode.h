// One PCI function of a board's component tree as a description file spells it out: its
// identifiers, its kind, its place under its parent and, for an internal bridge, the nodes
// behind it. The finder core reads the fields directly.
#pragma once

#include <cstdint>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"
#include "pxidrivertools/inifile/cIniFile.h"

namespace nKRJEX_3_0 {

inline constexpr const char* kJexComponentNodeFile = "pxiHardwareDatabase/cJexComponentNode";

// Codes of the component tree (the missing and malformed keys come from cIniFile).
inline constexpr int32_t kStatusComponentInvalid = -313320;

// A PCI hierarchy has at most 256 buses, so no real tree is deeper than this many levels; a
// deeper one is rejected (and reading it needs no more stack than this many levels).
inline constexpr uint32_t kMaxComponentDepth = 256;
// Nor does it hold more functions than 256 buses of 32 devices with 8 functions each. Lists that
// repeat numbers make a small file spell out a tree that grows with the power of its depth; a
// description with more nodes than this is rejected before it is read any further.
inline constexpr uint32_t kMaxComponentNodes = 256 * 32 * 8;

// A number that a "DeviceList" or "FunctionList" repeats: it names the same PCI device or
// function again (numbers are places cut to 16 bits, so 0 and 65536 are one place), and only its
// first mention is read.
struct tRepeatedNumber {
   nKRAPAL000::tString section; // the section whose list repeats it
   const char* key = nullptr;   // "DeviceList" or "FunctionList"
   int32_t number = 0;          // as written
};
// The first repeats of a description (kMaxKeptRepeats at most) and how many there were.
struct tRepeatedNumberList {
   static constexpr uint32_t kMaxKeptRepeats = 16;
   nKRAPAL000::tList<tRepeatedNumber> first;
   uint64_t count = 0;
};

// The places a list has named so far: each 16-bit number once. The first few are kept in the
// object; a longer list takes a bit set of all 65,536 places.
class tPlaceSet {
public:
   tPlaceSet() noexcept = default;
   ~tPlaceSet();
   tPlaceSet(const tPlaceSet&) = delete;
   tPlaceSet& operator=(const tPlaceSet&) = delete;
   // True when the place was new; false when it was named before, or (with -52000) when the
   // set cannot be allocated.
   bool insert(uint16_t place, nKRAPAL000::tStatus& status);

private:
   static constexpr uint32_t kInline = 16;
   uint16_t inline_[kInline] = {};
   uint32_t count_ = 0;
   uint64_t* bits_ = nullptr;
};

// Counts the repeat in `repeats` (when given) and keeps it when it is among the first. False with
// -52000 when it cannot be kept.
bool noteRepeatedNumber(tRepeatedNumberList* repeats, const char* section, const char* key,
                        int32_t number, const char* file, nKRAPAL000::tStatus& status);

enum tComponentType : int32_t {
   kInternalBridge = 1,
   kExternalBridge = 2,
   kDevice = 3,
};

class cJexComponentNode {
public:
   KR_PLATFORM_ALLOCATED

   cJexComponentNode() noexcept = default;
   // Destroys the children, and so the whole subtree.
   virtual ~cJexComponentNode();
   cJexComponentNode(const cJexComponentNode&) = delete;
   cJexComponentNode& operator=(const cJexComponentNode&) = delete;

   // Reads this node from `section` of the opened description and, for an internal bridge, its
   // subtree from the sections named after it ("<section>Device<d>" holds the FunctionList of
   // device d, "<section>Device<d>Function<f>" is the node of function f). Stops at the first
   // failure; the children read before it stay.
   void read(nKrPxiDriverTools_1_0::cIniFile& ini, const char* section, uint16_t deviceNumber,
             uint16_t functionNumber, nKRAPAL000::tStatus& status);
   // The same, with the number of nodes that may still be created below this one, shared by
   // all top-level nodes of a description; one more child than that is rejected with -313320.
   // A number repeated in a list is read once; the repeats are noted in `repeats` when given.
   void read(nKrPxiDriverTools_1_0::cIniFile& ini, const char* section, uint16_t deviceNumber,
             uint16_t functionNumber, uint32_t& nodesLeft, nKRAPAL000::tStatus& status,
             tRepeatedNumberList* repeats = nullptr);

   uint16_t device = 0;
   uint16_t function = 0;
   uint16_t manufCode = 0;
   uint16_t modelCode = 0;
   uint16_t subsystemManufCode = 0;
   uint16_t subsystemModelCode = 0;
   bool hasSubsystemCodes = false;
   tComponentType type = tComponentType(0);
   nKRAPAL000::tList<cJexComponentNode*> children;

private:
   // `level` is this node's level, 1 for a top-level node.
   void readAt(nKrPxiDriverTools_1_0::cIniFile& ini, const char* section, uint16_t deviceNumber,
               uint16_t functionNumber, uint32_t level, uint32_t& nodesLeft,
               tRepeatedNumberList* repeats, nKRAPAL000::tStatus& status);
};

// Destroys every node of the list (each with its subtree) and empties it.
void destroyComponents(nKRAPAL000::tList<cJexComponentNode*>& nodes) noexcept;

} // namespace nKRJEX_3_0
