/*
 * Creates a pseudo-terminal and plays the device's end of it through the master descriptor. Send
 * pushes bytes out, Receive waits for a given number, and ReceiveAvailable chains Receive for the
 * wait with Drain for the rest. A timeout or a hang-up while reading shows as a short or empty
 * result, whereas failing setup and writes throw.
 */
#include "pty_pair.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace vardex::test {

TPtyPair::TPtyPair()
{
    int Slave = -1;
    char Name[256] = {};
    if (openpty(&Master, &Slave, Name, nullptr, nullptr) != 0) throw std::runtime_error("no pseudo-terminal");
    // Only the slave's path is kept; the program under test opens it by name.
    close(Slave);
    // Without this flag a child started by exec would inherit the master, and CloseMaster would no
    // longer hang up the line.
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    SlavePath = Name;
}

TPtyPair::~TPtyPair() { CloseMaster(); }

void TPtyPair::CloseMaster()
{
    if (Master >= 0) close(Master);
    // The reset makes a second call, such as the destructor's, do nothing.
    Master = -1;
}

void TPtyPair::MakeRaw()
{
    termios Raw{};
    if (tcgetattr(Master, &Raw) != 0) throw std::runtime_error("pseudo-terminal settings unreadable");
    cfmakeraw(&Raw);
    tcsetattr(Master, TCSANOW, &Raw);
}

void TPtyPair::Send(const std::string& Bytes)
{
    std::size_t Sent = 0;
    while (Sent < Bytes.size()) {
        const ssize_t Put = write(Master, Bytes.data() + Sent, Bytes.size() - Sent);
        if (Put < 0 && errno == EINTR) continue;
        if (Put <= 0) throw std::runtime_error("pseudo-terminal write failed");
        Sent += static_cast<std::size_t>(Put);
    }
}

std::string TPtyPair::Receive(std::size_t Count, std::chrono::milliseconds Limit)
{
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    std::string Got;
    char Buffer[65536];
    while (Got.size() < Count) {
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
        if (Left.count() <= 0) break;
        pollfd Fd{Master, POLLIN, 0};
        if (poll(&Fd, 1, static_cast<int>(Left.count())) <= 0 || !(Fd.revents & POLLIN)) break;
        // Reading never goes past Count, so later bytes stay queued for the next call.
        const std::size_t Want = std::min(sizeof Buffer, Count - Got.size());
        const ssize_t Read = read(Master, Buffer, Want);
        if (Read <= 0) break;
        Got.append(Buffer, static_cast<std::size_t>(Read));
    }
    return Got;
}

std::string TPtyPair::ReceiveAvailable(std::chrono::milliseconds Limit)
{
    // One byte ends the wait; whatever else has arrived by then comes from Drain.
    std::string Got = Receive(1, Limit);
    if (Got.empty()) return Got;
    return Got + Drain();
}

std::string TPtyPair::Drain()
{
    std::string Got;
    char Buffer[65536];
    pollfd Fd{Master, POLLIN, 0};
    while (poll(&Fd, 1, 0) > 0 && (Fd.revents & POLLIN)) {
        const ssize_t Read = read(Master, Buffer, sizeof Buffer);
        if (Read <= 0) break;
        Got.append(Buffer, static_cast<std::size_t>(Read));
    }
    return Got;
}

} // namespace vardex::test
