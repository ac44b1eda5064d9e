#pragma once
// Instruction handler: prompt, wait, RS, NP, FI and the version commands.
#include "handlers/gestionnaire.h"

namespace vardex {

using TVersionNotifyEvent = std::function<void(TGestionnaire& Sender, int32_t component)>;

class TInstCrt : public TGestionnaire {
public:
    uint8_t Phase = 0;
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

private:
    void Recognise();
    void AwaitAcknowledge();
    bool SendComponentCommand(const std::string& Word);
    void SendVersion(std::string Version, uint8_t Next);
    void AwaitVersionWritten();
};

} // namespace vardex
