// The words and the JSON of the warnings that check and explain show beside a description: what
// the file says that the library reads otherwise than it is written.
#pragma once

#include "check/descriptionWarnings.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nKrjexfuTool {

// One warning in words, without its line: "[Function0] ModelCode: ...".
std::string warningText(const nKrjexfuCheck::tDescriptionWarning& w);

// The warning located as compilers locate one, so that an editor jumps there:
// "FILE:14: warning: [Function0] ModelCode: ..." ("FILE: warning: ..." when its line is unknown).
std::string locatedWarning(const std::string& file, const nKrjexfuCheck::tDescriptionWarning& w);

// The warnings as a JSON array, each with its facts and its words ("message").
nlohmann::ordered_json warningsJson(const std::vector<nKrjexfuCheck::tDescriptionWarning>& list);

} // namespace nKrjexfuTool
