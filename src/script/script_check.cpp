#include "script/script_check.h"

#include "handlers/InstCourante.h"
#include "handlers/progboot.h"
#include "handlers/progpsd.h"
#include "hex/hex.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "script/component_filter.h"
#include "script/line_dispatch.h"

namespace vardex {

namespace {

// Component characters whose lines a version match of a "T" line for this
// component would turn into "NP" in automatic mode.
std::string SkippedByMatch(char Component)
{
    const uint8_t value = HexToNibble(Component);
    return value < 8 ? std::string("01234567") : std::string(1, NibbleToHex(value));
}

} // namespace

bool IsScriptComment(const std::string& TrimmedLine) { return TrimmedLine.empty() || BeginsWith(TrimmedLine, "rem"); }

bool LoadScript(const std::string& Path, std::vector<std::string>& Lines, std::string& Error)
{
    const TFileStatus status = ReadTextLines(Path, Lines);
    if (status == TFileStatus::Loaded) return true;
    Error = FileProblemText(status, Path, Path);
    return false;
}

TScriptCheck CheckScript(std::vector<std::string> Script, const std::string& HexBaseDir,
                         const TComponentSelection& Selection)
{
    SkipUnselected(Script, Selection);

    // Handlers of the check's own, without a device: each line goes through
    // the steps the run takes before it sends, so the two cannot disagree on
    // what a line means.
    TProgBoot boot;
    TInstCrt inst;
    TProgPsd banks;
    boot.BaseDir = HexBaseDir;
    banks.BaseDir = HexBaseDir;

    TScriptCheck result;
    std::string skippable; // in automatic mode, by a "T" line met so far
    for (std::size_t i = 0; i < Script.size() && result.Error.empty(); ++i) {
        const std::string line = Trim(Script[i]);
        if (IsScriptComment(line)) continue;
        bool taken = false;
        InDispatchOrder(boot, inst, banks, [&](auto& Handler) {
            const TLinePreparation prepared = Handler.Prepare(line);
            taken = taken || prepared.Taken;
            if (!result.Error.empty()) return;
            result.Error = prepared.Error;
            if (!result.Error.empty()) return;
            if (!prepared.UploadCommand.empty())
                result.Uploads.push_back({prepared.UploadCommand, prepared.FileName, prepared.Bytes, prepared.Records,
                                          prepared.FileChecksum, prepared.LineChecksum});
            if (prepared.VersionReadOf != 0) skippable += SkippedByMatch(prepared.VersionReadOf);
        });
        if (taken) continue;
        // A line the run may yet turn into "NP" is left to the run.
        if (!Selection.Manual && line.size() >= 2 && (line[0] == 'P' || line[0] == 'V' || line[0] == 'F') &&
            skippable.find(line[1]) != std::string::npos)
            continue;
        result.Error = "Syntax Error in script file line : " + std::to_string(i + 1);
    }
    return result;
}

std::string DescribeUpload(const TUploadPlan& Upload)
{
    std::string text = Upload.Command + " " + Upload.FileName + ": " + std::to_string(Upload.Bytes) + " bytes in " +
                       std::to_string(Upload.Records) + " records, checksum ";
    if (Upload.LineChecksum.empty()) return text + Upload.FileChecksum;
    return text + Upload.LineChecksum + " (from the line; the file sums to " + Upload.FileChecksum + ")";
}

} // namespace vardex
