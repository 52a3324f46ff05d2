// The reader of the virtual system format over the JSON tree of a file (jsonTree.h): checked key
// by key, so that every fault names its line and column. The shared readers of values are in
// formatReader.cpp, each section of the file in a unit of its own (readDrives, readRegistry,
// readPci, readInterfaces; the document and its small keys in systemFile.cpp). Portable C++.
//
// Besides the documented keys the loader accepts:
//  - registry key paths may start with "HKEY_LOCAL_MACHINE\" or "HKLM\";
//  - a typed value's "type" may be a name (REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY,
//    REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_LINK, REG_MULTI_SZ, REG_RESOURCE_LIST, REG_QWORD) or a
//    number; "data" is a string for REG_SZ and REG_EXPAND_SZ, an array of strings for
//    REG_MULTI_SZ, a number for REG_DWORD and REG_QWORD; other types take "hex";
//  - "hex" bytes may be separated by blanks or commas;
//  - in "hardwareKey", the subkey "" holds values of the hardware key itself;
//  - a fault may have "times" (how many hits fail; default every one) and, for getParentBridge,
//    "bus" (the bus asked); "id" and "at" are refused where they cannot apply;
//  - drive letters may be written "C" or "C:"; control codes "0x..." or decimal;
//  - a PCI function may have "subordinateBus" (beside "secondaryBus", not below it), what
//    getBridgeProperty 4 answers; "domain" may stand without a source (the listed functions'
//    domain).
// Refused as well: duplicate keys in one object, values nested more than 64 deep, a second
// function at one location, two bridges to one bus, a loop of bridges, an interface's
// "function" without a PCI function there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "krapal/os/virtual/systemFile/jsonTree.h"
#include "krapal/os/virtual/virtualSystem.h"

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

class cFormatReader {
public:
   cFormatReader(std::string_view text, std::string baseFolder, cVirtualSystem& out,
                 tLoadError& error)
       : text_(text), base_(std::move(baseFolder)), out_(out), error_(error) {}

   bool read(const tNode& root);

private:
   bool fail(size_t offset, std::string message) {
      place(offset);
      error_.message = std::move(message);
      return false;
   }
   void place(size_t offset) { placeOffset(text_, offset, error_); }
   bool expect(const tNode& n, tNode::tKind kind, const std::string& what) {
      if (n.kind == kind) {
         return true;
      }
      return fail(n.offset, what + " must be " + kindName(kind) + ", not " + kindName(n.kind));
   }
   // Checks that an object has only the allowed keys.
   bool keysOf(const tNode& object, std::initializer_list<const char*> allowed,
               const std::string& where) {
      for (const tNode& value : object.members) {
         const std::string& key = value.key;
         bool known = false;
         for (const char* a : allowed) {
            known = known || key == a;
         }
         if (!known) {
            std::string list;
            for (const char* a : allowed) {
               list += list.empty() ? "" : ", ";
               list += a;
            }
            return fail(value.keyOffset,
                        "unknown key \"" + key + "\" in " + where + " (known keys: " + list + ")");
         }
      }
      return true;
   }
   static const tNode* member(const tNode& object, const char* key) {
      for (const tNode& v : object.members) {
         if (v.key == key) {
            return &v;
         }
      }
      return nullptr;
   }

   bool number(const tNode& n, int64_t min, uint64_t max, const std::string& what, uint64_t& out);
   // The "value" and "status" of a reply object ("status" may be "echo").
   bool replyWords(const tNode& object, tDriverReply& reply);
   bool location(const tNode& n, const std::string& what, tPciLocation& out);
   bool idPair(const tNode& n, const std::string& what, uint32_t& out);
   // "link": { "speed": "2.5GT/s", "width": 1, "capableSpeed": "5GT/s", "capableWidth": 4 }
   bool pciLink(const tNode& n, tPciLink& out);
   bool linkSpeed(const tNode& n, const std::string& what, uint8_t& out);
   bool registryValue(cRegistryTree& tree, const std::string& keyPath, const std::string& name,
                      const tNode& n);
   bool registryKeys(cRegistryTree& tree, const tNode& n, const std::string& what, bool isMachine);
   // The sections of the file, each in a unit of its own.
   bool drives(const tNode& n);
   bool pci(const tNode& n);
   bool pciSource(const tNode& n);
   bool interfaces(const tNode& n);

   std::string_view text_;
   std::string base_;
   cVirtualSystem& out_;
   tLoadError& error_;
   std::vector<size_t> functionOffsets_;
   std::vector<size_t> interfaceOffsets_;
   std::string sourceName_; // how messages name the PCI source: the dump "x.txt", ...
};

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0
