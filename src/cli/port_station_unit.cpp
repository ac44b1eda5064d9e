// A port's unit around its run: the hooks before and after it, and the
// events a program follows it by.
#include <algorithm>
#include <cmath>

#include "cli/exit_status.h"
#include "cli/port_station.h"
#include "version.h"

namespace vardex {

namespace {

using TSteady = std::chrono::steady_clock;

// How often a running hook's output and end are looked at.
constexpr uint32_t HookPollMs = 20;
// An upload's progress event waits for a whole percent more, or this long.
constexpr auto UploadEventPause = std::chrono::seconds(1);

} // namespace

// Every chunk reaches the trace and the meter, with or without an event stream; the rest only
// decides whether an event is due. One goes out when the percent has risen or a second has passed
// since the last: after 12 percent, a chunk still at 12 and 0.3 s later is silent, and the one
// that reaches 13 speaks. UploadPercentSaid starts at -1 so that 0 percent counts as a rise.
void TPortStation::SentBytes(const std::string& Bytes)
{
    Trace.Chunk('>', Bytes);
    const auto Now = TSteady::now();
    Meter.Sent(Bytes.size(), Now);
    if (!Facts || !Facts->Stream) return;
    const TProgressFigures Figures = Meter.Figures(Now);
    if (Figures.Upload.empty()) return;
    if (Figures.UploadPercent <= UploadPercentSaid && Now - UploadSaidAt < UploadEventPause) return;
    UploadPercentSaid = Figures.UploadPercent;
    UploadSaidAt = Now;
    // The meter marks a time it cannot estimate yet by a negative Left, which goes out as null.
    Emit("upload_progress", {{"file", Figures.Upload},
                             {"percent", Figures.UploadPercent},
                             {"bytes_sent", Figures.UploadSent},
                             {"bytes_total", Figures.UploadTotal},
                             {"script_percent", Figures.Percent},
                             {"script_bytes_sent", Figures.ScriptSent},
                             {"script_bytes_total", Figures.ScriptTotal},
                             {"rate_bytes_per_s", std::round(Figures.Rate)},
                             {"elapsed_s", std::round(Figures.Elapsed * 10) / 10},
                             {"left_s", Figures.Left < 0 ? TEventStream::json(nullptr)
                                                         : TEventStream::json(std::round(Figures.Left * 10) / 10)}});
}

// A hook that cannot be started ends through HookEnded, just as one that ran and failed, so
// callers have no error to look at. HookUnderWay is set first because HookTick goes by it.
void TPortStation::StartHook(THookKind Kind)
{
    HookUnderWay = Kind;
    // The after-unit hook is told of LastUnit, since UnitNumber() may already give the next unit's
    // number. A record without retries can carry attempt 0, which the hook sees as 1.
    THookEnvironment Environment = {
        {"VARDEX_PORT", Name},
        {"VARDEX_DEVICE", Run.DevicePath()},
        {"VARDEX_UNIT", std::to_string(Kind == THookKind::After ? LastUnit.Unit : UnitNumber())},
        {"VARDEX_ATTEMPT", std::to_string(Kind == THookKind::After ? std::max(1, LastUnit.Attempt) : Attempt)}};
    if (Kind == THookKind::After) {
        Environment.push_back({"VARDEX_RESULT", LastUnit.Result});
        Environment.push_back({"VARDEX_EXIT_STATUS", std::to_string(LastUnit.ExitStatus)});
        Environment.push_back({"VARDEX_DEVICE_ID", LastUnit.DeviceId.value_or("")});
    }
    // Rounded up, so that a tiny positive limit does not become none: 0.0004 s gives 1 ms, not 0.
    const auto Limit = std::chrono::milliseconds(static_cast<int64_t>(std::ceil(Options.HookTimeoutSeconds * 1000)));
    std::string Error;
    if (!Hook.Start(Kind == THookKind::Before ? Options.BeforeUnit : Options.AfterUnit, Environment, Limit, Error)) {
        HookEnded(Kind, Error);
        return;
    }
    Loop.SetTimer(HookClock, true, HookPollMs);
}

// The timer is stopped before HookEnded runs: a hook started from there sets the same timer again,
// and stopping it afterwards would leave that hook unpolled.
void TPortStation::HookTick()
{
    const bool Ended = Hook.Poll([this](const std::string& Line) {
        // "serial=A17" from the before-unit hook sets Serial to "A17"; a later such line replaces
        // it. The line is still shown like the others.
        if (HookUnderWay == THookKind::Before && Line.rfind("serial=", 0) == 0) Serial = Line.substr(7);
        View.ShowDetail(Line);
    });
    if (!Ended) return;
    Loop.SetTimer(HookClock, false, 0);
    HookEnded(HookUnderWay, Hook.Failure());
}

// An empty Failure means success. A before-unit hook that failed keeps the run from starting,
// while an after-unit hook that failed is only shown and the next unit is scheduled all the same.
void TPortStation::HookEnded(THookKind Kind, const std::string& Failure)
{
    if (Kind == THookKind::Before) {
        if (!Failure.empty()) {
            HookFailedBefore(Failure);
            return;
        }
        BeforePlayed = true;
        if (!Done) BeginAttempt();
        return;
    }
    if (!Failure.empty()) View.ShowDetail("The after-unit hook failed: " + Failure);
    Next(TSteady::now());
}

// Needs Report and Facts set. Pending takes the ticket before Finish(), so that RecordSettled()
// waits for this record too.
void TPortStation::HookFailedBefore(const std::string& Failure)
{
    View.ShowError("The before-unit hook failed: " + Failure);
    // A record of its own, which no count takes for a unit.
    Unit = {};
    Unit.Port = Name;
    Unit.Device = Run.DevicePath();
    // 0 keeps the "attempt" key out of the report line when no retries were asked for.
    Unit.Attempt = Options.Retries > 0 ? Attempt : 0;
    Unit.Version = VARDEX_VERSION;
    Unit.Host = Facts->Host;
    Unit.Script = Facts->Script;
    Unit.ScriptSha256 = Facts->ScriptSha256;
    // With all three times equal, the wait, programming and duration figures come out as 0.
    Unit.Start = Unit.Identified = Unit.End = std::chrono::system_clock::now();
    Unit.Result = "hook failed";
    Unit.Error = "The before-unit hook failed: " + Failure;
    Unit.ExitStatus = exRunFailed;
    Status = exRunFailed;
    Pending = Report->Submit(Unit);
    EmitUnitEnded("hook_failed", Unit);
    Finish();
}

TEventStream::json TPortStation::Where() const
{
    return {{"port", Name}, {"unit", UnitNumber()}, {"attempt", Attempt}};
}

// Fields are laid over the port, unit and attempt of Where(), so a key given in both takes its
// value from Fields.
void TPortStation::Emit(const std::string& Kind, TEventStream::json Fields)
{
    if (!Facts || !Facts->Stream) return;
    TEventStream::json Event = Where();
    for (const auto& [Key, Value] : Fields.items()) Event[Key] = Value;
    Facts->Stream->Emit(Kind, Event);
}

// The event is the report line parsed back, so both carry the same fields. Parsing is told not to
// throw.
void TPortStation::EmitUnitEnded(const std::string& Kind, const TUnitRecord& Record)
{
    if (!Facts || !Facts->Stream) return;
    Facts->Stream->Emit(Kind, TEventStream::json::parse(ReportLine(Record), nullptr, false));
}

} // namespace vardex
