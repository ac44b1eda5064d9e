#pragma once
// A fixture's command run before or after a unit (power a relay, print a
// label): through the system shell, in a process group of its own, its
// output read without blocking so that the other ports go on meanwhile.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vardex {

using THookEnvironment = std::vector<std::pair<std::string, std::string>>;

class TUnitHook {
public:
    TUnitHook() = default;
    // A hook still running is killed, its whole process group with it.
    ~TUnitHook();
    TUnitHook(const TUnitHook&) = delete;
    TUnitHook& operator=(const TUnitHook&) = delete;

    // Starts Command with Environment added to ours; false with Error when
    // it cannot start. Its stdout and stderr come back as lines through Poll.
    bool Start(const std::string& Command, const THookEnvironment& Environment, std::chrono::milliseconds Limit,
               std::string& Error);
    bool IsRunning() const { return Pid > 0; }
    // Passes the whole lines printed so far, reaps the hook once it has
    // ended and kills it past its limit; true once it has ended.
    bool Poll(const std::function<void(const std::string& Line)>& OnLine);
    // Ends a hook still running at once.
    void Kill();
    // Once ended: empty when it exited with 0, else why it failed
    // ("exit status 3", "killed by signal 9", "timed out after 5 s").
    const std::string& Failure() const { return Why; }

private:
    void Read(const std::function<void(const std::string& Line)>& OnLine);
    void Ended(int WaitStatus);

    int Pid = -1;
    int Out = -1;
    std::string Partial;
    std::chrono::steady_clock::time_point Deadline{};
    std::chrono::milliseconds Limit{0};
    bool TimedOut = false;
    std::string Why;
};

// A hook's time limit as people read it: "5 s", "0.5 s".
std::string SecondsText(std::chrono::milliseconds Time);

} // namespace vardex
