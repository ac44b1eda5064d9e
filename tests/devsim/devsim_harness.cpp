#include "devsim_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace vardex::devsim::test {
namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& args, int stdoutFd) {
    std::vector<char*> argv;
    std::vector<std::string> all{VARDEX_DEVSIM};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

std::optional<int> reap(pid_t pid, Seconds timeout) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (true) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int pollMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

DevsimProcess::DevsimProcess(const std::vector<std::string>& options) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{"--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = spawn(args, out[1]);
    ::close(out[1]);
    const auto end = Clock::now() + std::chrono::seconds(5);
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (::poll(&p, 1, pollMs(end)) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') path_ += c;
    ::close(out[0]);
    if (path_.empty()) {
        stop();
        throw std::runtime_error("vardex-devsim printed no path");
    }
}

DevsimProcess::~DevsimProcess() {
    if (pid_ > 0) stop();
}

int DevsimProcess::stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    auto status = reap(pid_, Seconds(5));
    if (!status) {
        ::kill(pid_, SIGKILL);
        reap(pid_, Seconds(5));
    }
    pid_ = -1;
    return status.value_or(-1);
}

std::optional<int> DevsimProcess::waitExit(Seconds timeout) {
    auto status = reap(pid_, timeout);
    if (status) pid_ = -1;
    return status;
}

Seconds DevsimProcess::cpuTime() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return Seconds(static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

int runDevsim(const std::vector<std::string>& args) {
    const int null = ::open("/dev/null", O_WRONLY);
    const pid_t pid = spawn(args, null);
    ::close(null);
    const auto status = reap(pid, Seconds(5));
    if (!status) ::kill(pid, SIGKILL);
    return status.value_or(-1);
}

Host::Host(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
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
    return readUntil([dots](const std::string& r) {
        return std::count(r.begin(), r.end(), '.') >= dots ||
               (!r.empty() && std::string_view("RXI").find(r.back()) != std::string_view::npos);
    });
}

bool Host::seesHangup(Seconds timeout) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (true) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, pollMs(end)) <= 0) return false;
        char buffer[256];
        if (::read(fd_, buffer, sizeof buffer) <= 0) return true;
    }
}

std::string Host::handshake() {
    const std::string announced = readUntil([](const std::string& r) { return r.find('%') != std::string::npos; });
    if (announced.find('%') == std::string::npos) return "no announcement";
    send("%");
    const std::string hello = readDots(1);
    if (hello.empty() || hello.back() != '.') return "no hello: " + hello;
    send("28");
    const std::string reply = readUntil([](const std::string& r) {
        return (!r.empty() && r.front() != '.') || std::count(r.begin(), r.end(), '.') >= 2 ||
               (r.size() == 2 && std::string_view("RXI").find(r.back()) != std::string_view::npos);
    });
    if (reply.empty() || reply.front() != '.') return "type refused: " + reply;
    return reply.substr(1);
}

void waitForTheDeviceToSeeTheHangup() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

std::string hexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address & 0xFF), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line = ":";
    for (auto b : bytes) {
        line += kDigits[b >> 4];
        line += kDigits[b & 0xF];
    }
    return line;
}

std::string checksumRecord(std::uint16_t sum) {
    return hexRecord(0x0C, 0, {static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum & 0xFF)});
}

}  // namespace vardex::devsim::test
