/*
 * Runs a program with its stdout and stderr on two pipes and gathers both as strings until it
 * ends. The constructor forks and execs; ReadLine and the waits then read through Collect, which
 * appends to the shared Out and Err and closes a pipe at its end. Once the child is reaped, Finish
 * drains the pipes and sets Pid_ to -1, after which Signal does nothing and another wait throws.
 * The destructor kills and reaps a child nobody has waited for.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vardex::test {

namespace {

// The monotonic clock keeps deadlines right when the system time is changed.
double Now()
{
    timespec Ts{};
    clock_gettime(CLOCK_MONOTONIC, &Ts);
    return static_cast<double>(Ts.tv_sec) + static_cast<double>(Ts.tv_nsec) / 1e9;
}

// The inherited environment with Overrides put over it; built before fork,
// since the child may only make async-signal-safe calls.
std::vector<std::string> Environment(const std::vector<std::string>& Overrides)
{
    std::vector<std::string> Env;
    for (char** Entry = environ; *Entry != nullptr; ++Entry) {
        const std::string Text = *Entry;
        // The name keeps its '=', so an override of PATH= does not also remove PATHEXT=.
        const std::string Name = Text.substr(0, Text.find('=') + 1);
        bool Replaced = false;
        for (const std::string& Override : Overrides)
            Replaced = Replaced || Override.compare(0, Name.size(), Name) == 0;
        if (!Replaced) Env.push_back(Text);
    }
    Env.insert(Env.end(), Overrides.begin(), Overrides.end());
    return Env;
}

// The pointers lead into the strings of Texts, which must outlive the list and stay unchanged. The
// null at the end is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& Texts)
{
    std::vector<char*> List;
    for (std::string& Text : Texts) List.push_back(Text.data());
    List.push_back(nullptr);
    return List;
}

} // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& Argv, const TSpawnOptions& Options)
{
    if (Argv.empty()) throw std::invalid_argument("no program to run");
    std::vector<std::string> Args = Argv;
    std::vector<std::string> Env = Environment(Options.Env);
    const std::vector<char*> ArgList = Pointers(Args);
    const std::vector<char*> EnvList = Pointers(Env);
    int OutPipe[2], ErrPipe[2];
    // Close-on-exec drops the pipe descriptors in the started program; the copies dup2 makes on
    // stdout and stderr do not inherit the flag and stay open.
    if (pipe2(OutPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(ErrPipe, O_CLOEXEC) != 0) {
        close(OutPipe[0]);
        close(OutPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    Started = Now();
    Pid_ = fork();
    if (Pid_ == 0) {
        dup2(OutPipe[1], STDOUT_FILENO);
        dup2(ErrPipe[1], STDERR_FILENO);
        // _exit skips the exit handlers and stdio buffers copied from the parent. The caller sees
        // 126 for a folder that cannot be entered and 127 for a program that cannot be started. A
        // relative program path is resolved after this change of folder.
        if (!Options.WorkDir.empty() && chdir(Options.WorkDir.c_str()) != 0) _exit(126);
        execve(ArgList[0], ArgList.data(), EnvList.data());
        _exit(127);
    }
    // While the parent held a write end, reading would never reach the end of the output.
    close(OutPipe[1]);
    close(ErrPipe[1]);
    OutFd = OutPipe[0];
    ErrFd = ErrPipe[0];
    if (Pid_ < 0) {
        close(OutFd);
        close(ErrFd);
        throw std::runtime_error("fork failed");
    }
}

TChildProcess::~TChildProcess()
{
    if (Pid_ > 0) {
        kill(Pid_, SIGKILL);
        waitpid(Pid_, nullptr, 0);
    }
    if (OutFd >= 0) close(OutFd);
    if (ErrFd >= 0) close(ErrFd);
}

// Reads whatever is available from the open pipes, waiting at most WaitMs.
void TChildProcess::Collect(int WaitMs)
{
    pollfd Fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
    // poll skips entries with a negative descriptor, so a closed pipe needs no special case; with
    // both closed this is a plain pause of WaitMs.
    if (poll(Fds, 2, WaitMs) <= 0) return;
    std::string* Sinks[2] = {&Out, &Err};
    int* Owners[2] = {&OutFd, &ErrFd};
    for (int I = 0; I < 2; ++I) {
        // A hang-up is read as well, since data may still lie in the pipe; only a read that
        // returns nothing closes it.
        if (Fds[I].fd < 0 || !(Fds[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char Buffer[4096];
        const ssize_t N = read(Fds[I].fd, Buffer, sizeof Buffer);
        if (N > 0) {
            Sinks[I]->append(Buffer, static_cast<size_t>(N));
        } else {
            close(*Owners[I]);
            *Owners[I] = -1;
        }
    }
}

std::string TChildProcess::ReadLine(double TimeoutSeconds)
{
    const double Deadline = Now() + TimeoutSeconds;
    while (Out.find('\n') == std::string::npos && OutFd >= 0 && Now() < Deadline) Collect(50);
    const size_t End = Out.find('\n');
    // An unfinished line stays in Out for a later call.
    if (End == std::string::npos) return {};
    std::string Line = Out.substr(0, End);
    // Lines handed out here are gone from Out and will not appear in the final result.
    Out.erase(0, End + 1);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    return Line;
}

void TChildProcess::Signal(int Sig)
{
    if (Pid_ > 0) kill(Pid_, Sig);
}

std::optional<TProcessResult> TChildProcess::WaitFor(double TimeoutSeconds)
{
    if (Pid_ <= 0) throw std::logic_error("the child has already been waited for");
    const double Deadline = Now() + TimeoutSeconds;
    int Status = 0;
    // Collecting between the checks keeps the child from blocking on a full pipe. On timeout Pid_
    // is left as it is, so the caller may wait again.
    while (waitpid(Pid_, &Status, WNOHANG) != Pid_) {
        if (Now() > Deadline) return std::nullopt;
        Collect(20);
    }
    return Finish(Status, false);
}

TProcessResult TChildProcess::Wait(double TimeoutSeconds)
{
    if (auto Result = WaitFor(TimeoutSeconds)) return *Result;
    int Status = 0;
    kill(Pid_, SIGKILL);
    waitpid(Pid_, &Status, 0);
    // The status is reported as -1 even if the child ended by itself just before the kill.
    return Finish(Status, true);
}

TProcessResult TChildProcess::Finish(int Status, bool TimedOut)
{
    TProcessResult Result;
    Result.TimedOut = TimedOut;
    Result.Seconds = Now() - Started;
    // The system may reuse the number of a reaped process, so it is forgotten before anything
    // could signal it.
    Pid_ = -1;
    // A grandchild holding the pipes must not keep the caller waiting.
    const double Deadline = Now() + 5;
    while ((OutFd >= 0 || ErrFd >= 0) && Now() < Deadline) Collect(100);
    Result.ExitStatus = (!TimedOut && WIFEXITED(Status)) ? WEXITSTATUS(Status) : -1;
    Result.Out = Out;
    Result.Err = Err;
    return Result;
}

double TChildProcess::CpuSeconds() const
{
    std::ifstream In("/proc/" + std::to_string(Pid_) + "/stat");
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Skipping the bracket and the space after it makes the first field read the 3rd, where Index
    // starts.
    const size_t NameEnd = Text.rfind(')');
    if (Pid_ <= 0 || NameEnd == std::string::npos) throw std::runtime_error("no running child to measure");
    // Fields after the command name, which ends with the last ')'; utime and
    // stime are the 14th and 15th.
    std::istringstream Fields(Text.substr(NameEnd + 2));
    std::string Field;
    long Ticks = 0;
    for (int Index = 3; Fields >> Field && Index <= 15; ++Index)
        if (Index >= 14) Ticks += std::stol(Field);
    // Ticks to seconds: 150 ticks at 100 per second are 1.5.
    return static_cast<double>(Ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TProcessResult RunProcess(const std::vector<std::string>& Argv, double TimeoutSeconds, const TSpawnOptions& Options)
{
    TChildProcess Child(Argv, Options);
    return Child.Wait(TimeoutSeconds);
}

// A newline at the end adds no empty line, but one in the middle does: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> Lines;
    size_t Start = 0;
    while (Start < Text.size()) {
        size_t End = Text.find('\n', Start);
        if (End == std::string::npos) End = Text.size();
        // CR LF too: the Windows build ends its lines so.
        const size_t Length = End > Start && Text[End - 1] == '\r' ? End - Start - 1 : End - Start;
        Lines.push_back(Text.substr(Start, Length));
        Start = End + 1;
    }
    return Lines;
}

} // namespace vardex::test
