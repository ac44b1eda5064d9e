/*
 * Takes one port through its units, from the before-unit hook through the run and its retries to
 * the record and the next unit. Begin comes first, because StartUnit relies on the report and
 * facts it sets. The run then reports back through the callbacks made in Events, which fill Unit
 * as the device answers, and RunEnded either schedules another attempt or closes the unit. Starts
 * that are put off go through NextDue and NextAt, which Tick checks; once Done is set, Tick only
 * reports failures and closes the port.
 */
#include "cli/port_station.h"

#include <cmath>

#include "cli/exit_status.h"
#include "platform/exedir.h"
#include "version.h"

namespace vardex {

namespace {

using TSteady = std::chrono::steady_clock;

// Under --loop a port that will not open, or a script that fails its check, is tried again after this.
constexpr auto RetryPause = std::chrono::seconds(1);
// Before another attempt at a unit the port stays closed this long: a device
// that restarts when its line drops sees it drop.
constexpr auto AttemptPause = std::chrono::seconds(1);

// The name stored as a unit's result. Outcomes without a case here, such as CheckFailed and
// PortFailed, become "error".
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

// Groups are only ever switched off here, so one that is not named keeps the default of
// TComponentSelection.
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

} // namespace

TRunSettings RunSettingsOf(const TCliOptions& Options, const std::string& Port)
{
    TRunSettings Settings;
    Settings.Script = Options.Script;
    Settings.ExecutableDir = ExecutableDir();
    Settings.HexBaseDir = Options.BaseDir;
    Settings.Port = Port;
    Settings.Components = SelectionFromOptions(Options);
    // Rounded up so that a tiny positive time does not turn into 0, which the options take as "for
    // ever": 0.0004 s becomes 1 ms.
    Settings.ReplyTimeoutMs = static_cast<uint32_t>(std::ceil(Options.TimeoutSeconds * 1000));
    Settings.WaitDeviceMs = static_cast<uint32_t>(std::ceil(Options.WaitDeviceSeconds * 1000));
    Settings.LowLatency = Options.LowLatency;
    Settings.EntrySequence = Options.EntrySequence;
    Settings.PaceImmediate = Options.PaceImmediate;
    return Settings;
}

// The timers and the run's callbacks capture this, so the station must stay at one address for as
// long as they can fire.
TPortStation::TPortStation(const TCliOptions& Options, const std::string& Port, const std::string& Label,
                           TEventLoop& Loop, bool Labelled, TProgressBoard* Board, size_t Slot, TProgressMode Mode)
    : Options(Options), Name(Label), Loop(Loop),
      View(stdout, stderr, Mode, Labelled ? "[" + Name + "] " : "", Board, Slot),
      Clock(Loop.AddTimer([this] { Tick(); })), HookClock(Loop.AddTimer([this] { HookTick(); })),
      Run(RunSettingsOf(Options, Port), Events())
{
}

bool TPortStation::OpenTrace(const std::string& Path, std::string& Error)
{
    return Trace.Open(Path, Options.TraceLimitBytes, Error);
}

// Keeps pointers to the report and the facts, so both must outlive their use here. OnIdle is set
// before StartUnit, which can finish at once when the report is already failing.
void TPortStation::Begin(TReport& TheReport, const TStationFacts& TheFacts, std::function<void()> TheOnIdle)
{
    Report = &TheReport;
    Facts = &TheFacts;
    OnIdle = std::move(TheOnIdle);
    Meter.Plan(Facts->Uploads);
    StartUnit();
}

void TPortStation::Tick()
{
    if (const std::string Failure = Trace.TakeFailure(); !Failure.empty()) View.ShowDetail(Failure);
    NoteRecordFailure();
    if (Done) {
        // The other ports go on; this one is released now, not when they end.
        Run.Close();
        return;
    }
    // No start is pending, so the tick belongs to the run.
    if (!NextDue) {
        Run.Tick();
        return;
    }
    // RunEnded is called by the run itself and so only sets this flag; the port is released here,
    // once, on the next tick.
    if (ReleaseDue) {
        ReleaseDue = false;
        Run.Release();
    }
    // The next start needs both the last record settled and the pause over. NextDue is cleared
    // before StartUnit, so that a Schedule reached from there is not undone.
    if (!RecordSettled() || TSteady::now() < NextAt) return;
    NextDue = false;
    StartUnit();
}

// Returns true only when a run was stopped after its device had answered.
bool TPortStation::Stop(int Signal)
{
    // Also holds if the run ends some other way: WillRetry then refuses, EndUnit skips the
    // after-unit hook and Next finishes instead of scheduling.
    Stopping = true;
    if (Done) return false;
    Done = true;
    if (Hook.IsRunning()) {
        Hook.Kill();
        Loop.SetTimer(HookClock, false, 0);
        return false;
    }
    if (NextDue || !Run.IsRunInProgress()) return false;
    // Set before Run.Stop, because RunEnded tells a stop by signal from other endings by it.
    StopSignal = Signal;
    Run.Stop();
    return Answered;
}

void TPortStation::Close()
{
    Hook.Kill();
    Loop.SetTimer(HookClock, false, 0);
    Run.Close();
    View.Finish();
}

void TPortStation::ShowWhereItStands()
{
    std::string Text = Done ? "done"
                       : Hook.IsRunning()
                           ? (HookUnderWay == THookKind::Before ? "in the before-unit hook" : "in the after-unit hook")
                       : NextDue   ? "between units"
                       : !Answered ? "waiting for a device"
                                   : Step;
    // Answered stays set between two attempts at a unit, so "between units" then comes with the
    // figures of the failed attempt.
    if (Answered && !Done && !Hook.IsRunning())
        Text += " (command " + std::to_string(Progress.Command.Position) + "/" + std::to_string(Progress.Command.Max) +
                ", script " + std::to_string(Progress.Script.Position) + "/" + std::to_string(Progress.Script.Max) +
                "; " + FiguresText(Meter.Figures(TSteady::now())) + ")";
    View.ShowDetail(Text);
}

// RecordLost latches, so the error is shown once and each later call still returns true.
// Report->Failing carries the news to any other station using the same report, whose StartUnit
// then finishes.
bool TPortStation::NoteRecordFailure()
{
    if (Pending && Pending->Done && !Pending->Written && !RecordLost) {
        RecordLost = true;
        Report->Failing = true;
        View.ShowError(Pending->Error);
    }
    return RecordLost;
}

TRunEvents TPortStation::Events()
{
    TRunEvents Events;
    Events.StatusLine = [this](const std::string& Line) { StatusLine(Line); };
    Events.Detail = [this](const std::string& Line) { Detail(Line); };
    Events.Progress = [this](const TRunProgress& Value) {
        Progress = Value;
        // The meter learns the new position first, so that the figures shown with it are current.
        Meter.Lines(Value.Script);
        View.ShowProgressOf(Value, Meter.Figures(TSteady::now()));
    };
    Events.UploadStarted = [this](const TUploadEvent& Upload) {
        Meter.UploadStarted(Upload.Command, TSteady::now());
        UploadPercentSaid = -1;
    };
    Events.DeviceIdentified = [this](const TDeviceIdentity& Device) { Identified(Device); };
    Events.ChecksumRecordSent = [this](const TUploadEvent& Upload) { NoteUpload(Upload); };
    Events.VersionRead = [this](const std::string& Component, const std::string& Version) {
        Unit.VersionsRead[Component] = Version;
    };
    Events.BytesSent = [this](const std::string& Bytes) { SentBytes(Bytes); };
    Events.BytesReceived = [this](const std::string& Bytes) { Trace.Chunk('<', Bytes); };
    Events.ReceivedDropping = [this] {
        Trace.Note("received text nobody takes is kept to its newest 64 KiB: older bytes are dropped from now on");
    };
    Events.RunEnded = [this](const TRunEnd& End) { RunEnded(End); };
    Events.ClockChanged = [this](bool Enabled, uint32_t IntervalMs) { Loop.SetTimer(Clock, Enabled, IntervalMs); };
    return Events;
}

// A line goes into the unit and the events even when it is held back from the view.
void TPortStation::StatusLine(const std::string& Line)
{
    Step = Line;
    Unit.StatusLines.push_back(Line);
    Emit("status_line", {{"line", Line}});
    // Only the failure already shown is held. Any other line is news, so Speak first prints what
    // was held, in its order.
    if (Quiet && Line == RepeatedFailure) {
        Held.push_back({false, Line});
        return;
    }
    Speak();
    View.ShowStatusLine(Line);
}

void TPortStation::Detail(const std::string& Line)
{
    // A detail does not end the quiet by itself; it waits for a new status line or an answer, or
    // is dropped if the same failure returns.
    if (Quiet) {
        Held.push_back({true, Line});
        return;
    }
    View.ShowDetail(Line);
}

void TPortStation::Speak()
{
    if (!Quiet) return;
    Quiet = false;
    for (const auto& [IsDetail, Line] : Held) IsDetail ? View.ShowDetail(Line) : View.ShowStatusLine(Line);
    Held.clear();
}

void TPortStation::Identified(const TDeviceIdentity& Device)
{
    Speak();
    Answered = true;
    // Only a first attempt takes a new number. If unit 3 needs three attempts, all of them are
    // unit 3 and the next device is unit 4.
    if (Attempt == 1) CurrentUnit = ++Units;
    Unit.Unit = CurrentUnit;
    Unit.Identified = std::chrono::system_clock::now();
    Unit.Identification = Device.Identification;
    Unit.DeviceId = Device.DeviceId;
    Unit.BootChecksum = Device.BootChecksum;
    Emit("device_identified", {{"identification", Device.Identification},
                               {"device_id", Device.DeviceId},
                               {"boot_checksum", Device.BootChecksum}});
}

void TPortStation::NoteUpload(const TUploadEvent& Upload)
{
    // A record sent again on the device's request is the same upload.
    if (UploadLine == Upload.ScriptLine && !Unit.Uploads.empty()) {
        Unit.Uploads.back().ChecksumRecord = Upload.ChecksumRecord;
        return;
    }
    // BeginAttempt sets this back to -1, so the same script line in a later attempt counts as a
    // new upload.
    UploadLine = Upload.ScriptLine;
    Unit.Uploads.push_back({Upload.Command, Upload.Path, Upload.Sha256, Upload.ChecksumRecord});
    const TProgressFigures Figures = Meter.Figures(TSteady::now());
    Emit("upload_done", {{"command", Upload.Command},
                         {"path", Upload.Path},
                         {"bytes_sent", Figures.UploadSent},
                         {"checksum_record", Upload.ChecksumRecord}});
    Meter.UploadDone();
}

// Sorts the endings in order: stopped by a signal, no device on a first attempt, then a unit that
// is either tried again or ended.
void TPortStation::RunEnded(const TRunEnd& End)
{
    if (End.Outcome == TRunOutcome::Stopped && StopSignal != 0) {
        // Lines held back before any device answered repeat a failure already said.
        if (!End.DeviceAnswered) Held.clear();
        Speak();
        View.ShowError(End.Error);
        // A stop before any device answered leaves no record, unless earlier attempts already made
        // this a unit.
        if (End.DeviceAnswered || Attempt > 1) Record(TRunOutcome::Stopped, End.Error, exSignalBase + StopSignal);
        return;
    }
    const int ExitStatus = ExitStatusFor(End.Outcome);
    // A device that does not come back for another attempt ends its unit.
    if (!End.DeviceAnswered && Attempt == 1) {
        NotAUnit(End, ExitStatus);
        return;
    }
    if (End.Outcome != TRunOutcome::Completed) View.ShowError(End.Error);
    if (!WillRetry(End)) {
        if (End.Outcome == TRunOutcome::Completed) {
            Meter.Completed();
            View.ShowProgressOf(Progress, Meter.Figures(TSteady::now()));
        }
        EndUnit(End.Outcome, End.Error, ExitStatus);
        return;
    }
    // The failed attempt gets its own record but is not counted, so a unit enters the counts once,
    // with its last attempt.
    Record(End.Outcome, End.Error, ExitStatus, false);
    ++Attempt;
    // The before-unit hook is played again for the new attempt.
    BeforePlayed = false;
    Speak();
    View.ShowDetail("Unit " + std::to_string(CurrentUnit) + " is tried again: attempt " + std::to_string(Attempt) +
                    " of " + std::to_string(Options.Retries + 1));
    ReleaseDue = true;
    Schedule(TSteady::now() + AttemptPause);
}

// Called before Attempt is raised: with Retries at 2, attempts 1 and 2 may be followed by another
// and attempt 3 may not. Only failures on the line qualify.
bool TPortStation::WillRetry(const TRunEnd& End) const
{
    if (Stopping || Attempt > Options.Retries || !End.DeviceAnswered) return false;
    return End.Outcome == TRunOutcome::NoAnswer || End.Outcome == TRunOutcome::ConnectionLost || End.LineFault;
}

// Attempt and Serial are reset here and not on the way to a retry, so all attempts at a unit share
// one serial.
void TPortStation::EndUnit(TRunOutcome Outcome, const std::string& Error, int ExitStatus)
{
    Record(Outcome, Error, ExitStatus);
    Answered = false; // what follows belongs to the next unit
    Attempt = 1;
    BeforePlayed = false;
    Serial.reset();
    if (!Options.AfterUnit.empty() && !Stopping) {
        StartHook(THookKind::After);
        return;
    }
    Next(TSteady::now());
}

// Handles a run in which no device answered, which makes no record. Under --loop the first failure
// is shown and remembered; when the same one returns while still quiet, its held lines are
// dropped, so a port that will not open does not print its error every second.
void TPortStation::NotAUnit(const TRunEnd& End, int ExitStatus)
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
    // These two failures can recur at once, so they wait for RetryPause. The others start without
    // a pause, yet still from a later tick, as Next only schedules.
    const bool Retry = End.Outcome == TRunOutcome::CheckFailed || End.Outcome == TRunOutcome::PortFailed;
    Next(TSteady::now() + (Retry ? RetryPause : TSteady::duration::zero()));
}

void TPortStation::Next(TSteady::time_point At)
{
    if (Options.Loop && !Stopping) {
        Schedule(At);
        return;
    }
    Finish();
}

// At is the earliest time, not a promise: Tick also waits for the record.
void TPortStation::Schedule(TSteady::time_point At)
{
    NextDue = true;
    NextAt = At;
}

// Done is set before OnIdle, so the callback finds this station finished. The port itself is
// closed by the next Tick.
void TPortStation::Finish()
{
    Done = true;
    if (OnIdle) OnIdle();
}

void TPortStation::StartUnit()
{
    // No unit is flashed without its record.
    if (NoteRecordFailure() || Report->Failing) {
        Finish();
        return;
    }
    if (!Options.BeforeUnit.empty() && !BeforePlayed) {
        StartHook(THookKind::Before);
        return;
    }
    BeginAttempt();
}

// Clears what the last attempt left before the run begins, since the run's callbacks write into
// Unit. Unit, Attempt and Serial carry over only through their own members.
void TPortStation::BeginAttempt()
{
    Unit = {};
    Answered = false;
    UploadLine = -1;
    Unit.Port = Name;
    Unit.Device = Run.DevicePath();
    Unit.Unit = Attempt > 1 ? CurrentUnit : 0; // a first attempt has its number when the device answers
    // 0 when no retries were asked for; with Retries at 2 the attempts read 1, 2 and 3.
    Unit.Attempt = Options.Retries > 0 ? Attempt : 0;
    Unit.Serial = Serial;
    Unit.Version = VARDEX_VERSION;
    Unit.Host = Facts->Host;
    Unit.Script = Facts->Script;
    Unit.ScriptSha256 = Facts->ScriptSha256;
    Unit.Start = std::chrono::system_clock::now();
    Progress = {};
    View.RestartProgress();
    Meter.Begin(TSteady::now());
    // Emitted before the run begins, so that it precedes the events the run raises.
    Emit("unit_started", {{"device", Unit.Device}});
    if (Options.ReadId)
        Run.BeginReadId();
    else
        Run.BeginUpdate();
}

// Completes Unit and only then submits it, so the record has its end, result and exit status.
// Status is overwritten each time and thus follows the latest record, even that of an attempt to
// be retried.
void TPortStation::Record(TRunOutcome Outcome, const std::string& Error, int ExitStatus, bool Counted)
{
    Unit.End = std::chrono::system_clock::now();
    Unit.Result = ResultName(Outcome);
    Unit.Error = Error;
    Unit.ExitStatus = ExitStatus;
    // Index 0 counts completed units, 1 failed ones and 2 stopped ones.
    if (Counted) ++Counts[Outcome == TRunOutcome::Completed ? 0 : Outcome == TRunOutcome::Stopped ? 2 : 1];
    Status = ExitStatus;
    // A copy, because BeginAttempt empties Unit.
    LastUnit = Unit;
    Pending = Report->Submit(Unit);
    EmitUnitEnded(Counted ? "unit_ended" : "attempt_ended", Unit);
}

} // namespace vardex
