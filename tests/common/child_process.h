#pragma once
// Runs a program under test as a child process, its stdout and stderr
// captured, with deadlines on every wait.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vardex::test {

struct TProcessResult {
    int ExitStatus = -1; // -1 when ended by a signal or the deadline
    bool TimedOut = false;
    std::string Out;
    std::string Err;
    double Seconds = 0;
};

struct TSpawnOptions {
    std::string WorkDir;
    // "NAME=value" entries set on top of the inherited environment.
    std::vector<std::string> Env;
};

class TChildProcess {
public:
    // Starts Argv[0] (a path, not searched for) with Argv as its arguments.
    explicit TChildProcess(const std::vector<std::string>& Argv, const TSpawnOptions& Options = {});
    // Kills the child if it still runs.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return Pid_; }
    bool Running() const { return Pid_ > 0; }

    // Reads stdout until a full line arrives; empty after the deadline.
    std::string ReadLine(double TimeoutSeconds);
    void Signal(int Sig);
    // Waits for the end, collecting output; the child keeps running when the
    // deadline passes first.
    std::optional<TProcessResult> WaitFor(double TimeoutSeconds);
    // Waits for the end, collecting output; kills the child after the deadline.
    TProcessResult Wait(double TimeoutSeconds);
    // User plus system CPU time the child has used so far.
    double CpuSeconds() const;

private:
    void Collect(int WaitMs);
    TProcessResult Finish(int Status, bool TimedOut);

    pid_t Pid_ = -1;
    int OutFd = -1;
    int ErrFd = -1;
    std::string Out;
    std::string Err;
    double Started = 0;
};

TProcessResult RunProcess(const std::vector<std::string>& Argv, double TimeoutSeconds,
                          const TSpawnOptions& Options = {});

std::vector<std::string> SplitLines(const std::string& Text);

} // namespace vardex::test
