/*
 * Starts the simulator as a child process, learns its terminal path from its first output line,
 * and speaks the protocol over that path. Reads in Host go through readUntil, which collects bytes
 * until a predicate holds or time runs out; seesHangup alone reads by itself. The handshake has to
 * succeed before commands are exchanged. The record builders at the end produce the lines sent
 * during an upload.
 */
#include "devsim_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace vardex::devsim::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> command(const std::vector<std::string>& args) {
    std::vector<std::string> all{VARDEX_DEVSIM};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::vector<std::string> quiet(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    return command(args);
}

// A negative timeout would make poll wait forever, so a deadline already passed becomes 0, which
// still picks up bytes that are ready.
int pollMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

DevsimProcess::DevsimProcess(const std::vector<std::string>& options) : child_(quiet(options)) {
    path_ = child_.ReadLine(5);
    if (path_.empty()) {
        // A destructor does not run for an object whose constructor throws, so the child is
        // stopped here.
        stop();
        throw std::runtime_error("vardex-devsim printed no path");
    }
}

DevsimProcess::~DevsimProcess() {
    if (child_.Running()) stop();
}

int DevsimProcess::stop() {
    // A child that has already ended gives -1 whatever its own exit status was; waitExit is the
    // call that reports that.
    if (!child_.Running()) return -1;
    child_.Signal(SIGTERM);
    return child_.Wait(5).ExitStatus;
}

std::optional<int> DevsimProcess::waitExit(Seconds timeout) {
    const auto result = child_.WaitFor(timeout.count());
    if (!result) return std::nullopt;
    return result->ExitStatus;
}

Seconds DevsimProcess::cpuTime() const { return Seconds(child_.CpuSeconds()); }

int runDevsim(const std::vector<std::string>& args) { return vardex::test::RunProcess(command(args), 5).ExitStatus; }

Host::Host(const std::string& path) {
    // O_NOCTTY keeps the line from becoming the test process's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    // Raw mode turns off echo, which would send the device its own bytes back, and line buffering,
    // which would hold replies back until a newline.
    termios settings{};
    ::tcgetattr(fd_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

Host::~Host() {
    if (fd_ >= 0) ::close(fd_);
}

void Host::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) throw std::runtime_error("write to the line failed");
        done += static_cast<std::size_t>(n);
    }
}

// The predicate sees everything received so far and is tried first on the empty string. A timeout,
// an error and end of file all return what has come in, so callers must check the content. Bytes
// that arrive in the same read after the match are included.
std::string Host::readUntil(const std::function<bool(const std::string&)>& done, Seconds timeout) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    std::string received;
    while (!done(received)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, pollMs(end)) <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

std::string Host::readCount(std::size_t count, Seconds timeout) {
    return readUntil([count](const std::string& r) { return r.size() >= count; }, timeout);
}

std::string Host::readDots(int n, Seconds timeout) {
    return readUntil([n](const std::string& r) { return std::count(r.begin(), r.end(), '.') >= n; }, timeout);
}

std::string Host::exchange(const std::string& bytes, int dots) {
    send(bytes);
    // A refusal letter ends the wait early: for ".X" with two dots expected, the exchange returns
    // at the "X" without running into the timeout. The letter counts only as the last byte
    // received.
    return readUntil([dots](const std::string& r) {
        return std::count(r.begin(), r.end(), '.') >= dots ||
               (!r.empty() && std::string_view("RXI").find(r.back()) != std::string_view::npos);
    });
}

bool Host::seesHangup(Seconds timeout) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        // The returned events are not examined, because a hang-up also wakes poll and the read
        // below then tells it apart from data.
        if (::poll(&p, 1, pollMs(end)) <= 0) return false;
        char buffer[256];
        // Bytes still queued are read and dropped until the read itself fails or gives end of
        // file.
        if (::read(fd_, buffer, sizeof buffer) <= 0) return true;
    }
}

std::string Host::handshake() {
    const std::string announced = readUntil([](const std::string& r) { return r.find('%') != std::string::npos; });
    if (announced.find('%') == std::string::npos) return "no announcement";
    send("%");
    const std::string hello = readDots(1);
    // Announcements still in the queue may precede the dot, so only the last byte is tested.
    if (hello.empty() || hello.back() != '.') return "no hello: " + hello;
    send("28");
    // Stops on a first byte other than ".", on the second dot, or on a refusal letter right after
    // the accepting dot. A good reply is ".40001A2B0000.", and the first dot is cut off before
    // returning.
    const std::string reply = readUntil([](const std::string& r) {
        return (!r.empty() && r.front() != '.') || std::count(r.begin(), r.end(), '.') >= 2 ||
               (r.size() == 2 && std::string_view("RXI").find(r.back()) != std::string_view::npos);
    });
    if (reply.empty() || reply.front() != '.') return "type refused: " + reply;
    return reply.substr(1);
}

void waitForTheDeviceToSeeTheHangup() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

std::string hexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    // The length takes one byte, so data must not exceed 255 bytes; the address goes high byte
    // first.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    // The checksum brings the sum of all bytes to 0 modulo 256. For one byte 0x41 at address 0 the
    // sum is 0x42, the checksum 0xBE and the line ":0100000041BE".
    bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line = ":";
    for (auto b : bytes) {
        line += kDigits[b >> 4];
        line += kDigits[b & 0xF];
    }
    return line;
}

// The sum travels as two data bytes, high byte first, in a record of type 0x0C; 0x8000 gives
// ":0200000C800072".
std::string checksumRecord(std::uint16_t sum) {
    return hexRecord(0x0C, 0, {static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum & 0xFF)});
}

}  // namespace vardex::devsim::test
