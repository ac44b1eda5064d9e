/*
 * Stores a report line in the history database, trying a failing store again about once a second
 * while the calling thread waits. Cancel may come from another thread and cuts that wait short.
 * Lock guards the cancel flag and the notices, which gather until TakeNotices collects them; the
 * failure flag is atomic and read without it.
 */
#include "cli/history_sink.h"

#include <cstdio>

#include "history/history_store.h"

namespace vardex {

namespace {
using TSteady = std::chrono::steady_clock;

// A store that fails is tried again at this pace (a server restarting, a file locked).
constexpr auto RetryPause = std::chrono::seconds(1);
} // namespace

THistorySink::THistorySink(std::unique_ptr<history::THistoryStore> Store, TSettings Settings)
    : Store_(std::move(Store)), Settings(std::move(Settings))
{
}

// Defined here because the header only declares THistoryStore, and unique_ptr needs the whole type
// to delete it.
THistorySink::~THistorySink() = default;

bool THistorySink::Store(const std::string& Line, std::string& Error)
{
    history::THistoryRecord Unit;
    std::string Why;
    // The line without its end: the identifier is the same as an import of the report would make.
    if (!history::RecordFromReportLine(Line.substr(0, Line.find_last_not_of("\r\n") + 1), Unit, Why)) {
        // No retry here: the same line would fail to parse again.
        Error = "Cannot store the unit in the history " + Settings.Shown + ": " + Why;
        Failing = true;
        return false;
    }
    Unit.Station = Settings.Station;
    // A serial in the record itself wins over the configured one.
    if (!Unit.Serial) Unit.Serial = Settings.Serial;
    const std::string Prefix = Settings.Labelled ? "[" + Unit.Port + "] " : "";
    const std::string What = Unit.Unit ? "unit " + std::to_string(*Unit.Unit) : std::string("a unit");
    const auto Started = TSteady::now();
    const auto Until = Started + Settings.RetryFor;
    for (int Tries = 1;; ++Tries) {
        if (Store_->Store(Unit, Why) != history::TStoreResult::Failed) {
            Failing = false;
            if (Tries > 1) {
                char Seconds[32];
                std::snprintf(Seconds, sizeof Seconds, "%.1f",
                              std::chrono::duration<double>(TSteady::now() - Started).count());
                Say(Prefix + "The history stored " + What + " after " + Seconds + " s");
            }
            return true;
        }
        Failing = true;
        // Taken after the attempt, so a slow store does not block Cancel or TakeNotices.
        std::unique_lock Hold(Lock);
        if (Tries == 1 && Settings.RetryFor.count() > 0 && !Cancelled) {
            char Seconds[32];
            std::snprintf(Seconds, sizeof Seconds, "%g", std::chrono::duration<double>(Settings.RetryFor).count());
            Notices.push_back(Prefix + "Cannot store " + What + " in the history " + Settings.Shown + ": " + Why +
                              "; trying again for " + Seconds + " s before the next unit");
        }
        // Gives up when another pause would pass the limit: with 2.5 s and instant failures,
        // attempts come at 0, 1 and 2 s. A limit of zero means one attempt.
        if (Cancelled || TSteady::now() + RetryPause > Until) break;
        Woken.wait_for(Hold, RetryPause, [&] { return Cancelled; });
        if (Cancelled) break;
    }
    Error = "Cannot store " + What + " in the history " + Settings.Shown + ": " + Why;
    Failing = true;
    return false;
}

void THistorySink::Cancel()
{
    std::lock_guard Hold(Lock);
    // Never reset: later calls to Store still make one attempt each.
    Cancelled = true;
    Woken.notify_all();
}

std::vector<std::string> THistorySink::TakeNotices()
{
    std::lock_guard Hold(Lock);
    return std::exchange(Notices, {});
}

// Takes Lock itself, so it must not be called with Lock held; the retry loop adds its notice
// directly for that reason.
void THistorySink::Say(const std::string& Text)
{
    std::lock_guard Hold(Lock);
    Notices.push_back(Text);
}

} // namespace vardex
