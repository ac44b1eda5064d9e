/*
 * Runs two dialogues with the device as one state machine: the "SYN" handshake that ends in the
 * identification, and the "PB" upload of the boot area. Process handles one phase per call and is
 * meant to be called repeatedly; Recognise picks the dialogue and phFinish closes both. The upload
 * phases lean on THexProgrammer for the file and the replies. Prepare runs the same recognition
 * and argument reading without sending.
 */
#include "handlers/progboot.h"

#include <algorithm>
#include <cctype>

#include "hex/hex.h"
#include "platform/text.h"

namespace vardex {

namespace {

constexpr uint16_t BootFirst = 0x4000;
constexpr uint16_t BootLast = 0x5FFF;
constexpr uint16_t BootChecksumBias = 0x6000;

bool IsHexDigits(const std::string& Text, std::size_t Count)
{
    return Text.size() == Count &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return std::isxdigit(static_cast<unsigned char>(C)); });
}

} // namespace

std::string TProgBoot::FileChecksum() const { return ImageSum(BootFirst, BootLast); }

void TProgBoot::ReportError(const std::string& Text)
{
    // The command is closed and Phase parked before the base is called, so whatever the base
    // triggers already sees phFailed.
    EndCommand();
    Phase = phFailed;
    TGestionnaire::ReportError(Text);
}

bool TProgBoot::AwaitsDevice() const
{
    // The phases left out, such as phLoadFile, phSendChecksum and phFinish, go on without a reply,
    // so a step with nothing received still has work to do in them.
    if (!Busy) return false;
    switch (Phase) {
    case phAnswerPB:
    case phWaitPercent:
    case phWaitDot:
    case phIdentify:
    case phErase:
    case phDeviceType:
    case phUpload:
    case phAnswerChecksum: return true;
    default: return false;
    }
}

void TProgBoot::ResetState()
{
    THexProgrammer::ResetState();
    Phase = phIdle;
}

void TProgBoot::Recognise()
{
    if (Busy) return;
    if (BeginsWith(Command, "SYN")) {
        StartBusy();
        Phase = phWaitPercent;
    } else if (BeginsWith(Command, "P")) {
        // The blanks after "P" go too, so "P B file" is taken like "PB file". Command is shortened
        // even when no "B" follows.
        Command = Trim(DropFront(Command, 1));
        if (BeginsWith(Command, "B")) {
            StartBusy();
            Phase = phLoadFile;
        }
    }
}

bool TProgBoot::ReadArguments()
{
    Command = TrimLeft(DropFront(Command, 1));
    // For "B boot.hex 1A2B" the name is "boot.hex" and the checksum text "1A2B". Without a space,
    // find returns npos and substr takes the whole text as the name.
    const std::string fileName = Command.substr(0, Command.find(' '));
    const std::string checksumText = Trim(DropFront(Command, fileName.size() + 1));
    // It goes into a record as it is: anything but four digits breaks the record.
    if (!checksumText.empty() && !IsHexDigits(checksumText, 4)) {
        ReportError("Invalid checksum : " + checksumText);
        return false;
    }
    // Command still holds the name and the checksum text here, so a file that cannot be read is
    // reported with both.
    if (!LoadHexFile(fileName, Command, "Boot File Empty !!!")) return false;
    Command = DropFront(Command, fileName.size() + 1);
    ChecksumText = checksumText;
    return true;
}

void TProgBoot::StartUpload()
{
    if (!ReadArguments()) return;
    SetMaxProgress(static_cast<int32_t>(HexLines.size()) + 2);
    if (OnUploadStart) OnUploadStart(*this);
    Send("PB");
    Phase = phAnswerPB;
}

TLinePreparation TProgBoot::Prepare(const std::string& Line)
{
    ResetState();
    Command = Line;
    Recognise();
    TLinePreparation prepared;
    prepared.Taken = Busy;
    Preparing = true;
    // A "SYN" line is Taken as well but stands in phWaitPercent, so it has no arguments to read.
    if (Phase == phLoadFile && ReadArguments()) {
        DescribeLoadedFile(prepared);
        prepared.LineChecksum = ChecksumText;
    }
    Preparing = false;
    prepared.Error = ErrorText;
    DescribeFileProblem(prepared);
    // After a failure ReportError has already ended Busy, so this is skipped and Phase stays
    // phFailed. Otherwise the file is dropped, which is why it is described above first.
    if (Busy) {
        EndCommand();
        Phase = phIdle;
    }
    return prepared;
}

void TProgBoot::AwaitPercent()
{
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
}

void TProgBoot::AwaitDot()
{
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
}

void TProgBoot::Identify()
{
    Receive();
    // The first "." must stand right behind twelve characters; with a shorter or longer text, or
    // none, the phase keeps waiting.
    if (BufIn.find('.') != 12) return;
    const std::string reply = BufIn;
    // The cast keeps the difference in 16 bits: "7234" gives 0x1234, and "1000" wraps round to
    // 0xB000.
    const auto bootChecksum = static_cast<uint16_t>(HexToWord(reply.substr(0, 4)) - BootChecksumBias);
    Identification = reply.substr(0, 12);
    BootChecksum = WordToHex(bootChecksum);
    ReportInfo("Boot Checksum : " + BootChecksum);
    const std::string deviceId = reply.substr(4, 4);
    ReportInfo("Device ID : " + deviceId);
    // Identification and BootChecksum are filled in before this and NotifyOptionChange, so
    // listeners to either find them complete.
    SetDeviceID(HexToWord(deviceId));
    NotifyOptionChange();
    ClearBufIn();
    Phase = phFinish;
}

void TProgBoot::Process()
{
    switch (Phase) {
    case phIdle: Recognise(); break;
    case phLoadFile: StartUpload(); break;
    case phAnswerPB:
        if (ReplyAccepted('I', InstructionUnknown)) {
            ReportInfo("Erase Extended Boot");
            Phase = phErase;
        }
        break;
    case phWaitPercent: AwaitPercent(); break;
    case phWaitDot: AwaitDot(); break;
    case phIdentify: Identify(); break;
    case phErase:
        if (AwaitErase(TEraseProgress::Step, "Upload Extended Boot")) Phase = phUpload;
        break;
    case phDeviceType:
        if (ReplyAccepted('X', "Bad type of device !!!")) Phase = phIdentify;
        break;
    case phUpload:
        if (AwaitUpload()) Phase = phSendChecksum;
        break;
    case phSendChecksum:
        // A checksum given on the line takes precedence over the file's own sum.
        SendChecksumRecord("Verify Checksum", ChecksumText.empty() ? FileChecksum() : ChecksumText);
        Phase = phAnswerChecksum;
        break;
    case phAnswerChecksum:
        if (AwaitChecksumReply() == TReply::Accepted) Phase = phFinish;
        break;
    case phFinish:
        EndCommand();
        Phase = phIdle;
        break;
    default: // phUnused, phFailed, or no such phase: nothing to do
        break;
    }
}

} // namespace vardex
