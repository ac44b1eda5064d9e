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
    void Process();

    // Four hexadecimal digits of the loaded file's sum over the bank's half.
    std::string FileChecksum() const;

private:
    void Recognise();
    void LoadFile();
    void AwaitChecksum();
    void Identify();
    std::string BankDigit() const;
};

} // namespace vardex
