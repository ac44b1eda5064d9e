#pragma once
// The check of a whole run before the port opens: every line as the handlers
// would take it, and every Intel HEX file a line names, loaded and checked.
// A fault found here costs nothing; found half-way through a run it leaves a
// device partly written.
#include <cstddef>
#include <string>
#include <vector>

#include "script/component_filter.h"

namespace vardex {

// The component selection the run will apply; a cleared group is skipped.
// What an upload line will send.
struct TUploadPlan {
    std::string Command;  // "PB", or "P" and the bank digit
    std::string FileName; // as the line names it
    std::size_t Bytes = 0;
    std::size_t Records = 0;
    std::string FileChecksum; // what the file sums to over its area
    std::string LineChecksum; // a "PB" line's own checksum text, sent instead
};

struct TScriptCheck {
    std::string Error; // the first problem in script order; empty when none
    std::vector<TUploadPlan> Uploads;
};

// A trimmed script line that is blank or begins with "rem" (lower case) is a comment.
bool IsScriptComment(const std::string& TrimmedLine);

// Loads a script as the runner does; false with the operator's message in Error.
bool LoadScript(const std::string& Path, std::vector<std::string>& Lines, std::string& Error);

// Checks the lines as the run will dispatch them under Selection; HEX file
// names are resolved against HexBaseDir (with its trailing separator).
TScriptCheck CheckScript(std::vector<std::string> Script, const std::string& HexBaseDir,
                         const TComponentSelection& Selection);

// One line of "what would be sent" for an upload.
std::string DescribeUpload(const TUploadPlan& Upload);

} // namespace vardex
