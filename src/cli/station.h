#pragma once
// Runs the update on every port given, all on one event loop: one runner per
// port, one unit after another with --loop, a record of every unit.
#include "cli/options.h"
#include "script/script_check.h"

namespace vardex {

// Runs until every port is done (or, with --loop, until a signal); returns the exit status.
int RunStation(const TCliOptions& Options);

// The script a run of these options reads, as the operator named it.
std::string ScriptPathOfOptions(const TCliOptions& Options);

// The check a run starts with, for the script and component selection the
// options give; it never opens a port.
TScriptCheck CheckScriptOfOptions(const TCliOptions& Options);

} // namespace vardex
