#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vardex::devsim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Millis = std::chrono::milliseconds;

struct Pacing {
    int delayMs = 0;                 // before each reply
    bool split = false;              // one byte per write, 2 ms apart
    int baud = 0;                    // 0: no pacing; else 10 bits per byte both ways
    std::function<int()> latencyMs;  // an adapter's hold on each reply, asked at each reply
};

// Holds the bytes on their way to the host and decides when each may leave.
// It never writes itself: the event loop asks what is due and says what it
// managed to write.
class Transmitter {
  public:
    explicit Transmitter(Pacing pacing);

    void reply(std::string_view bytes, TimePoint now);     // delayed by delayMs
    void announce(std::string_view bytes, TimePoint now);  // sent as soon as pacing allows
    void received(std::size_t count, TimePoint now);       // the host's bytes occupy the line too

    void mute();   // from now on nothing is queued
    void clear();  // the host is gone: drop what is pending

    bool idle() const { return queue_.empty(); }
    std::optional<TimePoint> nextSendTime() const;
    // The bytes that may be written at now, in one write.
    std::string due(TimePoint now) const;
    void sent(std::size_t count, TimePoint now);

  private:
    struct PendingByte {
        char byte;
        TimePoint notBefore;
    };
    void enqueue(std::string_view bytes, TimePoint start);
    Clock::duration byteTime() const;
    Clock::duration byteSpacing() const;

    Pacing pacing_;
    bool muted_ = false;
    std::deque<PendingByte> queue_;
    TimePoint lineFreeAt_{};      // earliest time the next byte may go (split or baud)
    TimePoint receivingUntil_{};  // the host's last byte has fully arrived (baud pacing)
};

}  // namespace vardex::devsim
