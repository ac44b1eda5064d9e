#pragma once
// Boot programmer: the start-up handshake ("SYN") and the boot area upload ("PB").
#include <string>
#include <vector>

#include "handlers/gestionnaire.h"

namespace vardex {

class TProgBoot : public TGestionnaire {
public:
    uint8_t Phase = 0;
    std::string ChecksumText;
    std::vector<std::string> HexLines;
    int32_t NextLine = 0;

    // Directory (with its trailing separator) that HEX file names are resolved
    // against; the executable's directory unless the owner says otherwise.
    std::string BaseDir;

    TProgBoot();
    void ReportError(const std::string& Text) override;
    void ResetState() override;
    void Process();

private:
    void Recognise();
    void LoadFile();
    void Identify();
};

} // namespace vardex
