#pragma once
// The script runner and the state of the main window, without any toolkit.
// Front ends mirror the control models and forward clicks and timer ticks.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handlers/InstCourante.h"
#include "handlers/progboot.h"
#include "handlers/progpsd.h"
#include "runner/CompDlg.h"
#include "runner/controls.h"
#include "runner/run_outcome.h"
#include "script/component_filter.h"
#include "serial/ComPort.h"
#include "version.h"

namespace vardex {

class TMainFich {
public:
    // Runner states; the values are those the runner has always used (8 is never set).
    enum : uint8_t {
        rsIdle = 0,
        rsStartRun = 1,
        rsLoadScript = 2,
        rsPortOpened = 3,
        rsErrorPurge = 4,
        rsErrorBox = 5,
        rsFinishing = 6,
        rsCompleted = 7,
        rsNextLine = 9,
        rsCommand = 10,
        rsEntrySequence = 11, // the modem lines bring the device into its boot loader
    };

    // What a front end supplies. Paths are as the program received them.
    struct TStartup {
        std::string ScriptArgument;   // first command-line argument, may be empty
        std::string ExecutableDir;    // with trailing separator
        std::string HexBaseDir;       // HEX files are resolved here (default ExecutableDir)
        std::string WorkingDirectory; // where "readid.ini" is looked for ("" = current)
    };

    explicit TMainFich(const TStartup& Startup);
    ~TMainFich();
    TMainFich(const TMainFich&) = delete;
    TMainFich& operator=(const TMainFich&) = delete;

    // Controls, named as on the form.
    TButton Start{"Start"};
    TButton ReadId{"Read Id"};
    TButton Quit{"Quit"};
    TProgressBar ProgressBar1;
    TProgressBar ProgressBar2;
    TMemo MemoStatus;
    TTimer Timer1;
    TMenuItem Port1{"&Port"};
    TMenuItem Com11{"Com &1"}, Com21{"Com &2"}, Com31{"Com &3"}, Com41{"Com &4"}, Com51{"Com &5"}, Com61{"Com &6"},
        Com71{"Com &7"}, Com81{"Com &8"}, Com91{"Com &9"};
    TMenuItem Program1{"&Mode"};
    TMenuItem MAuto{"&Auto"};
    TMenuItem MManual{"&Manual"};
    TMenuItem Speed1{"&Speed"};
    TMenuItem Fast{"Fast"};
    TMenuItem Slow{"Slow"};
    TMenuItem About1{"&About"};
    TMenuItem AboutVardexUpdater1;
    std::array<TMenuItem*, 9> PortItems()
    {
        return {&Com11, &Com21, &Com31, &Com41, &Com51, &Com61, &Com71, &Com81, &Com91};
    }

    // Runner state.
    std::vector<std::string> Script;
    TProgBoot ProgBoot;
    TInstCrt InstCrt;
    TProgPsd ProgPsd;
    std::string ScriptPath;
    int32_t LineIndex = 0;
    uint8_t RunState = rsIdle;
    int32_t DeviceID = 0;
    bool UpdateAllowed = false;
    std::string LastError;
    TRunOutcome LastOutcome = TRunOutcome::None;
    // The device has identified itself during this run.
    bool DeviceAnswered = false;
    TCompSelDlg CompSel;
    std::unique_ptr<TComPort> ComLink;
    bool HandlerBusy = false;
    std::string CurrentLine;
    std::string RxBuffer;
    // Received bytes dropped, oldest first, to keep RxBuffer bounded.
    uint64_t RxDroppedBytes = 0;

    // Front-end hooks. ShowErrorBox is modal: it returns when the box is closed.
    std::function<void(const std::string& Text)> ShowErrorBox;
    // Lines that explain the error that follows them (cause and fix); the
    // window shows them in the status list, the command line on stderr.
    std::function<void(const std::string& Text)> ShowDetail;
    std::function<void()> Repaint;
    std::function<void()> CloseWindow;
    std::function<void()> OnRunCompleted;
    // What a record or a trace follows besides the controls; each is optional.
    std::function<void(const std::string& Data)> OnBytesSent;
    std::function<void(const std::string& Data)> OnBytesReceived;
    // Received bytes nobody takes start being dropped (once per runner).
    std::function<void()> OnReceivedDropping;
    std::function<void()> OnDeviceIdentified;
    std::function<void(const THexProgrammer& Upload)> OnUploadStarted;
    std::function<void(const THexProgrammer& Upload)> OnChecksumRecordSent;
    std::function<void(char Component, const std::string& Version)> OnVersionRead;

    // A device path that replaces the port menu's choice (command line).
    std::string PortOverride;
    // Once the device has identified itself: "No answer from device" when a
    // reply has been awaited that long (0: for ever). The clock restarts when
    // something is sent and when a handler takes a reply.
    uint32_t ReplyTimeoutMs = 0;
    // 0: say nothing; otherwise one status line once an answering device has been
    // silent that long (the run goes on waiting).
    uint32_t SilenceNoticeMs = 0;
    // The same for the handshake, while the operator powers the device.
    uint32_t WaitDeviceMs = 0;
    // Played on the modem lines after the purge that starts a run, before the
    // handshake; with one, the port stays open between runs (closing and
    // opening would pulse DTR and RTS) unless the connection was lost.
    std::vector<TEntryStep> EntrySequence;
    // Steps that act follow one another at once instead of one per tick;
    // a step that only waits for the device or for time ends the chain.
    bool PaceImmediate = false;
    // The runner's millisecond clock (the system's tick counter); a test may
    // replace it, and the instruction handler's "wait" follows it.
    std::function<uint32_t()> TickCount;
    // The last text sent to the device.
    std::string LastSent;
    // The last status line of the run's own steps.
    std::string StepStatus;

    // Clicks and ticks.
    void StartClick();
    void ReadIdClick();
    void QuitClick();
    void Timer1Timer();
    void PortReceive(const std::string& Data);
    void ComClick(TMenuItem& Item);
    void MAutoClick();
    void MManualClick(const std::function<void()>& ShowCompSelModal);
    void FastClick();
    void SlowClick();
    void FormClose();

    void RunStep();
    // After a step, how far from now the first tick that could act is: one
    // interval of Timer1 while a tick could act with nothing received, else
    // as many whole intervals as reach the first deadline (the end of a
    // "wait" line, the reply timeout, the silence notice); 0 when only
    // received bytes can move the run.
    uint32_t NextTickDueMs() const;
    // A run is anything between START (or Read Id) and the return to idle.
    bool IsRunInProgress() const { return RunState != rsIdle; }
    // Between the handshake and "FI": the device is expected to answer.
    bool IsRunningScript() const { return RunState == rsCommand || RunState == rsFinishing; }
    // An error has ended the run and its box is due or open.
    bool IsEndingWithError() const { return RunState == rsErrorPurge || RunState == rsErrorBox; }
    // FormClose has run: nothing steps the runner any more.
    bool IsClosed() const { return Closed; }
    void ShowStatus(const std::string& Text);
    // A status line that tells about the run without being one of its steps
    // (a silent device): stop notices keep naming the step.
    void ShowNotice(const std::string& Text);
    void ShowError(const std::string& Text, TRunOutcome Outcome = TRunOutcome::RunFailed);
    // What to tell the operator after a run was stopped half-way.
    std::string StopNotice() const;
    void CheckDeviceAllowed();
    std::string DeviceIdText() const;
    std::string WindowCaption() const;
    std::string SelectedPortName();

    // The mode and the component dialog's choice, as the run applies them.
    TComponentSelection ComponentSelection() const;
    void ApplyComponentSelection();
    void HandleVersionSame(TGestionnaire& Sender, int32_t component);

private:
    void BindHandler(TGestionnaire& Handler);
    void StepIdle();
    void StepLoadScript();
    void StepStartRun();
    void StepEntrySequence();
    void StartHandshake();
    bool OpenForEntrySequence();
    void ClosePort();
    void StepCommand();
    void StepNextLine();
    void StepFinishing();
    void StepCompleted();
    void StepErrorPurge();
    void StepErrorBox();
    // RunStep, and under PaceImmediate the steps that follow while they act.
    void RunSteps();
    // Whether a tick could act with nothing received and no deadline reached.
    bool TickWouldAct() const;
    // The tick count from which a tick acts on its own; false when none will.
    bool NextTimedAction(uint32_t& Tick) const;
    void CheckReplyTimeout();
    void NoteActivity();
    std::string SilenceDescription(uint32_t LimitMs) const;
    void HandleConnectionLost();
    void CheckSilence();

    TStartup Startup;
    bool ErrorBoxOpen = false;
    uint32_t LastActivity = 0;
    bool Closed = false;
    // The silence already reported, as the LastActivity it started from.
    bool SilenceNoted = false;
    uint32_t SilenceNotedAt = 0;
    size_t EntryStepIndex = 0;
    uint32_t EntryStepSince = 0; // when the step under way began
};

// One identifier per entry; a first entry of 0 allows every device.
inline constexpr std::array<uint16_t, 1> AllowedDeviceIDs = {0};

} // namespace vardex
