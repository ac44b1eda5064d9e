#include "handlers/progboot.h"

#include "handlers/hexupload.h"
#include "hex/hex.h"
#include "platform/exedir.h"
#include "platform/text.h"
#include "platform/textfile.h"

namespace vardex {

namespace {

// Phases of the boot programmer.
enum : uint8_t {
    phIdle = 0,           // recognise a line
    phLoadFile = 1,       // read the "PB" arguments, load the file, send "PB"
    phAnswerPB = 2,       // "." or "I"
    phUnused = 3,         // never entered
    phWaitPercent = 4,    // handshake: drop everything up to "%"
    phWaitDot = 5,        // handshake: "." -> send "28"
    phIdentify = 6,       // twelve characters and "."
    phFailed = 7,         // parked until ResetState
    phErase = 8,          // "." -> first line, or "X"
    phDeviceType = 9,     // answer to "28": "." or "X"
    phUpload = 10,        // "." next line, "X" fails, "R" resends
    phSendChecksum = 11,  // checksum record
    phAnswerChecksum = 12, // "." or "X"
    phFinish = 13,        // EndBusy, back to idle
};

constexpr uint16_t BootFirst = 0x4000;
constexpr uint16_t BootLast = 0x5FFF;
constexpr uint16_t BootChecksumBias = 0x6000;

} // namespace

TProgBoot::TProgBoot()
    : BaseDir(ExecutableDir())
{
    Phase = phIdle;
}

void TProgBoot::ReportError(const std::string& Text)
{
    HexLines.clear();
    EndBusy();
    Phase = phFailed;
    TGestionnaire::ReportError(Text);
}

void TProgBoot::ResetState()
{
    HexLines.clear();
    TGestionnaire::ResetState();
    Phase = phIdle;
}

void TProgBoot::Recognise()
{
    if (Busy)
        return;
    if (BeginsWith(Command, "SYN")) {
        StartBusy();
        Phase = phWaitPercent;
    } else if (BeginsWith(Command, "P")) {
        Command = Trim(DropFront(Command, 1));
        if (BeginsWith(Command, "B")) {
            StartBusy();
            Phase = phLoadFile;
        }
    }
}

void TProgBoot::LoadFile()
{
    Command = TrimLeft(DropFront(Command, 1));
    const std::string fileName = Command.substr(0, Command.find(' '));
    RetryCount = 0;
    std::vector<std::string> lines;
    if (!LoadTextLines(BaseDir + fileName, lines)) {
        ReportError(BaseDir + Command + " File not found !!!");
        return;
    }
    HexLines = std::move(lines);
    Command = DropFront(Command, fileName.size() + 1);
    ChecksumText = Trim(Command);
    SetMaxProgress(static_cast<int32_t>(HexLines.size()) + 2);
    Send("PB");
    Phase = phAnswerPB;
}

void TProgBoot::Identify()
{
    const std::string reply = BufIn;
    const auto bootChecksum = static_cast<uint16_t>(HexToWord(reply.substr(0, 4)) - BootChecksumBias);
    ReportInfo("Boot Checksum : " + WordToHex(bootChecksum));
    const std::string deviceId = reply.substr(4, 4);
    ReportInfo("Device ID : " + deviceId);
    SetDeviceID(HexToWord(deviceId));
    NotifyOptionChange();
    ClearBufIn();
}

void TProgBoot::Process()
{
    switch (Phase) {
    case phIdle:
        Recognise();
        break;
    case phLoadFile:
        LoadFile();
        break;
    case phAnswerPB:
        Receive();
        if (BeginsWith(BufIn, ".")) {
            Consume(".");
            ReportInfo("Erase Extended Boot");
            Phase = phErase;
        } else if (BeginsWith(BufIn, "I")) {
            Consume("I");
            ReportError("Instruction unknown");
        }
        break;
    case phUnused:
        break;
    case phWaitPercent:
        Receive();
        while (!BufIn.empty()) {
            if (BeginsWith(BufIn, "%")) {
                ClearBufIn(); // whatever came with the "%" goes too
                Send("%");
                Phase = phWaitDot;
            } else {
                Consume("*");
            }
        }
        break;
    case phWaitDot:
        Receive();
        // Every "." in the text is answered, not only the first.
        while (!BufIn.empty()) {
            if (BeginsWith(BufIn, ".")) {
                Consume(".");
                ReportInfo("Verify Device Type");
                Send("28");
                Phase = phDeviceType;
            } else {
                Consume("*");
            }
        }
        break;
    case phIdentify:
        Receive();
        if (BufIn.find('.') == 12) {
            Identify();
            Phase = phFinish;
        }
        break;
    case phFailed:
        break;
    case phErase:
        Receive();
        if (BeginsWith(BufIn, ".")) {
            StepProgress();
            Consume(".");
            NextLine = 0;
            if (HexLines.empty()) {
                ReportError("Boot File Empty !!!");
                break;
            }
            ReportInfo("Upload Extended Boot");
            SendHexLine(*this, HexLines, 0);
            Phase = phUpload;
        } else if (BeginsWith(BufIn, "X")) {
            Consume("X");
            ReportError("Error while erasing !!!");
        }
        break;
    case phDeviceType:
        Receive();
        if (BeginsWith(BufIn, ".")) {
            Consume(".");
            Phase = phIdentify;
        } else if (BeginsWith(BufIn, "X")) {
            Consume("X");
            ReportError("Bad type of device !!!");
        }
        break;
    case phUpload:
        if (UploadStep(*this, HexLines, NextLine) == TUploadStep::AllSent)
            Phase = phSendChecksum;
        break;
    case phSendChecksum: {
        ReportInfo("Verify Checksum");
        const std::string data =
            ChecksumText.empty() ? WordToHex(ImageChecksum(HexLines, BootFirst, BootLast)) : ChecksumText;
        Send(BuildHexRecord(0x0C, 0x0000, data) + HexLineEnd);
        Phase = phAnswerChecksum;
        break;
    }
    case phAnswerChecksum:
        Receive();
        if (BeginsWith(BufIn, ".")) {
            Consume(".");
            Phase = phFinish;
        } else if (BeginsWith(BufIn, "X")) {
            Consume("X");
            ReportError("Checksum Error");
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
