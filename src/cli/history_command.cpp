/*
 * Prints the units of a history database or loads report files into it. The arguments are parsed
 * first, and help or a bad command line ends the run before a database is opened. After that the
 * same open store serves one of two paths: an import that feeds it line by line, or a query whose
 * callback prints JSON at once or gathers table rows for the end. Results go to stdout, complaints
 * to stderr, and the return value is the exit status. The Windows build still parses the options,
 * but offers nothing beyond the help.
 */
#include "cli/history_command.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "cli/exit_status.h"
#include "cli/history_options.h"
#include "cli/text_layout.h"
#ifndef _WIN32
#include "history/history_store.h"
#endif

namespace vardex {

#ifdef _WIN32

int RunHistoryCommand(const std::vector<std::string>& Args)
{
    std::string Error;
    const auto Options = ParseHistoryOptions(Args, Error);
    if (Options && Options->ShowHelp) {
        std::fputs(HistoryUsage, stdout);
        return exCompleted;
    }
    // A valid command line ends here too: with Options set the message says the feature is absent,
    // otherwise it is the parser's own error.
    std::fputs(HistoryUsageError(Options ? "the unit history is not available in the Windows build" : Error).c_str(),
               stderr);
    return exBadOptions;
}

#else

namespace {

using namespace history;

// Loads each file's lines; a line that is no unit's is said and skipped.
int Import(THistoryStore& Store, const std::vector<std::string>& Files)
{
    // One unreadable file or bad line makes the final status exRunFailed, while the remaining
    // lines and files are still loaded.
    int Status = exCompleted;
    for (const std::string& File : Files) {
        std::ifstream In(File, std::ios::binary);
        if (!In) {
            std::fprintf(stderr, "Cannot read %s\n", File.c_str());
            Status = exRunFailed;
            continue;
        }
        // Number counts blank and bad lines as well, so that a message points at the right line of
        // the file. Units counts only lines the store accepted: with one blank, one bad, two new
        // and one known line, the summary says 3 unit(s), 2 added, 1 stored before.
        int Number = 0, Units = 0, Added = 0;
        for (std::string Line; std::getline(In, Line);) {
            ++Number;
            // The stream is binary, so getline leaves the carriage return of a CRLF ending. It
            // goes before the blank test, which looks for spaces and tabs only.
            if (!Line.empty() && Line.back() == '\r') Line.pop_back();
            if (Line.find_first_not_of(" \t") == std::string::npos) continue;
            THistoryRecord Unit;
            std::string Error;
            if (!RecordFromReportLine(Line, Unit, Error)) {
                std::fprintf(stderr, "%s:%d: not a unit's report line: %s\n", File.c_str(), Number, Error.c_str());
                Status = exRunFailed;
                continue;
            }
            const TStoreResult Result = Store.Store(Unit, Error);
            if (Result == TStoreResult::Failed) {
                std::fprintf(stderr, "%s:%d: %s\n", File.c_str(), Number, Error.c_str());
                return exRunFailed; // the database is failing: the next lines would too
            }
            ++Units;
            if (Result == TStoreResult::Added) ++Added;
        }
        std::printf("%s: %d unit(s), %d added, %d stored before\n", File.c_str(), Units, Added, Units - Added);
        std::fflush(stdout);
    }
    return Status;
}

// An absent value and an empty one look the same in the table.
std::string OrDash(const std::optional<std::string>& Text) { return Text && !Text->empty() ? *Text : "-"; }

// Both separators count on every platform: C:\fw\a.hex and /fw/a.hex both give a.hex.
std::string BaseName(const std::string& Path)
{
    const size_t Slash = Path.find_last_of("/\\");
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

} // namespace

int RunHistoryCommand(const std::vector<std::string>& Args)
{
    std::string Error;
    const auto Options = ParseHistoryOptions(Args, Error);
    if (!Options) {
        std::fputs(HistoryUsageError(Error).c_str(), stderr);
        return exBadOptions;
    }
    if (Options->ShowHelp) {
        std::fputs(HistoryUsage, stdout);
        return exCompleted;
    }
    THistoryFilter Filter;
    Filter.Identification = Options->Identification;
    Filter.DeviceId = Options->DeviceId;
    Filter.Serial = Options->Serial;
    Filter.Port = Options->Port;
    Filter.Station = Options->Station;
    Filter.Result = Options->Result;
    if (Options->Since) {
        long long Since = 0;
        // The date is converted before the database is opened, so a bad one ends with the status
        // for bad options.
        if (!ParseIsoTime(*Options->Since, Since)) {
            std::fputs(HistoryUsageError("bad date: " + *Options->Since +
                                         " (YYYY-MM-DD, optionally THH:MM[:SS] "
                                         "and an offset)")
                           .c_str(),
                       stderr);
            return exBadOptions;
        }
        Filter.SinceMs = Since;
    }
    const bool Importing = !Options->Imports.empty();
    const auto Store = OpenHistory(Options->Database, Importing, Error);
    if (!Store) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return exBadOptions;
    }
    // The filter plays no part in an import; the parser has already refused the two together.
    if (Importing) return Import(*Store, Options->Imports);

    // The first row is the heading, so more than one row means that a unit was found.
    std::vector<std::vector<std::string>> Rows = {
        {"Start", "Station", "Port", "Unit", "Attempt", "Identification", "Device ID", "Serial", "Result", "Uploads"}};
    const bool Queried = Store->Query(
        Filter,
        [&](const THistoryRecord& Unit) {
            if (Options->Json) {
                // An indent of -1 keeps the object on one line, as JSON Lines needs. The replace
                // handler puts a substitute character for invalid UTF-8, where the default handler
                // would throw.
                std::printf("%s\n",
                            RecordJson(Unit).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
                return;
            }
            // Nineteen characters hold YYYY-MM-DDTHH:MM:SS; a fraction or an offset after them is
            // dropped from the table.
            std::string Start = Unit.Start.substr(0, 19);
            std::replace(Start.begin(), Start.end(), 'T', ' ');
            std::string Uploads;
            for (const THistoryUpload& Upload : Unit.Uploads)
                Uploads += (Uploads.empty() ? "" : ", ") + Upload.Command + " " + BaseName(Upload.Path);
            Rows.push_back({Start, Unit.Station, Unit.Port, Unit.Unit ? std::to_string(*Unit.Unit) : "-",
                            std::to_string(Unit.Attempt), OrDash(Unit.Identification), OrDash(Unit.DeviceId),
                            OrDash(Unit.Serial), Unit.Result, Uploads.empty() ? "-" : Uploads});
        },
        Error);
    if (!Options->Json) {
        // Rows gathered before a query failed are still printed, but "No unit matches" is said
        // only when the query ran to its end.
        if (Rows.size() > 1)
            std::fputs(TableText(Rows).c_str(), stdout);
        else if (Queried)
            std::printf("No unit matches.\n");
    }
    std::fflush(stdout);
    if (!Queried) {
        std::fprintf(stderr, "Cannot read the history: %s\n", Error.c_str());
        return exRunFailed;
    }
    return exCompleted;
}

#endif

} // namespace vardex
