#pragma once
// Runs the programs under test as child processes, with a deadline.
#include <sys/types.h>

#include <string>
#include <vector>

namespace vardex::test {

struct TProcessResult {
    int ExitStatus = -1; // -1 when killed by a signal or the deadline
    bool TimedOut = false;
    std::string Out;
    std::string Err;
    double Seconds = 0;
};

class TChild {
public:
    // Starts Argv[0] with its stdout and stderr captured.
    explicit TChild(const std::vector<std::string>& Argv, const std::string& WorkDir = {});
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Reads stdout until a full first line arrives (or the deadline passes).
    std::string ReadLine(double TimeoutSeconds);
    void Signal(int Sig);
    // Waits for the end, collecting output; kills the child after the deadline.
    TProcessResult Wait(double TimeoutSeconds);

private:
    pid_t Pid = -1;
    int OutFd = -1;
    int ErrFd = -1;
    std::string Out;
    std::string Err;
    double Started = 0;
};

TProcessResult RunProcess(const std::vector<std::string>& Argv, double TimeoutSeconds, const std::string& WorkDir = {});

std::vector<std::string> SplitLines(const std::string& Text);

} // namespace vardex::test
