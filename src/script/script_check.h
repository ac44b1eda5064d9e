#pragma once
// The check of a whole run before the port opens: every line as the handlers
// would take it, and every Intel HEX file a line names, loaded and checked.
// A fault found here costs nothing; found half-way through a run it leaves a
// device partly written.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/textfile.h"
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

// A line the run would stop at, or the script file itself.
struct TCheckProblem {
    std::size_t Line = 0; // 1-based; 0 for the script file itself
    std::string Text;     // the line as written, trimmed; empty for line 0
    std::string Message;  // what the run reports for it
    // A file that was not read: why, and the folder HEX files were looked
    // for in (empty for the script, which is named by its own path).
    // Loaded when the problem is no such file's.
    TFileStatus File = TFileStatus::Loaded;
    std::string SearchedFolder;
};

struct TScriptCheck {
    std::string Error;                   // the first problem's message; empty when none
    std::vector<TCheckProblem> Problems; // every problem, in script order
    // One per upload, in script order; a line met again shares its plan.
    std::vector<std::shared_ptr<const TUploadPlan>> Uploads;
};

// A trimmed script line that is blank or begins with "rem" (lower case) is a comment.
bool IsScriptComment(const std::string& TrimmedLine);

// Loads a script as the runner does; false with the operator's message in Error.
bool LoadScript(const std::string& Path, std::vector<std::string>& Lines, std::string& Error);

// Checks the lines as the run will dispatch them under Selection; HEX file
// names are resolved against HexBaseDir (with its trailing separator). Each
// line is checked on its own, so a problem hides none of the later ones.
TScriptCheck CheckScript(std::vector<std::string> Script, const std::string& HexBaseDir,
                         const TComponentSelection& Selection);

// LoadScript, then CheckScript; a script that is not read is a problem of line 0.
TScriptCheck CheckScriptFile(const std::string& ScriptPath, const std::string& HexBaseDir,
                             const TComponentSelection& Selection);

// The line before the message of a default script.ini that is not there:
// where it was looked for, and what to do.
std::string DefaultScriptHint(const std::string& ExecutableDir);

// One line of "what would be sent" for an upload.
std::string DescribeUpload(const TUploadPlan& Upload);

// A problem as one line of the check's report, Script as the operator named
// it: "<Script>:<line>: <text>: <message>", or "<Script>: <message>" for line 0.
std::string DescribeProblem(const std::string& Script, const TCheckProblem& Problem);

// The line a front end shows before a file problem's message: where HEX
// files are looked for (NotFound, when a folder was searched) or the size
// limit (TooLarge); empty otherwise.
std::string FileProblemHint(TFileStatus Status, const std::string& SearchedFolder);

} // namespace vardex
