/*
 * Takes a HEX file from disk to the device, one reply per step. LoadHexFile checks the whole file
 * first and keeps the parse in Image and, outside Prepare, the lines to send in HexLines.
 * AwaitErase, AwaitUpload and AwaitChecksumReply then each act on the reply in BufIn, with
 * NextLine as the shared cursor. The derived class owns the phase and must call them in that
 * order; its ReportError also runs EndCommand, so a failure drops the file.
 */
#include "handlers/hex_programmer.h"

#include <algorithm>

#include "hex/hex.h"
#include "hex/hex_store.h"
#include "platform/exedir.h"
#include "platform/text.h"
#include "platform/textfile.h"

namespace vardex {

THexProgrammer::THexProgrammer() : BaseDir(ExecutableDir()) {}

void THexProgrammer::ResetState()
{
    HexLines.clear();
    Image.reset();
    FileStatus = TFileStatus::Loaded;
    TGestionnaire::ResetState();
}

bool THexProgrammer::LoadHexFile(const std::string& FileName, const std::string& Shown, const std::string& EmptyMessage)
{
    RetryCount = 0;
    const std::string path = BaseDir + FileName;
    // NULs kept: a line cut at one would flash part of an image as a success.
    const THexLoad load = Preparing ? HexFiles().Known(path) : HexFiles().Read(path);
    FileStatus = load.Status;
    if (FileStatus != TFileStatus::Loaded) {
        // ReportError drops Image and HexLines but leaves FileStatus, which DescribeFileProblem
        // still reads afterwards.
        ReportError(FileProblemText(FileStatus, BaseDir + Shown, path));
        return false;
    }
    const THexImage& image = *load.Image;
    if (image.BadLine != 0) {
        ReportError("Bad HEX record in " + path + " line : " + std::to_string(image.BadLine));
        return false;
    }
    if (image.Records.empty()) {
        ReportError(EmptyMessage);
        return false;
    }
    // Every writer ends a file with this record: a file cut at a line end
    // would otherwise be half flashed and reported a success.
    if (!image.HasEndOfFile) {
        ReportError("No end-of-file record in " + path);
        return false;
    }
    // Set only after all the checks, so a failed load leaves the previous name in place.
    HexFileName = FileName;
    Image = load.Image;
    if (!Preparing) HexLines = image.Records;
    return true;
}

void THexProgrammer::DescribeLoadedFile(TLinePreparation& Line) const
{
    const THexDataCount count = Image ? Image->Count : CountHexData(HexLines);
    Line.UploadCommand = UploadCommand();
    Line.FileName = HexFileName;
    Line.Bytes = count.Bytes;
    Line.Records = count.Records;
    Line.FileChecksum = FileChecksum();
}

void THexProgrammer::DescribeFileProblem(TLinePreparation& Line) const
{
    if (FileStatus == TFileStatus::Loaded) return;
    Line.FileProblem = FileStatus;
    Line.SearchedFolder = BaseDir;
}

bool THexProgrammer::AwaitErase(TEraseProgress Progress, const std::string& UploadInfo)
{
    if (AwaitReply('X', "Error while erasing !!!") != TReply::Accepted) return false;
    if (Progress == TEraseProgress::Step) StepProgress();
    Consume(".");
    NextLine = 0;
    if (Progress == TEraseProgress::LinesAsMaximum) SetMaxProgress(static_cast<int32_t>(HexLines.size()));
    ReportInfo(UploadInfo);
    SendHexLine(0);
    return true;
}

bool THexProgrammer::AwaitUpload()
{
    switch (AwaitReply('X', "Error while writing!!!")) {
    case TReply::Accepted:
        Consume(".");
        StepProgress();
        // Line 0 goes out twice: on leaving the erase and here, since
        // NextLine only starts counting now.
        if (static_cast<std::size_t>(NextLine) >= HexLines.size()) return true;
        SendHexLine(static_cast<std::size_t>(NextLine));
        ++NextLine;
        return false;
    case TReply::Refused: return false;
    case TReply::None: break;
    }
    if (TakeResendRequest() && AcceptRetry()) SendHexLine(static_cast<std::size_t>(NextLine > 0 ? NextLine - 1 : 0));
    return false;
}

void THexProgrammer::SendChecksumRecord(const std::string& Info, const std::string& Data)
{
    ReportInfo(Info);
    // Four digits of Data make a count of 2: "1234" gives ":0200000C1234AC", since the bytes
    // before the checksum add up to 0x54 and 0x54 + 0xAC is 0x100.
    Send(BuildHexRecord(0x0C, 0x0000, Data) + HexLineEnd);
    if (OnChecksumRecordSent) OnChecksumRecordSent(*this);
}

std::string THexProgrammer::ImageSum(uint16_t First, uint16_t Last) const
{
    return WordToHex(Image ? Image->Sum(First, Last) : ImageChecksum(HexLines, First, Last));
}

TGestionnaire::TReply THexProgrammer::AwaitChecksumReply()
{
    const TReply reply = AwaitReply('X', "Checksum Error");
    if (reply == TReply::Accepted) Consume(".");
    return reply;
}

bool THexProgrammer::TakeResendRequest()
{
    if (!BeginsWith(BufIn, "R")) return false;
    Consume("R");
    return true;
}

bool THexProgrammer::AcceptRetry()
{
    // Counted before the comparison, so request 300 still passes and request 301 fails the
    // command.
    ++RetryCount;
    if (RetryCount <= MaxRetries) return true;
    ReportError("Too Many Transmission Error !!!");
    return false;
}

void THexProgrammer::EndCommand()
{
    // Anything derived from the file, such as FileChecksum, has to be read before this point.
    HexLines.clear();
    Image.reset();
    EndBusy();
}

void THexProgrammer::SendHexLine(std::size_t Index)
{
    if (Index < HexLines.size()) Send(HexLines[Index] + HexLineEnd);
}

} // namespace vardex
