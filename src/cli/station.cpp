#include "cli/station.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/event_loop.h"
#include "cli/exit_status.h"
#include "cli/report.h"
#include "cli/terminal_view.h"
#include "cli/trace.h"
#include "hex/hex.h"
#include "platform/exedir.h"
#include "platform/text.h"
#include "serial/port_names.h"
#include "ui/main_fich.h"
#include "ui/script_check.h"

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

void ApplyOptions(TMainFich& Form, const TCliOptions& Options, const std::string& Port)
{
    if (!Port.empty()) {
        if (const int Number = MenuPortNumber(Port); Number != 0)
            Form.ComClick(*Form.PortItems()[static_cast<size_t>(Number - 1)]);
        else
            Form.PortOverride = Port;
    }
    const TComponentSelection Selection = SelectionFromOptions(Options);
    if (!Selection.Manual) Form.MAutoClick();
    Form.CompSel.CBKeyb.SetChecked(Selection.Keyb);
    Form.CompSel.CBProm1.SetChecked(Selection.Prom);
    Form.CompSel.CBCpld.SetChecked(Selection.Cpld);
    Form.ReplyTimeoutMs = static_cast<uint32_t>(std::ceil(Options.TimeoutSeconds * 1000));
    Form.WaitDeviceMs = static_cast<uint32_t>(std::ceil(Options.WaitDeviceSeconds * 1000));
    Form.ComLink->LowLatency = Options.LowLatency;
}

// One port: its runner, its view, and the record of the unit under way.
class TUnitRunner {
public:
    TUnitRunner(const TCliOptions& Options, const std::string& Port, const TMainFich::TStartup& Startup, bool Labelled,
                TProgressBoard* Board, size_t Slot)
        : Options(Options), Name(Port.empty() ? "COM1" : PortLabel(Port)), Form(Startup),
          View(Form, stdout, stderr, isatty(STDERR_FILENO) == 1, Labelled ? "[" + Name + "] " : "", Board, Slot),
          HexBaseDir(Options.BaseDir.empty() ? ExecutableDir() : Options.BaseDir)
    {
        ApplyOptions(Form, Options, Port);
        Form.ShowDetail = [this](const std::string& Text) { View.ShowDetail(Text); };
        Form.ComLink->OnLowLatencyAdvice = [this](const std::string& Text) { View.ShowDetail(Text); };
        Form.ShowErrorBox = [this](const std::string& Text) {
            View.ShowError(Text);
            EndUnit(Form.LastOutcome, Text, ExitStatusFor(Form.LastOutcome));
        };
        Form.OnRunCompleted = [this] { EndUnit(TRunOutcome::Completed, "", exCompleted); };
        TapLine();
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
        if (Options.ReadId)
            Form.ReadIdClick();
        else
            Form.StartClick();
        Form.Timer1Timer(); // no need to wait a whole idle interval for the first step
    }

    void Tick()
    {
        if (Done) {
            // The other ports go on; this one is released now, not when they end.
            if (!Form.IsClosed()) Form.FormClose();
            return;
        }
        if (!NextUnitDue) {
            Form.Timer1Timer();
            return;
        }
        if (Form.IsRunInProgress() || TSteady::now() < NextUnitAt) return;
        NextUnitDue = false;
        // The idle step closes the port and resets the handlers; its "click on START" means nothing here.
        View.Mute(true);
        Form.Timer1Timer();
        View.Mute(false);
        Form.MemoStatus.Clear();
        Form.ProgressBar2.SetPosition(0);
        BeginUnit();
        Form.StartClick();
        Form.Timer1Timer();
    }

    // A signal: ends the unit under way as STOP does. True when the device had answered.
    bool Stop(int Signal)
    {
        Stopping = true;
        if (Done) return false;
        Done = true;
        if (NextUnitDue || !Form.IsRunInProgress()) return false;
        const bool Answered = Form.DeviceAnswered;
        const std::string Notice = Form.StopNotice();
        Form.StartClick(); // as STOP does
        View.ShowError(Notice);
        // Under --loop a port still waiting for its next device has no unit to record.
        if (!Options.Loop || Answered) Record(TRunOutcome::Stopped, Notice, exSignalBase + Signal);
        return Answered;
    }

    void Close()
    {
        Form.FormClose(); // closes the port
        View.Finish();
    }

    bool IsDone() const { return Done; }
    const std::string& PortName() const { return Name; }
    bool HasUnit() const { return Units > 0; }
    int LastStatus() const { return LastExit; }
    int Completed() const { return CompletedUnits; }
    int Failed() const { return Units - CompletedUnits; }
    const TUnitRecord& Last() const { return LastUnit; }
    TTimer& Timer() { return Form.Timer1; }
    std::string TracePath;

private:
    void TapLine()
    {
        // Every write goes through a handler's OnSend, every read through the port's callback.
        for (TGestionnaire* Handler :
             {static_cast<TGestionnaire*>(&Form.ProgBoot), static_cast<TGestionnaire*>(&Form.InstCrt),
              static_cast<TGestionnaire*>(&Form.ProgPsd)}) {
            Handler->OnSend = [this, Send = Handler->OnSend](TGestionnaire& Sender) {
                NoteUpload(Sender);
                Send(Sender);
                Trace.Chunk('>', Sender.SendText);
            };
        }
        Form.InstCrt.OnReceive = [this, Receive = Form.InstCrt.OnReceive](TGestionnaire& Sender) {
            Receive(Sender);
            NoteVersionRead();
        };
        Form.ComLink->ReceiveCallBack = [this, Receive = Form.ComLink->ReceiveCallBack](const std::string& Data) {
            Trace.Chunk('<', Data);
            const uint64_t DroppedBefore = Form.RxDroppedBytes;
            Receive(Data);
            if (DroppedBefore == 0 && Form.RxDroppedBytes != 0)
                Trace.Note(
                    "received text nobody takes is kept to its newest 64 KiB: older bytes are dropped from now on");
        };
    }

    void NoteUpload(TGestionnaire& Sender)
    {
        const bool BootRecord = &Sender == &Form.ProgBoot && Form.ProgBoot.Phase == TProgBoot::phSendChecksum;
        const bool BankRecord = &Sender == &Form.ProgPsd && Form.ProgPsd.Phase == TProgPsd::phSendChecksum;
        if (!BootRecord && !BankRecord) return;
        const THexProgrammer& Programmer =
            BootRecord ? static_cast<THexProgrammer&>(Form.ProgBoot) : static_cast<THexProgrammer&>(Form.ProgPsd);
        std::string Sent = Sender.SendText;
        while (!Sent.empty() && (Sent.back() == '\r' || Sent.back() == '\n')) Sent.pop_back();
        // A record sent again on the device's request is the same upload.
        if (UploadLine == Form.LineIndex && !Unit.Uploads.empty()) {
            Unit.Uploads.back().ChecksumRecord = Sent;
            return;
        }
        UploadLine = Form.LineIndex;
        const std::string Path = HexBaseDir + Programmer.HexFileName;
        Unit.Uploads.push_back({Form.CurrentLine.substr(0, 2), Path, Sha256OfFile(Path), Sent});
    }

    void NoteVersionRead()
    {
        const TInstCrt& Handler = Form.InstCrt;
        if (Handler.Phase != TInstCrt::phVersionRead || Handler.BufIn.find('.') != 4 || Form.CurrentLine.size() < 2)
            return;
        Unit.VersionsRead[Form.CurrentLine.substr(1, 1)] = Handler.BufIn.substr(0, 4);
    }

    void BeginUnit()
    {
        Unit = {};
        UploadLine = -1;
        Unit.Port = Name;
        Unit.Device = DevicePathForPort(Form.SelectedPortName());
        Unit.Start = std::chrono::system_clock::now();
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
        Unit.Port = Name;
        if (Form.DeviceAnswered) Unit.DeviceId = WordToHex(static_cast<uint16_t>(Form.DeviceID));
        Unit.StatusLines = Form.MemoStatus.GetLines();
        for (const std::string& Line : Unit.StatusLines)
            if (BeginsWith(Line, "Boot Checksum : ")) Unit.BootChecksum = Line.substr(16);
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
    TMainFich Form;
    TTerminalView View;
    std::string HexBaseDir;
    TTraceFile Trace;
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
    TMainFich::TStartup Startup;
    Startup.ScriptArgument = Options.Script;
    Startup.ExecutableDir = ExecutableDir();
    Startup.HexBaseDir = Options.BaseDir;

    const std::vector<std::string> Ports = Options.Ports.empty() ? std::vector<std::string>{""} : Options.Ports;
    const bool Several = Ports.size() > 1;
    // One port checks as it always has, on the runner's first step; several share one check before any opens.
    if (Several) {
        if (const std::string Error = CheckScriptOfOptions(Options, Startup.ExecutableDir).Error; !Error.empty()) {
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
        auto Runner = std::make_unique<TUnitRunner>(Options, Ports[I], Startup, Several, Board.get(), I);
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
    for (auto& Runner : Runners) {
        TUnitRunner* Each = Runner.get();
        Loop.WatchTimer(Each->Timer(), [Each] { Each->Tick(); });
    }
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
    const std::string ScriptPath = Options.ReadId            ? "readid.ini"
                                   : !Options.Script.empty() ? Options.Script
                                                             : ExecutableDir + "script.ini";
    TScriptCheck Check;
    std::vector<std::string> Script;
    if (!LoadScript(ScriptPath, Script, Check.Error)) return Check;
    return CheckScript(Script, Options.BaseDir.empty() ? ExecutableDir : Options.BaseDir,
                       SelectionFromOptions(Options));
}

} // namespace vardex
