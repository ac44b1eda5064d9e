#pragma once
// The record of one unit, appended as one JSON line to a report file that
// several stations may share.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/file_worker.h"
#include "platform/sha256.h"

namespace vardex {

struct TUploadRecord {
    std::string Command;        // "PB", or "P" and the bank digit
    std::string Path;           // the file as opened, base directory included
    std::string Sha256;         // of the file's bytes, lower-case hexadecimal
    std::string ChecksumRecord; // as sent, without its line end
};

struct TUnitRecord {
    std::string Port;    // the port's label
    std::string Device;  // the device file behind it
    int Unit = 0;        // counted per port, from 1; 0: no unit (a before-unit hook that failed)
    int Attempt = 0;     // with --retries, each attempt has its own record, counted from 1; 0: no retries
    std::string Version; // the updater's
    std::string Host;
    std::string Script; // as given
    std::string ScriptSha256;
    // Start is when the port opened, Identified when the device answered.
    std::chrono::system_clock::time_point Start{}, Identified{}, End{};
    std::optional<std::string> Identification; // the twelve characters received
    std::optional<std::string> DeviceId;
    std::optional<std::string> BootChecksum;
    std::vector<std::string> StatusLines;
    std::vector<TUploadRecord> Uploads;
    std::map<std::string, std::string> VersionsRead; // component character -> version
    std::optional<std::string> Serial;               // as the before-unit hook printed it
    std::string Result; // "completed", "error", "no answer", "connection lost", "stopped", "hook failed"
    std::string Error;  // empty when completed
    int ExitStatus = 0;
};

// One JSON object and its newline.
std::string ReportLine(const TUnitRecord& Unit);
// ISO 8601 in local time with its offset, to the millisecond.
std::string IsoTime(std::chrono::system_clock::time_point Time);
// Lower-case hexadecimal SHA-256 of a file's bytes; empty when it cannot be read.
std::string Sha256OfFile(const std::string& Path);

// Opens Path for appending, created if missing (0644 on Linux): without waiting for
// a FIFO's reader, not inherited by child processes, binary on Windows.
// -1 with errno when it cannot.
int OpenForAppend(const std::string& Path);

// Refuses what a report or a trace cannot be: a FIFO or a socket, which
// blocks or loses lines; false with the reason.
bool CheckRecordPath(const std::string& Path, const std::string& What, std::string& Error);

// Appends Line to the file at Path whole or not at all, and on disk before
// returning: opened again for each line (removal and rotation are followed),
// under an exclusive lock held across the write, the sync and the cutting
// back of a partial write, so that several processes sharing the file never
// lose each other's lines. It may block: call it off the event loop.
bool AppendWhole(const std::string& Path, const std::string& Line, std::string& Error);

// A line on its way to the report: written or failed once Done.
struct TRecordTicket {
    std::atomic<bool> Done{false};
    bool Written = false; // valid once Done
    std::string Error;    // valid once Done
};

// Another place each unit's record must reach before its port starts the
// next unit: the unit history.
class TRecordSink {
public:
    virtual ~TRecordSink() = default;
    // The unit's report line, its line end included. It may block and retry
    // as it sees fit: it runs off the event loop. False with the reason.
    virtual bool Store(const std::string& Line, std::string& Error) = 0;
    // The program is ending: no more retries.
    virtual void Cancel() = 0;
    // What stderr should say about stores under way, each line once; any thread.
    virtual std::vector<std::string> TakeNotices() = 0;
    // A store failed for good, or is failing still.
    virtual bool Failed() const = 0;
};

// The report: each unit's line written off the event loop, one after another,
// to the report file and the sink, whichever are given.
class TReport {
public:
    explicit TReport(std::string Path, std::shared_ptr<TRecordSink> Sink = nullptr)
        : Path(std::move(Path)), Sink(std::move(Sink))
    {
    }
    ~TReport()
    {
        if (Sink) Sink->Cancel();
    }
    bool IsOn() const { return !Path.empty() || Sink; }
    // A line could not be written: no port starts another unit.
    bool Failing = false;

    std::shared_ptr<TRecordTicket> Submit(const TUnitRecord& Unit);

private:
    std::string Path;
    std::shared_ptr<TRecordSink> Sink;
    TFileWorker Worker;
};

} // namespace vardex
