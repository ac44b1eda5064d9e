/*
 * Runs a script against a device on a serial port, as a state machine moved on by timer ticks and
 * received bytes. A run loads and checks the script, opens the port, plays an optional entry
 * sequence, starts the "SYN" handshake, offers the lines to three handlers and closes with "FI".
 * The handlers talk back through the callbacks set in BindHandler and share RxBuffer and
 * HandlerBusy with the runner. ShowError sends a run through a purge and the error box back to
 * idle. Ticks, received data and a lost connection pass through GuardedStep.
 */
#include "runner/main_fich.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <tuple>

#include "hex/hex.h"
#include "platform/error_text.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "platform/tick.h"
#include "script/component_filter.h"
#include "script/line_dispatch.h"
#include "script/script_check.h"
#include "serial/open_diagnosis.h"
#include "serial/port_names.h"

namespace vardex {

namespace {

// Runs one step of the runner with the timer held off, and turns anything a
// step throws into the run's error: the timer must come back whatever happens.
template <typename Step>
void GuardedStep(TMainFich& Form, Step&& Body)
{
    Form.Timer1.SetEnabled(false);
    try {
        Body();
    } catch (const std::exception& E) {
        Form.ShowError(E.what());
    } catch (...) {
        Form.ShowError("Unexpected error");
    }
    // The body may have closed the form, and the timer that FormClose switched off must then stay
    // off. Enabling also restarts the interval, so each received chunk puts off the next tick.
    if (!Form.IsClosed()) Form.Timer1.SetEnabled(true);
}

} // namespace

TMainFich::TMainFich(const TStartup& StartupValues) : TickCount(GetTickCount), Startup(StartupValues)
{
    // Has to come before the copies into ProgBoot.BaseDir and ProgPsd.BaseDir below, which would
    // otherwise get the empty folder.
    if (Startup.HexBaseDir.empty()) Startup.HexBaseDir = Startup.ExecutableDir;

    AboutVardexUpdater1.SetCaption(AppTitle);
    Com11.SetChecked(true);

    ComLink = std::make_unique<TComPort>();
    ComLink->ReceiveCallBack = [this](const std::string& Data) {
        if (OnBytesReceived) OnBytesReceived(Data);
        // Comparing the count before and after PortReceive reports the change from no dropped
        // bytes to some, not each later loss.
        const uint64_t DroppedBefore = RxDroppedBytes;
        PortReceive(Data);
        if (DroppedBefore == 0 && RxDroppedBytes != 0 && OnReceivedDropping) OnReceivedDropping();
    };
    // As a step: the timer restarts after it, so a front end that stopped
    // ticking while the run waited for the device steps the error on.
    ComLink->OnConnectionLost = [this](TComPort&) {
        if (!Closed) GuardedStep(*this, [this] { HandleConnectionLost(); });
    };
    ComLink->SetBaud(57600);
    ComLink->ReceiveMode = rmRAW;

    Script.clear();
    RunState = rsIdle;
    Timer1.SetInterval(500);

    MemoStatus.Clear();
    DeviceID = 0;
    UpdateAllowed = false;

    Start.SetVisible(true);
    ReadId.SetVisible(false);
    Quit.SetVisible(false);
    Program1.SetVisible(false);
    Speed1.SetVisible(false);
    std::error_code Ignored;
    const std::filesystem::path ReadIdFile =
        std::filesystem::path(Startup.WorkingDirectory.empty() ? "." : Startup.WorkingDirectory) / "readid.ini";
    if (std::filesystem::exists(ReadIdFile, Ignored)) {
        ReadId.SetVisible(true);
        Quit.SetVisible(true);
    }

    ProgBoot.BaseDir = Startup.HexBaseDir;
    ProgPsd.BaseDir = Startup.HexBaseDir;
    BindHandler(ProgBoot);
    BindHandler(InstCrt);
    InstCrt.TickCount = [this] { return TickCount(); };
    InstCrt.OnVersionSame = [this](TGestionnaire& Sender, int32_t component) { HandleVersionSame(Sender, component); };
    InstCrt.OnVersionRead = [this](TGestionnaire&) {
        if (OnVersionRead) OnVersionRead(InstCrt.VersionReadComponent, InstCrt.VersionRead);
    };
    for (THexProgrammer* Upload : {static_cast<THexProgrammer*>(&ProgBoot), static_cast<THexProgrammer*>(&ProgPsd)}) {
        // Upload is captured by value because the loop variable is gone by the time the callback
        // runs.
        Upload->OnUploadStart = [this, Upload](TGestionnaire&) {
            if (OnUploadStarted) OnUploadStarted(*Upload);
        };
        Upload->OnChecksumRecordSent = [this, Upload](TGestionnaire&) {
            if (OnChecksumRecordSent) OnChecksumRecordSent(*Upload);
        };
    }
    BindHandler(ProgPsd);

    MManual.SetChecked(true);
    FastClick();
}

// FormClose may have run before; a second pass is harmless to the port because ClosePort returns
// at once when ComLink is null.
TMainFich::~TMainFich() { FormClose(); }

// Ties one handler to the state shared by all three. RxBuffer is the one receive buffer: OnReceive
// copies it into the handler's BufIn, and OnChangeBufIn writes back what the handler left of it.
// HandlerBusy takes the Busy value of whichever handler reported last.
void TMainFich::BindHandler(TGestionnaire& Handler)
{
    Handler.OnSend = [this](TGestionnaire& Sender) {
        NoteActivity();
        // Kept for SilenceDescription, which quotes it when no answer comes.
        LastSent = Sender.SendText;
        if (ComLink) ComLink->Write(Sender.SendText);
        if (OnBytesSent) OnBytesSent(Sender.SendText);
    };
    Handler.OnChangeBufIn = [this](TGestionnaire& Sender) {
        // Before the identification the handshake throws noise away: that is no answer.
        if (DeviceAnswered) NoteActivity();
        RxBuffer = Sender.BufIn;
    };
    Handler.OnReceive = [this](TGestionnaire& Sender) { Sender.BufIn = RxBuffer; };
    Handler.OnChangeBusy = [this](TGestionnaire& Sender) { HandlerBusy = Sender.Busy; };
    Handler.OnStepProgress = [this](TGestionnaire&) { ProgressBar1.StepIt(); };
    Handler.OnChangeMaxProgress = [this](TGestionnaire& Sender) { ProgressBar1.SetMax(Sender.MaxProgress); };
    Handler.OnInfo = [this](TGestionnaire& Sender) { ShowStatus(Sender.InfoText); };
    Handler.OnError = [this](TGestionnaire& Sender) { ShowError(Sender.ErrorText); };
    Handler.OnChangeDeviceID = [this](TGestionnaire& Sender) {
        DeviceID = Sender.DeviceID;
        // From here on CheckReplyTimeout uses ReplyTimeoutMs instead of WaitDeviceMs, and
        // CheckSilence starts to watch.
        DeviceAnswered = true;
        CheckDeviceAllowed();
        // Every handler gets the verdict, whichever one reported the ID, so these copies must
        // follow CheckDeviceAllowed.
        ProgBoot.UpdateAllowed = UpdateAllowed;
        InstCrt.UpdateAllowed = UpdateAllowed;
        ProgPsd.UpdateAllowed = UpdateAllowed;
        if (OnDeviceIdentified) OnDeviceIdentified();
        if (Repaint) Repaint();
    };
    Handler.OnSpeedUp = [this](TGestionnaire&) {
        if (ComLink) ComLink->SetBaud(57600);
    };
    Handler.OnSpeedDown = [this](TGestionnaire&) {
        if (ComLink) ComLink->SetBaud(19200);
    };
}

void TMainFich::FormClose()
{
    // The run ends before the port goes: closing the port still runs its
    // pending hand-overs, and none of them may step the runner again.
    Closed = true;
    // Judged before RunState is overwritten. A run that is already ending with an error keeps the
    // outcome ShowError gave it.
    if (IsRunInProgress() && !IsEndingWithError()) LastOutcome = TRunOutcome::Stopped;
    RunState = rsIdle;
    Timer1.SetEnabled(false);
    // Must come before the reset: after an entry sequence ClosePort still drops DTR and RTS
    // through ComLink.
    ClosePort();
    ComLink.reset();
    Script.clear();
}

// The same button starts and stops. It sets the state and leaves the work to the next step:
// StepLoadScript for a start, StepIdle for a stop.
void TMainFich::StartClick()
{
    if (RunState == rsIdle) {
        // Folder and name are joined without a separator, so ExecutableDir has to end in one.
        ScriptPath = !Startup.ScriptArgument.empty() ? Startup.ScriptArgument : Startup.ExecutableDir + "script.ini";
        RunState = rsLoadScript;
    } else {
        if (!IsEndingWithError()) LastOutcome = TRunOutcome::Stopped;
        // A wait of the entry sequence stretches the clock; idle comes at the usual pace.
        if (RunState == rsEntrySequence) Timer1.SetInterval(10);
        RunState = rsIdle;
    }
}

std::string TMainFich::StopNotice() const
{
    if (!DeviceAnswered) return "Stopped before the device answered";
    return "Stopped during \"" + StepStatus + "\": the device may be partly written";
}

void TMainFich::ReadIdClick()
{
    ScriptPath = "readid.ini";
    if (!Startup.WorkingDirectory.empty()) ScriptPath = Startup.WorkingDirectory + "/readid.ini";
    RunState = rsLoadScript;
}

void TMainFich::QuitClick()
{
    if (CloseWindow) CloseWindow();
}

// Keeps the port items exclusive. If Item is not among them none stays checked, and
// SelectedPortName falls back to the first port.
void TMainFich::ComClick(TMenuItem& Item)
{
    for (TMenuItem* Other : PortItems()) Other->SetChecked(Other == &Item);
}

void TMainFich::MAutoClick()
{
    MAuto.SetChecked(true);
    MManual.SetChecked(false);
}

// The dialog's answer needs no handling here, since ComponentSelection reads the check boxes when
// a run is loaded and again when it starts.
void TMainFich::MManualClick(const std::function<void()>& ShowCompSelModal)
{
    MManual.SetChecked(true);
    MAuto.SetChecked(false);
    if (ShowCompSelModal) ShowCompSelModal();
}

void TMainFich::FastClick()
{
    Fast.SetChecked(true);
    Slow.SetChecked(false);
}

void TMainFich::SlowClick()
{
    Slow.SetChecked(true);
    Fast.SetChecked(false);
}

void TMainFich::Timer1Timer()
{
    if (Closed) return;
    GuardedStep(*this, [this] {
        // The deadlines come before the step, so an error they raise is already purged by RunSteps
        // in the same tick.
        CheckReplyTimeout();
        CheckSilence();
        RunSteps();
    });
}

// Tells the operator once per silence that the device is quiet, without ending the run.
// SilenceNotedAt holds the LastActivity the notice was about, so another notice needs fresh
// activity first.
void TMainFich::CheckSilence()
{
    if (SilenceNoticeMs == 0 || !DeviceAnswered || !IsRunningScript()) return;
    // A "wait" line awaits time, not the device.
    if (InstCrt.IsWaitingOutWait()) {
        // Moving the clock along makes the silence count from the end of the wait, not from before
        // it.
        NoteActivity();
        return;
    }
    if (SilenceNoted && SilenceNotedAt == LastActivity) return;
    // The unsigned difference holds across the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is
    // 32 ms.
    if (static_cast<uint32_t>(TickCount() - LastActivity) < SilenceNoticeMs) return;
    SilenceNoted = true;
    SilenceNotedAt = LastActivity;
    // Rounded up to whole seconds, so 1500 ms reads as 2 s.
    ShowNotice("Device silent for " + std::to_string((SilenceNoticeMs + 999) / 1000) +
               " s: still waiting, STOP ends the run");
}

// Steps the run as soon as bytes arrive instead of waiting for a tick. Bytes that come outside a
// run are buffered too, and StepStartRun clears them before the handshake.
void TMainFich::PortReceive(const std::string& Data)
{
    if (Closed) return;
    GuardedStep(*this, [this, &Data] {
        RxBuffer += Data;
        // Bytes nobody consumed this far back can no longer start a reply; a
        // device at the wrong speed would otherwise grow the buffer for ever.
        constexpr std::size_t MaxRxBuffer = 64 * 1024;
        // The oldest bytes go first: of 65600 bytes the first 64 are dropped and 65536 stay.
        if (RxBuffer.size() > MaxRxBuffer) {
            RxDroppedBytes += RxBuffer.size() - MaxRxBuffer;
            RxBuffer.erase(0, RxBuffer.size() - MaxRxBuffer);
        }
        if (!IsRunInProgress()) return;
        RunSteps();
        // Bytes that keep coming restart the timer before it ticks: the
        // deadlines are watched here too, or a babbling device would hold them off.
        CheckReplyTimeout();
        CheckSilence();
    });
}

void TMainFich::RunStep()
{
    switch (RunState) {
    case rsIdle: StepIdle(); break;
    case rsLoadScript: StepLoadScript(); break;
    case rsPortOpened: RunState = rsStartRun; break;
    case rsStartRun: StepStartRun(); break;
    case rsEntrySequence: StepEntrySequence(); break;
    case rsCommand: StepCommand(); break;
    case rsNextLine: StepNextLine(); break;
    case rsFinishing: StepFinishing(); break;
    case rsCompleted: StepCompleted(); break;
    case rsErrorPurge: StepErrorPurge(); break;
    case rsErrorBox: StepErrorBox(); break;
    default: RunState = rsIdle; break;
    }
}

// Makes one step and, with PaceImmediate, chains more of them for as long as a tick would act.
void TMainFich::RunSteps()
{
    RunStep();
    if (!PaceImmediate) return;
    // Bounded, so that a long run of steps that act still lets the loop serve the rest now and then.
    constexpr int MaxChained = 1000;
    // A step that changes none of these values got nowhere, and repeating it would spin. The chain
    // stops there and leaves the run to the next tick or byte.
    auto Fingerprint = [this] {
        return std::make_tuple(RunState, LineIndex, ProgBoot.Phase, InstCrt.Phase, ProgPsd.Phase, HandlerBusy,
                               RxBuffer.size(), LastActivity, MemoStatus.GetAppendedCount());
    };
    for (int Chained = 0; Chained < MaxChained && !Closed && TickWouldAct(); ++Chained) {
        // An error ends the run at the pace it always has.
        if (RunState == rsIdle || RunState == rsLoadScript || IsEndingWithError()) return;
        const auto Before = Fingerprint();
        RunStep();
        if (Fingerprint() == Before) return;
    }
}

// Tells whether a step could do something now. False means that the run waits for bytes or for
// time, which ends the chain in RunSteps and lets NextTickDueMs space the ticks out. States other
// than rsCommand and rsFinishing count as acting.
bool TMainFich::TickWouldAct() const
{
    if (RunState == rsFinishing) return !(InstCrt.AwaitsDevice() && RxBuffer.empty());
    if (RunState != rsCommand || !HandlerBusy) return true;
    uint32_t WaitEnd = 0;
    for (const TGestionnaire* Handler :
         {static_cast<const TGestionnaire*>(&ProgBoot), static_cast<const TGestionnaire*>(&InstCrt),
          static_cast<const TGestionnaire*>(&ProgPsd)}) {
        if (!Handler->Busy) continue;
        // A "wait" line needs time, not bytes, so it gives no reason to step now; NextTimedAction
        // supplies its end instead.
        if (Handler == &InstCrt && InstCrt.WaitEndsAt(WaitEnd)) continue;
        // A reply that came whole, or a part of one, is looked at on the next tick.
        if (!Handler->AwaitsDevice() || !RxBuffer.empty()) return true;
    }
    return false;
}

// Puts the earliest of the wait's end, the reply deadline and the silence notice into Tick. When
// none is pending it returns false and leaves Tick as it was.
bool TMainFich::NextTimedAction(uint32_t& Tick) const
{
    bool Any = false;
    auto Take = [&](uint32_t At) {
        // The signed difference orders ticks across the wrap: 5 minus 0xFFFFFFFB is 10, so 5
        // counts as the later one.
        if (!Any || static_cast<int32_t>(At - Tick) < 0) Tick = At;
        Any = true;
    };
    uint32_t WaitEnd = 0;
    if (InstCrt.WaitEndsAt(WaitEnd)) Take(WaitEnd);
    // While a "wait" line waits, the deadlines below start again when it ends.
    if (IsRunningScript() && !InstCrt.IsWaitingOutWait()) {
        // One millisecond is added to this limit because CheckReplyTimeout gives up once more than
        // the limit has passed, while CheckSilence acts at exactly SilenceNoticeMs.
        if (const uint32_t Limit = DeviceAnswered ? ReplyTimeoutMs : WaitDeviceMs; Limit != 0)
            Take(LastActivity + Limit + 1);
        if (SilenceNoticeMs != 0 && DeviceAnswered && !(SilenceNoted && SilenceNotedAt == LastActivity))
            Take(LastActivity + SilenceNoticeMs);
    }
    return Any;
}

// Milliseconds until the next tick worth making. 0 means that nothing is due by time, so bytes or
// the operator must move the run on.
uint32_t TMainFich::NextTickDueMs() const
{
    const uint32_t Interval = std::max<uint32_t>(Timer1.GetInterval(), 1);
    if (Closed || TickWouldAct()) return Interval;
    uint32_t At = 0;
    if (!NextTimedAction(At)) return 0;
    // The tick that acts falls where the ticks in between would have fallen.
    const auto Left = static_cast<int32_t>(At - TickCount());
    // Rounded up to whole intervals: 25 ms left at an interval of 10 gives 3 ticks, so 30 ms. An
    // action already due takes one tick.
    const uint32_t Ticks = Left <= 0 ? 1 : (static_cast<uint32_t>(Left) + Interval - 1) / Interval;
    return std::max<uint32_t>(Ticks, 1) * Interval;
}

// Runs on each idle tick, not just once after a run, so everything in it must bear repeating.
void TMainFich::StepIdle()
{
    Port1.SetEnabled(true);
    Speed1.SetEnabled(true);
    Program1.SetEnabled(true);
    ProgressBar1.SetPosition(0);
    Start.SetCaption("START");
    Quit.SetEnabled(true);
    if (ReadId.IsVisible()) ReadId.SetEnabled(true);
    ShowStatus("Click on button START to begin program operation");
    ProgBoot.ResetState();
    InstCrt.ResetState();
    ProgPsd.ResetState();
    HandlerBusy = false; // the resets above are silent
    DeviceID = 0;
    UpdateAllowed = false;
    Timer1.SetInterval(500);
    // With an entry sequence the port stays open after a run, unless the port itself was what
    // failed.
    if (EntrySequence.empty() || LastOutcome == TRunOutcome::ConnectionLost || LastOutcome == TRunOutcome::PortFailed)
        ClosePort();
    Speed1.SetVisible(false);
}

std::string TMainFich::SelectedPortName()
{
    if (!PortOverride.empty()) return PortOverride;
    const auto Items = PortItems();
    // The search begins at the second item because the first is the answer anyway when no other is
    // checked. Index 1 stands for port number 2.
    for (size_t I = 1; I < Items.size(); ++I)
        if (Items[I]->IsChecked()) return MenuPortName(static_cast<int>(I) + 1);
    return MenuPortName(1);
}

// Prepares a run in an order that leaves the port for last: load, check, lock the controls, count
// the progress steps, open. A script that fails to load or check never gets as far as the open.
void TMainFich::StepLoadScript()
{
    DeviceAnswered = false;
    LastOutcome = TRunOutcome::None;
    LastSent.clear(); // a silence of this run is never described by what the last one sent
    // The pace of a run; StepIdle goes back to 500 ms.
    Timer1.SetInterval(10);
    Quit.SetEnabled(false);
    std::vector<std::string> Loaded;
    std::string Problem;
    if (!LoadScript(ScriptPath, Loaded, Problem)) {
        std::error_code Ignored;
        // The default-script hint needs an empty script argument, the default path and no file
        // there. Any other script can get the size hint instead.
        if (Startup.ScriptArgument.empty() && ScriptPath == Startup.ExecutableDir + "script.ini" && ShowDetail &&
            !std::filesystem::exists(ScriptPath, Ignored))
            ShowDetail(DefaultScriptHint(Startup.ExecutableDir));
        else if (ShowDetail && std::filesystem::is_regular_file(ScriptPath, Ignored) &&
                 std::filesystem::file_size(ScriptPath, Ignored) > MaxTextFileSize)
            ShowDetail(FileProblemHint(TFileStatus::TooLarge, ""));
        ShowError(Problem, TRunOutcome::CheckFailed);
        return;
    }
    // Taken over after a successful load, so a failed one leaves the earlier Script in place.
    Script = std::move(Loaded);
    // Whatever can be known before the device is touched is checked now.
    if (const TScriptCheck Check = CheckScript(Script, Startup.HexBaseDir, ComponentSelection());
        !Check.Error.empty()) {
        // Relies on CheckScript listing at least one problem whenever Error is set, since front()
        // needs a non-empty list.
        const TCheckProblem& First = Check.Problems.front();
        if (const std::string Hint = FileProblemHint(First.File, First.SearchedFolder); !Hint.empty() && ShowDetail)
            ShowDetail(Hint);
        ShowError(Check.Error, TRunOutcome::CheckFailed);
        return;
    }
    if (ComLink) ComLink->Port = SelectedPortName();
    Port1.SetEnabled(false);
    Program1.SetEnabled(false);
    Start.SetCaption("STOP");
    if (ReadId.IsVisible()) ReadId.SetEnabled(false);

    ProgressBar1.SetPosition(0);
    int32_t Max = 1; // the handshake
    // StepCommand advances the bar once per finished command, so three command lines and the
    // handshake make a maximum of 4.
    for (const std::string& Line : Script)
        if (!Line.empty() && Line.find("rem") == std::string::npos) ++Max;
    ProgressBar2.SetMax(Max);
    ProgressBar2.SetPosition(0);

    ProgBoot.SlowSpeed = Slow.IsChecked();
    InstCrt.SlowSpeed = Slow.IsChecked();
    ProgPsd.SlowSpeed = Slow.IsChecked();

    // Set before the open, so that ShowError can replace it with rsErrorPurge when the open fails.
    RunState = rsPortOpened;
    try {
        ComLink->Open();
        if (!OpenForEntrySequence()) return;
    } catch (const EComError& E) {
        if (ShowDetail)
            for (const std::string& Line : DescribeOpenFailure(ComLink->Port, E.DevicePath, E.SystemError))
                ShowDetail(Line);
        ShowError("Error while opening " + ComLink->Port, TRunOutcome::PortFailed);
    } catch (...) {
        ShowError("Error while opening " + ComLink->Port, TRunOutcome::PortFailed);
    }
}

// Empties the port and RxBuffer first, so that a byte left from earlier cannot pass for an answer
// to the handshake.
void TMainFich::StepStartRun()
{
    ComLink->Purge();
    LineIndex = 0;
    RxBuffer.clear();
    ApplyComponentSelection();
    if (EntrySequence.empty()) {
        StartHandshake();
        return;
    }
    EntryStepIndex = 0;
    EntryStepSince = TickCount();
    RunState = rsEntrySequence;
    StepEntrySequence();
}

// Plays entry steps until one has to wait. EntryStepIndex and EntryStepSince hold the place, and
// the next tick resumes there.
void TMainFich::StepEntrySequence()
{
    for (; EntryStepIndex < EntrySequence.size(); ++EntryStepIndex, EntryStepSince = TickCount()) {
        const TEntryStep& Step = EntrySequence[EntryStepIndex];
        if (Step.Kind == TEntryStep::skWait) {
            // Looked at after 30 ms, a wait of 100 ms sets the interval to 70.
            const uint32_t Waited = TickCount() - EntryStepSince;
            if (Waited >= Step.WaitMs) continue;
            // The clock comes back when the wait is over rather than at its
            // usual pace, so that the wait is kept to the millisecond.
            Timer1.SetInterval(Step.WaitMs - Waited);
            return;
        }
        if (const int Failure = ComLink->SetModemLine(Step.Line, Step.Raise); Failure != 0) {
            const std::string Line = Step.Line == TModemLine::Dtr ? "DTR" : "RTS";
            if (ShowDetail) ShowDetail(DevicePathForPort(ComLink->Port) + ": " + SystemErrorText(Failure));
            Timer1.SetInterval(10);
            ShowError("Cannot set " + Line + " on " + ComLink->Port, TRunOutcome::PortFailed);
            return;
        }
    }
    // The last wait may have left another interval behind; the handshake goes on at the usual
    // pace.
    Timer1.SetInterval(10);
    StartHandshake();
}

void TMainFich::StartHandshake()
{
    ShowStatus("Start the device while pushing the ENTER button");
    // Starts the device wait here, so time spent on opening the port and on the entry sequence
    // does not count against WaitDeviceMs.
    NoteActivity();
    ProgBoot.Command = "SYN";
    ProgBoot.Process();
    RunState = rsCommand;
}

// A port that cannot set DTR and RTS cannot play the sequence: that is an
// open error, told with its cause. The lines are dropped on the way, as the
// purge that follows would.
bool TMainFich::OpenForEntrySequence()
{
    if (EntrySequence.empty()) return true;
    int Failure = ComLink->SetModemLine(TModemLine::Dtr, false);
    // RTS is not tried once DTR has failed, so Failure keeps the first cause.
    if (Failure == 0) Failure = ComLink->SetModemLine(TModemLine::Rts, false);
    if (Failure == 0) return true;
    const std::string DevicePath = DevicePathForPort(ComLink->Port);
    if (ShowDetail) {
        if (DevicePath != ComLink->Port) ShowDetail(ComLink->Port + " is " + DevicePath);
        ShowDetail(DevicePath + ": " + SystemErrorText(Failure));
        ShowDetail(DevicePath + " has no modem lines: the entry sequence cannot set DTR and RTS on it");
    }
    ClosePort();
    ShowError("Error while opening " + ComLink->Port, TRunOutcome::PortFailed);
    return false;
}

// Closing leaves the lines to the driver (HUPCL); after a sequence they are
// dropped here, whatever the driver does.
void TMainFich::ClosePort()
{
    // StepIdle may call this on every tick, so an absent or closed port is an ordinary case.
    if (!ComLink || !ComLink->Opened()) return;
    if (!EntrySequence.empty()) {
        ComLink->SetModemLine(TModemLine::Dtr, false);
        ComLink->SetModemLine(TModemLine::Rts, false);
    }
    ComLink->Close();
}

void TMainFich::StepCommand()
{
    if (ProgBoot.Busy) ProgBoot.Process();
    if (InstCrt.Busy) InstCrt.Process();
    if (ProgPsd.Busy) ProgPsd.Process();
    // Process may have reported an error, and ShowError then set rsErrorPurge. Moving on to
    // rsNextLine would lose that error and continue the script.
    if (!HandlerBusy && RunState != rsErrorPurge) {
        RunState = rsNextLine;
        ProgressBar2.StepIt();
    }
}

// Takes one script line per step. A handler that accepts the line turns HandlerBusy on through
// OnChangeBusy, so a line that leaves it off was understood by none of them and is a syntax error.
// Past the last line it gives "FI" to InstCrt.
void TMainFich::StepNextLine()
{
    NoteActivity();
    if (LineIndex < static_cast<int32_t>(Script.size())) {
        CurrentLine = Trim(Script[static_cast<size_t>(LineIndex)]);
        // Raised before the line is used, so the error text counts from 1.
        ++LineIndex;
        ProgressBar1.SetPosition(ProgressBar1.GetMin());
        // RunState is still rsNextLine, so the next step takes the following line.
        if (IsScriptComment(CurrentLine)) return;
        OfferLine(CurrentLine, ProgBoot, InstCrt, ProgPsd);
        if (HandlerBusy)
            RunState = rsCommand;
        else
            ShowError("Syntax Error in script file line : " + std::to_string(LineIndex));
        return;
    }
    CurrentLine = "FI";
    InstCrt.Command = "FI";
    InstCrt.Process();
    if (HandlerBusy)
        RunState = rsFinishing;
    else
        ShowError("Syntax Error in script file line : " + std::to_string(LineIndex));
}

void TMainFich::StepFinishing()
{
    InstCrt.Process();
    // As in StepCommand, an error raised by Process must not be overwritten.
    if (!HandlerBusy && RunState != rsErrorPurge) RunState = rsCompleted;
}

void TMainFich::StepCompleted()
{
    RxBuffer.clear();
    LastOutcome = TRunOutcome::Completed;
    ShowStatus("Program operation completed");
    Quit.SetEnabled(true);
    if (ReadId.IsVisible()) {
        ReadId.SetEnabled(true);
        Start.SetCaption("START");
    }
    Port1.SetEnabled(true);
    Speed1.SetEnabled(true);
    Program1.SetEnabled(true);
    ProgressBar1.SetPosition(0);
    // Blank lines were counted but never stepped.
    ProgressBar2.SetPosition(ProgressBar2.GetMax());
    RunState = rsIdle;
    // Called last, when outcome, controls and RunState are settled, so a listener that starts
    // another run does not have its new state overwritten.
    if (OnRunCompleted) OnRunCompleted();
}

// What is still coming in belongs to the failed command and is thrown away before the box opens.
void TMainFich::StepErrorPurge()
{
    if (ComLink) ComLink->Purge();
    RxBuffer.clear();
    RunState = rsErrorBox;
}

void TMainFich::StepErrorBox()
{
    // The box runs a nested loop; a step that arrives meanwhile must not open it again.
    if (ErrorBoxOpen) return;
    ErrorBoxOpen = true;
    // The destructor clears the flag even when ShowErrorBox throws; a flag left set would keep
    // every later error box shut. Inside this function Closed names the guard, not the form's
    // flag.
    struct TClosed {
        bool& Flag;
        ~TClosed() { Flag = false; }
    } Closed{ErrorBoxOpen};
    if (ShowErrorBox) ShowErrorBox(LastError);
    RunState = rsIdle;
}

// For texts that name the current step: StopNotice and SilenceDescription quote StepStatus. Other
// messages go straight to ShowNotice and leave it alone.
void TMainFich::ShowStatus(const std::string& Text)
{
    StepStatus = Text;
    ShowNotice(Text);
}

void TMainFich::ShowNotice(const std::string& Text)
{
    const auto& Lines = MemoStatus.GetLines();
    // Compares with the newest line alone, which keeps the status that StepIdle repeats on each
    // tick from filling the list.
    if (!Lines.empty() && Lines.back() == Text) return;
    MemoStatus.Append(Text);
}

// Ends a run from wherever it is by recording the error and setting rsErrorPurge; the purge and
// the box follow in later steps. A caller must not set RunState afterwards, or the error is lost.
void TMainFich::ShowError(const std::string& Text, TRunOutcome Outcome)
{
    LastError = Text;
    LastOutcome = Outcome;
    RunState = rsErrorPurge;
    ShowStatus(Text);
}

// A first entry of 0 allows every device; otherwise the ID must equal an entry. The comparison
// uses all 32 bits, so 0x10012 does not match an entry of 0x0012.
void TMainFich::CheckDeviceAllowed()
{
    UpdateAllowed = false;
    if (AllowedDeviceIDs[0] == 0) {
        UpdateAllowed = true;
        return;
    }
    for (uint16_t Id : AllowedDeviceIDs)
        if (static_cast<uint32_t>(Id) == static_cast<uint32_t>(DeviceID)) UpdateAllowed = true;
}

std::string TMainFich::DeviceIdText() const
{
    if (DeviceID == 0) return "(Device Id Unknown)";
    // The text shows the low 16 bits of the ID.
    return "(Device Id : " + WordToHex(static_cast<uint16_t>(DeviceID)) + ")";
}

std::string TMainFich::WindowCaption() const { return std::string(AppTitle) + "  " + DeviceIdText(); }

TComponentSelection TMainFich::ComponentSelection() const
{
    return {MManual.IsChecked(), CompSel.CBKeyb.IsChecked(), CompSel.CBProm1.IsChecked(), CompSel.CBCpld.IsChecked()};
}

// Called at the start of each run, on the Script that StepLoadScript has just loaded.
void TMainFich::ApplyComponentSelection() { SkipUnselected(Script, ComponentSelection()); }

void TMainFich::HandleVersionSame(TGestionnaire&, int32_t component)
{
    if (!MAuto.IsChecked()) return;
    // Components 0 to 7 are skipped as one group, the others by their own digit. The cast turns a
    // negative number into a large one, which takes the second branch.
    if (static_cast<uint32_t>(component) < 8)
        SkipKeybGroup(Script);
    else
        SkipComponentLines(Script, NibbleToHex(component));
}

void TMainFich::HandleConnectionLost()
{
    // After an error the loss of the port is no news, and the first outcome stays.
    if (!IsRunInProgress() || IsEndingWithError()) return;
    // A device that resets itself once it has acknowledged the final "FI"
    // (USB devices leave the bus at once) has taken the whole run.
    const bool FinalAcknowledged =
        RunState == rsCompleted ||
        (RunState == rsFinishing &&
         (InstCrt.Phase == TInstCrt::phFinish || (InstCrt.Phase == TInstCrt::phAnswerFI && BeginsWith(RxBuffer, "."))));
    if (FinalAcknowledged) return;
    ShowError("Connection lost on " + ComLink->Port, TRunOutcome::ConnectionLost);
}

namespace {

// Milliseconds as seconds, with as many decimals as they need: "30", "0.3", "1.25".
std::string SecondsText(uint32_t Ms)
{
    std::string Text = std::to_string(Ms / 1000);
    if (Ms % 1000 == 0) return Text;
    // Adding 1000 keeps the leading zeros: 1050 ms leaves "050", trimmed to "05", which gives
    // "1.05". The trimming stops in time because the remainder is not 0 here.
    std::string Fraction = std::to_string(1000 + Ms % 1000).substr(1);
    while (Fraction.back() == '0') Fraction.pop_back();
    return Text + "." + Fraction;
}

} // namespace

void TMainFich::NoteActivity() { LastActivity = TickCount(); }

// Ends the run when the device has been quiet for longer than the limit of its phase; a limit of 0
// waits without end.
void TMainFich::CheckReplyTimeout()
{
    if (!IsRunningScript()) return;
    const uint32_t Limit = DeviceAnswered ? ReplyTimeoutMs : WaitDeviceMs;
    if (Limit == 0) return;
    // A "wait" line awaits time, not the device.
    if (InstCrt.IsWaitingOutWait()) {
        NoteActivity();
        return;
    }
    if (static_cast<uint32_t>(TickCount() - LastActivity) <= Limit) return;
    // Must come before ShowError, which replaces the StepStatus that the description quotes.
    if (ShowDetail) ShowDetail(SilenceDescription(Limit));
    ShowError("No answer from device", TRunOutcome::NoAnswer);
}

std::string TMainFich::SilenceDescription(uint32_t LimitMs) const
{
    std::string Text = "Waited " + SecondsText(LimitMs) + " s for ";
    Text += DeviceAnswered ? "a reply" : "the device";
    // LastSent is empty until the run has sent something, and the text then leaves this part out.
    if (!LastSent.empty()) Text += " to \"" + ShortenForDisplay(LastSent, 40) + "\"";
    return Text + " during \"" + StepStatus + "\"";
}

} // namespace vardex
