#include "cli/unit_hooks.h"

#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;
#endif

namespace vardex {

std::string SecondsText(std::chrono::milliseconds Time)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%g s", static_cast<double>(Time.count()) / 1000);
    return Text;
}

#ifdef _WIN32

TUnitHook::~TUnitHook() = default;

bool TUnitHook::Start(const std::string&, const THookEnvironment&, std::chrono::milliseconds, std::string& Error)
{
    Error = "Hooks are not available on Windows";
    return false;
}

bool TUnitHook::Poll(const std::function<void(const std::string&)>&) { return true; }

void TUnitHook::Kill() {}

void TUnitHook::Read(const std::function<void(const std::string&)>&) {}

void TUnitHook::Ended(int) {}

#else

namespace {

// Ours, with Added in place of any variable of the same name.
std::vector<std::string> EnvironmentWith(const THookEnvironment& Added)
{
    std::vector<std::string> Entries;
    for (char** Entry = environ; Entry && *Entry; ++Entry) {
        const std::string Text = *Entry;
        const std::string Name = Text.substr(0, Text.find('='));
        bool Replaced = false;
        for (const auto& [Key, Value] : Added) Replaced = Replaced || Key == Name;
        if (!Replaced) Entries.push_back(Text);
    }
    for (const auto& [Key, Value] : Added) Entries.push_back(Key + "=" + Value);
    return Entries;
}

} // namespace

TUnitHook::~TUnitHook() { Kill(); }

bool TUnitHook::Start(const std::string& Command, const THookEnvironment& Environment,
                      std::chrono::milliseconds TheLimit, std::string& Error)
{
    Kill();
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) {
        Error = std::string("Cannot start the hook: ") + std::strerror(errno);
        return false;
    }
    fcntl(Pipe[0], F_SETFL, fcntl(Pipe[0], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t Files;
    posix_spawn_file_actions_init(&Files);
    posix_spawn_file_actions_addopen(&Files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Files, Pipe[1], 1);
    posix_spawn_file_actions_adddup2(&Files, Pipe[1], 2);
    posix_spawnattr_t Attributes;
    posix_spawnattr_init(&Attributes);
    // A group of its own: the time limit ends whatever the hook started, and
    // a Ctrl-C meant for us reaches it only through us.
    posix_spawnattr_setpgroup(&Attributes, 0);
    sigset_t Signals;
    sigemptyset(&Signals);
    posix_spawnattr_setsigmask(&Attributes, &Signals);
    // What we ignore (a closed pipe, a file over its size limit) must not be ignored by the hook.
    sigaddset(&Signals, SIGPIPE);
    sigaddset(&Signals, SIGXFSZ);
    posix_spawnattr_setsigdefault(&Attributes, &Signals);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> Entries = EnvironmentWith(Environment);
    std::vector<char*> Env;
    for (std::string& Entry : Entries) Env.push_back(Entry.data());
    Env.push_back(nullptr);
    std::string Shell = "/bin/sh", Flag = "-c", Text = Command;
    char* Argv[] = {Shell.data(), Flag.data(), Text.data(), nullptr};
    pid_t Child = -1;
    const int Failed = posix_spawn(&Child, Shell.c_str(), &Files, &Attributes, Argv, Env.data());
    posix_spawn_file_actions_destroy(&Files);
    posix_spawnattr_destroy(&Attributes);
    close(Pipe[1]);
    if (Failed != 0) {
        close(Pipe[0]);
        Error = std::string("Cannot start the hook: ") + std::strerror(Failed);
        return false;
    }
    Pid = Child;
    Out = Pipe[0];
    Partial.clear();
    Why.clear();
    TimedOut = false;
    Limit = TheLimit;
    Deadline = std::chrono::steady_clock::now() + Limit;
    return true;
}

namespace {

// A hook that prints without pause must not hold the loop: at most this much is taken per call.
constexpr size_t ReadPerCall = 64 * 1024;
// Output without line ends is said in pieces of this size rather than kept.
constexpr size_t LongestLine = 4096;

void TakeLines(std::string& Partial, const std::function<void(const std::string&)>& OnLine)
{
    for (size_t End = Partial.find('\n'); End != std::string::npos; End = Partial.find('\n')) {
        std::string Line = Partial.substr(0, End);
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        Partial.erase(0, End + 1);
        if (OnLine) OnLine(Line);
    }
    for (; Partial.size() >= LongestLine; Partial.erase(0, LongestLine))
        if (OnLine) OnLine(Partial.substr(0, LongestLine));
}

} // namespace

void TUnitHook::Read(const std::function<void(const std::string&)>& OnLine)
{
    if (Out < 0) return;
    char Buffer[4096];
    for (size_t Taken = 0; Taken < ReadPerCall;) {
        const ssize_t Count = read(Out, Buffer, sizeof Buffer);
        if (Count < 0 && errno == EINTR) continue;
        if (Count <= 0) break;
        Taken += static_cast<size_t>(Count);
        Partial.append(Buffer, static_cast<size_t>(Count));
        TakeLines(Partial, OnLine);
    }
}

bool TUnitHook::Poll(const std::function<void(const std::string&)>& OnLine)
{
    if (Pid <= 0) return true;
    Read(OnLine);
    int Status = 0;
    pid_t Reaped;
    do Reaped = waitpid(Pid, &Status, WNOHANG);
    while (Reaped < 0 && errno == EINTR);
    if (Reaped == 0) {
        if (std::chrono::steady_clock::now() < Deadline) return false;
        TimedOut = true;
        kill(-Pid, SIGKILL);
        do Reaped = waitpid(Pid, &Status, 0);
        while (Reaped < 0 && errno == EINTR);
    }
    // What the shell printed last, and a last line without its line end.
    Read(OnLine);
    if (!Partial.empty() && OnLine) OnLine(Partial);
    Partial.clear();
    Ended(Reaped == Pid ? Status : -1);
    return true;
}

void TUnitHook::Ended(int WaitStatus)
{
    if (TimedOut)
        Why = "timed out after " + SecondsText(Limit);
    else if (WaitStatus < 0)
        Why = "lost";
    else if (WIFEXITED(WaitStatus) && WEXITSTATUS(WaitStatus) != 0)
        Why = "exit status " + std::to_string(WEXITSTATUS(WaitStatus));
    else if (WIFSIGNALED(WaitStatus))
        Why = "killed by signal " + std::to_string(WTERMSIG(WaitStatus));
    Pid = -1;
    // Whatever the hook left running in the background may keep the pipe: it is not waited for.
    close(Out);
    Out = -1;
}

void TUnitHook::Kill()
{
    if (Pid <= 0) return;
    kill(-Pid, SIGKILL);
    int Status = 0;
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {}
    Why = "killed";
    Pid = -1;
    close(Out);
    Out = -1;
}

#endif

} // namespace vardex
