#include "cli/station.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/exit_status.h"
#include "cli/file_worker.h"
#include "cli/port_labels.h"
#include "cli/report.h"
#include "cli/terminal_view.h"
#include "cli/trace.h"
#include "platform/event_loop.h"
#include "platform/exedir.h"
#include "platform/host.h"
#include "runner/update_run.h"
#include "version.h"

namespace vardex {

namespace {

using TSteady = std::chrono::steady_clock;

// Under --loop a port that will not open, or a script that fails its check, is tried again after this.
constexpr auto RetryPause = std::chrono::seconds(1);

const char* ResultName(TRunOutcome Outcome)
{
    switch (Outcome) {
    case TRunOutcome::Completed: return "completed";
    case TRunOutcome::NoAnswer: return "no answer";
    case TRunOutcome::ConnectionLost: return "connection lost";
    case TRunOutcome::Stopped: return "stopped";
    default: return "error";
    }
}

TComponentSelection SelectionFromOptions(const TCliOptions& Options)
{
    TComponentSelection Selection;
    Selection.Manual = !Options.Auto;
    for (const std::string& Group : Options.SkipGroups) {
        if (Group == "keyb") Selection.Keyb = false;
        if (Group == "prom") Selection.Prom = false;
        if (Group == "cpld") Selection.Cpld = false;
    }
    return Selection;
}

TRunSettings RunSettingsOf(const TCliOptions& Options, const std::string& Port)
{
    TRunSettings Settings;
    Settings.Script = Options.Script;
    Settings.ExecutableDir = ExecutableDir();
    Settings.HexBaseDir = Options.BaseDir;
    Settings.Port = Port;
    Settings.Components = SelectionFromOptions(Options);
    Settings.ReplyTimeoutMs = static_cast<uint32_t>(std::ceil(Options.TimeoutSeconds * 1000));
    Settings.WaitDeviceMs = static_cast<uint32_t>(std::ceil(Options.WaitDeviceSeconds * 1000));
    Settings.LowLatency = Options.LowLatency;
    return Settings;
}

} // namespace

std::string ScriptPathOfOptions(const TCliOptions& Options)
{
    if (Options.ReadId) return "readid.ini";
    return Options.Script.empty() ? ExecutableDir() + "script.ini" : Options.Script;
}

namespace {

// What every unit's record shares.
struct TStationFacts {
    std::string Host = HostName();
    std::string Script;
    std::string ScriptSha256;
};

// The report: each unit's line written off the event loop, one after another.
class TReport {
public:
    explicit TReport(std::string Path) : Path(std::move(Path)) {}
    bool IsOn() const { return !Path.empty(); }
    // A line could not be written: no port starts another unit.
    bool Failing = false;

    std::shared_ptr<TRecordTicket> Submit(const TUnitRecord& Unit)
    {
        auto Ticket = std::make_shared<TRecordTicket>();
        if (!IsOn()) {
            Ticket->Written = true;
            Ticket->Done = true;
            return Ticket;
        }
        Worker.Post([Ticket, Path = Path, Line = ReportLine(Unit)] {
            Ticket->Written = AppendWhole(Path, Line, Ticket->Error);
            Ticket->Done = true;
        });
        return Ticket;
    }

private:
    std::string Path;
    TFileWorker Worker;
};

// One port: its run, its view, and the record of the unit under way.
class TPortStation {
public:
    TPortStation(const TCliOptions& Options, const std::string& Port, const std::string& Label, TEventLoop& Loop,
                 bool Labelled, TProgressBoard* Board, size_t Slot)
        : Options(Options), Name(Label), Loop(Loop),
          View(stdout, stderr, isatty(STDERR_FILENO) == 1, Labelled ? "[" + Name + "] " : "", Board, Slot),
          Clock(Loop.AddTimer([this] { Tick(); })), Run(RunSettingsOf(Options, Port), Events())
    {
    }

    bool OpenTrace(const std::string& Path, std::string& Error)
    {
        return Trace.Open(Path, Options.TraceLimitBytes, Error);
    }

    void Begin(TReport& TheReport, const TStationFacts& TheFacts, std::function<void()> TheOnIdle)
    {
        Report = &TheReport;
        Facts = &TheFacts;
        OnIdle = std::move(TheOnIdle);
        BeginAttempt();
    }

    void Tick()
    {
        if (const std::string Failure = Trace.TakeFailure(); !Failure.empty()) View.ShowDetail(Failure);
        NoteRecordFailure();
        if (Done) {
            // The other ports go on; this one is released now, not when they end.
            Run.Close();
            return;
        }
        if (!NextDue) {
            Run.Tick();
            return;
        }
        if (!RecordSettled() || TSteady::now() < NextAt) return;
        NextDue = false;
        BeginAttempt();
    }

    // A signal: ends the unit under way as STOP does. True when the device had answered.
    bool Stop(int Signal)
    {
        Stopping = true;
        if (Done) return false;
        Done = true;
        if (NextDue || !Run.IsRunInProgress()) return false;
        StopSignal = Signal;
        Run.Stop();
        return Answered;
    }

    void Close()
    {
        Run.Close();
        View.Finish();
    }

    // SIGUSR1: where this port stands.
    void ShowWhereItStands()
    {
        std::string Text = Done ? "done" : NextDue ? "between units" : !Answered ? "waiting for a device" : Step;
        if (Answered && !Done)
            Text += " (command " + std::to_string(Progress.Command.Position) + "/" +
                    std::to_string(Progress.Command.Max) + ", script " + std::to_string(Progress.Script.Position) +
                    "/" + std::to_string(Progress.Script.Max) + ")";
        View.ShowDetail(Text);
    }

    // Says a record that failed, once; true when one did.
    bool NoteRecordFailure()
    {
        if (Pending && Pending->Done && !Pending->Written && !RecordLost) {
            RecordLost = true;
            Report->Failing = true;
            View.ShowError(Pending->Error);
        }
        return RecordLost;
    }

    bool IsDone() const { return Done; }
    // The last unit's record is written or has failed.
    bool RecordSettled() const { return !Pending || Pending->Done; }
    bool RecordFailed() const { return RecordLost; }
    const std::string& PortName() const { return Name; }
    bool HasUnit() const { return Units > 0; }
    bool HasStatus() const { return Status >= 0; }
    int LastStatus() const { return Status; }
    int Completed() const { return Counts[0]; }
    int Failed() const { return Counts[1]; }
    int StoppedUnits() const { return Counts[2]; }
    const TUnitRecord& Last() const { return LastUnit; }

private:
    TRunEvents Events()
    {
        TRunEvents Events;
        Events.StatusLine = [this](const std::string& Line) { StatusLine(Line); };
        Events.Detail = [this](const std::string& Line) { Detail(Line); };
        Events.Progress = [this](const TRunProgress& Value) {
            Progress = Value;
            View.ShowProgressOf(Value);
        };
        Events.DeviceIdentified = [this](const TDeviceIdentity& Device) { Identified(Device); };
        Events.ChecksumRecordSent = [this](const TUploadEvent& Upload) { NoteUpload(Upload); };
        Events.VersionRead = [this](const std::string& Component, const std::string& Version) {
            Unit.VersionsRead[Component] = Version;
        };
        Events.BytesSent = [this](const std::string& Bytes) { Trace.Chunk('>', Bytes); };
        Events.BytesReceived = [this](const std::string& Bytes) { Trace.Chunk('<', Bytes); };
        Events.ReceivedDropping = [this] {
            Trace.Note("received text nobody takes is kept to its newest 64 KiB: older bytes are dropped from now on");
        };
        Events.RunEnded = [this](const TRunEnd& End) { RunEnded(End); };
        Events.ClockChanged = [this](bool Enabled, uint32_t IntervalMs) { Loop.SetTimer(Clock, Enabled, IntervalMs); };
        return Events;
    }

    // Under --loop, a failure before any device answered that repeats the
    // last one is not said again: a port that will not open would otherwise
    // say so every second.
    void StatusLine(const std::string& Line)
    {
        Step = Line;
        Unit.StatusLines.push_back(Line);
        if (Quiet && Line == RepeatedFailure) {
            Held.push_back({false, Line});
            return;
        }
        Speak();
        View.ShowStatusLine(Line);
    }

    void Detail(const std::string& Line)
    {
        if (Quiet) {
            Held.push_back({true, Line});
            return;
        }
        View.ShowDetail(Line);
    }

    // Says what was held back: the port's state has changed.
    void Speak()
    {
        if (!Quiet) return;
        Quiet = false;
        for (const auto& [IsDetail, Line] : Held) IsDetail ? View.ShowDetail(Line) : View.ShowStatusLine(Line);
        Held.clear();
    }

    void Identified(const TDeviceIdentity& Device)
    {
        Speak();
        Answered = true;
        Unit.Unit = ++Units;
        Unit.Identified = std::chrono::system_clock::now();
        Unit.Identification = Device.Identification;
        Unit.DeviceId = Device.DeviceId;
        Unit.BootChecksum = Device.BootChecksum;
    }

    void NoteUpload(const TUploadEvent& Upload)
    {
        // A record sent again on the device's request is the same upload.
        if (UploadLine == Upload.ScriptLine && !Unit.Uploads.empty()) {
            Unit.Uploads.back().ChecksumRecord = Upload.ChecksumRecord;
            return;
        }
        UploadLine = Upload.ScriptLine;
        Unit.Uploads.push_back({Upload.Command, Upload.Path, Sha256OfFile(Upload.Path), Upload.ChecksumRecord});
    }

    void RunEnded(const TRunEnd& End)
    {
        if (End.Outcome == TRunOutcome::Stopped && StopSignal != 0) {
            Speak();
            View.ShowError(End.Error);
            if (End.DeviceAnswered) Record(TRunOutcome::Stopped, End.Error, exSignalBase + StopSignal);
            return;
        }
        const int ExitStatus = ExitStatusFor(End.Outcome);
        if (!End.DeviceAnswered) {
            NotAUnit(End, ExitStatus);
            return;
        }
        if (End.Outcome != TRunOutcome::Completed) View.ShowError(End.Error);
        Record(End.Outcome, End.Error, ExitStatus);
        Next(TSteady::now());
    }

    // Waiting for a device, a port that will not open and a script that
    // fails its check before any device answered make no unit.
    void NotAUnit(const TRunEnd& End, int ExitStatus)
    {
        if (!Options.Loop) {
            View.ShowError(End.Error);
            Status = ExitStatus;
            Finish();
            return;
        }
        if (Quiet && End.Error == RepeatedFailure) {
            Held.clear();
        } else {
            Speak();
            View.ShowError(End.Error);
        }
        if (!HasUnit()) Status = ExitStatus; // a station whose port never worked must not end with 0
        // No new device within --wait-device ends this port's loop.
        if (End.Outcome == TRunOutcome::NoAnswer) {
            Finish();
            return;
        }
        Quiet = true;
        RepeatedFailure = End.Error;
        const bool Retry = End.Outcome == TRunOutcome::CheckFailed || End.Outcome == TRunOutcome::PortFailed;
        Next(TSteady::now() + (Retry ? RetryPause : TSteady::duration::zero()));
    }

    void Next(TSteady::time_point At)
    {
        if (Options.Loop && !Stopping) {
            NextDue = true;
            NextAt = At;
            return;
        }
        Finish();
    }

    void Finish()
    {
        Done = true;
        if (OnIdle) OnIdle();
    }

    void BeginAttempt()
    {
        // No unit is flashed without its record.
        if (NoteRecordFailure() || Report->Failing) {
            Finish();
            return;
        }
        Unit = {};
        Answered = false;
        UploadLine = -1;
        Unit.Port = Name;
        Unit.Device = Run.DevicePath();
        Unit.Version = VARDEX_VERSION;
        Unit.Host = Facts->Host;
        Unit.Script = Facts->Script;
        Unit.ScriptSha256 = Facts->ScriptSha256;
        Unit.Start = std::chrono::system_clock::now();
        if (Options.ReadId)
            Run.BeginReadId();
        else
            Run.BeginUpdate();
    }

    void Record(TRunOutcome Outcome, const std::string& Error, int ExitStatus)
    {
        Unit.End = std::chrono::system_clock::now();
        Unit.Result = ResultName(Outcome);
        Unit.Error = Error;
        Unit.ExitStatus = ExitStatus;
        ++Counts[Outcome == TRunOutcome::Completed ? 0 : Outcome == TRunOutcome::Stopped ? 2 : 1];
        Status = ExitStatus;
        LastUnit = Unit;
        Pending = Report->Submit(Unit);
    }

    const TCliOptions& Options;
    std::string Name;
    TEventLoop& Loop;
    TTerminalView View;
    TTraceFile Trace;
    TEventLoop::TTimerId Clock;
    TUpdateRun Run;
    TReport* Report = nullptr;
    const TStationFacts* Facts = nullptr;
    std::function<void()> OnIdle;
    TUnitRecord Unit;
    TUnitRecord LastUnit;
    std::shared_ptr<TRecordTicket> Pending;
    bool RecordLost = false;
    TRunProgress Progress;
    std::string Step;
    bool Answered = false;
    int32_t UploadLine = -1;
    int Units = 0;
    int Counts[3] = {0, 0, 0}; // completed, failed, stopped
    int Status = -1;           // of the last unit, or of a failure that made none; -1: nothing yet
    bool Quiet = false;
    std::string RepeatedFailure;
    std::vector<std::pair<bool, std::string>> Held; // lines held back while Quiet: detail or status
    bool NextDue = false;
    TSteady::time_point NextAt{};
    bool Stopping = false;
    int StopSignal = 0;
    bool Done = false;
};

void PrintSummary(const std::vector<std::unique_ptr<TPortStation>>& Ports, bool Loop)
{
    std::vector<std::vector<std::string>> Rows;
    if (Loop)
        Rows.push_back({"Port", "Completed", "Failed", "Stopped", "Last device ID", "Last result", "Last time"});
    else
        Rows.push_back({"Port", "Device ID", "Result", "Time"});
    for (const auto& Port : Ports) {
        const TUnitRecord& Last = Port->Last();
        std::string Id = "-", Result = "-", Time = "-";
        if (Port->HasUnit()) {
            Id = Last.DeviceId.value_or("-");
            Result = Last.Result;
            char Seconds[32];
            std::snprintf(Seconds, sizeof Seconds, "%.1f s",
                          std::chrono::duration<double>(Last.End - Last.Start).count());
            Time = Seconds;
        }
        if (Loop)
            Rows.push_back({Port->PortName(), std::to_string(Port->Completed()), std::to_string(Port->Failed()),
                            std::to_string(Port->StoppedUnits()), Id, Result, Time});
        else
            Rows.push_back({Port->PortName(), Id, Result, Time});
    }
    std::vector<size_t> Widths(Rows[0].size(), 0);
    for (const auto& Row : Rows)
        for (size_t I = 0; I < Row.size(); ++I) Widths[I] = std::max(Widths[I], Row[I].size());
    for (const auto& Row : Rows) {
        std::string Line;
        for (size_t I = 0; I < Row.size(); ++I)
            Line += I + 1 < Row.size() ? Row[I] + std::string(Widths[I] - Row[I].size() + 2, ' ') : Row[I];
        std::printf("%s\n", Line.c_str());
    }
    std::fflush(stdout);
}

// The same file under two names, as far as it can be told before it exists.
bool SameFile(const std::string& A, const std::string& B)
{
    std::error_code Ignored;
    return std::filesystem::weakly_canonical(A, Ignored) == std::filesystem::weakly_canonical(B, Ignored);
}

// The files a station writes, checked before any port opens.
std::string CheckStationFiles(const TCliOptions& Options, const std::vector<std::string>& TracePaths)
{
    std::string Error;
    if (!Options.ReportFile.empty() && !CheckRecordPath(Options.ReportFile, "report", Error)) return Error;
    for (size_t I = 0; I < TracePaths.size(); ++I) {
        if (!Options.ReportFile.empty() && SameFile(TracePaths[I], Options.ReportFile))
            return "The trace " + TracePaths[I] + " would be the report file";
        for (size_t J = 0; J < I; ++J)
            if (SameFile(TracePaths[I], TracePaths[J])) return "Two ports would share the trace " + TracePaths[I];
    }
    return {};
}

} // namespace

int RunStation(const TCliOptions& Options)
{
    TEventLoop Loop;
    const std::vector<std::string> Ports = Options.Ports.empty() ? std::vector<std::string>{""} : Options.Ports;
    const bool Several = Ports.size() > 1;
    if (const std::string Error = SameDeviceTwice(Ports); !Error.empty()) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return exBadOptions;
    }
    const std::vector<std::string> Labels = PortLabels(Ports);
    std::vector<std::string> TracePaths;
    if (!Options.TraceFile.empty())
        for (const std::string& Label : Labels)
            TracePaths.push_back(Several ? TracePathForPort(Options.TraceFile, FileSafeLabel(Label))
                                         : Options.TraceFile);
    if (const std::string Error = CheckStationFiles(Options, TracePaths); !Error.empty()) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return exBadOptions;
    }
    // One port checks as it always has, on the runner's first step; several share one check before any opens.
    if (Several) {
        if (const TScriptCheck Check = CheckScriptOfOptions(Options); !Check.Error.empty()) {
            const TCheckProblem& First = Check.Problems.front();
            if (const std::string Hint = FileProblemHint(First.File, First.SearchedFolder); !Hint.empty())
                std::fprintf(stderr, "%s\n", Hint.c_str());
            std::fprintf(stderr, "%s\n", Check.Error.c_str());
            return exCheckFailed;
        }
    }

    TStationFacts Facts;
    Facts.Script = ScriptPathOfOptions(Options);
    Facts.ScriptSha256 = Sha256OfFile(Facts.Script);
    TReport Report(Options.ReportFile);
    std::unique_ptr<TProgressBoard> Board;
    if (Several && isatty(STDERR_FILENO) == 1) Board = std::make_unique<TProgressBoard>(stderr, Ports.size());
    std::vector<std::unique_ptr<TPortStation>> Stations;
    for (size_t I = 0; I < Ports.size(); ++I) {
        auto Station = std::make_unique<TPortStation>(Options, Ports[I], Labels[I], Loop, Several, Board.get(), I);
        std::string Error;
        if (!TracePaths.empty() && !Station->OpenTrace(TracePaths[I], Error)) {
            std::fprintf(stderr, "%s\n", Error.c_str());
            return exBadOptions;
        }
        Stations.push_back(std::move(Station));
    }

    int Signalled = 0;
    int MidRun = 0;
    Loop.OnInterrupt = [&](int Signal) {
        if (Signalled != 0) return; // a second Ctrl-C while stopping changes nothing
        Signalled = Signal;
        for (auto& Station : Stations)
            if (Station->Stop(Signal)) ++MidRun;
        Loop.Quit();
    };
    Loop.OnStatusRequest = [&] {
        for (auto& Station : Stations) Station->ShowWhereItStands();
    };
    auto AllSettled = [&] {
        return std::all_of(Stations.begin(), Stations.end(), [&](const auto& Station) {
            return (Station->IsDone() || Signalled != 0) && Station->RecordSettled();
        });
    };
    // Records still on their way when every port is done are waited for at this pace.
    const auto Settling = Loop.AddTimer([&] {
        if (AllSettled()) Loop.Quit();
    });
    auto QuitWhenAllDone = [&] {
        if (AllSettled())
            Loop.Quit();
        else
            Loop.SetTimer(Settling, true, 10);
    };
    for (auto& Station : Stations) Station->Begin(Report, Facts, QuitWhenAllDone);
    Loop.Run();
    for (auto& Station : Stations) Station->Close();
    // A stop waits a moment for the records of the units it ended, never for a writer stuck in the kernel.
    for (int Waited = 0; Waited < 50 && !AllSettled(); ++Waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& Station : Stations) Station->NoteRecordFailure();

    if (Several || Options.Loop) PrintSummary(Stations, Options.Loop);
    if (Several && MidRun > 0) {
        std::fprintf(stderr, "Stopped during a run on %d port(s): the devices may be partly written\n", MidRun);
        std::fflush(stderr);
    }
    // A record not written outweighs everything: the line must know a unit went unrecorded.
    int Unrecorded = 0;
    for (const auto& Station : Stations)
        if (Station->RecordFailed() || !Station->RecordSettled()) ++Unrecorded;
    if (Unrecorded > 0) {
        std::fprintf(stderr, "The report line of a unit is not written on %d port(s)\n", Unrecorded);
        return exRecordNotWritten;
    }
    if (Signalled != 0 && !Options.Loop) return exSignalBase + Signalled;
    // The first port, in the order given, whose last unit (or failure that made none) did not complete.
    for (const auto& Station : Stations)
        if (Station->HasStatus() && Station->LastStatus() != exCompleted) return Station->LastStatus();
    return exCompleted;
}

TScriptCheck CheckScriptOfOptions(const TCliOptions& Options)
{
    TRunSettings Settings = RunSettingsOf(Options, "");
    Settings.Script = ScriptPathOfOptions(Options);
    return CheckRun(Settings);
}

} // namespace vardex
