#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devsim/fault_plan.h"
#include "devsim/memory.h"

namespace vardex::devsim {

struct Options {
    std::string linkPath;
    std::string deviceId = "1A2B";
    std::optional<std::string> bootSum;  // four characters sent verbatim
    std::optional<std::string> ident;    // whole identification text, before its "."
    std::array<std::string, kBankCount> bankIds{"00", "01", "02", "03", "04", "05", "06", "07"};
    std::map<char, std::string> versions;
    int eraseMs = 20;
    std::vector<FaultRule> faults;
    bool split = false;
    int delayMs = 0;
    int baud = 0;              // 0: no pacing
    int latencyMs = 0;         // a USB adapter's latency timer on the host's side
    std::string latencyState;  // 1 ms instead while this file's last line is "low_latency 1"
    std::string dumpDir;
    std::string logFile;
    int runs = 0;            // 0: until stopped
    int powerCycleMs = 0;    // 0: no power cycle after a run
    std::string powerLines;  // the host's DTR (power) and RTS (boot button), as the fake adapter logs them
    bool quiet = false;
};

struct ParseResult {
    enum class Status { Run, Help, Error } status = Status::Run;
    Options options;
    std::string error;
};

ParseResult parseOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace vardex::devsim
