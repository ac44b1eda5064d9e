#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardex::devsim {

// The places where the device gives a reply that a fault can replace.
enum class FaultPoint {
    Hello,
    Type,
    Ident,
    BootUpload,
    BootErase,
    BootLine,
    BootSum,
    BankUpload,
    BankErase,
    BankLine,
    BankSum,
    BankId,
    BankCommand,
    Version,
    VersionData,
    ReadVersion,
    ReadVersionData,
    UnitVersion,
    UnitVersionData,
    Reset,
    NoOperation,
    Finish,
};
inline constexpr std::size_t kFaultPointCount = static_cast<std::size_t>(FaultPoint::Finish) + 1;

// Leave: the normal reply, then the device hangs up a moment after it is out.
// Lose: this one reply is lost on the line; the device goes on as if it had
// been heard, until the host opens the line again.
enum class FaultAction { ReplyR, ReplyX, ReplyI, Silent, Disconnect, Leave, Noise, Lose };

std::string_view faultPointName(FaultPoint point);
std::optional<FaultPoint> faultPointFromName(std::string_view name);
std::string_view faultActionName(FaultAction action);
std::optional<FaultAction> faultActionFromName(std::string_view name);
// Every point name, space-separated, in declaration order (for the usage text).
std::string faultPointNames();

struct FaultRule {
    FaultPoint point = FaultPoint::Hello;
    FaultAction action = FaultAction::ReplyX;
    int nth = 1;    // first occurrence hit, counted from 1
    int count = 1;  // consecutive occurrences hit from there
};

// Parses POINT:ACTION[:NTH[:COUNT]]; empty on any error.
std::optional<FaultRule> parseFaultRule(std::string_view text);

// Counts the occurrences of every point over the whole life of the process
// (reconnections included) and says which fault, if any, hits this one.
class FaultPlan {
  public:
    explicit FaultPlan(std::vector<FaultRule> rules = {});
    std::optional<FaultAction> occur(FaultPoint point);
    int occurrences(FaultPoint point) const;

  private:
    std::vector<FaultRule> rules_;
    std::array<int, kFaultPointCount> seen_{};
};

}  // namespace vardex::devsim
