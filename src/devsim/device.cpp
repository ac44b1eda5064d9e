/*
 * Simulates the device's end of a serial update: it announces itself, shakes hands, takes
 * two-character commands and receives memory images as hex records. Bytes from the host collect in
 * input_, and process consumes them as far as the current state_ allows. Whatever depends on time
 * (announcements, the erase, power pauses, a planned departure) happens in tick, and nextDeadline
 * says when tick is next needed. Protocol replies pass through answer, where the fault plan can
 * replace or drop them. Its result tells the caller whether to carry out the step.
 */
#include "devsim/device.h"

#include <utility>

namespace vardex::devsim {
namespace {

constexpr Millis kAnnouncementInterval{50};
// Longest record: ":" + 2 * (1 + 2 + 1 + 255 + 1) digits, with room for CR.
constexpr std::size_t kMaxLineLength = 530;
constexpr std::uint16_t kBootSumOffset = 0x6000;

// Power-up garbage of the boot loader: never "%" nor ".".
constexpr std::array<std::string_view, 4> kNoise{"\xFF\x13", "~", "#\x7F", "\xFE"};

// Filled from the last digit backwards, so leading zeros stay: 0x1A gives "001A".
std::string wordToHex(std::uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value = static_cast<std::uint16_t>(value >> 4);
    }
    return text;
}

// Only 0 to 7 name a bank, so "P8" matches no bank command and is answered as unknown.
std::optional<int> bankDigit(char c) {
    if (c >= '0' && c <= '7') return c - '0';
    return std::nullopt;
}

}  // namespace

std::string Device::Upload::name() const { return boot ? "boot area" : "bank " + std::to_string(bank); }

// firstVersions_ copies the versions present at construction, before a run can change them; tick
// gives them to the next unit. A device powered from the lines starts silent until switchOn.
Device::Device(DeviceSettings settings, DeviceMemory& memory, FaultPlan& faults, Transmitter& line, const EventLog& log,
               std::function<void()> afterChecksumRecord)
    : settings_(std::move(settings)),
      memory_(memory),
      faults_(faults),
      line_(line),
      log_(log),
      afterChecksumRecord_(std::move(afterChecksumRecord)),
      firstVersions_(memory.componentVersions),
      silent_(settings_.powerFromLines) {}

void Device::switchOn(bool bootButton, TimePoint now) {
    silent_ = !bootButton;
    log_.note(bootButton ? "powered on by the host's lines, boot button held: boot loader"
                         : "powered on by the host's lines without the boot button: application, silent");
    // silent_ must be cleared before this, or powerUp returns at once. If a power pause is still
    // running, powerUp does nothing here and tick calls it when the pause ends.
    if (bootButton) powerUp(now);
}

// Only the output is cleared. State, input and upload stay as they were until the next powerUp
// resets them.
void Device::switchOff() {
    silent_ = true;
    line_.clear();
    log_.note("powered off by the host's lines");
}

void Device::powerUp(TimePoint now) {
    if (offUntil_ || silent_) return;  // a host opening the line does not switch the unit on
    state_ = State::Announcing;
    input_.clear();
    upload_ = {};
    nextAnnouncement_ = now;
}

// Bytes sent to a silent, switched-off or babbling device are lost, not kept for later. During an
// erase they are kept.
void Device::receive(std::string_view bytes, TimePoint now) {
    if (babbling_ || offUntil_ || silent_) return;
    input_.append(bytes);
    process(now);
}

void Device::tick(TimePoint now) {
    if (silent_) return;
    if (offUntil_) {
        if (now < *offUntil_) return;
        offUntil_.reset();
        // The next unit on the bench: blank flash, the versions it was built with.
        memory_ = DeviceMemory{};
        // Assigning a fresh DeviceMemory drops the versions too, so they are put back after it.
        memory_.componentVersions = firstVersions_;
        log_.note("powered on: the next unit");
        // Sets nextAnnouncement_ to now, so the first announcement can go out further down in this
        // same tick.
        powerUp(now);
    }
    // Waits for the line to be idle as well, so that the last reply is not cut off.
    if (leaveAt_ && now >= *leaveAt_ && line_.idle()) disconnect_ = true;
    if (state_ == State::Announcing && now >= nextAnnouncement_) {
        // Announcements do not pile up behind a slow line.
        if (line_.idle()) line_.announce(noise() + "%", now);
        nextAnnouncement_ = now + kAnnouncementInterval;
    }
    // A device on the wrong baud rate: noise that is never a reply, for ever.
    if (babbling_ && now >= nextAnnouncement_) {
        if (line_.idle()) line_.reply(noise(), now);
        nextAnnouncement_ = now + kAnnouncementInterval;
    }
    if (state_ == State::Erasing && now >= eraseDone_) {
        finishErase(now);
        // The host may have sent records during the erase. No new byte need arrive to trigger
        // them, so they are handled here, after finishErase has left the Erasing state.
        process(now);
    }
}

// The order of the checks matters: a power pause hides the other timers, and a planned departure
// hides announcements and the erase. Without a value, no timer of the device is pending.
std::optional<TimePoint> Device::nextDeadline() const {
    if (disconnect_ || silent_) return std::nullopt;
    if (offUntil_) return offUntil_;
    // Until the reply is out, the transmitter's own deadlines wake the loop.
    if (leaveAt_) return line_.idle() ? leaveAt_ : std::nullopt;
    if (state_ == State::Announcing || babbling_) return nextAnnouncement_;
    if (state_ == State::Erasing) return eraseDone_;
    return std::nullopt;
}

void Device::process(TimePoint now) {
    // Each round consumes input or returns for want of it, so one chunk may carry several steps:
    // "%28P0" is greeted, type-checked and then run as a command.
    while (!disconnect_) {
        switch (state_) {
            case State::Announcing: {
                // Anything before the "%" is dropped with it, and input without one is discarded
                // whole.
                const auto percent = input_.find('%');
                if (percent == std::string::npos) {
                    input_.clear();
                    return;
                }
                input_.erase(0, percent + 1);
                greet(now);
                break;
            }
            case State::AwaitingType:
                // A repeated handshake byte is no part of the type.
                while (!input_.empty() && input_.front() == '%') input_.erase(0, 1);
                if (input_.size() < 2) return;
                checkType(take(2), now);
                break;
            case State::Commands:
                if (input_.size() < 2) return;
                command(take(2), now);
                break;
            case State::Erasing:
                return;  // the host's bytes wait until the erase is over
            case State::ReceivingLines: {
                auto line = takeLine();
                if (!line) return;
                handleLine(*line, now);
                break;
            }
            case State::ReceivingVersion:
            case State::ReceivingUnitVersion:
                // Both kinds of version are four characters; storeVersion tells them apart by the
                // state.
                if (input_.size() < 4) return;
                storeVersion(take(4), now);
                break;
        }
    }
}

std::string Device::take(std::size_t count) {
    std::string taken = input_.substr(0, count);
    input_.erase(0, count);
    return taken;
}

// Gives one line without its LF or CR LF, or nothing while the line end is still to come.
std::optional<std::string> Device::takeLine() {
    const auto lf = input_.find('\n');
    if (lf == std::string::npos) {
        // Garbage without a line end must not grow without bound.
        if (input_.size() > kMaxLineLength) {
            upload_.overlongLine = true;
            input_.clear();
        }
        return std::nullopt;
    }
    std::string line = take(lf + 1);
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The rest of a discarded line is replaced by a fixed word, so that its tail cannot pass for a
    // record. The exchange also clears the flag, and the next line is read as usual.
    if (std::exchange(upload_.overlongLine, false)) line = "overlong";
    return line;
}

void Device::greet(TimePoint now) {
    log_.note("handshake: \"%\" received");
    if (answer(FaultPoint::Hello, noise() + ".", now) == Reply::Normal) {
        state_ = State::AwaitingType;
    } else {
        // Still announcing, but only after a full interval, so the fault's reply is not followed
        // at once by an announcement.
        nextAnnouncement_ = now + kAnnouncementInterval;
    }
}

void Device::checkType(const std::string& type, TimePoint now) {
    const bool accepted = type == "28";
    log_.note("device type \"" + printable(type) + "\" " + (accepted ? "accepted" : "refused"));
    // Both conditions are needed: a refused type also yields Normal when its "X" goes out without
    // a fault, and an accepted type may still meet one. Either way the device returns to
    // announcing, after a power pause if one is set.
    if (answer(FaultPoint::Type, accepted ? "." : "X", now) == Reply::Normal && accepted) {
        identify(now);
        return;
    }
    state_ = State::Announcing;
    nextAnnouncement_ = now + kAnnouncementInterval;
    if (settings_.powerCycleMs > 0) {
        offUntil_ = now + Millis(settings_.powerCycleMs);
        log_.note("powered off for " + std::to_string(settings_.powerCycleMs) + " ms");
    }
}

void Device::identify(TimePoint now) {
    // A configured ident replaces the whole text, boot sum and device ID included.
    const std::string text = settings_.ident ? *settings_.ident : bootSumText() + settings_.deviceId + "0000";
    log_.note("identification " + printable(text));
    answer(FaultPoint::Ident, text + ".", now);
    // Set whatever the answer was, so a fault here changes only what the host sees.
    state_ = State::Commands;
}

// process passes exactly two characters, so both indexes are valid. Commands that expect more data
// change state_ only on a Normal answer; otherwise the next two bytes are read as a new command.
void Device::command(const std::string& text, TimePoint now) {
    const char letter = text[0];
    const char argument = text[1];
    const auto bank = bankDigit(argument);
    log_.note("command " + printable(text));
    if (text == "PB") {
        startUpload(true, 0, now);
    } else if (letter == 'P' && bank) {
        startUpload(false, *bank, now);
    } else if (letter == 'D' && bank) {
        answer(FaultPoint::BankId, "." + settings_.bankIds[static_cast<std::size_t>(*bank)] + ".", now);
    } else if (letter == 'F' && bank) {
        answer(FaultPoint::BankCommand, ".", now);
    } else if (letter == 'V') {
        // Remembered here because the four version characters come later, in storeVersion.
        versionComponent_ = argument;
        if (answer(FaultPoint::Version, ".", now) == Reply::Normal) state_ = State::ReceivingVersion;
    } else if (letter == 'T') {
        // Two replies with a fault point each: the acknowledgement, then the version. A component
        // without a stored version reads as "0000".
        if (answer(FaultPoint::ReadVersion, ".", now) == Reply::Normal) {
            const auto found = memory_.componentVersions.find(argument);
            const std::string version = found == memory_.componentVersions.end() ? "0000" : found->second;
            answer(FaultPoint::ReadVersionData, version + ".", now);
        }
    } else if (text == "UV") {
        if (answer(FaultPoint::UnitVersion, ".", now) == Reply::Normal) state_ = State::ReceivingUnitVersion;
    } else if (text == "RS") {
        answer(FaultPoint::Reset, ".", now);
    } else if (text == "NP") {
        answer(FaultPoint::NoOperation, ".", now);
    } else if (text == "FI") {
        if (answer(FaultPoint::Finish, ".", now) == Reply::Normal) finishRun(now);
    } else {
        log_.note("  unknown, answered \"I\"");
        // Sent directly, so the fault plan neither counts nor changes it.
        send("I", now);
    }
}

// first and last are the inclusive range that verifyChecksum sums. Bank 0 lies in the lower half
// of the address space, banks 1 to 7 all in the upper half. The host gets one "." for the command
// and another from finishErase.
void Device::startUpload(bool boot, int bank, TimePoint now) {
    upload_ = {};
    upload_.boot = boot;
    upload_.bank = bank;
    if (boot) {
        upload_.first = 0x4000;
        upload_.last = 0x5FFF;
    } else {
        upload_.first = bank == 0 ? 0x0000 : 0x8000;
        upload_.last = bank == 0 ? 0x7FFF : 0xFFFF;
    }
    if (answer(boot ? FaultPoint::BootUpload : FaultPoint::BankUpload, ".", now) == Reply::Normal) {
        state_ = State::Erasing;
        eraseDone_ = now + Millis(settings_.eraseMs);
    }
}

void Device::finishErase(TimePoint now) {
    // The memory is erased only on a Normal answer, so a fault here leaves the old contents in
    // place.
    if (answer(upload_.erasePoint(), ".", now) == Reply::Normal) {
        erase(uploadImage());
        log_.note(upload_.name() + " erased");
        state_ = State::ReceivingLines;
    } else {
        state_ = State::Commands;
    }
}

void Device::handleLine(const std::string& line, TimePoint now) {
    const auto record = parseHexRecord(line);
    if (record && record->type == kChecksumRecord) {
        verifyChecksum(*record, now);
        return;
    }
    Reply reply = Reply::Normal;
    if (!record) {
        log_.note(upload_.name() + ": bad record \"" + printable(line) + "\", asking again");
        reply = answer(upload_.linePoint(), "R", now);
    } else {
        reply = answer(upload_.linePoint(), ".", now);
        // On a planned "R" nothing is written or counted, so the repeated record is stored once.
        // When the reply is merely lost, the record is already stored, and a repeat is written and
        // counted again. Other record types are acknowledged but not stored.
        if (reply == Reply::Normal && record->type == kDataRecord) {
            write(uploadImage(), record->address, record->data);
            ++upload_.records;
        }
    }
    if (reply == Reply::Refused) state_ = State::Commands;
}

void Device::verifyChecksum(const HexRecord& record, TimePoint now) {
    const std::uint16_t actual = sumRange(uploadImage(), upload_.first, upload_.last);
    const bool wellFormed = record.data.size() == 2;
    const auto expected = wellFormed ? static_cast<std::uint16_t>(record.data[0] << 8 | record.data[1]) : 0;
    // wellFormed is tested again because a malformed record leaves expected at 0, which would
    // match memory whose sum is 0. The high byte comes first: 0x12, 0x34 means 0x1234.
    const bool match = wellFormed && expected == actual;
    log_.note(upload_.name() + ": " + std::to_string(upload_.records) + " data records, checksum " +
              (wellFormed ? wordToHex(expected) : "malformed") +
              (match ? " matches" : " does not match the memory's " + wordToHex(actual)));
    const Reply reply = answer(upload_.sumPoint(), match ? "." : "X", now);
    if (afterChecksumRecord_) afterChecksumRecord_();
    // A mismatch ends the upload as a match does. Only a planned "R" keeps the device receiving,
    // so that the checksum record can be sent again.
    if (reply != Reply::Resend) state_ = State::Commands;
}

void Device::storeVersion(const std::string& version, TimePoint now) {
    // Read before state_ is overwritten, as the state alone tells the two kinds apart.
    const bool unit = state_ == State::ReceivingUnitVersion;
    state_ = State::Commands;
    const auto point = unit ? FaultPoint::UnitVersionData : FaultPoint::VersionData;
    // Already back to commands, so after a fault the host must repeat the command and not just the
    // four characters.
    if (answer(point, ".", now) != Reply::Normal) return;
    if (unit) {
        memory_.unitVersion = version;
        log_.note("unit version := " + printable(version));
    } else {
        memory_.componentVersions[versionComponent_] = version;
        log_.note("version of component " + printable(std::string(1, versionComponent_)) + " := " + printable(version));
    }
}

void Device::finishRun(TimePoint now) {
    ++completedRuns_;
    log_.note("run " + std::to_string(completedRuns_) + " complete");
    state_ = State::Announcing;
    nextAnnouncement_ = now + kAnnouncementInterval;
    if (settings_.powerCycleMs > 0) {
        // When the pause ends, tick blanks the memory for the next unit. Without a pause, the same
        // memory goes into the next run.
        offUntil_ = now + Millis(settings_.powerCycleMs);
        log_.note("powered off for " + std::to_string(settings_.powerCycleMs) + " ms");
    }
}

// Normal means that the device carries out the step, not that the host got the reply: Silent and
// Lose return it too. Callers change memory only on Normal.
Device::Reply Device::answer(FaultPoint point, std::string_view normal, TimePoint now) {
    const auto action = faults_.occur(point);
    if (!action) {
        send(normal, now);
        return Reply::Normal;
    }
    log_.note("fault at " + std::string(faultPointName(point)) + " #" + std::to_string(faults_.occurrences(point)) +
              ": " + std::string(faultActionName(*action)));
    switch (*action) {
        case FaultAction::ReplyR:
            send("R", now);
            return Reply::Resend;
        case FaultAction::ReplyX:
            send("X", now);
            return Reply::Refused;
        case FaultAction::ReplyI:
            send("I", now);
            return Reply::Refused;
        case FaultAction::Silent:
            line_.mute();
            return Reply::Normal;
        case FaultAction::Lose:
            return Reply::Normal;
        case FaultAction::Disconnect:
            disconnect_ = true;
            return Reply::Dropped;
        case FaultAction::Noise:
            babbling_ = true;
            // Babbling shares the announcement timer; setting it to now lets the noise start with
            // the next tick.
            nextAnnouncement_ = now;
            return Reply::Dropped;
        case FaultAction::Leave:
            // Long enough for the host to have read the reply and moved on.
            send(normal, now);
            leaveAt_ = now + std::chrono::milliseconds(200);
            return Reply::Normal;
    }
    return Reply::Normal;
}

void Device::send(std::string_view bytes, TimePoint now) { line_.reply(bytes, now); }

// Takes the pieces in turn, not at random, so the same course of events gives the same bytes.
std::string Device::noise() {
    const std::string_view bytes = kNoise[noiseIndex_];
    noiseIndex_ = (noiseIndex_ + 1) % kNoise.size();
    return std::string(bytes);
}

// Returns a reference, so erase and write change the device's memory itself.
MemoryImage& Device::uploadImage() {
    return upload_.boot ? memory_.boot : memory_.banks[static_cast<std::size_t>(upload_.bank)];
}

std::string Device::bootSumText() const {
    if (settings_.bootSum) return *settings_.bootSum;
    // The cast keeps the low 16 bits: a sum of 0xB000 makes 0x11000 and is reported as "1000".
    return wordToHex(static_cast<std::uint16_t>(sumRange(memory_.boot, 0x4000, 0x5FFF) + kBootSumOffset));
}

}  // namespace vardex::devsim
