/*
 * Turns the planned uploads and the bytes sent into percentages, a rate and a time left, and words
 * them as a line of text. Plan() sets the expected sizes and Begin() resets the counters but keeps
 * the plan, so it must come after Plan() for the total to be right. UploadStarted(), Sent() and
 * UploadDone() then move the counters, and Figures() works everything out from them without
 * changing any. A finished upload counts with its planned size, not with what was really sent, so
 * records sent again do not distort the script's share.
 */
#include "cli/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vardex {

namespace {

std::string KiB(uint64_t Bytes)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f", static_cast<double>(Bytes) / 1024);
    return Text;
}

// Rounds down, so 199 of 200 is 99, and an empty whole gives 0 instead of a division by zero.
int PercentOf(uint64_t Part, uint64_t Whole)
{
    if (Whole == 0) return 0;
    return static_cast<int>(std::min<uint64_t>(100, Part * 100 / Whole));
}

} // namespace

uint64_t WireBytesOf(const TUploadPlan& Upload)
{
    // A data record of N bytes is ":", length, address, type, 2N digits,
    // checksum and CR LF: 13 + 2N. The first record goes out twice, then the
    // end-of-file record and the checksum record (13 and 17).
    const uint64_t Average = Upload.Records == 0 ? 0 : 13 + 2 * Upload.Bytes / Upload.Records;
    // Average stands for the repeated first record, whose own length the plan does not give. 10
    // records with 160 bytes make 130 + 320 + 45 + 30 = 525.
    return 13 * Upload.Records + 2 * Upload.Bytes + Average + 13 + 17;
}

void TProgressMeter::Plan(const std::vector<std::shared_ptr<const TUploadPlan>>& Uploads)
{
    Planned.clear();
    for (const auto& Upload : Uploads) Planned.push_back({Upload->Command, Upload->FileName, WireBytesOf(*Upload)});
}

void TProgressMeter::Begin(TClock::time_point Now)
{
    Next = 0;
    Current = -1;
    Total = 0;
    for (const TPlanned& Upload : Planned) Total += Upload.Bytes;
    Done = InUpload = SentWhileUploading = 0;
    Started = Now;
    FirstByte = {};
    Finished = false;
    ScriptLines = {};
}

// An upload still open is closed first, so a missing UploadDone() loses nothing. With PB, P1 and
// P2 planned and PB done, a start of P2 takes P1's bytes off Total and sets Current to 2 and Next
// to 3. A command not found ahead leaves Current at -1, and Sent() then ignores its bytes.
void TProgressMeter::UploadStarted(const std::string& Command, TClock::time_point Now)
{
    UploadDone();
    // Uploads the run skipped (automatic mode, a device that holds them already) leave the plan.
    for (size_t At = Next; At < Planned.size(); ++At) {
        if (Planned[At].Command != Command) continue;
        for (size_t Skipped = Next; Skipped < At; ++Skipped) Total -= Planned[Skipped].Bytes;
        Current = static_cast<int>(At);
        Next = At + 1;
        break;
    }
    InUpload = 0;
    // Set once per run, so the time before the first upload does not lower the rate.
    if (FirstByte == TClock::time_point{}) FirstByte = Now;
}

// Without an upload under way this does nothing, so a second call cannot count one twice.
void TProgressMeter::UploadDone()
{
    if (Current < 0) return;
    Done += Planned[static_cast<size_t>(Current)].Bytes;
    Current = -1;
    InUpload = 0;
}

void TProgressMeter::Sent(size_t Bytes, TClock::time_point)
{
    if (Current < 0) return;
    InUpload += Bytes;
    // Not capped by the plan, unlike the shown sizes: the rate is of the bytes really sent.
    SentWhileUploading += Bytes;
}

void TProgressMeter::Completed()
{
    UploadDone();
    Finished = true;
}

TProgressFigures TProgressMeter::Figures(TClock::time_point Now) const
{
    TProgressFigures Figures;
    Figures.Elapsed = std::chrono::duration<double>(Now - Started).count();
    if (Current >= 0) {
        const TPlanned& Upload = Planned[static_cast<size_t>(Current)];
        Figures.Upload = Upload.FileName;
        Figures.UploadTotal = Upload.Bytes;
        // Records sent again make an upload longer than planned.
        Figures.UploadSent = std::min(InUpload, Upload.Bytes);
        Figures.UploadPercent = PercentOf(Figures.UploadSent, Figures.UploadTotal);
    }
    Figures.ScriptTotal = Total;
    Figures.ScriptSent = std::min(Total, Done + Figures.UploadSent);
    // Without planned bytes the position among the script's lines gives the percent; max() keeps a
    // negative difference from wrapping to a huge unsigned number.
    const int Percent = Total > 0
                            ? PercentOf(Figures.ScriptSent, Figures.ScriptTotal)
                            : PercentOf(static_cast<uint64_t>(std::max(0, ScriptLines.Position - ScriptLines.Min)),
                                        static_cast<uint64_t>(std::max(0, ScriptLines.Max - ScriptLines.Min)));
    // Sent bytes alone stop at 99, since the script may have more to do after its last upload.
    Figures.Percent = Finished ? 100 : std::min(99, Percent);
    const double Uploading =
        FirstByte == TClock::time_point{} ? 0 : std::chrono::duration<double>(Now - FirstByte).count();
    // Half a second of uploading is needed before a rate is told, and the byte check keeps the
    // division below from a zero rate. 4096 bytes in 2 s give 2048 bytes per second, and 10240
    // bytes still to send then take 5 s.
    if (Uploading >= 0.5 && SentWhileUploading > 0) {
        Figures.Rate = static_cast<double>(SentWhileUploading) / Uploading;
        Figures.Left = static_cast<double>(Figures.ScriptTotal - Figures.ScriptSent) / Figures.Rate;
    }
    if (Finished) Figures.Left = 0;
    return Figures;
}

std::string ClockText(double Seconds)
{
    // Rounded before it is split, so 59.6 gives "1:00" and not "0:60".
    const long Whole = std::lround(std::max(0.0, Seconds));
    char Text[32];
    if (Whole >= 3600)
        std::snprintf(Text, sizeof Text, "%ld:%02ld:%02ld", Whole / 3600, Whole / 60 % 60, Whole % 60);
    else
        std::snprintf(Text, sizeof Text, "%ld:%02ld", Whole / 60, Whole % 60);
    return Text;
}

// Parts that are not known yet are left out, by the same marks Figures() leaves: an empty name, a
// zero total or rate, a negative Left.
std::string FiguresText(const TProgressFigures& Figures)
{
    std::string Text;
    if (!Figures.Upload.empty())
        Text += Figures.Upload + " " + KiB(Figures.UploadSent) + "/" + KiB(Figures.UploadTotal) + " KiB, ";
    Text += "script " + std::to_string(Figures.Percent) + "%";
    if (Figures.ScriptTotal > 0) Text += ": " + KiB(Figures.ScriptSent) + "/" + KiB(Figures.ScriptTotal) + " KiB";
    if (Figures.Rate > 0) Text += ", " + KiB(static_cast<uint64_t>(Figures.Rate)) + " KiB/s";
    Text += ", " + ClockText(Figures.Elapsed) + " elapsed";
    if (Figures.Left >= 0) Text += ", " + ClockText(Figures.Left) + " left";
    return Text;
}

} // namespace vardex
