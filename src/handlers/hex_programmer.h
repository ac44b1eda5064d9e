#pragma once
// What the boot and bank programmers share: the HEX file, its line-by-line
// upload, the erase and checksum replies around it, and the finish step.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handlers/gestionnaire.h"
#include "hex/hex_image.h"

namespace vardex {

// Resend requests one file command tolerates; the next one fails it.
inline constexpr int32_t MaxRetries = 300;
inline const std::string HexLineEnd = "\r\n";

class THexProgrammer : public TGestionnaire {
public:
    // The records of the loaded file, each exactly as it was checked and as
    // it is sent: padding around a record would make the device refuse it.
    std::vector<std::string> HexLines;
    int32_t NextLine = 0;
    // The file of the current command, as the command line names it.
    std::string HexFileName;

    // Directory (with its trailing separator) that HEX file names are resolved
    // against; the executable's directory unless the owner says otherwise.
    std::string BaseDir;

    // The file is loaded and checked, and the command that erases its area
    // is about to go out.
    TNotifyEvent OnUploadStart;
    // The checksum record has just been sent (SendText); a resent record
    // raises it again.
    TNotifyEvent OnChecksumRecordSent;

    // The script's command word of the upload: "PB", or "P" and the bank digit.
    virtual std::string UploadCommand() const = 0;
    // Four hexadecimal digits of the loaded file's sum over the command's area.
    virtual std::string FileChecksum() const = 0;
    // The file of the current command as opened.
    std::string HexFilePath() const { return BaseDir + HexFileName; }
    // SHA-256 of the bytes the loaded file was parsed from; empty when none is loaded.
    std::string FileSha256() const { return Image ? Image->Sha256 : std::string(); }

    THexProgrammer();
    void ResetState() override;

protected:
    // How the erase counts on the command's progress bar.
    enum class TEraseProgress {
        Step,          // one step of a bar set up when the file was loaded
        LinesAsMaximum // the bar is set up now, one step per line
    };

    // Loads BaseDir + FileName into HexLines for a new command, blank lines
    // left out, and checks it before anything goes to the device; while
    // Preparing, the parse the store already holds of the file as it stands
    // serves, and HexLines stays empty. A file that
    // cannot be read fails with BaseDir + Shown + " File not found !!!" (or
    // why it was not read), one with a record the device cannot take with
    // "Bad HEX record in ...", one without records with EmptyMessage, and one
    // without an end-of-file record with "No end-of-file record in ...".
    bool LoadHexFile(const std::string& FileName, const std::string& Shown, const std::string& EmptyMessage);
    // The loaded file as Prepare reports it.
    void DescribeLoadedFile(TLinePreparation& Line) const;
    // Why the last LoadHexFile could not read its file, as Prepare reports it.
    void DescribeFileProblem(TLinePreparation& Line) const;

    // The device's answer to the erase: "." sends the first line, "X" fails.
    // True once the first line is out.
    bool AwaitErase(TEraseProgress Progress, const std::string& UploadInfo);

    // One step of the upload: "." sends the next line, "X" fails the write,
    // "R" sends the last line again. True once the device has taken them all.
    bool AwaitUpload();

    // Reports Info and sends the checksum record (type 0x0C) carrying Data.
    void SendChecksumRecord(const std::string& Info, const std::string& Data);
    // Four hexadecimal digits of the image sum from First to Last.
    std::string ImageSum(uint16_t First, uint16_t Last) const;
    // The device's answer to the checksum record, the "." consumed; an "R" is
    // left for the caller.
    TReply AwaitChecksumReply();

    // Takes a leading "R" off BufIn.
    bool TakeResendRequest();
    // Counts one resend request; once the budget is spent it fails the
    // command and returns false.
    bool AcceptRetry();

    // Drops the file and ends Busy: the common end of a command, whether it
    // finished or failed.
    void EndCommand();

    // Set by Prepare around reading a line's arguments.
    bool Preparing = false;

private:
    void SendHexLine(std::size_t Index);

    // Loaded unless the last LoadHexFile could not read its file.
    TFileStatus FileStatus = TFileStatus::Loaded;
    // The parse of the loaded file, shared with every other user of the same bytes.
    std::shared_ptr<const THexImage> Image;
};

} // namespace vardex
