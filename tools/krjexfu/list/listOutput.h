// The three forms of `krjexfu list`: text, one JSON document, and a tree by root bus and slot
// path.
#pragma once

#include "list/deviceFacts.h"

#include <nlohmann/json.hpp>
#include <ostream>

namespace nKrjexfuTool {

void printText(const tSystemFacts& facts, std::ostream& out);
nlohmann::ordered_json toJson(const tSystemFacts& facts);
void printTree(const tSystemFacts& facts, std::ostream& out);
// What the library makes of the machine's description files: each folder it cannot list, and
// how many files it skips. For standard error: the device facts on standard output stay alone.
void printDescriptionNotes(const tSystemFacts& facts, std::ostream& err);

// The steps of a slot path text ("E0,00,08") as device and function pairs; false when the
// text is not a list of two-digit hexadecimal steps.
bool parseSlotPath(const std::string& text, std::vector<std::pair<int, int>>& steps);

} // namespace nKrjexfuTool
