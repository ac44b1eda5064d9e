#pragma once
// How far a run has come in bytes and time: the figures people read beside
// the bars, and the plain progress lines when stderr is a file.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/update_run.h"
#include "script/script_check.h"

namespace vardex {

struct TProgressFigures {
    int Percent = 0;       // of the whole script, by bytes; 100 only once completed
    std::string Upload;    // the file under way, as the line names it; empty between uploads
    int UploadPercent = 0; // of that file
    uint64_t UploadSent = 0, UploadTotal = 0;
    uint64_t ScriptSent = 0, ScriptTotal = 0;
    double Rate = 0;    // bytes per second while uploading; 0 until it can be told
    double Elapsed = 0; // seconds since the run began
    double Left = -1;   // seconds, estimated; < 0 until it can be told
};

class TProgressMeter {
public:
    using TClock = std::chrono::steady_clock;

    // The uploads the check found, in script order.
    void Plan(const std::vector<std::shared_ptr<const TUploadPlan>>& Uploads);
    void Begin(TClock::time_point Now);
    // Command is "PB" or "P" and a bank digit.
    void UploadStarted(const std::string& Command, TClock::time_point Now);
    void UploadDone();
    void Sent(size_t Bytes, TClock::time_point Now);
    // The script bar: what tells the percent of a script without uploads.
    void Lines(const TBarPosition& Script) { ScriptLines = Script; }
    void Completed();
    TProgressFigures Figures(TClock::time_point Now) const;

private:
    struct TPlanned {
        std::string Command, FileName;
        uint64_t Bytes = 0;
    };
    std::vector<TPlanned> Planned;
    size_t Next = 0;    // the first planned upload not begun
    int Current = -1;   // the upload under way
    uint64_t Total = 0; // planned bytes of the uploads still to come and done
    uint64_t Done = 0;  // bytes of uploads finished
    uint64_t InUpload = 0;
    TClock::time_point Started{}, FirstByte{};
    uint64_t SentWhileUploading = 0;
    bool Finished = false;
    TBarPosition ScriptLines;
};

// What an upload of that many data records and bytes puts on the line:
// each record in hexadecimal with its line end, and the records around them.
uint64_t WireBytesOf(const TUploadPlan& Upload);

// "bank3.hex 12.0/40.1 KiB, script 30%: 30.2/100.5 KiB, 4.1 KiB/s, 0:07 elapsed, 0:16 left"
std::string FiguresText(const TProgressFigures& Figures);
// "0:07", "1:02:03"
std::string ClockText(double Seconds);

} // namespace vardex
