#pragma once
// Bank programmer: "P" (upload a bank), "D" (bank identification), "F".
#include <cstdint>
#include <string>

#include "handlers/hex_programmer.h"

namespace vardex {

class TProgPsd : public THexProgrammer {
public:
    enum : uint8_t {
        phIdle = 0,           // recognise a line
        phLoadFile = 1,       // check UpdateAllowed, load the file, send "P" and the digit
        phAnswerP = 2,        // "." or "I"
        phErase = 3,          // "." -> first line, or "X"
        phFailed = 4,         // parked until ResetState
        phUnused = 5,         // never entered
        phUpload = 6,         // "." next line, "X" fails, "R" resends
        phSendChecksum = 7,   // checksum record
        phAnswerChecksum = 8, // "." done, "X" fails, "R" sends the record again
        phSendD = 9,          // send "D" and the digit
        phAnswerD = 10,       // "." or "I"
        phIdentify = 11,      // two characters and "."
        phSendF = 12,         // send "F" and the digit
        phAnswerF = 13,       // "." or "I"
        phFinish = 14,        // EndBusy, back to idle
    };

    uint8_t Phase = phIdle;
    int32_t Bank = 0;

    void ReportError(const std::string& Text) override;
    void ResetState() override;
    bool AwaitsDevice() const override;
    void Process();

    // Line, as the run offers it, taken through the steps the run takes
    // before it first sends: recognised and its file loaded, with the run's
    // error texts (ErrorText, OnError). UpdateAllowed is not looked at: the
    // device's identifier is only known once the run has started. Starts
    // from ResetState; ends idle, or parked in phFailed when the line fails.
    // Sends nothing and raises no OnUploadStart.
    TLinePreparation Prepare(const std::string& Line);

    // Four hexadecimal digits of the loaded file's sum over the bank's half.
    std::string FileChecksum() const override;
    std::string UploadCommand() const override { return "P" + BankDigit(); }

private:
    void Recognise();
    // A "P" line's file loaded.
    bool ReadArguments();
    void StartUpload();
    void AwaitChecksum();
    void Identify();
    std::string BankDigit() const;
};

} // namespace vardex
