#pragma once

#include <fstream>
#include <optional>
#include <string>

#include "devsim/device.h"
#include "devsim/power_lines.h"
#include "devsim/pty_link.h"
#include "devsim/transmitter.h"

namespace vardex::devsim {

// Serves the line: waits for a host, feeds the device what the host sends,
// writes the device's replies when they are due, and sleeps in poll()
// whenever nothing is due.
class EventLoop {
  public:
    struct Limits {
        int runs = 0;  // 0: until stopped
    };

    EventLoop(PtyLink& link, Device& device, Transmitter& line, const EventLog& log, const std::string& receivedLog,
              Limits limits);
    // Returns when stopped by a signal, when the device drops the line, or
    // after the last run.
    void run();

    // The device's power follows the host's lines, looked at every few ms.
    void followPowerLines(PowerLines& lines) { powerLines_ = &lines; }

    // Installs SIGINT/SIGTERM handlers that end run() cleanly.
    static void installStopSignals();

  private:
    enum class Wake { Timeout, Stop, Activity };
    enum class WaitFor { StopOnly, Host, HostOrWritable };
    Wake wait(WaitFor what, std::optional<TimePoint> deadline, short& revents);
    bool readFromHost(TimePoint now);  // false once the host is gone
    bool writeToHost(TimePoint now);   // false once the host is gone
    void hostGone();
    void discardStaleInput();
    void applyPowerLines(TimePoint now);

    PtyLink& link_;
    Device& device_;
    Transmitter& line_;
    const EventLog& log_;
    std::ofstream received_;
    Limits limits_;
    bool connected_ = false;
    bool blockedOnWrite_ = false;
    std::optional<TimePoint> lingerUntil_;
    PowerLines* powerLines_ = nullptr;
};

}  // namespace vardex::devsim
