/*
 * Runs the three bank commands as one state machine: "P" uploads a file to a bank, "D" reads its
 * two-character identification and "F" sends a single command and waits for the answer. Recognise
 * turns the letter into the starting phase and the digit into Bank; Process then handles one phase
 * per call, and successful commands meet in phFinish. The upload goes through THexProgrammer,
 * whose retry count also covers the checksum record. Prepare stops short of sending.
 */
#include "handlers/progpsd.h"

#include "hex/hex.h"
#include "platform/text.h"

namespace vardex {

namespace {

// Only the first character is looked at; what follows the digit, such as a file name, is left to
// ReadArguments.
bool IsBankDigit(const std::string& Text) { return !Text.empty() && Text[0] >= '0' && Text[0] <= '7'; }

} // namespace

void TProgPsd::ReportError(const std::string& Text)
{
    EndCommand();
    Phase = phFailed;
    TGestionnaire::ReportError(Text);
}

bool TProgPsd::AwaitsDevice() const
{
    if (!Busy) return false;
    switch (Phase) {
    case phAnswerP:
    case phErase:
    case phUpload:
    case phAnswerChecksum:
    case phAnswerD:
    case phIdentify:
    case phAnswerF: return true;
    default: return false;
    }
}

void TProgPsd::ResetState()
{
    THexProgrammer::ResetState();
    Phase = phIdle;
}

// Bank 0 is summed over the lower half of the 64 KB image and the other banks over the upper half,
// so bank 3 uses 0x8000 to 0xFFFF.
std::string TProgPsd::FileChecksum() const { return Bank == 0 ? ImageSum(0x0000, 0x7FFF) : ImageSum(0x8000, 0xFFFF); }

std::string TProgPsd::BankDigit() const { return std::string(1, NibbleToHex(Bank)); }

void TProgPsd::Recognise()
{
    if (Busy) return;
    uint8_t next = phIdle;
    if (BeginsWith(Command, "P"))
        next = phLoadFile;
    else if (BeginsWith(Command, "D"))
        next = phSendD;
    else if (BeginsWith(Command, "F"))
        next = phSendF;
    else
        return;
    Command = Trim(DropFront(Command, 1));
    // Busy starts only after this test, so "PB file" is not taken here: "B" is no bank digit.
    if (!IsBankDigit(Command)) return;
    StartBusy();
    Bank = HexToNibble(Command[0]);
    Phase = next;
}

bool TProgPsd::ReadArguments()
{
    // Drops the bank digit: "3 keyb.hex" becomes "keyb.hex". All that remains is the file name,
    // inner spaces included.
    Command = Trim(DropFront(Command, 1));
    return LoadHexFile(Command, Command, "Keyb File Empty !!!");
}

void TProgPsd::StartUpload()
{
    // Checked before the file is touched. Prepare calls ReadArguments directly and so does not
    // meet this test.
    if (!UpdateAllowed) {
        ReportError("Update Not Allowed !!!");
        return;
    }
    if (!ReadArguments()) return;
    if (OnUploadStart) OnUploadStart(*this);
    Send("P" + BankDigit());
    Phase = phAnswerP;
}

TLinePreparation TProgPsd::Prepare(const std::string& Line)
{
    ResetState();
    Command = Line;
    Recognise();
    TLinePreparation prepared;
    prepared.Taken = Busy;
    Preparing = true;
    // The description must be taken while the file is held, because EndCommand below drops it.
    if (Phase == phLoadFile && ReadArguments()) DescribeLoadedFile(prepared);
    Preparing = false;
    prepared.Error = ErrorText;
    DescribeFileProblem(prepared);
    if (Busy) {
        EndCommand();
        Phase = phIdle;
    }
    return prepared;
}

void TProgPsd::AwaitChecksum()
{
    const TReply reply = AwaitChecksumReply();
    if (reply == TReply::Accepted) {
        ClearBufIn();
        Phase = phFinish;
    } else if (reply == TReply::None && TakeResendRequest()) {
        // Upload and verification share one retry budget.
        Phase = phSendChecksum;
        // Must come after Phase is set: when the budget is spent, AcceptRetry calls ReportError,
        // which sets phFailed, and a later assignment would overwrite it and send the record
        // again.
        AcceptRetry();
    }
}

void TProgPsd::Identify()
{
    Receive();
    // Exactly two characters must precede the first ".": "A1." reports "A1", while "A." keeps
    // waiting.
    if (BufIn.find('.') != 2) return;
    ReportInfo("ID Number : " + BufIn.substr(0, 2));
    ClearBufIn();
    Phase = phFinish;
}

void TProgPsd::Process()
{
    switch (Phase) {
    case phIdle: Recognise(); break;
    case phLoadFile: StartUpload(); break;
    case phAnswerP:
        if (ReplyAccepted('I', InstructionUnknown)) {
            ReportInfo("Erase Bank" + BankDigit());
            Phase = phErase;
        }
        break;
    case phErase:
        if (AwaitErase(TEraseProgress::LinesAsMaximum, "Upload Bank" + BankDigit())) Phase = phUpload;
        break;
    case phUpload:
        if (AwaitUpload()) Phase = phSendChecksum;
        break;
    case phSendChecksum:
        // A resend comes through here again, so the sum is worked out anew from the file, which is
        // held until phFinish or an error.
        SendChecksumRecord("Verify Bank" + BankDigit(), FileChecksum());
        Phase = phAnswerChecksum;
        break;
    case phAnswerChecksum: AwaitChecksum(); break;
    case phSendD:
        Send("D" + BankDigit());
        Phase = phAnswerD;
        break;
    case phAnswerD:
        // The status line comes before the "." is consumed.
        if (AwaitReply('I', InstructionUnknown) == TReply::Accepted) {
            ReportInfo("Extract ID Keyb");
            Consume(".");
            Phase = phIdentify;
        }
        break;
    case phIdentify: Identify(); break;
    case phSendF:
        Send("F" + BankDigit());
        Phase = phAnswerF;
        break;
    case phAnswerF:
        if (ReplyAccepted('I', InstructionUnknown)) Phase = phFinish;
        break;
    case phFinish:
        EndCommand();
        Phase = phIdle;
        break;
    default: // phFailed, phUnused, or no such phase: nothing to do
        break;
    }
}

} // namespace vardex
