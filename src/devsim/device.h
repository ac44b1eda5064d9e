#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "devsim/event_log.h"
#include "devsim/fault_plan.h"
#include "devsim/hex_record.h"
#include "devsim/memory.h"
#include "devsim/transmitter.h"

namespace vardex::devsim {

struct DeviceSettings {
    std::string deviceId = "1A2B";
    std::optional<std::string> bootSum;
    std::optional<std::string> ident;
    std::array<std::string, kBankCount> bankIds{"00", "01", "02", "03", "04", "05", "06", "07"};
    int eraseMs = 20;
    int powerCycleMs = 0;         // off that long after a completed run; 0: stays on
    bool powerFromLines = false;  // off until switchOn: the host's lines give the power
};

// The device's boot loader: handshake, identification and command mode.
// It reads the host's bytes as they come and leaves its replies with the
// transmitter; the event loop owns the line and the clock.
class Device {
  public:
    Device(DeviceSettings settings, DeviceMemory& memory, FaultPlan& faults, Transmitter& line, const EventLog& log,
           std::function<void()> afterChecksumRecord);

    // A host has opened the line: the device starts as freshly powered.
    void powerUp(TimePoint now);
    // The power as the host's lines switch it; without the boot button held
    // the unit runs its application, which says nothing on this line.
    void switchOn(bool bootButton, TimePoint now);
    void switchOff();
    void receive(std::string_view bytes, TimePoint now);
    void tick(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;

    bool wantsDisconnect() const { return disconnect_; }
    int completedRuns() const { return completedRuns_; }

  private:
    enum class State {
        Announcing,            // noise and "%" until the host answers "%"
        AwaitingType,          // two characters, "28" expected
        Commands,              // two-character commands
        Erasing,               // "PB"/"Pd" accepted, erase under way
        ReceivingLines,        // Intel HEX lines until the checksum record
        ReceivingVersion,      // four characters after "V"+c
        ReceivingUnitVersion,  // four characters after "UV"
    };
    // How a reply went out once the fault plan had its say.
    enum class Reply { Normal, Resend, Refused, Dropped };

    struct Upload {
        bool boot = false;
        int bank = 0;
        std::uint16_t first = 0;
        std::uint16_t last = 0;
        int records = 0;
        bool overlongLine = false;
        std::string name() const;
        FaultPoint erasePoint() const { return boot ? FaultPoint::BootErase : FaultPoint::BankErase; }
        FaultPoint linePoint() const { return boot ? FaultPoint::BootLine : FaultPoint::BankLine; }
        FaultPoint sumPoint() const { return boot ? FaultPoint::BootSum : FaultPoint::BankSum; }
    };

    void process(TimePoint now);
    std::string take(std::size_t count);
    std::optional<std::string> takeLine();

    void greet(TimePoint now);
    void checkType(const std::string& type, TimePoint now);
    void identify(TimePoint now);
    void command(const std::string& text, TimePoint now);
    void startUpload(bool boot, int bank, TimePoint now);
    void finishErase(TimePoint now);
    void handleLine(const std::string& line, TimePoint now);
    void verifyChecksum(const HexRecord& record, TimePoint now);
    void storeVersion(const std::string& version, TimePoint now);
    void finishRun(TimePoint now);

    Reply answer(FaultPoint point, std::string_view normal, TimePoint now);
    void send(std::string_view bytes, TimePoint now);
    std::string noise();
    MemoryImage& uploadImage();
    std::string bootSumText() const;

    DeviceSettings settings_;
    DeviceMemory& memory_;
    FaultPlan& faults_;
    Transmitter& line_;
    const EventLog& log_;
    std::function<void()> afterChecksumRecord_;

    State state_ = State::Announcing;
    std::string input_;
    TimePoint nextAnnouncement_{};
    bool babbling_ = false;
    TimePoint eraseDone_{};
    Upload upload_;
    char versionComponent_ = 0;
    std::size_t noiseIndex_ = 0;
    int completedRuns_ = 0;
    bool disconnect_ = false;
    std::optional<TimePoint> leaveAt_;
    std::optional<TimePoint> offUntil_;  // powered off between two units
    std::map<char, std::string> firstVersions_;
    bool silent_ = false;  // off, or in its application, by the host's lines
};

}  // namespace vardex::devsim
