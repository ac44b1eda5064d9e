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

    void ReportError(const std::string& Text) override;
    void ResetState() override;
    void Process();

    // Four hexadecimal digits of the loaded file's boot area sum.
    std::string FileChecksum() const;

private:
    void Recognise();
    void LoadFile();
    void AwaitPercent();
    void AwaitDot();
    void Identify();
};

} // namespace vardex
