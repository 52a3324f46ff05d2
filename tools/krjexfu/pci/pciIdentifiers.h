// The class code and revision of a PCI function as Windows spells them in its device's hardware
// and compatible identifiers, such as "PCI\VEN_8086&DEV_A110&SUBSYS_72708086&REV_F1",
// "PCI\VEN_8086&DEV_A110&CC_060400" or "PCI\CC_0604". Plain C++, without the Windows headers,
// so that it is built and tested on every system.
#pragma once

#include "pci/pciHierarchy.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nKrjexfuTool {

// The strings of a string-list device property as SetupAPI hands it out: UTF-16 code units in
// little-endian order, each string ended by a zero unit and the list by an empty string. The
// strings before the first empty one count; a last string without its zero unit (a list cut
// off) and an odd last byte are dropped. Units outside ASCII become '?', which no identifier
// holds.
std::vector<std::string> stringsOfStringList(const uint8_t* bytes, size_t size);

// The class code and revision that the identifiers tell, in any order (the hardware identifiers
// and then the compatible ones, as Windows lists them); none unless both a class code with its
// programming interface and a revision are found. Only identifiers of the PCI enumerator
// ("PCI\", in any case) count. Within one, the '&'-separated fields "CC_" with six hex digits
// and "REV_" with two are read, in any case; a field with other digits is no field of that kind.
// Where identifiers disagree, the most specific wins: the one with more fields, then the one
// listed first.
//
// A four-digit "CC_" tells the base class and the subclass only, not the programming interface.
// Where no six-digit one is found, the class code is none rather than one with a programming
// interface of 0 that the function may not have (the PCI bus driver lists both forms for every
// function, so such a list is not the driver's whole one).
std::optional<tPciClassFacts> classOfPciIdentifiers(const std::vector<std::string>& identifiers);

} // namespace nKrjexfuTool
