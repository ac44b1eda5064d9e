#include "handlers/InstCourante.h"

#include <optional>

#include "hex/hex.h"
#include "platform/text.h"
#include "platform/tick.h"

namespace vardex {

TInstCrt::TInstCrt() : TickCount(vardex::GetTickCount) {}

void TInstCrt::ReportError(const std::string& Text)
{
    EndBusy();
    Phase = phFailed;
    TGestionnaire::ReportError(Text);
}

bool TInstCrt::AwaitsDevice() const
{
    if (!Busy) return false;
    switch (Phase) {
    case phAnswerRS:
    case phAnswerNP:
    case phAnswerFI:
    case phAnswerV:
    case phVersionWritten:
    case phAnswerT:
    case phVersionRead:
    case phAnswerUV:
    case phUVWritten: return true;
    default: return false;
    }
}

void TInstCrt::ResetState()
{
    TGestionnaire::ResetState();
    Phase = phIdle;
}

bool TInstCrt::IsWaitingOutWait() const { return Busy && Phase >= phPrompt && Phase <= phWaiting; }

bool TInstCrt::WaitEndsAt(uint32_t& Tick) const
{
    if (!Busy || Phase != phWaiting) return false;
    Tick = WaitStart + WaitTime + 1; // the step ends it once more than WaitTime has passed
    return true;
}

void TInstCrt::Recognise()
{
    // Tried in this order; "V", "T" and "UV" keep only their argument text.
    static constexpr struct {
        const char* Word;
        std::size_t Cut;
        uint8_t Phase;
    } Words[] = {
        {"prompt", 0, phPrompt}, {"wait", 0, phWaitStart}, {"RS", 0, phSendRS}, {"NP", 0, phSendNP},
        {"FI", 0, phSendFI},     {"V", 1, phSendV},        {"T", 1, phSendT},   {"UV", 2, phSendUV},
    };
    if (Busy) return;
    for (const auto& w : Words) {
        if (!BeginsWith(Command, w.Word)) continue;
        if (w.Cut > 0) Command = Trim(DropFront(Command, w.Cut));
        StartBusy();
        Phase = w.Phase;
        return;
    }
}

TLinePreparation TInstCrt::Prepare(const std::string& Line)
{
    ResetState();
    Command = Line;
    Recognise();
    TLinePreparation prepared;
    prepared.Taken = Busy;
    if (Busy && ReadArguments() && Phase == phSendT) prepared.VersionReadOf = VersionReadComponent;
    prepared.Error = ErrorText;
    if (Busy) {
        EndBusy();
        Phase = phIdle;
    }
    return prepared;
}

bool TInstCrt::ReadArguments()
{
    switch (Phase) {
    case phWaitStart: return ReadWaitTime();
    case phSendV: return HasComponent() && AcceptVersion(DropFront(Command, 1));
    case phSendT:
        if (!HasComponent()) return false;
        VersionComponent = HexToNibble(Command[0]);
        VersionReadComponent = Command[0];
        return true;
    case phSendUV: return AcceptVersion(Command);
    default: return true;
    }
}

bool TInstCrt::ReadWaitTime()
{
    Command = Trim(DropFront(Command, 4));
    // Milliseconds: any integer but a negative one, so up to 2147483647.
    const std::optional<int32_t> time = ParseInteger(Command);
    if (!time || *time < 0) {
        ReportError("Invalid wait time : " + Command);
        return false;
    }
    WaitTime = static_cast<uint32_t>(*time);
    return true;
}

// Answer to "RS", "NP" or "FI".
void TInstCrt::AwaitAcknowledge()
{
    if (ReplyAccepted('I', InstructionUnknown)) Phase = phFinish;
}

// "V" and "T" name their component by the first character of their argument.
bool TInstCrt::HasComponent()
{
    if (!Command.empty()) return true;
    ReportError("Missing component number !!!");
    return false;
}

// Sends the command letter and the component character.
void TInstCrt::SendComponentCommand(const std::string& Word, uint8_t Next)
{
    Send(Word + Command[0]);
    Phase = Next;
}

// The device takes exactly four characters; any other length leaves it and
// the updater waiting for each other.
bool TInstCrt::AcceptVersion(const std::string& Text)
{
    const std::string version = Trim(Text);
    if (version.size() == 4) return true;
    ReportError("Invalid version : " + version);
    return false;
}

// After the device's "." to "V" or "UV": send the version text.
void TInstCrt::SendVersion(std::string Version, uint8_t Next)
{
    Command = Trim(Version);
    SetMaxProgress(2);
    StepProgress();
    Send(Command);
    Phase = Next;
}

void TInstCrt::AwaitVersionWritten()
{
    if (ReplyAccepted('X', "Error while writing version number !!!")) {
        StepProgress();
        Phase = phFinish;
    }
}

// Four characters and ".", the version the device holds; "X" when it cannot
// read it.
void TInstCrt::ReadVersion()
{
    Receive();
    if (BufIn.find('.') == 4) {
        VersionRead = BufIn.substr(0, 4);
        if (OnVersionRead) OnVersionRead(*this);
        if (BufIn.compare(0, 4, Command) == 0 && OnVersionSame) OnVersionSame(*this, VersionComponent);
        ClearBufIn();
        StepProgress();
        Phase = phFinish;
    } else if (BeginsWith(BufIn, "X")) {
        Consume("X");
        ReportError("Error while reading version number !!!");
    }
}

void TInstCrt::Process()
{
    switch (Phase) {
    case phIdle: Recognise(); break;
    case phPrompt:
        Command = Trim(DropFront(Command, 6));
        ReportInfo(Command);
        Phase = phFinish;
        break;
    case phWaitStart:
        if (ReadArguments()) {
            WaitStart = TickCount();
            Phase = phWaiting;
        }
        break;
    case phWaiting:
        // Unsigned difference: stays right when the counter wraps.
        if (static_cast<uint32_t>(TickCount() - WaitStart) > WaitTime) Phase = phFinish;
        break;
    case phSendRS:
        ReportInfo("Reset");
        Send("RS");
        Phase = phAnswerRS;
        break;
    case phSendNP:
        Send("NP");
        Phase = phAnswerNP;
        break;
    case phSendFI:
        Send("FI");
        Phase = phAnswerFI;
        break;
    case phAnswerRS:
    case phAnswerNP:
    case phAnswerFI: AwaitAcknowledge(); break;
    case phFinish:
        EndBusy();
        Phase = phIdle;
        break;
    case phSendV:
        if (ReadArguments()) SendComponentCommand("V", phAnswerV);
        break;
    case phAnswerV:
        if (ReplyAccepted('I', InstructionUnknown)) SendVersion(DropFront(Command, 1), phVersionWritten);
        break;
    case phVersionWritten:
    case phUVWritten: AwaitVersionWritten(); break;
    case phSendT:
        if (ReadArguments()) SendComponentCommand("T", phAnswerT);
        break;
    case phAnswerT:
        if (ReplyAccepted('I', InstructionUnknown)) {
            Command = Trim(DropFront(Command, 1));
            SetMaxProgress(2);
            StepProgress();
            Phase = phVersionRead;
        }
        break;
    case phVersionRead: ReadVersion(); break;
    case phSendUV:
        if (!ReadArguments()) break;
        Send("UV");
        Phase = phAnswerUV;
        break;
    case phAnswerUV:
        if (ReplyAccepted('I', InstructionUnknown)) SendVersion(Command, phUVWritten);
        break;
    default: // phFailed, or no such phase: nothing to do
        break;
    }
}

} // namespace vardex
