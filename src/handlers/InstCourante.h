#pragma once
// Instruction handler: prompt, wait, RS, NP, FI and the version commands.
#include <cstdint>

#include "handlers/gestionnaire.h"

namespace vardex {

using TVersionNotifyEvent = std::function<void(TGestionnaire& Sender, int32_t component)>;

class TInstCrt : public TGestionnaire {
public:
    enum : uint8_t {
        phIdle = 0,            // recognise a line
        phPrompt = 1,          // show the prompt text
        phWaitStart = 2,       // read the wait time, note the tick counter
        phWaiting = 3,         // until more than WaitTime ms have passed
        phSendRS = 4,          // "Reset", send "RS"
        phAnswerRS = 5,        // "." or "I"
        phSendNP = 6,          // send "NP"
        phAnswerNP = 7,        // "." or "I"
        phFinish = 8,          // EndBusy, back to idle
        phFailed = 9,          // parked until ResetState
        phSendFI = 10,         // send "FI"
        phAnswerFI = 11,       // "." or "I"
        phSendV = 12,          // send "V" and the component
        phAnswerV = 13,        // "." -> send the version, or "I"
        phVersionWritten = 14, // "." or "X"
        phSendT = 15,          // send "T" and the component
        phAnswerT = 16,        // "." or "I"
        phVersionRead = 17,    // four characters and ".", or "X"
        phSendUV = 18,         // send "UV"
        phAnswerUV = 19,       // "." -> send the version, or "I"
        phUVWritten = 20,      // "." or "X"
    };

    uint8_t Phase = phIdle;
    uint32_t WaitTime = 0;
    uint32_t WaitStart = 0;
    int32_t VersionComponent = 0;
    TVersionNotifyEvent OnVersionSame;
    // A "T" line's reply: the component character and the four characters
    // the device holds, raised before they are compared.
    char VersionReadComponent = 0;
    std::string VersionRead;
    TNotifyEvent OnVersionRead;

    // Millisecond tick counter read by "wait"; replaceable so tests can wrap it.
    std::function<uint32_t()> TickCount;

    TInstCrt();
    void ReportError(const std::string& Text) override;
    void ResetState() override;
    bool AwaitsDevice() const override;
    void Process();

    // Line, as the run offers it, taken through the steps the run takes
    // before it first sends: recognised and its arguments read, with the
    // run's error texts (ErrorText, OnError). Starts from ResetState; ends
    // idle, or parked in phFailed when the line fails. Sends nothing, shows
    // no prompt and reads no tick.
    TLinePreparation Prepare(const std::string& Line);

    // True while a "prompt" or "wait" line runs: the handler is waiting for
    // time, not for the device.
    bool IsWaitingOutWait() const;
    // While a "wait" line waits: the tick count from which its step ends it.
    bool WaitEndsAt(uint32_t& Tick) const;

private:
    void Recognise();
    // The arguments of the line just recognised, read and checked; true for
    // a line without any.
    bool ReadArguments();
    bool ReadWaitTime();
    bool HasComponent();
    void AwaitAcknowledge();
    void SendComponentCommand(const std::string& Word, uint8_t Next);
    bool AcceptVersion(const std::string& Text);
    void SendVersion(std::string Version, uint8_t Next);
    void AwaitVersionWritten();
    void ReadVersion();
};

} // namespace vardex
