#pragma once
// The command line's exit statuses: what a script or a station tells apart.
#include "runner/run_outcome.h"

namespace vardex {

enum TExitStatus : int {
    exCompleted = 0,
    exRunFailed = 1,
    exBadOptions = 2,
    exCheckFailed = 3,
    exPortFailed = 4,
    exNoAnswer = 5,
    exConnectionLost = 6,
    exRecordNotWritten = 7, // a unit's report line could not be written
    exSignalBase = 128,     // + the signal's number
};

constexpr int ExitStatusFor(TRunOutcome Outcome)
{
    switch (Outcome) {
    case TRunOutcome::Completed: return exCompleted;
    case TRunOutcome::CheckFailed: return exCheckFailed;
    case TRunOutcome::PortFailed: return exPortFailed;
    case TRunOutcome::NoAnswer: return exNoAnswer;
    case TRunOutcome::ConnectionLost: return exConnectionLost;
    case TRunOutcome::None:
    case TRunOutcome::RunFailed:
    case TRunOutcome::Stopped: break;
    }
    return exRunFailed;
}

} // namespace vardex
