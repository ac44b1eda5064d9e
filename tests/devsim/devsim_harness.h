#pragma once
// Runs vardex-devsim as a child process and talks to it through its
// pseudo-terminal as a small hand-written host would.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace vardex::devsim::test {

using Seconds = std::chrono::duration<double>;

class DevsimProcess {
  public:
    // Starts vardex-devsim --quiet with the given options and reads the path
    // of its line from the first line of its output.
    explicit DevsimProcess(const std::vector<std::string>& options);
    ~DevsimProcess();
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    const std::string& path() const { return path_; }
    pid_t pid() const { return child_.Pid(); }
    // Sends SIGTERM and waits; the exit status, or -1 when killed or stuck.
    int stop();
    // Waits for the process to end by itself; the exit status, or nothing.
    std::optional<int> waitExit(Seconds timeout);
    // User plus system CPU time consumed so far, from /proc.
    Seconds cpuTime() const;

  private:
    vardex::test::TChildProcess child_;
    std::string path_;
};

// Exit status of vardex-devsim run with these arguments to completion.
int runDevsim(const std::vector<std::string>& args);

class Host {
  public:
    explicit Host(const std::string& path);  // opens the line raw
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void send(const std::string& bytes);
    // Reads until done(received) holds or the timeout passes; returns all read.
    std::string readUntil(const std::function<bool(const std::string&)>& done, Seconds timeout = Seconds(3));
    std::string readCount(std::size_t count, Seconds timeout = Seconds(3));
    // Reads up to and including the n-th "." (replies end in ".").
    std::string readDots(int n, Seconds timeout = Seconds(3));
    // Sends and reads the reply up to its n-th ".", or up to an "R", "X" or "I".
    std::string exchange(const std::string& bytes, int dots = 1);
    // True once the device's end has gone away (read fails or gives EOF).
    bool seesHangup(Seconds timeout);
    // Handshake as the updater does it; returns the identification reply.
    std::string handshake();

  private:
    int fd_ = -1;
};

// A host that closes the line and opens it again at once can do so before
// the device has looked at the line; this gives it the time to notice.
void waitForTheDeviceToSeeTheHangup();

// One Intel HEX record line (no line end) with a correct record checksum.
std::string hexRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data);
std::string checksumRecord(std::uint16_t sum);

}  // namespace vardex::devsim::test
