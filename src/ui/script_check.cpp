#include "ui/script_check.h"

#include "handlers/InstCourante.h"
#include "handlers/progboot.h"
#include "handlers/progpsd.h"
#include "hex/hex.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "ui/component_filter.h"
#include "ui/line_dispatch.h"

namespace vardex {

namespace {

// Component characters whose lines a version match of a "T" line for this
// component would turn into "NP" in automatic mode.
std::string SkippedByMatch(const std::string& Component)
{
    const uint8_t value = HexToNibble(Component.empty() ? '0' : Component[0]);
    return value < 8 ? std::string("01234567") : std::string(1, NibbleToHex(value));
}

// The three handlers, without a device: each line is offered as the runner
// offers it, and the phases that check a line's arguments or load its file
// are run, so the check and the run cannot disagree on what a line means.
class TDryRun {
public:
    explicit TDryRun(const std::string& HexBaseDir)
    {
        Boot.BaseDir = HexBaseDir;
        Banks.BaseDir = HexBaseDir;
        for (TGestionnaire* Handler : {static_cast<TGestionnaire*>(&Boot), static_cast<TGestionnaire*>(&Inst),
                                       static_cast<TGestionnaire*>(&Banks)})
            Handler->OnError = [this](TGestionnaire& Sender) {
                if (Error.empty()) Error = Sender.ErrorText;
            };
    }

    // Offers Line to every handler; false when none takes it.
    bool Offer(const std::string& Line)
    {
        Boot.ResetState();
        Inst.ResetState();
        Banks.ResetState();
        // The device's identifier is not known yet; the run checks it.
        Banks.UpdateAllowed = true;
        OfferLine(Line, Boot, Inst, Banks);
        return Boot.Busy || Inst.Busy || Banks.Busy;
    }

    TProgBoot Boot;
    TInstCrt Inst;
    TProgPsd Banks;
    std::string Error;
};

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

    TScriptCheck result;
    TDryRun run(HexBaseDir);
    std::string skippable; // in automatic mode, by a "T" line met so far
    for (std::size_t i = 0; i < Script.size() && run.Error.empty(); ++i) {
        const std::string line = Trim(Script[i]);
        if (IsScriptComment(line)) continue;
        if (!run.Offer(line)) {
            // A line the run may yet turn into "NP" is left to the run.
            if (!Selection.Manual && line.size() >= 2 && (line[0] == 'P' || line[0] == 'V' || line[0] == 'F') &&
                skippable.find(line[1]) != std::string::npos)
                continue;
            run.Error = "Syntax Error in script file line : " + std::to_string(i + 1);
            break;
        }
        if (run.Boot.Busy && run.Boot.Phase == TProgBoot::phLoadFile) {
            run.Boot.Process();
            if (run.Error.empty()) {
                const THexDataCount count = CountHexData(run.Boot.HexLines);
                result.Uploads.push_back({"PB", run.Boot.HexFileName, count.Bytes, count.Records,
                                          run.Boot.FileChecksum(), run.Boot.ChecksumText});
            }
        }
        if (run.Inst.Busy) {
            const uint8_t phase = run.Inst.Phase;
            if (phase == TInstCrt::phSendT) skippable += SkippedByMatch(run.Inst.Command);
            if (phase == TInstCrt::phWaitStart || phase == TInstCrt::phSendV || phase == TInstCrt::phSendT ||
                phase == TInstCrt::phSendUV)
                run.Inst.Process();
        }
        if (run.Banks.Busy && run.Banks.Phase == TProgPsd::phLoadFile) {
            run.Banks.Process();
            if (run.Error.empty()) {
                const THexDataCount count = CountHexData(run.Banks.HexLines);
                result.Uploads.push_back({"P" + std::string(1, NibbleToHex(run.Banks.Bank)), run.Banks.HexFileName,
                                          count.Bytes, count.Records, run.Banks.FileChecksum(), ""});
            }
        }
    }
    result.Error = run.Error;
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
