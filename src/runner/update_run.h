#pragma once
// The runner's face: a front end gives a run its settings and commands and
// follows it through typed events. The window mirrors the runner's controls
// instead; every other front end needs this header alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runner/run_outcome.h"
#include "script/component_filter.h"
#include "script/script_check.h"
#include "serial/entry_sequence.h"

namespace vardex {

struct TRunSettings {
    std::string Script;           // "" = "script.ini" in ExecutableDir
    std::string ExecutableDir;    // with its trailing separator
    std::string HexBaseDir;       // where HEX file names are resolved; "" = ExecutableDir
    std::string WorkingDirectory; // where "readid.ini" is looked for; "" = the current one
    std::string Port;             // "COM1".."COM9" or a device path; "" = COM1
    TComponentSelection Components;
    bool SlowSpeed = false;
    // Once the device has identified itself: "No answer from device" when a
    // reply has been awaited that long (0: for ever).
    uint32_t ReplyTimeoutMs = 0;
    // The same for the handshake, while the operator powers the device.
    uint32_t WaitDeviceMs = 0;
    // One status line once an answering device has been silent that long (0: none).
    uint32_t SilenceNoticeMs = 0;
    bool LowLatency = true; // USB adapters in low-latency mode while the port is open
    // Played on DTR and RTS at every run, after the purge that starts it and
    // before the handshake; a port without modem lines then fails to open.
    // With a sequence the port stays open from one run to the next.
    std::vector<TEntryStep> EntrySequence;
    // The next step as soon as a reply is taken or a send is done, instead
    // of at the next tick of the 10 ms pacing the device is built for.
    bool PaceImmediate = false;
};

struct TBarPosition {
    int32_t Min = 0;
    int32_t Max = 100;
    int32_t Position = 0;
};

struct TRunProgress {
    TBarPosition Command; // the line under way
    TBarPosition Script;  // the script's lines
};

struct TDeviceIdentity {
    std::string Identification; // the twelve characters received
    std::string DeviceId;       // four hexadecimal digits
    std::string BootChecksum;   // four hexadecimal digits
};

struct TUploadEvent {
    std::string Command;        // "PB", or "P" and the bank digit
    std::string Path;           // the file as opened
    std::string ChecksumRecord; // as sent, without its line end; empty when the upload starts
    int32_t ScriptLine = 0;     // 1-based; a record sent again carries the same line
    std::string Sha256;         // of the bytes the upload sends, as read at the moment of use
};

struct TRunEnd {
    TRunOutcome Outcome = TRunOutcome::None;
    std::string Error;           // the error box's text, or the stop notice; empty when completed
    bool DeviceAnswered = false; // the device had identified itself
    // A record or checksum garbled on the line, not a refusal: the same unit
    // may pass when it is tried again.
    bool LineFault = false;
};

// Every event is optional and runs on the thread that drives the run.
struct TRunEvents {
    std::function<void(const std::string& Line)> StatusLine;
    // Lines that explain the error that follows them (cause and fix), and advice.
    std::function<void(const std::string& Line)> Detail;
    std::function<void(const TRunProgress& Progress)> Progress;
    std::function<void(const TDeviceIdentity& Device)> DeviceIdentified;
    std::function<void(const TUploadEvent& Upload)> UploadStarted;
    std::function<void(const TUploadEvent& Upload)> ChecksumRecordSent;
    std::function<void(const std::string& Component, const std::string& Version)> VersionRead;
    std::function<void(const std::string& Bytes)> BytesSent;
    std::function<void(const std::string& Bytes)> BytesReceived;
    // Received bytes nobody takes start being dropped.
    std::function<void()> ReceivedDropping;
    std::function<void(const TRunEnd& End)> RunEnded;
    // The run's pacing clock: call Tick() every IntervalMs while enabled.
    // Each call restarts the interval. While the run waits for the device
    // (or for time) alone, IntervalMs reaches the first tick that can act,
    // and the clock is off when only received bytes can move it.
    std::function<void(bool Enabled, uint32_t IntervalMs)> ClockChanged;
};

class TUpdateRun {
public:
    TUpdateRun(const TRunSettings& Settings, TRunEvents Events);
    ~TUpdateRun();
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;

    // Starts the script (or "readid.ini"); a run that ended is left behind
    // first, its port closed and its status lines cleared.
    void BeginUpdate();
    void BeginReadId();
    // Closes the port of a run that has ended, as the next Begin would do
    // anyway: the device sees its line drop before the next run.
    void Release();
    // As STOP: a run in progress ends at once with RunEnded (outcome Stopped).
    void Stop();
    // Ends any run and closes the port; nothing steps the run afterwards.
    void Close();
    void Tick();

    bool IsRunInProgress() const;
    // The device file the port names.
    std::string DevicePath() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

// The check a run starts with, for these settings; it never opens a port.
TScriptCheck CheckRun(const TRunSettings& Settings);

} // namespace vardex
