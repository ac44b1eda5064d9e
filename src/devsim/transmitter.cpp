/*
 * Queues bytes for the host, each with an earliest send time, and spaces them by baud rate or
 * split mode. reply() and announce() fill the queue; its user asks nextSendTime() and due(),
 * writes, then passes the written count to sent(). Since due() changes nothing, bytes that could
 * not be written stay queued.
 */
#include "devsim/transmitter.h"

#include <algorithm>

namespace vardex::devsim {
namespace {
constexpr Millis kSplitGap{2};
constexpr int kBitsPerByte = 10;  // start, 8 data, stop
}  // namespace

Transmitter::Transmitter(Pacing pacing) : pacing_(pacing) {}

Clock::duration Transmitter::byteTime() const {
    if (pacing_.baud <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kBitsPerByte) / pacing_.baud));
}

Clock::duration Transmitter::byteSpacing() const {
    const Clock::duration gap = pacing_.split ? Clock::duration(kSplitGap) : Clock::duration::zero();
    // The larger of the two, not their sum: at 9600 baud a byte takes about 1.04 ms, so split mode
    // still spaces by 2 ms.
    return std::max(gap, byteTime());
}

void Transmitter::reply(std::string_view bytes, TimePoint now) {
    TimePoint start = now + Millis(pacing_.delayMs);
    // The delay overlaps the host's own bytes, but the adapter's hold comes on top: delay 5, bytes
    // arriving until now + 8 and hold 16 give now + 24.
    if (pacing_.baud > 0) start = std::max(start, receivingUntil_);
    if (pacing_.latencyMs) start += Millis(pacing_.latencyMs());
    enqueue(bytes, start);
}

void Transmitter::announce(std::string_view bytes, TimePoint now) { enqueue(bytes, now); }

void Transmitter::received(std::size_t count, TimePoint now) {
    if (pacing_.baud <= 0) return;
    // Bytes reported while earlier ones still occupy the line are added after those.
    receivingUntil_ = std::max(receivingUntil_, now) + byteTime() * static_cast<long>(count);
}

void Transmitter::enqueue(std::string_view bytes, TimePoint start) {
    if (muted_) return;
    // A reply never overtakes one queued before it.
    if (!queue_.empty()) start = std::max(start, queue_.back().notBefore);
    // The whole text shares one start time; the spacing comes from lineFreeAt_, which sent() moves
    // on.
    for (char byte : bytes) queue_.push_back({byte, start});
}

void Transmitter::mute() { muted_ = true; }

// muted_ stays set, so a muted transmitter queues nothing for the next host either.
void Transmitter::clear() {
    queue_.clear();
    receivingUntil_ = {};
    lineFreeAt_ = {};
}

std::optional<TimePoint> Transmitter::nextSendTime() const {
    if (queue_.empty()) return std::nullopt;
    return std::max(queue_.front().notBefore, lineFreeAt_);
}

std::string Transmitter::due(TimePoint now) const {
    std::string bytes;
    if (queue_.empty() || now < lineFreeAt_) return bytes;
    const bool oneAtATime = byteSpacing() > Clock::duration::zero();
    // enqueue() keeps the start times in rising order, so the first byte that is not yet due ends
    // the search.
    for (const auto& pending : queue_) {
        if (pending.notBefore > now) break;
        bytes += pending.byte;
        if (oneAtATime) break;
    }
    return bytes;
}

void Transmitter::sent(std::size_t count, TimePoint now) {
    count = std::min(count, queue_.size());
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    lineFreeAt_ = now + byteSpacing() * static_cast<long>(count);
}

}  // namespace vardex::devsim
