#pragma once
// Base of the command handlers: the fields shared with the owner, and every
// action that reaches outside a handler turned into an event.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/textfile.h"

namespace vardex {

class TGestionnaire;

// An event that nobody bound (empty function) is skipped.
using TNotifyEvent = std::function<void(TGestionnaire& Sender)>;

// The device's refusal of a command word it does not know, letter "I".
inline const std::string InstructionUnknown = "Instruction unknown";

// A script line as a handler reads it before anything goes to the device:
// its arguments checked and, for an upload, its file loaded and checked.
struct TLinePreparation {
    bool Taken = false; // the handler recognised the line
    std::string Error;  // what the run reports for the line; empty when it may run
    // When Error is about a file that was not read: why, and the folder it
    // was looked for in, so that a front end can say where else to look.
    TFileStatus FileProblem = TFileStatus::Loaded;
    std::string SearchedFolder;

    // An upload: "PB", or "P" and the bank digit; empty for any other line.
    std::string UploadCommand;
    std::string FileName; // as the line names it
    std::size_t Bytes = 0;
    std::size_t Records = 0;
    std::string FileChecksum; // what the file sums to over its area
    std::string LineChecksum; // a "PB" line's own checksum text, sent instead

    // A "T" line: the component character whose version it reads; 0 otherwise.
    char VersionReadOf = 0;
};

class TGestionnaire {
public:
    TGestionnaire() = default;
    virtual ~TGestionnaire() = default;
    TGestionnaire(const TGestionnaire&) = delete;
    TGestionnaire& operator=(const TGestionnaire&) = delete;

    std::string Command;
    std::string BufIn;
    std::string SendText;
    std::string ErrorText;
    std::string InfoText;
    int32_t MaxProgress = 100;
    int32_t DeviceID = 0;
    bool UpdateAllowed = false;
    int32_t RetryCount = 0;
    bool SlowSpeed = false;
    bool Busy = false;

    TNotifyEvent OnSend;
    TNotifyEvent OnChangeBufIn;
    TNotifyEvent OnReceive;
    TNotifyEvent OnStepProgress;
    TNotifyEvent OnChangeMaxProgress;
    TNotifyEvent OnInfo;
    TNotifyEvent OnError;
    TNotifyEvent OnChangeBusy;
    TNotifyEvent OnChangeDeviceID;
    TNotifyEvent OnSpeedUp;
    TNotifyEvent OnSpeedDown;
    TNotifyEvent OnOptionChange;

    virtual void ReportError(const std::string& Text);
    virtual void ResetState();
    // The phase waits for the device's reply: a step with nothing received
    // does nothing in it.
    virtual bool AwaitsDevice() const { return false; }

    void StartBusy();
    void EndBusy();
    void ReportInfo(const std::string& Text);
    void SetMaxProgress(int32_t N);
    void StepProgress();
    void Send(const std::string& Text);
    void Receive();
    void Consume(const std::string& Token);
    void ClearBufIn();
    void SetDeviceID(int32_t N);
    void NotifyOptionChange();

protected:
    enum class TReply { None, Accepted, Refused };

    // The device's reply: Receive, then "." accepts; the letter Refusal is
    // consumed and fails the command with Message; anything else is waited
    // for at the next step. The accepting "." stays in BufIn, for phases that
    // raise an event before consuming it.
    TReply AwaitReply(char Refusal, const std::string& Message);
    // AwaitReply that consumes the accepting "." at once.
    bool ReplyAccepted(char Refusal, const std::string& Message);
};

} // namespace vardex
