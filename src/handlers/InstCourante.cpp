#include "handlers/InstCourante.h"

#include <charconv>
#include <optional>

#include "hex/hex.h"
#include "platform/text.h"
#include "platform/tick.h"

namespace vardex {

namespace {

// Phases of the instruction handler.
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

constexpr int32_t MaxWaitTime = 2147483647;

// Reads Text as the platform's integer conversion does: an optional sign,
// then decimal digits, or hexadecimal digits behind "$" or "0x"/"0X".
// Gives a value only when it lies in 0..2147483647.
std::optional<uint32_t> ParseWaitTime(const std::string& Text)
{
    std::string_view digits = Text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.starts_with('$')) {
        base = 16;
        digits.remove_prefix(1);
    } else if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty() || digits.front() == '+' || digits.front() == '-')
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    if (value > static_cast<uint64_t>(MaxWaitTime) || (negative && value != 0))
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

TInstCrt::TInstCrt()
    : TickCount(vardex::GetTickCount)
{
    Phase = phIdle;
}

void TInstCrt::ReportError(const std::string& Text)
{
    EndBusy();
    Phase = phFailed;
    TGestionnaire::ReportError(Text);
}

void TInstCrt::ResetState()
{
    TGestionnaire::ResetState();
    Phase = phIdle;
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
    if (Busy)
        return;
    for (const auto& w : Words) {
        if (!BeginsWith(Command, w.Word))
            continue;
        if (w.Cut > 0)
            Command = Trim(DropFront(Command, w.Cut));
        StartBusy();
        Phase = w.Phase;
        return;
    }
}

// Answer to "RS", "NP" or "FI": "." ends the line, "I" fails it.
void TInstCrt::AwaitAcknowledge()
{
    Receive();
    if (BeginsWith(BufIn, ".")) {
        Consume(".");
        Phase = phFinish;
    } else if (BeginsWith(BufIn, "I")) {
        Consume("X");
        ReportError("Instruction unknown");
    }
}

// Sends the command letter(s) and the component character, if there is one.
bool TInstCrt::SendComponentCommand(const std::string& Word)
{
    if (Command.empty()) {
        ReportError("Missing component number !!!");
        return false;
    }
    Send(Word + Command[0]);
    return true;
}

// After the device's "." to "V" or "UV": send the version text.
void TInstCrt::SendVersion(std::string Version, uint8_t Next)
{
    Consume(".");
    Command = Trim(Version);
    SetMaxProgress(2);
    StepProgress();
    Send(Command);
    Phase = Next;
}

void TInstCrt::AwaitVersionWritten()
{
    Receive();
    if (BeginsWith(BufIn, ".")) {
        Consume(".");
        StepProgress();
        Phase = phFinish;
    } else if (BeginsWith(BufIn, "X")) {
        Consume("X");
        ReportError("Error while writing version number !!!");
    }
}

void TInstCrt::Process()
{
    switch (Phase) {
    case phIdle:
        Recognise();
        break;
    case phPrompt:
        Command = Trim(DropFront(Command, 6));
        ReportInfo(Command);
        Phase = phFinish;
        break;
    case phWaitStart: {
        Command = Trim(DropFront(Command, 4));
        const std::optional<uint32_t> time = ParseWaitTime(Command);
        if (!time) {
            ReportError("Invalid wait time : " + Command);
            break;
        }
        WaitTime = *time;
        WaitStart = TickCount();
        Phase = phWaiting;
        break;
    }
    case phWaiting:
        // Unsigned difference: stays right when the counter wraps.
        if (static_cast<uint32_t>(TickCount() - WaitStart) > WaitTime)
            Phase = phFinish;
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
    case phAnswerFI:
        AwaitAcknowledge();
        break;
    case phFinish:
        EndBusy();
        Phase = phIdle;
        break;
    case phFailed:
        break;
    case phSendV:
        if (SendComponentCommand("V"))
            Phase = phAnswerV;
        break;
    case phAnswerV:
        Receive();
        if (BeginsWith(BufIn, "."))
            SendVersion(DropFront(Command, 1), phVersionWritten);
        else if (BeginsWith(BufIn, "I")) {
            Consume("X");
            ReportError("Instruction unknown");
        }
        break;
    case phVersionWritten:
    case phUVWritten:
        AwaitVersionWritten();
        break;
    case phSendT:
        if (!Command.empty())
            VersionComponent = HexToNibble(Command[0]);
        if (SendComponentCommand("T"))
            Phase = phAnswerT;
        break;
    case phAnswerT:
        Receive();
        if (BeginsWith(BufIn, ".")) {
            Consume(".");
            Command = Trim(DropFront(Command, 1));
            SetMaxProgress(2);
            StepProgress();
            Phase = phVersionRead;
        } else if (BeginsWith(BufIn, "I")) {
            Consume("X");
            ReportError("Instruction unknown");
        }
        break;
    case phVersionRead:
        Receive();
        if (BufIn.find('.') == 4) {
            if (BufIn.compare(0, 4, Command) == 0 && OnVersionSame)
                OnVersionSame(*this, VersionComponent);
            ClearBufIn();
            StepProgress();
            Phase = phFinish;
        } else if (BeginsWith(BufIn, "X")) {
            Consume("X");
            ReportError("Error while reading version number !!!");
        }
        break;
    case phSendUV:
        Send("UV");
        Phase = phAnswerUV;
        break;
    case phAnswerUV:
        Receive();
        if (BeginsWith(BufIn, "."))
            SendVersion(Command, phUVWritten);
        else if (BeginsWith(BufIn, "I")) {
            Consume("X");
            ReportError("Instruction unknown");
        }
        break;
    default: // no such phase: nothing to do
        break;
    }
}

} // namespace vardex
