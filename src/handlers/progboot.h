#pragma once
// Boot programmer: the start-up handshake ("SYN") and the boot area upload ("PB").
#include <cstdint>
#include <string>

#include "handlers/hex_programmer.h"

namespace vardex {

class TProgBoot : public THexProgrammer {
public:
    enum : uint8_t {
        phIdle = 0,            // recognise a line
        phLoadFile = 1,        // read the "PB" arguments, load the file, send "PB"
        phAnswerPB = 2,        // "." or "I"
        phUnused = 3,          // never entered
        phWaitPercent = 4,     // handshake: drop everything up to "%"
        phWaitDot = 5,         // handshake: "." -> send "28"
        phIdentify = 6,        // twelve characters and "."
        phFailed = 7,          // parked until ResetState
        phErase = 8,           // "." -> first line, or "X"
        phDeviceType = 9,      // answer to "28": "." or "X"
        phUpload = 10,         // "." next line, "X" fails, "R" resends
        phSendChecksum = 11,   // checksum record
        phAnswerChecksum = 12, // "." or "X"
        phFinish = 13,         // EndBusy, back to idle
    };

    uint8_t Phase = phIdle;
    std::string ChecksumText;
    // Four hexadecimal digits, as the identification reported it.
    std::string BootChecksum;
    // The twelve characters of the identification, as received.
    std::string Identification;

    void ReportError(const std::string& Text) override;
    void ResetState() override;
    bool AwaitsDevice() const override;
    void Process();

    // Line, as the run offers it, taken through the steps the run takes
    // before it first sends: recognised, its arguments read and its file
    // loaded, with the run's error texts (ErrorText, OnError). Starts from
    // ResetState; ends idle, or parked in phFailed when the line fails.
    // Sends nothing and raises no OnUploadStart.
    TLinePreparation Prepare(const std::string& Line);

    // Four hexadecimal digits of the loaded file's boot area sum.
    std::string FileChecksum() const override;
    std::string UploadCommand() const override { return "PB"; }

private:
    void Recognise();
    // A "PB" line's file name and checksum text, and its file loaded.
    bool ReadArguments();
    void StartUpload();
    void AwaitPercent();
    void AwaitDot();
    void Identify();
};

} // namespace vardex
