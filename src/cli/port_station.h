#pragma once
// One port of a station: its run, its view, and the record of each unit it
// flashes, one unit after another under --loop.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/event_stream.h"
#include "cli/options.h"
#include "cli/progress_meter.h"
#include "cli/report.h"
#include "cli/terminal_view.h"
#include "cli/trace.h"
#include "cli/unit_hooks.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "runner/update_run.h"

namespace vardex {

// What every unit's record shares.
struct TStationFacts {
    std::string Host = HostName();
    std::string Script;
    std::string ScriptSha256;
    std::vector<std::shared_ptr<const TUploadPlan>> Uploads; // what the check found the script will send
    TEventStream* Stream = nullptr;                          // --events; null when none
};

// The run settings of these options on one port.
TRunSettings RunSettingsOf(const TCliOptions& Options, const std::string& Port);

// One port: its run, its view, and the record of the unit under way.
class TPortStation {
public:
    TPortStation(const TCliOptions& Options, const std::string& Port, const std::string& Label, TEventLoop& Loop,
                 bool Labelled, TProgressBoard* Board, size_t Slot, TProgressMode Mode);

    bool OpenTrace(const std::string& Path, std::string& Error);

    void Begin(TReport& TheReport, const TStationFacts& TheFacts, std::function<void()> TheOnIdle);

    void Tick();

    // A signal: ends the unit under way as STOP does. True when the device had answered.
    bool Stop(int Signal);

    void Close();

    // SIGUSR1: where this port stands.
    void ShowWhereItStands();

    void ShareErrorShown(std::shared_ptr<bool> Flag) { View.ShareErrorShown(std::move(Flag)); }

    // A line on stderr of no port's own, kept clear of the progress.
    void ShowNotice(const std::string& Text) { View.ShowDetail(Text); }

    // Says a record that failed, once; true when one did.
    bool NoteRecordFailure();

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
    TRunEvents Events();

    // Under --loop, a failure before any device answered that repeats the
    // last one is not said again: a port that will not open would otherwise
    // say so every second.
    void StatusLine(const std::string& Line);

    void Detail(const std::string& Line);

    // Says what was held back: the port's state has changed.
    void Speak();

    void Identified(const TDeviceIdentity& Device);

    void NoteUpload(const TUploadEvent& Upload);

    void RunEnded(const TRunEnd& End);

    // Waiting for a device, a port that will not open and a script that
    // fails its check before any device answered make no unit.
    void NotAUnit(const TRunEnd& End, int ExitStatus);

    void Next(std::chrono::steady_clock::time_point At);
    // The next unit, or the next attempt at this one, from the next tick on
    // once the last record is settled.
    void Schedule(std::chrono::steady_clock::time_point At);

    void Finish();

    // A unit or an attempt at it: the before-unit hook, then the run.
    void StartUnit();
    void BeginAttempt();

    // A failure on the line, after the device answered, with attempts left.
    bool WillRetry(const TRunEnd& End) const;
    // The unit's last attempt is over: its record, and the after-unit hook.
    void EndUnit(TRunOutcome Outcome, const std::string& Error, int ExitStatus);

    // Counted: the unit's last attempt, which the summary counts.
    void Record(TRunOutcome Outcome, const std::string& Error, int ExitStatus, bool Counted = true);

    enum class THookKind { Before, After };
    void StartHook(THookKind Kind);
    void HookTick();
    void HookEnded(THookKind Kind, const std::string& Failure);
    void HookFailedBefore(const std::string& Failure);

    // The unit under way, or the number the next one will have.
    int UnitNumber() const { return Answered || Attempt > 1 ? CurrentUnit : Units + 1; }
    TEventStream::json Where() const;
    void Emit(const std::string& Kind, TEventStream::json Fields);
    void EmitUnitEnded(const std::string& Kind, const TUnitRecord& Record);
    void SentBytes(const std::string& Bytes);

    const TCliOptions& Options;
    std::string Name;
    TEventLoop& Loop;
    TTerminalView View;
    TTraceFile Trace;
    TEventLoop::TTimerId Clock;
    TEventLoop::TTimerId HookClock;
    TUnitHook Hook;
    THookKind HookUnderWay = THookKind::Before;
    bool BeforePlayed = false; // for the unit to come, or this attempt at it
    std::optional<std::string> Serial;
    int Attempt = 1;
    int CurrentUnit = 0; // the number of the unit under way, once its device answered
    TProgressMeter Meter;
    int UploadPercentSaid = -1;
    std::chrono::steady_clock::time_point UploadSaidAt{};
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
    bool ReleaseDue = false; // the port of the attempt that failed is closed at the next tick
    std::chrono::steady_clock::time_point NextAt{};
    bool Stopping = false;
    int StopSignal = 0;
    bool Done = false;
};

} // namespace vardex
