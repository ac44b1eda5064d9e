/*
 * Runs one station per port on a single event loop and turns their outcomes into one exit status.
 * RunStation first checks what can fail without a port (duplicate devices, file paths, the script
 * when there are several ports, the history), then builds the report, the progress board and the
 * stations, and starts them. The loop ends on a signal, or when each port is done and its record
 * settled. After that come the closing of the ports, a short wait for late records, the summary
 * and the choice of status. The script path found here serves the check, the hash and the record
 * alike.
 */
#include "cli/station.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/event_stream.h"
#include "cli/exit_status.h"
#ifndef _WIN32
#include "cli/history_sink.h"
#include "history/history_store.h"
#endif
#include "cli/port_labels.h"
#include "cli/port_station.h"
#include "cli/text_layout.h"
#include "platform/event_loop.h"
#include "platform/exedir.h"

namespace vardex {

// ReadId wins over a script given by name. The default is joined to ExecutableDir() without a
// separator, so that result has to end with one.
std::string ScriptPathOfOptions(const TCliOptions& Options)
{
    if (Options.ReadId) return "readid.ini";
    return Options.Script.empty() ? ExecutableDir() + "script.ini" : Options.Script;
}

namespace {

// "none" and "plain" are obeyed anywhere, and "bars" forces bars even when stderr is redirected.
// Any other value lets the terminal test decide: bars on a terminal, plain lines in a file or
// pipe.
TProgressMode ProgressModeOf(const TCliOptions& Options)
{
    if (Options.Progress == "none") return TProgressMode::None;
    if (Options.Progress == "plain") return TProgressMode::Plain;
    if (Options.Progress == "bars" || isatty(STDERR_FILENO) == 1) return TProgressMode::Bars;
    return TProgressMode::Plain;
}

// Prints one row per port on stdout: running counts and the last unit with Loop, otherwise just
// the single unit. A port that never had a unit shows "-" in the unit's columns, and so does the
// ID of a device that never gave one.
void PrintSummary(const std::vector<std::unique_ptr<TPortStation>>& Ports, bool Loop)
{
    std::vector<std::vector<std::string>> Rows;
    if (Loop)
        Rows.push_back({"Port", "Completed", "Failed", "Stopped", "Last device ID", "Last result", "Last time"});
    else
        Rows.push_back({"Port", "Device ID", "Result", "Time"});
    for (const auto& Port : Ports) {
        const TUnitRecord& Last = Port->Last();
        std::string Id = "-", Result = "-", Time = "-";
        if (Port->HasUnit()) {
            Id = Last.DeviceId.value_or("-");
            Result = Last.Result;
            char Seconds[32];
            std::snprintf(Seconds, sizeof Seconds, "%.1f s",
                          std::chrono::duration<double>(Last.End - Last.Start).count());
            Time = Seconds;
        }
        if (Loop)
            Rows.push_back({Port->PortName(), std::to_string(Port->Completed()), std::to_string(Port->Failed()),
                            std::to_string(Port->StoppedUnits()), Id, Result, Time});
        else
            Rows.push_back({Port->PortName(), Id, Result, Time});
    }
    std::fputs(TableText(Rows).c_str(), stdout);
    std::fflush(stdout);
}

// The same file under two names, as far as it can be told before it exists.
bool SameFile(const std::string& A, const std::string& B)
{
    // The error code keeps a path that cannot be resolved from throwing.
    std::error_code Ignored;
    return std::filesystem::weakly_canonical(A, Ignored) == std::filesystem::weakly_canonical(B, Ignored);
}

// The files a station writes, checked before any port opens.
std::string CheckStationFiles(const TCliOptions& Options, const std::vector<std::string>& TracePaths)
{
    std::string Error;
    if (!Options.ReportFile.empty() && !CheckRecordPath(Options.ReportFile, "report", Error)) return Error;
    // Each trace is compared with the report and then with the traces before it, so every pair is
    // tested once. With three ports the pairs are 1-0, 2-0 and 2-1.
    for (size_t I = 0; I < TracePaths.size(); ++I) {
        if (!Options.ReportFile.empty() && SameFile(TracePaths[I], Options.ReportFile))
            return "The trace " + TracePaths[I] + " would be the report file";
        for (size_t J = 0; J < I; ++J)
            if (SameFile(TracePaths[I], TracePaths[J])) return "Two ports would share the trace " + TracePaths[I];
    }
    return {};
}

// Opened before any port: a history that cannot be used is a bad option.
// Nothing, with Error empty, when no history is asked for.
std::shared_ptr<TRecordSink> OpenHistorySink(const TCliOptions& Options, bool Several, std::string& Error)
{
#ifdef _WIN32
    (void)Options, (void)Several, (void)Error;
    // Error stays empty, so the caller goes on as if no history had been asked for.
    return nullptr;
#else
    if (Options.History.empty()) return nullptr;
    auto Store = history::OpenHistory(Options.History, true, Error);
    // The null pointer alone looks like "no history"; the caller tells the two apart by the text
    // in Error.
    if (!Store) return nullptr;
    THistorySink::TSettings Settings;
    Settings.Shown = history::ShownTarget(Options.History);
    Settings.Station = Options.Station.empty() ? HostName() : Options.Station;
    Settings.Serial = Options.Serial;
    // The option is in seconds and may have a fraction: 2.5 becomes 2500 ms. Rounding avoids
    // losing a millisecond to an inexact product.
    Settings.RetryFor = std::chrono::milliseconds(std::llround(Options.HistoryRetrySeconds * 1000));
    Settings.Labelled = Several;
    return std::make_shared<THistorySink>(std::move(Store), std::move(Settings));
#endif
}

} // namespace

// The order of the locals matters as much as the order of the steps: they are destroyed in
// reverse, so the loop, the report and the board outlive the stations that were given them.
// Failures found before the loop starts return at once with a message on stderr.
int RunStation(const TCliOptions& Options)
{
    TEventLoop Loop;
    // No port given still means one station, with an empty name. Ports is therefore never empty,
    // and Stations.front() is valid once the stations are built.
    const std::vector<std::string> Ports = Options.Ports.empty() ? std::vector<std::string>{""} : Options.Ports;
    const bool Several = Ports.size() > 1;
    if (const std::string Error = SameDeviceTwice(Ports); !Error.empty()) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return exBadOptions;
    }
    const std::vector<std::string> Labels = PortLabels(Ports);
    std::vector<std::string> TracePaths;
    // TracePaths either stays empty or gets one path per port in the order of Ports, which lets
    // the station loop index both with I. Only several ports get a name made from the label; a
    // single port writes the very file given.
    if (!Options.TraceFile.empty())
        for (const std::string& Label : Labels)
            TracePaths.push_back(Several ? TracePathForPort(Options.TraceFile, FileSafeLabel(Label))
                                         : Options.TraceFile);
    if (const std::string Error = CheckStationFiles(Options, TracePaths); !Error.empty()) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return exBadOptions;
    }
    // One port checks as it always has, on the runner's first step; several share one check before any opens.
    // Its plan of uploads gives the progress its bytes.
    const TScriptCheck Check = CheckScriptOfOptions(Options);
    if (Several) {
        if (!Check.Error.empty()) {
            // Relies on a check with an Error also having at least one entry in Problems.
            const TCheckProblem& First = Check.Problems.front();
            if (const std::string Hint = FileProblemHint(First.File, First.SearchedFolder); !Hint.empty())
                std::fprintf(stderr, "%s\n", Hint.c_str());
            std::fprintf(stderr, "%s\n", Check.Error.c_str());
            return exCheckFailed;
        }
    }

    std::string HistoryError;
    const std::shared_ptr<TRecordSink> History = OpenHistorySink(Options, Several, HistoryError);
    if (!HistoryError.empty()) {
        std::fprintf(stderr, "%s\n", HistoryError.c_str());
        return exBadOptions;
    }

    // A steady clock, so that setting the system time during a run cannot distort the "Completed
    // in" figure.
    const auto Began = std::chrono::steady_clock::now();
    TStationFacts Facts;
    Facts.Script = ScriptPathOfOptions(Options);
    // Taken once before the ports start, so all ports record the same hash; it is empty when the
    // script cannot be read.
    Facts.ScriptSha256 = Sha256OfFile(Facts.Script);
    Facts.Uploads = Check.Uploads;
    // Holds the history beside this function's own pointer. Its destructor cancels the sink, which
    // ends retries when the function returns.
    TReport Report(Options.ReportFile, History);
    const TProgressMode Mode = ProgressModeOf(Options);
    std::unique_ptr<TProgressBoard> Board;
    // Only several ports with bars need a shared block; otherwise Board stays null and each view
    // draws its own progress.
    if (Several && Mode == TProgressMode::Bars) Board = std::make_unique<TProgressBoard>(stderr, Ports.size());
    // What the history says of its retries, from its worker, said here on the loop's thread.
    const auto ShowHistoryNotices = [&] {
        if (!History) return;
        for (const std::string& Notice : History->TakeNotices()) {
            // The block is lifted before the notice is printed and drawn again after it, so the
            // notice ends up above the bars instead of inside them.
            if (Board) Board->Clear();
            std::fprintf(stderr, "%s\n", Notice.c_str());
            if (Board) Board->Draw();
            std::fflush(stderr);
        }
    };
    // Declared before Stream, so the stream is destroyed first and its callback cannot reach
    // stations that are already gone.
    std::vector<std::unique_ptr<TPortStation>> Stations;
    TEventStream Stream(Loop, [&](const std::string& Text) {
        // Opening the stream comes before the first station is made, hence the test for an empty
        // list. Stream notices concern no single port, so the first one shows them.
        if (!Stations.empty()) Stations.front()->ShowNotice(Text);
    });
    if (!Options.EventsFile.empty()) {
        std::string Error;
        if (!Stream.Open(Options.EventsFile, Error)) {
            std::fprintf(stderr, "%s\n", Error.c_str());
            return exBadOptions;
        }
        Facts.Stream = &Stream;
    }
    // One flag for all the ports' views: an error on one port silences the plain progress lines of
    // the others.
    const auto ErrorShown = std::make_shared<bool>(false);
    for (size_t I = 0; I < Ports.size(); ++I) {
        auto Station =
            std::make_unique<TPortStation>(Options, Ports[I], Labels[I], Loop, Several, Board.get(), I, Mode);
        std::string Error;
        if (!TracePaths.empty() && !Station->OpenTrace(TracePaths[I], Error)) {
            std::fprintf(stderr, "%s\n", Error.c_str());
            return exBadOptions;
        }
        if (Several) Station->ShareErrorShown(ErrorShown);
        Stations.push_back(std::move(Station));
    }

    int Signalled = 0;
    int MidRun = 0;
    Loop.OnInterrupt = [&](int Signal) {
        // Signalled keeps the first signal, which later decides the exit status, and MidRun is not
        // counted twice.
        if (Signalled != 0) return; // a second Ctrl-C while stopping changes nothing
        Signalled = Signal;
        for (auto& Station : Stations)
            if (Station->Stop(Signal)) ++MidRun;
        Loop.Quit();
    };
    Loop.OnStatusRequest = [&] {
        for (auto& Station : Stations) Station->ShowWhereItStands();
    };
    auto AllSettled = [&] {
        // After a signal a port need not be done, but its record must still be settled. Without a
        // signal both are required.
        return std::all_of(Stations.begin(), Stations.end(), [&](const auto& Station) {
            return (Station->IsDone() || Signalled != 0) && Station->RecordSettled();
        });
    };
    // Records still on their way when every port is done are waited for at this pace.
    const auto Settling = Loop.AddTimer([&] {
        if (AllSettled()) Loop.Quit();
    });
    auto QuitWhenAllDone = [&] {
        // Handed to each station through Begin. The last port can be done while its record is
        // still being written; then the timer above takes over the check, since no other port may
        // be left to call this again.
        if (AllSettled())
            Loop.Quit();
        else
            Loop.SetTimer(Settling, true, 10);
    };
    const auto Notices = Loop.AddTimer(ShowHistoryNotices);
    // Without a history there is nothing to poll, so the timer is left unset.
    if (History) Loop.SetTimer(Notices, true, 100);
    // Begin comes after the handlers and timers are in place, since a station may need them from
    // its first step.
    for (auto& Station : Stations) Station->Begin(Report, Facts, QuitWhenAllDone);
    Loop.Run();
    // Picks up notices that arrived after the timer's last tick.
    ShowHistoryNotices();
    for (auto& Station : Stations) Station->Close();
    Facts.Stream = nullptr; // the stream goes before the ports
    // A stop waits a moment for the records of the units it ended, never for a writer stuck in the kernel.
    for (int Waited = 0; Waited < 50 && !AllSettled(); ++Waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Comes after the wait of at most 50 times 10 ms, so a record that settled within that half
    // second is judged by its outcome.
    for (auto& Station : Stations) Station->NoteRecordFailure();

    if (Several || Options.Loop) PrintSummary(Stations, Options.Loop);
    if (Several && MidRun > 0) {
        std::fprintf(stderr, "Stopped during a run on %d port(s): the devices may be partly written\n", MidRun);
        std::fflush(stderr);
    }
    // A record not written outweighs everything: the line must know a unit went unrecorded.
    int Unrecorded = 0;
    // A record still unsettled after the wait counts as unrecorded, like one that failed. The
    // count is of ports, not of units.
    for (const auto& Station : Stations)
        if (Station->RecordFailed() || !Station->RecordSettled()) ++Unrecorded;
    if (Unrecorded > 0) {
        if (History && History->Failed())
            std::fprintf(stderr, "The record of a unit is not stored in the history on %d port(s)\n", Unrecorded);
        else
            std::fprintf(stderr, "The report line of a unit is not written on %d port(s)\n", Unrecorded);
        return exRecordNotWritten;
    }
    // Ctrl-C, signal 2, gives exSignalBase + 2. With Loop a signal is the normal way to end, so
    // the ports' last results decide instead.
    if (Signalled != 0 && !Options.Loop) return exSignalBase + Signalled;
    if (!Several && !Options.Loop && Stations.front()->LastStatus() == exCompleted) {
        std::fprintf(stderr, "Completed in %.1f s\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count());
        std::fflush(stderr);
    }
    // The first port, in the order given, whose last unit (or failure that made none) did not complete.
    for (const auto& Station : Stations)
        if (Station->HasStatus() && Station->LastStatus() != exCompleted) return Station->LastStatus();
    // Ports without a status do not count as failures, so a looping station stopped before its
    // first unit also ends here.
    return exCompleted;
}

// Takes the script from ScriptPathOfOptions, the same path that RunStation hashes and records, so
// the check and the record speak of one file.
TScriptCheck CheckScriptOfOptions(const TCliOptions& Options)
{
    TRunSettings Settings = RunSettingsOf(Options, "");
    Settings.Script = ScriptPathOfOptions(Options);
    return CheckRun(Settings);
}

} // namespace vardex
