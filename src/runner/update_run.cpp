/*
 * Runs a script through a TMainFich that has no window behind it. The settings are written into
 * the form's controls once, at construction, and the form's hooks are turned into the typed events
 * of TRunEvents. Begin clicks Start or Read Id and plays the first tick; later ticks come from the
 * front end through Tick, at the pace ClockChanged reports. A run ends through End, and the Ended
 * flag then holds ticks back until Begin clears it, while the idle step waits for Release or the
 * next Begin.
 */
#include "runner/update_run.h"

#include "hex/hex.h"
#include "runner/main_fich.h"
#include "serial/port_names.h"

namespace vardex {

namespace {

TBarPosition PositionOf(const TProgressBar& Bar) { return {Bar.GetMin(), Bar.GetMax(), Bar.GetPosition()}; }

TMainFich::TStartup StartupOf(const TRunSettings& Settings)
{
    return {Settings.Script, Settings.ExecutableDir, Settings.HexBaseDir, Settings.WorkingDirectory};
}

std::string LineWithoutEnd(std::string Text)
{
    while (!Text.empty() && (Text.back() == '\r' || Text.back() == '\n')) Text.pop_back();
    return Text;
}

// The device's answers to a record garbled on its way: too many requests to
// send it again, a record refused, an image that does not sum as sent.
bool IsLineFault(const std::string& Error)
{
    // The texts are compared whole, so they must stay equal to what the handlers report; a
    // reworded error would no longer count as a line fault.
    return Error == "Too Many Transmission Error !!!" || Error == "Error while writing!!!" || Error == "Checksum Error";
}

} // namespace

struct TUpdateRun::TImpl {
    TImpl(const TRunSettings& Settings, TRunEvents TheEvents) : Form(StartupOf(Settings)), Events(std::move(TheEvents))
    {
        Apply(Settings);
        Follow();
    }

    // The settings go where the window's menus and dialogs put them.
    void Apply(const TRunSettings& Settings)
    {
        if (!Settings.Port.empty()) {
            // Menu numbers start at 1 and the array at 0, so 3 clicks Com31 at index 2; 0 means a
            // name outside the menu, kept as the override.
            if (const int Number = MenuPortNumber(Settings.Port); Number != 0)
                Form.ComClick(*Form.PortItems()[static_cast<size_t>(Number - 1)]);
            else
                Form.PortOverride = Settings.Port;
        }
        if (!Settings.Components.Manual) Form.MAutoClick();
        Form.CompSel.CBKeyb.SetChecked(Settings.Components.Keyb);
        Form.CompSel.CBProm1.SetChecked(Settings.Components.Prom);
        Form.CompSel.CBCpld.SetChecked(Settings.Components.Cpld);
        if (Settings.SlowSpeed) Form.SlowClick();
        Form.ReplyTimeoutMs = Settings.ReplyTimeoutMs;
        Form.WaitDeviceMs = Settings.WaitDeviceMs;
        Form.SilenceNoticeMs = Settings.SilenceNoticeMs;
        Form.ComLink->LowLatency = Settings.LowLatency;
        Form.EntrySequence = Settings.EntrySequence;
        Form.PaceImmediate = Settings.PaceImmediate;
    }

    void Follow()
    {
        Form.MemoStatus.Subscribe([this] { PassNewStatusLines(); });
        Form.ProgressBar1.Subscribe([this] { PassProgress(); });
        Form.ProgressBar2.Subscribe([this] { PassProgress(); });
        Form.Timer1.Subscribe([this] {
            if (!Events.ClockChanged) return;
            // No tick that would find nothing to do: the front end sleeps until bytes come or a deadline is due.
            const uint32_t Due = Form.Timer1.IsEnabled() ? Form.NextTickDueMs() : 0;
            // A due time of 0, from a disabled timer or a run that only bytes can move, reports
            // the clock as off; 250 reports it on with 250 ms.
            Events.ClockChanged(Due != 0, Due != 0 ? Due : Form.Timer1.GetInterval());
        });
        Form.ShowDetail = [this](const std::string& Text) { Pass(Events.Detail, Text); };
        Form.ComLink->OnLowLatencyAdvice = [this](const std::string& Text) { Pass(Events.Detail, Text); };
        // Returning from this hook stands for closing the box, so nobody has to answer it. A line
        // fault needs both the outcome RunFailed and one of the three texts.
        Form.ShowErrorBox = [this](const std::string& Text) {
            End({Form.LastOutcome, Text, Form.DeviceAnswered,
                 Form.LastOutcome == TRunOutcome::RunFailed && IsLineFault(Text)});
        };
        Form.OnRunCompleted = [this] { End({TRunOutcome::Completed, "", true}); };
        Form.OnBytesSent = [this](const std::string& Data) { Pass(Events.BytesSent, Data); };
        Form.OnBytesReceived = [this](const std::string& Data) { Pass(Events.BytesReceived, Data); };
        Form.OnReceivedDropping = [this] {
            if (Events.ReceivedDropping) Events.ReceivedDropping();
        };
        Form.OnDeviceIdentified = [this] {
            if (Events.DeviceIdentified)
                Events.DeviceIdentified({Form.ProgBoot.Identification, WordToHex(static_cast<uint16_t>(Form.DeviceID)),
                                         Form.ProgBoot.BootChecksum});
        };
        Form.OnUploadStarted = [this](const THexProgrammer& Upload) {
            if (Events.UploadStarted) Events.UploadStarted(UploadOf(Upload, ""));
        };
        Form.OnChecksumRecordSent = [this](const THexProgrammer& Upload) {
            if (Events.ChecksumRecordSent) Events.ChecksumRecordSent(UploadOf(Upload, LineWithoutEnd(Upload.SendText)));
        };
        Form.OnVersionRead = [this](char Component, const std::string& Version) {
            if (Events.VersionRead) Events.VersionRead(std::string(1, Component), Version);
        };
    }

    TUploadEvent UploadOf(const THexProgrammer& Upload, std::string Record) const
    {
        return {Upload.UploadCommand(), Upload.HexFilePath(), std::move(Record), Form.LineIndex, Upload.FileSha256()};
    }

    static void Pass(const std::function<void(const std::string&)>& Event, const std::string& Text)
    {
        if (Event) Event(Text);
    }

    // The subscription does not tell what changed, so the counts do: LinesPassed trails the number
    // appended. Muted lines are counted too, otherwise they would be passed on later.
    void PassNewStatusLines()
    {
        const auto& Lines = Form.MemoStatus.GetLines();
        const size_t Appended = Form.MemoStatus.GetAppendedCount();
        if (Appended < LinesPassed) LinesPassed = 0; // the list was cleared
        // Old lines may have left the list, so the count is turned into an index: with 102 passed
        // and 100 the first kept, the next line is Lines[2].
        for (; LinesPassed < Appended; ++LinesPassed)
            if (!Muted && Events.StatusLine) Events.StatusLine(Lines[LinesPassed - Form.MemoStatus.GetFirstKept()]);
    }

    void PassProgress()
    {
        if (Events.Progress) Events.Progress({PositionOf(Form.ProgressBar1), PositionOf(Form.ProgressBar2)});
    }

    void End(const TRunEnd& RunEnd)
    {
        // Set before the event, so a RunEnded callback that asks IsRunInProgress already gets
        // false.
        Ended = true;
        if (Events.RunEnded) Events.RunEnded(RunEnd);
    }

    // The idle step closes the port and resets the handlers; its prompt
    // to click on START means nothing to a front end without buttons.
    void StepIdle()
    {
        Muted = true;
        Form.Timer1Timer();
        Muted = false;
    }

    void Begin(bool ReadId)
    {
        if (Started) {
            // The idle step goes first, so that whatever it writes to the status list is cleared
            // with the old lines.
            StepIdle();
            Form.MemoStatus.Clear();
            Form.ProgressBar2.SetPosition(0);
        }
        Started = true;
        // Cleared before the click and the tick below: a run that ends within that first tick must
        // keep its mark.
        Ended = false;
        if (ReadId)
            Form.ReadIdClick();
        else
            Form.StartClick();
        Form.Timer1Timer(); // no need to wait a whole idle interval for the first step
    }

    TMainFich Form;
    TRunEvents Events;
    size_t LinesPassed = 0;
    bool Muted = false;
    bool Started = false;
    bool Ended = false;
};

TUpdateRun::TUpdateRun(const TRunSettings& Settings, TRunEvents Events)
    : Impl(std::make_unique<TImpl>(Settings, std::move(Events)))
{
}

TUpdateRun::~TUpdateRun() = default;

void TUpdateRun::BeginUpdate() { Impl->Begin(false); }

void TUpdateRun::BeginReadId() { Impl->Begin(true); }

void TUpdateRun::Release()
{
    // Ended stays set, so Tick remains without effect until the next Begin.
    if (Impl->Started && Impl->Ended) Impl->StepIdle();
}

void TUpdateRun::Stop()
{
    TMainFich& Form = Impl->Form;
    if (Impl->Ended || !Form.IsRunInProgress()) return;
    // Built before the click below, because the notice and the answered flag describe the run as
    // it stands before it is stopped.
    const TRunEnd RunEnd{TRunOutcome::Stopped, Form.StopNotice(), Form.DeviceAnswered};
    Form.StartClick(); // as STOP does
    Impl->End(RunEnd);
}

void TUpdateRun::Close()
{
    if (!Impl->Form.IsClosed()) Impl->Form.FormClose();
}

// A run that has ended is not stepped again: its idle step would close the
// port and prompt for START, which only the next Begin may do.
void TUpdateRun::Tick()
{
    if (!Impl->Ended) Impl->Form.Timer1Timer();
}

// Ended counts as well as the form's state, which may not be idle yet when RunEnded is sent.
bool TUpdateRun::IsRunInProgress() const { return !Impl->Ended && Impl->Form.IsRunInProgress(); }

std::string TUpdateRun::DevicePath() const { return DevicePathForPort(Impl->Form.SelectedPortName()); }

TScriptCheck CheckRun(const TRunSettings& Settings)
{
    // The file name is appended directly, so ExecutableDir must end with its separator: "/opt/x/"
    // gives "/opt/x/script.ini".
    const std::string ScriptPath = !Settings.Script.empty() ? Settings.Script : Settings.ExecutableDir + "script.ini";
    return CheckScriptFile(ScriptPath, Settings.HexBaseDir.empty() ? Settings.ExecutableDir : Settings.HexBaseDir,
                           Settings.Components);
}

} // namespace vardex
