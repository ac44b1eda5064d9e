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

    // Millisecond tick counter read by "wait"; replaceable so tests can wrap it.
    std::function<uint32_t()> TickCount;

    TInstCrt();
    void ReportError(const std::string& Text) override;
    void ResetState() override;
    void Process();

    // True while a "prompt" or "wait" line runs: the handler is waiting for
    // time, not for the device.
    bool IsWaitingOutWait() const;

private:
    void Recognise();
    void StartWait();
    void AwaitAcknowledge();
    bool SendComponentCommand(const std::string& Word);
    bool AcceptVersion(const std::string& Text);
    void SendVersion(std::string Version, uint8_t Next);
    void AwaitVersionWritten();
    void ReadVersion();
};

} // namespace vardex
