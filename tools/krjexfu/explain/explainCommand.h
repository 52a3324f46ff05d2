// The registration of krjexfu explain.
#pragma once

#include "commands.h"

#include <CLI/CLI.hpp>

namespace nKrjexfuTool {

CLI::App* addExplainCommand(CLI::App& app, tExplainOptions& options);

} // namespace nKrjexfuTool
