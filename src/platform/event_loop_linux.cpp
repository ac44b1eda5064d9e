// The command line's event loop on Linux: epoll on an eventfd for the
// hand-over and a self-pipe for the signals.
#include <fcntl.h>
#include <sys/epoll.h>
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

// The wake is watched edge-triggered, so that each exchange spares the read
// that would clear it; the count is taken back now and then, long before
// the eventfd could fill.
constexpr uint64_t WakesBetweenClears = 1 << 16;

} // namespace

TEventLoop::TEventLoop()
{
    WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    PollFd = epoll_create1(EPOLL_CLOEXEC);
    const int Fd = WakeFd;
    MainThread().SetWakeHook([Fd] {
        const uint64_t One = 1;
        [[maybe_unused]] auto Written = write(Fd, &One, sizeof One);
    });
    if (SignalPipe[0] < 0 && pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) SignalPipe[0] = SignalPipe[1] = -1;
    epoll_event Wake{};
    Wake.events = EPOLLIN | EPOLLET;
    Wake.data.fd = WakeFd;
    epoll_ctl(PollFd, EPOLL_CTL_ADD, WakeFd, &Wake);
    epoll_event Signals{};
    Signals.events = EPOLLIN;
    Signals.data.fd = SignalPipe[0];
    if (SignalPipe[0] >= 0) epoll_ctl(PollFd, EPOLL_CTL_ADD, SignalPipe[0], &Signals);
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
    if (PollFd >= 0) close(PollFd);
    if (WakeFd >= 0) close(WakeFd);
}

void TEventLoop::WaitAndServe(int TimeoutMs)
{
    epoll_event Ready[2];
    const int Count = epoll_wait(PollFd, Ready, 2, TimeoutMs);
    bool Woken = false, Signalled = false;
    for (int I = 0; I < Count; ++I) {
        Woken = Woken || Ready[I].data.fd == WakeFd;
        Signalled = Signalled || Ready[I].data.fd == SignalPipe[0];
    }
    if (Woken) {
        if (++Wakes % WakesBetweenClears == 0) ClearWake(WakeFd);
        MainThread().RunPending();
    }
    if (Running && Signalled) {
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
