// The "pci" section of a virtual system file: the listed functions, the real hierarchy of a
// source (an lspci dump or a sysfs folder), the root buses and the faults.
#include <filesystem>

#include "krapal/os/virtual/pciSources/pciSources.h"
#include "krapal/os/virtual/systemFile/formatReader.h"

#if defined(KRJEXFU_HAVE_JSON)

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

using namespace nKRAPAL000::nOs;

// "lspci" or "sysfs" and "domain": the functions of a real hierarchy, read by the PCI sources
// (krapal/os/virtual/pciSources), before the listed functions.
bool cFormatReader::pciSource(const tNode& n) {
   // Stays 0 when "domain" is absent. The value goes both to the virtual system, even when no
   // source is named, and to the source reader below.
   uint64_t domain = 0;
   if (const tNode* d = member(n, "domain")) {
      if (!number(*d, 0, UINT32_MAX, "\"domain\"", domain)) {
         return false;
      }
   }
   out_.setPciDomain(uint32_t(domain));
   const tNode* lspci = member(n, "lspci");
   const tNode* sysfs = member(n, "sysfs");
   // With both keys given, the fault is placed at "sysfs" wherever the two stand in the file.
   if (lspci != nullptr && sysfs != nullptr) {
      return fail(sysfs->keyOffset, "\"pci\" takes one source, \"lspci\" or \"sysfs\"");
   }
   // From here on `lspci != nullptr` tells which kind of source `source` is; the message text, the
   // name and the reader all depend on it.
   const tNode* source = lspci != nullptr ? lspci : sysfs;
   if (source == nullptr) {
      return true;
   }
   const std::string what = lspci != nullptr ? "\"lspci\"" : "\"sysfs\"";
   if (!expect(*source, tNode::tKind::kString, what)) {
      return false;
   }
   if (source->text.empty()) {
      return fail(source->offset, what + " is empty");
   }
   std::filesystem::path p(source->text);
   // A relative path starts at `base_`, the folder handed in with the text, and not at the current
   // directory of the process.
   if (p.is_relative()) {
      p = std::filesystem::path(base_) / p;
   }
   const std::string path = p.lexically_normal().string();
   // Kept as a member for pci(), which names the source when a listed function repeats one of its
   // addresses. It quotes the path as the file wrote it, not the resolved one.
   sourceName_ = (lspci != nullptr ? "the dump \"" : "the folder \"") + source->text + "\"";
   std::vector<tPciFunction> functions;
   std::string why;
   const bool read = lspci != nullptr ? readLspciDumpFile(path, uint32_t(domain), functions, why)
                                      : readSysfsFolder(path, uint32_t(domain), functions, why);
   if (!read) {
      return fail(source->offset, why);
   }
   for (const tPciFunction& f : functions) {
      out_.addPciFunction(f);
      // Each function of the source gets the offset of the source string, as it has no place of
      // its own in the JSON. One push for each addPciFunction() keeps the offsets in step with the
      // indexes that validate() reports.
      functionOffsets_.push_back(source->offset);
   }
   return true;
}

// Reads the section in a fixed order, whatever order the file uses. The source comes first because
// each listed function is checked against the functions already loaded from it. Every step returns
// at the first fault, and what was added before stays in `out_`.
bool cFormatReader::pci(const tNode& n) {
   if (!expect(n, tNode::tKind::kObject, "\"pci\"") ||
       !keysOf(n, {"rootBuses", "lspci", "sysfs", "domain", "functions", "faults"}, "\"pci\"")) {
      return false;
   }
   if (!pciSource(n)) {
      return false;
   }
   if (const tNode* roots = member(n, "rootBuses")) {
      if (!expect(*roots, tNode::tKind::kArray, "\"rootBuses\"")) {
         return false;
      }
      std::vector<uint8_t> buses;
      for (const tNode& b : roots->members) {
         uint64_t v = 0;
         if (!number(b, 0, 0xFF, "a root bus", v)) {
            return false;
         }
         buses.push_back(uint8_t(v));
      }
      // Reached only when the key is present, so an empty array sets an empty list, while an
      // absent key leaves the system's own setting alone.
      out_.setRootBuses(std::move(buses));
   }
   if (const tNode* functions = member(n, "functions")) {
      if (!expect(*functions, tNode::tKind::kArray, "\"functions\"")) {
         return false;
      }
      for (const tNode& f : functions->members) {
         if (!expect(f, tNode::tKind::kObject, "a PCI function") ||
             !keysOf(f, {"at", "id", "subsystem", "secondaryBus", "subordinateBus", "link"},
                     "a PCI function")) {
            return false;
         }
         tPciFunction fn;
         const tNode* at = member(f, "at");
         const tNode* id = member(f, "id");
         if (at == nullptr || id == nullptr) {
            return fail(f.offset, "a PCI function needs \"at\" and \"id\"");
         }
         uint32_t ids = 0;
         // The address is read before the identifiers, so if both are wrong the fault names "at".
         if (!location(*at, "\"at\"", fn.at) || !idPair(*id, "\"id\"", ids)) {
            return false;
         }
         // idPair() packs two 16-bit numbers into one word, the vendor in the upper half:
         // 0x12345678 gives vendor 0x1234 and device 0x5678. `ids` is used again for the
         // subsystem, so these must be copied out first.
         fn.vendorId = uint16_t(ids >> 16);
         fn.deviceId = uint16_t(ids);
         if (const tNode* sub = member(f, "subsystem")) {
            if (!idPair(*sub, "\"subsystem\"", ids)) {
               return false;
            }
            fn.subsystemVendorId = uint16_t(ids >> 16);
            fn.subsystemId = uint16_t(ids);
         }
         if (const tNode* sec = member(f, "secondaryBus")) {
            uint64_t v = 0;
            if (!number(*sec, 0, 0xFF, "\"secondaryBus\"", v)) {
               return false;
            }
            fn.secondaryBus = uint8_t(v);
         }
         if (const tNode* sub = member(f, "subordinateBus")) {
            uint64_t v = 0;
            // The secondary bus has been read by now even if it stands later in the file, since
            // member() looks keys up by name. The test also guards the dereference of the optional
            // below.
            if (!fn.secondaryBus) {
               return fail(sub->keyOffset, "\"subordinateBus\" needs \"secondaryBus\"");
            }
            if (!number(*sub, 0, 0xFF, "\"subordinateBus\"", v)) {
               return false;
            }
            // Equal numbers are accepted: secondary 3 with subordinate 3 describes a range of one
            // bus, while 3 with 2 is refused.
            if (v < *fn.secondaryBus) {
               return fail(sub->offset, "\"subordinateBus\" is below \"secondaryBus\"");
            }
            fn.subordinateBus = uint8_t(v);
         }
         if (const tNode* link = member(f, "link")) {
            tPciLink l;
            if (!pciLink(*link, l)) {
               return false;
            }
            fn.link = l;
         }
         // Only a clash with a function read from the source is refused here; an earlier listed
         // function at the same address passes this test.
         if (const tPciFunction* real = out_.findFunction(fn.at);
             real != nullptr && real->fromSource) {
            char buf[16];
            // Writes the address in the hexadecimal form of lspci: bus 3, device 28, function 2
            // gives "03:1c.2".
            std::snprintf(buf, sizeof buf, "%02x:%02x.%x", fn.at.bus, fn.at.device, fn.at.function);
            return fail(at->offset,
                        std::string("the function ") + buf + " is also in " + sourceName_);
         }
         out_.addPciFunction(fn);
         // Listed functions follow those of the source. After a source with five functions, the
         // first listed one has index 5 in this list.
         functionOffsets_.push_back(f.offset);
      }
   }
   if (const tNode* faults = member(n, "faults")) {
      if (!expect(*faults, tNode::tKind::kArray, "\"faults\"")) {
         return false;
      }
      for (const tNode& f : faults->members) {
         if (!expect(f, tNode::tKind::kObject, "a fault") ||
             !keysOf(f, {"op", "id", "at", "bus", "code", "times"}, "a fault")) {
            return false;
         }
         const tNode* op = member(f, "op");
         const tNode* code = member(f, "code");
         if (op == nullptr || code == nullptr) {
            return fail(f.offset, "a fault needs \"op\" and \"code\"");
         }
         if (!expect(*op, tNode::tKind::kString, "\"op\"")) {
            return false;
         }
         tPciFault fault;
         const auto which = bridgeOpFromName(op->text);
         if (!which) {
            std::string list;
            // The cast needs the operations to be numbered from 0 to kBridgeOpCount - 1 without
            // gaps; a new operation then shows up in the message by itself.
            for (size_t i = 0; i < kBridgeOpCount; ++i) {
               list += i == 0 ? "" : ", ";
               list += bridgeOpName(tBridgeOp(i));
            }
            return fail(op->offset,
                        "unknown operation \"" + op->text + "\" (operations: " + list + ")");
         }
         fault.op = *which;
         uint64_t v = 0;
         if (!number(*code, INT32_MIN, INT32_MAX, "\"code\"", v)) {
            return false;
         }
         // A negative code travels in the unsigned `v` as two's complement, and the casts restore
         // it: 0xFFFFFFFFFFFFFFFB becomes -5.
         fault.code = int32_t(int64_t(v));
         // Decides which filters fit the operation, so that a filter without effect is refused
         // rather than ignored. Three operations take none, kFindBridgesById takes only "id",
         // kGetParentBridge takes "id", "at" and "bus", and the others take "id" and "at". A new
         // operation lands in that last group unless it is named here.
         const bool takesId = fault.op != tBridgeOp::kInitializeBridgeAccess &&
                              fault.op != tBridgeOp::kFinalizeBridgeAccess &&
                              fault.op != tBridgeOp::kGetRootBuses;
         const bool takesAt = takesId && fault.op != tBridgeOp::kFindBridgesById;
         const bool takesBus = fault.op == tBridgeOp::kGetParentBridge;
         if (const tNode* id = member(f, "id")) {
            if (!takesId) {
               return fail(id->keyOffset, std::string("\"id\" does not apply to ") + op->text);
            }
            uint32_t ids = 0;
            if (!idPair(*id, "\"id\"", ids)) {
               return false;
            }
            fault.id = ids;
         }
         if (const tNode* at = member(f, "at")) {
            if (!takesAt) {
               return fail(at->keyOffset, std::string("\"at\" does not apply to ") + op->text);
            }
            tPciLocation l;
            if (!location(*at, "\"at\"", l)) {
               return false;
            }
            fault.at = l;
         }
         if (const tNode* bus = member(f, "bus")) {
            if (!takesBus) {
               return fail(bus->keyOffset, std::string("\"bus\" does not apply to ") + op->text);
            }
            // `v` may be overwritten here and for "times", because the code was stored in the
            // fault above.
            if (!number(*bus, 0, 0xFF, "\"bus\"", v)) {
               return false;
            }
            fault.bus = uint8_t(v);
         }
         if (const tNode* times = member(f, "times")) {
            // Zero is accepted; an absent key leaves the default of tPciFault.
            if (!number(*times, 0, UINT32_MAX, "\"times\"", v)) {
               return false;
            }
            fault.times = uint32_t(v);
         }
         out_.addPciFault(fault);
      }
   }
   return true;
}

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0

#endif
