// vardex-cli: the updater's runner without a window, for automation.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/history_command.h"
#include "cli/history_options.h"
#include "cli/options.h"
#include "cli/station.h"
#include "platform/exedir.h"
#include "script/script_check.h"
#include "serial/port_list.h"
#include "version.h"

using namespace vardex;

namespace {

// Runs the check a run starts with, and only that: the port is never opened.
// Unlike the run, it goes on past a problem, so that one pass finds them all.
int RunCheck(const TCliOptions& Options)
{
    const TScriptCheck Check = CheckScriptOfOptions(Options);
    const TUploadPlan* Described = nullptr;
    std::string Description;
    for (const auto& Upload : Check.Uploads) {
        // A line met again shares its plan, and so its description.
        if (Upload.get() != Described) Description = DescribeUpload(*(Described = Upload.get())) + "\n";
        std::fputs(Description.c_str(), stdout);
    }
    std::fflush(stdout);
    const std::string Script = ScriptPathOfOptions(Options);
    for (const TCheckProblem& Problem : Check.Problems) {
        std::string Hint = FileProblemHint(Problem.File, Problem.SearchedFolder);
        if (Problem.Line == 0 && Problem.File == TFileStatus::NotFound && Options.Script.empty() && !Options.ReadId)
            Hint = DefaultScriptHint(ExecutableDir());
        if (!Hint.empty()) std::fprintf(stderr, "%s\n", Hint.c_str());
        std::fprintf(stderr, "%s\n", DescribeProblem(Script, Problem).c_str());
    }
    return Check.Problems.empty() ? exCompleted : exCheckFailed;
}

int ListPorts(bool All)
{
    for (const TSerialPortInfo& Port : ListSerialPorts(All)) std::printf("%s\n", DescribeSerialPort(Port).c_str());
    for (const TPortMapping& Mapping : RemappedMenuPorts()) std::printf("%s\n", DescribePortMapping(Mapping).c_str());
    return exCompleted;
}

} // namespace

int main(int argc, char** argv)
{
    // A subcommand only as the first word: a script of that name is given as ./history.
    if (argc > 1 && std::string(argv[1]) == HistoryCommand)
        return RunHistoryCommand(std::vector<std::string>(argv + 2, argv + argc));
    std::string Error;
    const auto Options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc), Error);
    if (!Options) {
        std::fputs(CliUsageError(Error).c_str(), stderr);
        return exBadOptions;
    }
    if (Options->ShowHelp) {
        std::fputs(CliUsage, stdout);
        return exCompleted;
    }
    if (Options->ShowVersion) {
        std::printf("vardex-cli %s\n", VARDEX_VERSION);
        return exCompleted;
    }
    if (Options->ListPorts) return ListPorts(Options->AllPorts);
    if (Options->Check) return RunCheck(*Options);

    return RunStation(*Options);
}
