/*
 * Turns fault text such as "line:X:3:2" into rules and decides, each time a point occurs, whether
 * a rule replaces the normal reply. Two tables translate between names and enum values in both
 * directions. FaultPlan keeps one counter per point, and the first rule that matches wins, so the
 * order of the rules matters.
 */
#include "devsim/fault_plan.h"

#include <charconv>
#include <utility>

namespace vardex::devsim {
namespace {

// Indexed by the enum's value: the order must match FaultPoint, and a point added there needs its
// name at the same position here.
constexpr std::array<std::string_view, kFaultPointCount> kPointNames{
    "hello", "type", "ident", "PB",     "boot-erase", "boot-line", "boot-sum", "P",       "erase", "line", "sum",
    "D",     "F",    "V",     "V-data", "T",          "T-data",    "UV",       "UV-data", "RS",    "NP",   "FI",
};

struct ActionName {
    FaultAction action;
    std::string_view name;
};
constexpr std::array<ActionName, 8> kActionNames{{
    {FaultAction::ReplyR, "R"},
    {FaultAction::ReplyX, "X"},
    {FaultAction::ReplyI, "I"},
    {FaultAction::Silent, "silent"},
    {FaultAction::Disconnect, "disconnect"},
    {FaultAction::Leave, "leave"},
    {FaultAction::Noise, "noise"},
    {FaultAction::Lose, "lose"},
}};

std::optional<int> positiveNumber(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end test refuses "3x"; empty
    // text, 0 and numbers too large for int are refused too.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    while (true) {
        const auto colon = text.find(':');
        // Without a colon, substr takes all that is left. Empty fields are kept: "line:X:" gives
        // three, and the empty third one then fails as a number.
        fields.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) return fields;
        text.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string_view faultPointName(FaultPoint point) { return kPointNames[static_cast<std::size_t>(point)]; }

std::optional<FaultPoint> faultPointFromName(std::string_view name) {
    for (std::size_t i = 0; i < kPointNames.size(); ++i) {
        if (kPointNames[i] == name) return static_cast<FaultPoint>(i);
    }
    return std::nullopt;
}

std::string_view faultActionName(FaultAction action) {
    for (const auto& entry : kActionNames) {
        if (entry.action == action) return entry.name;
    }
    return "?";
}

std::optional<FaultAction> faultActionFromName(std::string_view name) {
    for (const auto& entry : kActionNames) {
        if (entry.name == name) return entry.action;
    }
    return std::nullopt;
}

std::string faultPointNames() {
    std::string names;
    for (auto name : kPointNames) {
        if (!names.empty()) names += ' ';
        names += name;
    }
    return names;
}

std::optional<FaultRule> parseFaultRule(std::string_view text) {
    const auto fields = splitFields(text);
    if (fields.size() < 2 || fields.size() > 4) return std::nullopt;
    const auto point = faultPointFromName(fields[0]);
    const auto action = faultActionFromName(fields[1]);
    if (!point || !action) return std::nullopt;
    FaultRule rule{*point, *action, 1, 1};
    if (fields.size() >= 3) {
        const auto nth = positiveNumber(fields[2]);
        if (!nth) return std::nullopt;
        rule.nth = *nth;
    }
    if (fields.size() == 4) {
        const auto count = positiveNumber(fields[3]);
        if (!count) return std::nullopt;
        rule.count = *count;
    }
    return rule;
}

FaultPlan::FaultPlan(std::vector<FaultRule> rules) : rules_(std::move(rules)) {}

std::optional<FaultAction> FaultPlan::occur(FaultPoint point) {
    // Counted before the rules are searched and even when none matches, so nth refers to all
    // occurrences of the point, the first being 1.
    const int occurrence = ++seen_[static_cast<std::size_t>(point)];
    for (const auto& rule : rules_) {
        // With nth 3 and count 2, occurrences 3 and 4 are hit, while 5 gives 5 - 3 = 2 and is not.
        // Subtracting avoids the overflow that nth + count could cause with large values.
        if (rule.point == point && occurrence >= rule.nth && occurrence - rule.nth < rule.count) {
            return rule.action;
        }
    }
    return std::nullopt;
}

int FaultPlan::occurrences(FaultPoint point) const { return seen_[static_cast<std::size_t>(point)]; }

}  // namespace vardex::devsim
