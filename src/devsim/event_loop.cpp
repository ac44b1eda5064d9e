/*
 * Carries bytes between the host's end of the line and the simulated device. Each pass applies
 * power changes, ticks the device, writes what the transmitter has due, then sleeps until the
 * earliest deadline or until the host does something, and hands the bytes read to the device.
 * connected_ and blockedOnWrite_ keep the line's state between passes; a failed read or write goes
 * through hostGone, after which the loop waits for a host again.
 */
#include "devsim/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <stdexcept>

namespace vardex::devsim {
namespace {

constexpr Millis kAbsentHostPoll{20};
constexpr Millis kPowerLinesPoll{5};
// After the last run the host still has to read the final "." before we
// close our end, which would discard it; it normally closes first.
constexpr Millis kFinalLinger{3000};

volatile std::sig_atomic_t stopRequested = 0;
// Stays at -1 until installStopSignals runs; poll skips negative descriptors, so run() also works
// without the handlers.
std::array<int, 2> stopPipe{-1, -1};

// The flag alone could be missed if the signal lands between the loop's test and poll. The byte
// left in the pipe makes that poll return at once. A failed write on a full pipe does no harm,
// since the pipe is then readable anyway.
extern "C" void onStopSignal(int) {
    stopRequested = 1;
    const char byte = 's';
    [[maybe_unused]] const auto ignored = ::write(stopPipe[1], &byte, 1);
}

// Gives poll its timeout: -1 sleeps without limit, 0 returns at once, and 2.3 ms left becomes 3.
int timeoutMs(std::optional<TimePoint> deadline, TimePoint now) {
    if (!deadline) return -1;
    if (*deadline <= now) return 0;
    // Rounded up so that poll never wakes just before the deadline and spins.
    const auto ms = std::chrono::ceil<Millis>(*deadline - now).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

std::optional<TimePoint> earliest(std::optional<TimePoint> a, std::optional<TimePoint> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

void EventLoop::installStopSignals() {
    if (::pipe(stopPipe.data()) == 0) {
        // Non-blocking, so that the handler's write cannot stall on a full pipe.
        for (int fd : stopPipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

EventLoop::EventLoop(PtyLink& link, Device& device, Transmitter& line, const EventLog& log,
                     const std::string& receivedLog, Limits limits)
    : link_(link), device_(device), line_(line), log_(log), limits_(limits) {
    if (receivedLog.empty()) return;
    received_.open(receivedLog, std::ios::binary | std::ios::app);
    if (!received_) throw std::runtime_error("cannot open " + receivedLog);
}

void EventLoop::run() {
    while (!stopRequested) {
        TimePoint now = Clock::now();
        // Taken before this pass ticks or reads, so a run completed during the pass counts from
        // the next one.
        const bool lastRunDone = limits_.runs > 0 && device_.completedRuns() >= limits_.runs;
        applyPowerLines(now);
        if (!connected_) {
            if (link_.hostAbsent()) {
                discardStaleInput();
                if (lastRunDone) return;
                short ignored = 0;
                // Only the stop pipe is polled here: a pty master whose other end is closed
                // reports POLLHUP at once, and the loop would spin.
                wait(WaitFor::StopOnly, now + kAbsentHostPoll, ignored);
                continue;
            }
            connected_ = true;
            // A write that blocked for the previous host says nothing about this one.
            blockedOnWrite_ = false;
            log_.note("host opened the line");
            device_.powerUp(now);
        }
        // A device whose last run is over stays quiet until the host leaves.
        if (!lastRunDone) device_.tick(now);
        if (!writeToHost(now)) {
            hostGone();
            continue;
        }
        if (device_.wantsDisconnect()) return;
        if (lastRunDone && line_.idle()) {
            // Set once, when the last reply is out, so later passes do not push the limit back. A
            // host that leaves sooner ends the run through the absent-host branch.
            if (!lingerUntil_) lingerUntil_ = now + kFinalLinger;
            if (now >= *lingerUntil_) return;
        }

        std::optional<TimePoint> deadline = lastRunDone ? lingerUntil_ : device_.nextDeadline();
        // While a write is blocked the next send time may already have passed and would give a
        // zero timeout, so POLLOUT does the waking instead.
        if (!blockedOnWrite_) deadline = earliest(deadline, line_.nextSendTime());
        if (powerLines_) deadline = earliest(deadline, now + kPowerLinesPoll);
        short revents = 0;
        if (wait(blockedOnWrite_ ? WaitFor::HostOrWritable : WaitFor::Host, deadline, revents) != Wake::Activity) {
            continue;
        }
        now = Clock::now();
        if (revents & POLLOUT) blockedOnWrite_ = false;
        // Input goes before the hangup flags: POLLIN and POLLHUP can arrive together, and what the
        // host wrote before closing should still be read.
        if (revents & POLLIN) {
            if (!readFromHost(now)) hostGone();
        } else if (revents & (POLLHUP | POLLERR)) {
            hostGone();
        }
        if (device_.wantsDisconnect()) return;
    }
}

EventLoop::Wake EventLoop::wait(WaitFor what, std::optional<TimePoint> deadline, short& revents) {
    std::array<pollfd, 2> fds{};
    fds[0] = {stopPipe[0], POLLIN, 0};
    nfds_t count = 1;
    if (what != WaitFor::StopOnly) {
        fds[1] = {link_.fd(), static_cast<short>(POLLIN | (what == WaitFor::HostOrWritable ? POLLOUT : 0)), 0};
        count = 2;
    }
    const int ready = ::poll(fds.data(), count, timeoutMs(deadline, Clock::now()));
    if (stopRequested) return Wake::Stop;
    // revents is written only past this point, so the caller may use it on Activity alone. With
    // StopOnly the second entry stays zeroed and the result is Timeout.
    if (ready <= 0) return Wake::Timeout;  // EINTR included
    revents = fds[1].revents;
    return revents != 0 ? Wake::Activity : Wake::Timeout;
}

bool EventLoop::readFromHost(TimePoint now) {
    std::array<char, 4096> buffer{};
    // Reads until the kernel has nothing more, which needs a non-blocking descriptor. A disconnect
    // asked for by the device ends the loop with true, because the host itself has not gone.
    while (!device_.wantsDisconnect()) {
        const ssize_t n = ::read(link_.fd(), buffer.data(), buffer.size());
        if (n > 0) {
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
            if (received_.is_open()) received_.write(bytes.data(), n).flush();
            line_.received(bytes.size(), now);
            device_.receive(bytes, now);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // EIO or 0: the host is gone
    }
    return true;
}

bool EventLoop::writeToHost(TimePoint now) {
    while (!blockedOnWrite_) {
        const std::string bytes = line_.due(now);
        if (bytes.empty()) return true;
        const ssize_t n = ::write(link_.fd(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            blockedOnWrite_ = true;
            return true;
        }
        line_.sent(static_cast<std::size_t>(n), now);
        // A short write means the kernel's buffer is full, so the loop waits for POLLOUT rather
        // than trying again at once.
        if (static_cast<std::size_t>(n) < bytes.size()) blockedOnWrite_ = true;
    }
    return true;
}

void EventLoop::hostGone() {
    discardStaleInput();
    connected_ = false;
    line_.clear();
    link_.makeRaw();
    log_.note("host closed the line");
}

// Runs in each pass, with or without a host, so power changes made while the line is closed still
// reach the device in order.
void EventLoop::applyPowerLines(TimePoint now) {
    if (!powerLines_) return;
    for (const PowerLines::Change change : powerLines_->changes()) {
        if (change == PowerLines::Change::Off)
            device_.switchOff();
        else
            device_.switchOn(change == PowerLines::Change::OnInBootLoader, now);
    }
}

void EventLoop::discardStaleInput() {
    // What a host wrote just before closing is logged but answers nobody.
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    while ((n = ::read(link_.fd(), buffer.data(), buffer.size())) > 0) {
        if (received_.is_open()) received_.write(buffer.data(), n).flush();
    }
}

}  // namespace vardex::devsim
