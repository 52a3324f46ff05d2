// What a description file says that the library reads otherwise than it is written: numbers
// that are read only in part, keys that no description class reads where they stand, sections
// that no list leads to. The facts are gathered by following the library's own description
// classes through the reads they make of the file; the words for people are the tool's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nKrjexfuCheck {

struct tDescriptionWarning {
   // "partialNumber": the library reads the number up to its first character that is no digit
   // and ignores the rest; "unreadKey": no class reads this key in this section; "unreached
   // Section": no DeviceList or FunctionList leads to this section.
   std::string what;
   std::string section;
   std::string key;   // empty for a section
   uint32_t line = 0; // of the key's value or of the section's first header; 0 when unknown

   // partialNumber: the value as the library reads it, the numbers it takes from it ("0x0081",
   // "3,4") and each text it leaves, in order ("G2").
   std::string value;
   std::string read;
   std::vector<std::string> notRead;

   // unreadKey: why it is not read. "unknown": the key is none of those read in such a section;
   // `nearest` is the known key closest to it ("" when none is close), `letterCase` tells that
   // the two differ in letter case only. The key is known but read only in other cases:
   // "onlyWithPxi1" (TopologyDepth: InterfaceToHost is "PXI1"), "onlyWithSubsystemManufCode"
   // (SubsystemModelCode), "onlyInternalBridge" (DeviceList of another Type of node),
   // "notReadHere" (no rule of the classes is known to the checker for it).
   //
   // unreachedSection: "notNamed" (`parent`'s `parentKey` does not name `number`),
   // "parentNotBridge" (`parent` is no InternalBridge, so its DeviceList is not read),
   // "downstreamImplicit" (DownstreamImplicit is "Yes": no Bridge section is read), or ""
   // (nothing is known that would lead to it).
   std::string reason;
   std::string nearest;
   bool letterCase = false;
   bool nearestMissing = false; // the section lacks `nearest`, so its default applies
   std::string parent;
   std::string parentKey;
   int64_t number = 0;
};

} // namespace nKrjexfuCheck

// The finding of the warnings, built into each module that reads descriptions with the core;
// not exported from any of them.
namespace nKrjexfuWarnings {

// The warnings for the file at `path` (a path for the library's file services), read as the
// remote controller class and/or the upstream board class read it (those that accept it), in
// the order of their lines.
void findWarnings(const std::u16string& path, bool asController, bool asUpstream,
                  std::vector<nKrjexfuCheck::tDescriptionWarning>& warnings);

// The line of a place in the file at `path` (a path for the library's file services), as the
// warnings count lines: of the value of `key` in `section` (the last one, which the library
// reads), or, without `key` or when the section has no such key, of the section's first
// header; 0 when the section is not there either. Names compare exactly.
uint32_t placeLine(const std::u16string& path, const std::string& section, const std::string& key);

} // namespace nKrjexfuWarnings
