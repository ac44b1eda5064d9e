#pragma once
// Bank programmer: "P" (upload a bank), "D" (bank identification), "F".
#include <string>
#include <vector>

#include "handlers/gestionnaire.h"

namespace vardex {

class TProgPsd : public TGestionnaire {
public:
    uint8_t Phase = 0;
    std::vector<std::string> HexLines;
    int32_t NextLine = 0;
    int32_t Bank = 0;

    // Directory (with its trailing separator) that HEX file names are resolved
    // against; the executable's directory unless the owner says otherwise.
    std::string BaseDir;

    TProgPsd();
    void ReportError(const std::string& Text) override;
    void ResetState() override;
    void Process();

private:
    void Recognise();
    void LoadFile();
    void SendChecksum();
    bool Acknowledged();
    std::string BankDigit() const;
};

} // namespace vardex
