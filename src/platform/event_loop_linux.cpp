// The command line's event loop on Linux: poll() on an eventfd for the
// hand-over and a self-pipe for the signals.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "platform/event_loop.h"
#include "platform/handover.h"

namespace vardex {

namespace {

int SignalPipe[2] = {-1, -1};

void OnSignal(int Signal)
{
    const auto Byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] auto Written = write(SignalPipe[1], &Byte, 1);
}

// One read takes an eventfd's whole count back to zero.
void ClearWake(int Fd)
{
    uint64_t Count;
    [[maybe_unused]] auto Read = read(Fd, &Count, sizeof Count);
}

} // namespace

TEventLoop::TEventLoop()
{
    WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int Fd = WakeFd;
    MainThread().SetWakeHook([Fd] {
        const uint64_t One = 1;
        [[maybe_unused]] auto Written = write(Fd, &One, sizeof One);
    });
    if (SignalPipe[0] < 0 && pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) SignalPipe[0] = SignalPipe[1] = -1;
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    // Every signal whose default would end the process mid-run stops it instead.
    for (const int Signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU, SIGPWR})
        sigaction(Signal, &Action, nullptr);
    // A closed stdout must end the status lines, not the update.
    signal(SIGPIPE, SIG_IGN);
    // A file over its size limit fails its write (EFBIG), which is reported, instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
}

TEventLoop::~TEventLoop()
{
    MainThread().SetWakeHook(nullptr);
    if (WakeFd >= 0) close(WakeFd);
}

void TEventLoop::WaitAndServe(int TimeoutMs)
{
    pollfd Fds[2] = {{WakeFd, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
    poll(Fds, 2, TimeoutMs);
    if (Fds[0].revents & POLLIN) {
        ClearWake(WakeFd);
        MainThread().RunPending();
    }
    if (Running && (Fds[1].revents & POLLIN)) {
        unsigned char Signals[16];
        const ssize_t Got = read(SignalPipe[0], Signals, sizeof Signals);
        for (ssize_t I = 0; I < Got && Running; ++I) {
            if (Signals[I] == SIGUSR1) {
                if (OnStatusRequest) OnStatusRequest();
            } else if (OnInterrupt) {
                OnInterrupt(Signals[I]);
            }
        }
    }
}

} // namespace vardex
