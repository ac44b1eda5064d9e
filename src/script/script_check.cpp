#include "script/script_check.h"

#include <algorithm>
#include <unordered_map>

#include "handlers/InstCourante.h"
#include "handlers/progboot.h"
#include "handlers/progpsd.h"
#include "hex/hex.h"
#include "hex/hex_store.h"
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

void AddProblem(TScriptCheck& Check, TCheckProblem Problem)
{
    if (Check.Error.empty()) Check.Error = Problem.Message;
    Check.Problems.push_back(std::move(Problem));
}

} // namespace

bool IsScriptComment(const std::string& TrimmedLine) { return TrimmedLine.empty() || BeginsWith(TrimmedLine, "rem"); }

namespace {

TFileStatus ReadScript(const std::string& Path, std::vector<std::string>& Lines, std::string& Error)
{
    const TFileStatus status = ReadTextLines(Path, Lines);
    if (status != TFileStatus::Loaded) Error = FileProblemText(status, Path, Path);
    return status;
}

} // namespace

bool LoadScript(const std::string& Path, std::vector<std::string>& Lines, std::string& Error)
{
    return ReadScript(Path, Lines, Error) == TFileStatus::Loaded;
}

TScriptCheck CheckScript(std::vector<std::string> Script, const std::string& HexBaseDir,
                         const TComponentSelection& Selection)
{
    SkipUnselected(Script, Selection);
    // A file named on many lines is looked at once.
    const THexStore::TCheckScope Scope(HexFiles());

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
    // A line met before means what it meant then: the handlers start afresh
    // for each line and the check reads each file once.
    struct TMeaning {
        bool Taken = false;
        TLinePreparation Failed; // the first handler, in dispatch order, to refuse the line
        std::vector<std::shared_ptr<const TUploadPlan>> Uploads;
        std::string Skippable;
    };
    constexpr std::size_t MaxRemembered = 4096;
    // Grown in one step: a script of a million uploads would otherwise move its plan about again and again.
    result.Uploads.reserve(static_cast<std::size_t>(std::count_if(
        Script.begin(), Script.end(), [](const std::string& Line) { return Line.find('P') != std::string::npos; })));
    std::unordered_map<std::string, TMeaning> remembered;
    for (std::size_t i = 0; i < Script.size(); ++i) {
        // Lines turned into "NP" above never fail, so this is the line as written.
        const std::string line = Trim(Script[i]);
        if (IsScriptComment(line)) continue;
        TMeaning fresh;
        const auto known = remembered.find(line);
        if (known == remembered.end()) {
            InDispatchOrder(boot, inst, banks, [&](auto& Handler) {
                TLinePreparation prepared = Handler.Prepare(line);
                fresh.Taken = fresh.Taken || prepared.Taken;
                if (!fresh.Failed.Error.empty()) return;
                if (!prepared.Error.empty()) {
                    fresh.Failed = std::move(prepared);
                    return;
                }
                if (!prepared.UploadCommand.empty())
                    fresh.Uploads.push_back(std::make_shared<const TUploadPlan>(
                        TUploadPlan{prepared.UploadCommand, prepared.FileName, prepared.Bytes, prepared.Records,
                                    prepared.FileChecksum, prepared.LineChecksum}));
                if (prepared.VersionReadOf != 0) fresh.Skippable += SkippedByMatch(prepared.VersionReadOf);
            });
        }
        const TMeaning& meaning = known != remembered.end() ? known->second : fresh;
        const bool taken = meaning.Taken;
        const TLinePreparation& failed = meaning.Failed;
        result.Uploads.insert(result.Uploads.end(), meaning.Uploads.begin(), meaning.Uploads.end());
        for (const char c : meaning.Skippable)
            if (skippable.find(c) == std::string::npos) skippable += c;
        if (known == remembered.end() && remembered.size() < MaxRemembered) remembered.emplace(line, fresh);
        if (!failed.Error.empty()) {
            AddProblem(result, {i + 1, line, failed.Error, failed.FileProblem, failed.SearchedFolder});
            continue;
        }
        if (taken) continue;
        // A line the run may yet turn into "NP" is left to the run.
        if (!Selection.Manual && line.size() >= 2 && (line[0] == 'P' || line[0] == 'V' || line[0] == 'F') &&
            skippable.find(line[1]) != std::string::npos)
            continue;
        AddProblem(result, {i + 1, line, "Syntax Error in script file line : " + std::to_string(i + 1),
                            TFileStatus::Loaded, ""});
    }
    return result;
}

TScriptCheck CheckScriptFile(const std::string& ScriptPath, const std::string& HexBaseDir,
                             const TComponentSelection& Selection)
{
    std::vector<std::string> lines;
    std::string error;
    const TFileStatus status = ReadScript(ScriptPath, lines, error);
    if (status == TFileStatus::Loaded) return CheckScript(std::move(lines), HexBaseDir, Selection);
    TScriptCheck result;
    AddProblem(result, {0, "", error, status, ""});
    return result;
}

std::string DescribeUpload(const TUploadPlan& Upload)
{
    std::string text = Upload.Command + " " + Upload.FileName + ": " + std::to_string(Upload.Bytes) + " bytes in " +
                       std::to_string(Upload.Records) + " records, checksum ";
    if (Upload.LineChecksum.empty()) return text + Upload.FileChecksum;
    return text + Upload.LineChecksum + " (from the line; the file sums to " + Upload.FileChecksum + ")";
}

std::string DescribeProblem(const std::string& Script, const TCheckProblem& Problem)
{
    if (Problem.Line == 0) return Script + ": " + Problem.Message;
    return Script + ":" + std::to_string(Problem.Line) + ": " + Problem.Text + ": " + Problem.Message;
}

std::string FileProblemHint(TFileStatus Status, const std::string& SearchedFolder)
{
    constexpr std::size_t MiB = 1024 * 1024;
    static_assert(MaxTextFileSize % MiB == 0, "the hint states the limit in whole MiB");
    switch (Status) {
    case TFileStatus::NotFound:
        if (SearchedFolder.empty()) break;
        return "HEX files are looked for in " + SearchedFolder + "; --base-dir names another folder";
    case TFileStatus::TooLarge:
        return "Scripts and HEX files over " + std::to_string(MaxTextFileSize / MiB) + " MiB are refused";
    case TFileStatus::Loaded:
    case TFileStatus::NotRegular: break;
    }
    return {};
}

std::string DefaultScriptHint(const std::string& ExecutableDir)
{
    return "No script was named, so script.ini was looked for in " + ExecutableDir +
           ": name the script to run, and the folder of its HEX files with --base-dir";
}

} // namespace vardex
