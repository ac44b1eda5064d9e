#include "cli/station.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/report.h"
#include "cli/terminal_view.h"
#include "cli/trace.h"
#include "platform/event_loop.h"
#include "platform/exedir.h"
#include "runner/update_run.h"

namespace vardex {

namespace {

using TSteady = std::chrono::steady_clock;

// Under --loop a unit that could not start (bad file, port gone) is tried again after this.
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

// One port: its run, its view, and the record of the unit under way.
class TUnitRunner {
public:
    TUnitRunner(const TCliOptions& Options, const std::string& Port, TEventLoop& Loop, bool Labelled,
                TProgressBoard* Board, size_t Slot)
        : Options(Options), Name(Port.empty() ? "COM1" : PortLabel(Port)), Loop(Loop),
          View(stdout, stderr, isatty(STDERR_FILENO) == 1, Labelled ? "[" + Name + "] " : "", Board, Slot),
          Clock(Loop.AddTimer([this] { Tick(); })), Run(RunSettingsOf(Options, Port), Events())
    {
    }

    bool OpenFiles(std::string& Error)
    {
        if (!Options.TraceFile.empty() && !Trace.Open(TracePath, Error)) return false;
        return true;
    }

    void Begin(TReportFile* TheReport, std::function<void()> TheOnIdle)
    {
        Report = TheReport;
        OnIdle = std::move(TheOnIdle);
        BeginUnit();
    }

    void Tick()
    {
        if (Done) {
            // The other ports go on; this one is released now, not when they end.
            Run.Close();
            return;
        }
        if (!NextUnitDue) {
            Run.Tick();
            return;
        }
        if (TSteady::now() < NextUnitAt) return;
        NextUnitDue = false;
        BeginUnit();
    }

    // A signal: ends the unit under way as STOP does. True when the device had answered.
    bool Stop(int Signal)
    {
        Stopping = true;
        if (Done) return false;
        Done = true;
        if (NextUnitDue || !Run.IsRunInProgress()) return false;
        StopSignal = Signal;
        Run.Stop();
        return StopAnswered;
    }

    void Close()
    {
        Run.Close();
        View.Finish();
    }

    bool IsDone() const { return Done; }
    const std::string& PortName() const { return Name; }
    bool HasUnit() const { return Units > 0; }
    int LastStatus() const { return LastExit; }
    int Completed() const { return CompletedUnits; }
    int Failed() const { return Units - CompletedUnits; }
    const TUnitRecord& Last() const { return LastUnit; }
    std::string TracePath;

private:
    TRunEvents Events()
    {
        TRunEvents Events;
        Events.StatusLine = [this](const std::string& Line) {
            View.ShowStatusLine(Line);
            Unit.StatusLines.push_back(Line);
        };
        Events.Detail = [this](const std::string& Line) { View.ShowDetail(Line); };
        Events.Progress = [this](const TRunProgress& Progress) { View.ShowProgressOf(Progress); };
        Events.DeviceIdentified = [this](const TDeviceIdentity& Device) {
            Unit.DeviceId = Device.DeviceId;
            Unit.BootChecksum = Device.BootChecksum;
        };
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
            StopAnswered = End.DeviceAnswered;
            View.ShowError(End.Error);
            // Under --loop a port still waiting for its next device has no unit to record.
            if (!Options.Loop || End.DeviceAnswered) Record(TRunOutcome::Stopped, End.Error, exSignalBase + StopSignal);
            return;
        }
        if (End.Outcome == TRunOutcome::Completed) {
            EndUnit(TRunOutcome::Completed, "", exCompleted);
            return;
        }
        View.ShowError(End.Error);
        EndUnit(End.Outcome, End.Error, ExitStatusFor(End.Outcome));
    }

    void BeginUnit()
    {
        Unit = {};
        UploadLine = -1;
        Unit.Port = Name;
        Unit.Device = Run.DevicePath();
        Unit.Start = std::chrono::system_clock::now();
        if (Options.ReadId)
            Run.BeginReadId();
        else
            Run.BeginUpdate();
    }

    void EndUnit(TRunOutcome Outcome, const std::string& Error, int Status)
    {
        Record(Outcome, Error, Status);
        if (Options.Loop && !Stopping) {
            NextUnitDue = true;
            NextUnitAt = TSteady::now();
            if (Outcome == TRunOutcome::CheckFailed || Outcome == TRunOutcome::PortFailed) NextUnitAt += RetryPause;
            return;
        }
        Done = true;
        if (OnIdle) OnIdle();
    }

    void Record(TRunOutcome Outcome, const std::string& Error, int Status)
    {
        Unit.End = std::chrono::system_clock::now();
        Unit.Result = ResultName(Outcome);
        Unit.Error = Error;
        Unit.ExitStatus = Status;
        ++Units;
        if (Outcome == TRunOutcome::Completed) ++CompletedUnits;
        LastExit = Status;
        LastUnit = Unit;
        std::string Problem;
        if (Report && !Report->Append(Unit, Problem)) View.ShowDetail(Problem);
    }

    const TCliOptions& Options;
    std::string Name;
    TEventLoop& Loop;
    TTerminalView View;
    TTraceFile Trace;
    TEventLoop::TTimerId Clock;
    TUpdateRun Run;
    TReportFile* Report = nullptr;
    std::function<void()> OnIdle;
    TUnitRecord Unit;
    TUnitRecord LastUnit;
    int32_t UploadLine = -1;
    int Units = 0;
    int CompletedUnits = 0;
    int LastExit = exRunFailed;
    bool NextUnitDue = false;
    TSteady::time_point NextUnitAt{};
    bool Stopping = false;
    int StopSignal = 0;
    bool StopAnswered = false;
    bool Done = false;
};

void PrintSummary(const std::vector<std::unique_ptr<TUnitRunner>>& Runners, bool Loop)
{
    std::vector<std::vector<std::string>> Rows;
    if (Loop)
        Rows.push_back({"Port", "Completed", "Failed", "Last device ID", "Last result", "Last time"});
    else
        Rows.push_back({"Port", "Device ID", "Result", "Time"});
    for (const auto& Runner : Runners) {
        const TUnitRecord& Last = Runner->Last();
        std::string Id = "-", Result = "-", Time = "-";
        if (Runner->HasUnit()) {
            Id = Last.DeviceId.value_or("-");
            Result = Last.Result;
            char Seconds[32];
            std::snprintf(Seconds, sizeof Seconds, "%.1f s",
                          std::chrono::duration<double>(Last.End - Last.Start).count());
            Time = Seconds;
        }
        if (Loop)
            Rows.push_back({Runner->PortName(), std::to_string(Runner->Completed()), std::to_string(Runner->Failed()),
                            Id, Result, Time});
        else
            Rows.push_back({Runner->PortName(), Id, Result, Time});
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

} // namespace

std::string PortLabel(const std::string& Port)
{
    const size_t Slash = Port.rfind('/');
    return Slash == std::string::npos ? Port : Port.substr(Slash + 1);
}

int RunStation(const TCliOptions& Options)
{
    TEventLoop Loop;

    const std::vector<std::string> Ports = Options.Ports.empty() ? std::vector<std::string>{""} : Options.Ports;
    const bool Several = Ports.size() > 1;
    // One port checks as it always has, on the runner's first step; several share one check before any opens.
    if (Several) {
        if (const std::string Error = CheckScriptOfOptions(Options, ExecutableDir()).Error; !Error.empty()) {
            std::fprintf(stderr, "%s\n", Error.c_str());
            return exCheckFailed;
        }
    }
    std::string Error;

    TReportFile Report;
    if (!Options.ReportFile.empty() && !Report.Open(Options.ReportFile, Error)) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return exBadOptions;
    }
    std::unique_ptr<TProgressBoard> Board;
    if (Several && isatty(STDERR_FILENO) == 1) Board = std::make_unique<TProgressBoard>(stderr, Ports.size());
    std::vector<std::unique_ptr<TUnitRunner>> Runners;
    for (size_t I = 0; I < Ports.size(); ++I) {
        auto Runner = std::make_unique<TUnitRunner>(Options, Ports[I], Loop, Several, Board.get(), I);
        if (!Options.TraceFile.empty())
            Runner->TracePath = Several ? TracePathForPort(Options.TraceFile, Runner->PortName()) : Options.TraceFile;
        if (!Runner->OpenFiles(Error)) {
            std::fprintf(stderr, "%s\n", Error.c_str());
            return exBadOptions;
        }
        Runners.push_back(std::move(Runner));
    }

    int Signalled = 0;
    int MidRun = 0;
    Loop.OnInterrupt = [&](int Signal) {
        if (Signalled != 0) return; // a second Ctrl-C while stopping changes nothing
        Signalled = Signal;
        for (auto& Runner : Runners)
            if (Runner->Stop(Signal)) ++MidRun;
        Loop.Quit();
    };
    auto QuitWhenAllDone = [&] {
        if (std::all_of(Runners.begin(), Runners.end(), [](const auto& Runner) { return Runner->IsDone(); }))
            Loop.Quit();
    };
    for (auto& Runner : Runners) Runner->Begin(Report.IsOpen() ? &Report : nullptr, QuitWhenAllDone);
    Loop.Run();
    for (auto& Runner : Runners) Runner->Close();

    if (Several || Options.Loop) PrintSummary(Runners, Options.Loop);
    if (Several && MidRun > 0) {
        std::fprintf(stderr, "Stopped during a run on %d port(s): the devices may be partly written\n", MidRun);
        std::fflush(stderr);
    }
    if (Signalled != 0 && !Options.Loop) return exSignalBase + Signalled;
    // The first port, in the order given, whose last unit did not complete.
    for (const auto& Runner : Runners)
        if (Runner->HasUnit() && Runner->LastStatus() != exCompleted) return Runner->LastStatus();
    return exCompleted;
}

TScriptCheck CheckScriptOfOptions(const TCliOptions& Options, const std::string& ExecutableDir)
{
    TRunSettings Settings = RunSettingsOf(Options, "");
    Settings.ExecutableDir = ExecutableDir;
    if (Options.ReadId) Settings.Script = "readid.ini";
    return CheckRun(Settings);
}

} // namespace vardex
