/*
 * Runs a program with its stdout and stderr on two pipes and gathers both until it ends or a
 * deadline passes. The constructor forks and execs. ReadLine and Wait then drain the pipes through
 * Collect into the same buffers, so a line taken by ReadLine is missing from the result Wait
 * returns. Wait also reaps the child and clears Pid, after which Signal and the destructor send
 * nothing.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>

namespace vardex::test {

namespace {

double Now()
{
    timespec Ts{};
    clock_gettime(CLOCK_MONOTONIC, &Ts);
    return static_cast<double>(Ts.tv_sec) + static_cast<double>(Ts.tv_nsec) / 1e9;
}

// Reads whatever is available from the open descriptors, waiting at most WaitMs.
void Collect(int& OutFd, std::string& Out, int& ErrFd, std::string& Err, int WaitMs)
{
    // poll skips negative descriptors, so a closed stream can keep its slot.
    pollfd Fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
    if (poll(Fds, 2, WaitMs) <= 0) return;
    std::string* Sinks[2] = {&Out, &Err};
    int* Owners[2] = {&OutFd, &ErrFd};
    for (int I = 0; I < 2; ++I) {
        // POLLHUP counts as readable: the read of 0 bytes that follows is how the end of a stream
        // is noticed and its descriptor set to -1.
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

} // namespace

TChild::TChild(const std::vector<std::string>& Argv, const std::string& WorkDir)
{
    int OutPipe[2], ErrPipe[2];
    // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes do not
    // inherit the flag.
    if (pipe2(OutPipe, O_CLOEXEC) != 0 || pipe2(ErrPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    Started = Now();
    Pid = fork();
    if (Pid == 0) {
        dup2(OutPipe[1], STDOUT_FILENO);
        dup2(ErrPipe[1], STDERR_FILENO);
        if (!WorkDir.empty() && chdir(WorkDir.c_str()) != 0) _exit(126);
        std::vector<char*> Args;
        for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
        Args.push_back(nullptr);
        // execv does not search PATH, so Argv[0] must be a path. A failed start shows as exit
        // status 127, a failed chdir as 126.
        execv(Args[0], Args.data());
        _exit(127);
    }
    // While the parent held a write end, the pipe would not reach end of file and the last loop in
    // Wait would not finish.
    close(OutPipe[1]);
    close(ErrPipe[1]);
    OutFd = OutPipe[0];
    ErrFd = ErrPipe[0];
}

TChild::~TChild()
{
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    if (OutFd >= 0) close(OutFd);
    if (ErrFd >= 0) close(ErrFd);
}

std::string TChild::ReadLine(double TimeoutSeconds)
{
    const double Deadline = Now() + TimeoutSeconds;
    while (Out.find('\n') == std::string::npos && OutFd >= 0 && Now() < Deadline) Collect(OutFd, Out, ErrFd, Err, 50);
    const size_t End = Out.find('\n');
    if (End == std::string::npos) return {};
    std::string Line = Out.substr(0, End);
    Out.erase(0, End + 1);
    return Line;
}

void TChild::Signal(int Sig)
{
    if (Pid > 0) kill(Pid, Sig);
}

TProcessResult TChild::Wait(double TimeoutSeconds)
{
    TProcessResult Result;
    const double Deadline = Now() + TimeoutSeconds;
    int Status = 0;
    bool Exited = false;
    while (!Exited) {
        // Draining before each check keeps a child with much output from blocking on a full pipe.
        Collect(OutFd, Out, ErrFd, Err, 20);
        Exited = waitpid(Pid, &Status, WNOHANG) == Pid;
        if (!Exited && Now() > Deadline) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &Status, 0);
            Result.TimedOut = true;
            Exited = true;
        }
    }
    Result.Seconds = Now() - Started;
    Pid = -1;
    while (OutFd >= 0 || ErrFd >= 0) Collect(OutFd, Out, ErrFd, Err, 100);
    Result.ExitStatus = (!Result.TimedOut && WIFEXITED(Status)) ? WEXITSTATUS(Status) : -1;
    Result.Out = Out;
    Result.Err = Err;
    return Result;
}

TProcessResult RunProcess(const std::vector<std::string>& Argv, double TimeoutSeconds, const std::string& WorkDir)
{
    TChild Child(Argv, WorkDir);
    return Child.Wait(TimeoutSeconds);
}

std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> Lines;
    size_t Start = 0;
    while (Start < Text.size()) {
        size_t End = Text.find('\n', Start);
        // A last line without a line end still counts: "a\nb" and "a\nb\n" both give two lines.
        if (End == std::string::npos) End = Text.size();
        Lines.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Lines;
}

} // namespace vardex::test
