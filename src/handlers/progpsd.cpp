#include "handlers/progpsd.h"

#include "handlers/hexupload.h"
#include "hex/hex.h"
#include "platform/exedir.h"
#include "platform/text.h"
#include "platform/textfile.h"

namespace vardex {

namespace {

// Phases of the bank programmer.
enum : uint8_t {
    phIdle = 0,            // recognise a line
    phLoadFile = 1,        // check UpdateAllowed, load the file, send "P" and the digit
    phAnswerP = 2,         // "." or "I"
    phErase = 3,           // "." -> first line, or "X"
    phFailed = 4,          // parked until ResetState
    phUnused = 5,          // never entered
    phUpload = 6,          // "." next line, "X" fails, "R" resends
    phSendChecksum = 7,    // checksum record
    phAnswerChecksum = 8,  // "." done, "X" fails, "R" sends the record again
    phSendD = 9,           // send "D" and the digit
    phAnswerD = 10,        // "." or "I"
    phIdentify = 11,       // two characters and "."
    phSendF = 12,          // send "F" and the digit
    phAnswerF = 13,        // "." or "I"
    phFinish = 14,         // EndBusy, back to idle
};


bool IsBankDigit(const std::string& Text)
{
    return !Text.empty() && Text[0] >= '0' && Text[0] <= '7';
}

} // namespace

TProgPsd::TProgPsd()
    : BaseDir(ExecutableDir())
{
    Phase = phIdle;
}

void TProgPsd::ReportError(const std::string& Text)
{
    HexLines.clear();
    EndBusy();
    Phase = phFailed;
    TGestionnaire::ReportError(Text);
}

void TProgPsd::ResetState()
{
    HexLines.clear();
    TGestionnaire::ResetState();
    Phase = phIdle;
}

std::string TProgPsd::BankDigit() const
{
    return std::string(1, NibbleToHex(Bank));
}

void TProgPsd::Recognise()
{
    if (Busy)
        return;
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
    if (!IsBankDigit(Command))
        return;
    StartBusy();
    Bank = HexToNibble(Command[0]);
    Phase = next;
}

void TProgPsd::LoadFile()
{
    if (!UpdateAllowed) {
        ReportError("Update Not Allowed !!!");
        return;
    }
    Command = Trim(DropFront(Command, 1));
    RetryCount = 0;
    std::vector<std::string> lines;
    if (!LoadTextLines(BaseDir + Command, lines)) {
        ReportError(BaseDir + Command + " File not found !!!");
        return;
    }
    HexLines = std::move(lines);
    Send("P" + BankDigit());
    Phase = phAnswerP;
}

void TProgPsd::SendChecksum()
{
    ReportInfo("Verify Bank" + BankDigit());
    const uint16_t checksum = Bank == 0 ? ImageChecksum(HexLines, 0x0000, 0x7FFF) : ImageChecksum(HexLines, 0x8000, 0xFFFF);
    Send(BuildHexRecord(0x0C, 0x0000, WordToHex(checksum)) + HexLineEnd);
}

// Answer to "P", "D" or "F" and the digit when only "." or "I" is expected.
bool TProgPsd::Acknowledged()
{
    Receive();
    if (BeginsWith(BufIn, "."))
        return true;
    if (BeginsWith(BufIn, "I")) {
        Consume("I");
        ReportError("Instruction unknown");
    }
    return false;
}

void TProgPsd::Process()
{
    switch (Phase) {
    case phIdle:
        Recognise();
        break;
    case phLoadFile:
        LoadFile();
        break;
    case phAnswerP:
        if (Acknowledged()) {
            Consume(".");
            ReportInfo("Erase Bank" + BankDigit());
            Phase = phErase;
        }
        break;
    case phErase:
        Receive();
        if (BeginsWith(BufIn, ".")) {
            Consume(".");
            NextLine = 0;
            SetMaxProgress(static_cast<int32_t>(HexLines.size()));
            if (HexLines.empty()) {
                ReportError("Keyb File Empty !!!");
                break;
            }
            ReportInfo("Upload Bank" + BankDigit());
            SendHexLine(*this, HexLines, 0);
            Phase = phUpload;
        } else if (BeginsWith(BufIn, "X")) {
            Consume("X");
            ReportError("Error while erasing !!!");
        }
        break;
    case phFailed:
    case phUnused:
        break;
    case phUpload:
        if (UploadStep(*this, HexLines, NextLine) == TUploadStep::AllSent)
            Phase = phSendChecksum;
        break;
    case phSendChecksum:
        SendChecksum();
        Phase = phAnswerChecksum;
        break;
    case phAnswerChecksum:
        Receive();
        if (BeginsWith(BufIn, ".")) {
            Consume(".");
            ClearBufIn();
            Phase = phFinish;
        } else if (BeginsWith(BufIn, "X")) {
            Consume("X");
            ReportError("Checksum Error");
        } else if (BeginsWith(BufIn, "R")) {
            // Upload and verification share one retry budget.
            Consume("R");
            Phase = phSendChecksum;
            AcceptRetry(*this);
        }
        break;
    case phSendD:
        Send("D" + BankDigit());
        Phase = phAnswerD;
        break;
    case phAnswerD:
        if (Acknowledged()) {
            ReportInfo("Extract ID Keyb");
            Consume(".");
            Phase = phIdentify;
        }
        break;
    case phIdentify:
        Receive();
        if (BufIn.find('.') == 2) {
            ReportInfo("ID Number : " + BufIn.substr(0, 2));
            ClearBufIn();
            Phase = phFinish;
        }
        break;
    case phSendF:
        Send("F" + BankDigit());
        Phase = phAnswerF;
        break;
    case phAnswerF:
        if (Acknowledged()) {
            Consume(".");
            Phase = phFinish;
        }
        break;
    case phFinish:
        HexLines.clear();
        EndBusy();
        Phase = phIdle;
        break;
    default: // no such phase: nothing to do
        break;
    }
}

} // namespace vardex
