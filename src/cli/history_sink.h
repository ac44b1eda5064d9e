#pragma once
// Each unit's record stored in the unit history as well, from the report's
// own line: a store that fails is tried again for a bounded time, said on
// stderr, while the port waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/report.h"

namespace vardex {

namespace history {
class THistoryStore;
}

class THistorySink : public TRecordSink {
public:
    struct TSettings {
        std::string Shown;   // the history as it may be shown
        std::string Station; // stored with each unit
        std::optional<std::string> Serial;
        std::chrono::milliseconds RetryFor{0};
        bool Labelled = false; // several ports: notices start with [label]
    };
    THistorySink(std::unique_ptr<history::THistoryStore> Store, TSettings Settings);
    ~THistorySink() override;

    bool Store(const std::string& Line, std::string& Error) override;
    void Cancel() override;

    std::vector<std::string> TakeNotices() override;
    bool Failed() const override { return Failing; }

private:
    void Say(const std::string& Text);

    std::unique_ptr<history::THistoryStore> Store_;
    TSettings Settings;
    std::mutex Lock;
    std::condition_variable Woken;
    bool Cancelled = false;
    std::vector<std::string> Notices;
    std::atomic<bool> Failing{false};
};

} // namespace vardex
