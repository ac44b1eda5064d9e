// vardex-cli: the updater's runner without a window, for automation.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/event_loop.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/terminal_view.h"
#include "platform/exedir.h"
#include "serial/port_list.h"
#include "serial/port_names.h"
#include "ui/main_fich.h"
#include "ui/script_check.h"
#include "version.h"

using namespace vardex;

namespace {

void ApplyOptions(TMainFich& Form, const TCliOptions& Options)
{
    if (!Options.Port.empty()) {
        if (const int Number = MenuPortNumber(Options.Port); Number != 0)
            Form.ComClick(*Form.PortItems()[static_cast<size_t>(Number - 1)]);
        else
            Form.PortOverride = Options.Port;
    }
    if (Options.Auto) Form.MAutoClick();
    for (const std::string& Group : Options.SkipGroups) {
        if (Group == "keyb") Form.CompSel.CBKeyb.SetChecked(false);
        if (Group == "prom") Form.CompSel.CBProm1.SetChecked(false);
        if (Group == "cpld") Form.CompSel.CBCpld.SetChecked(false);
    }
    Form.ReplyTimeoutMs = static_cast<uint32_t>(std::ceil(Options.TimeoutSeconds * 1000));
    Form.WaitDeviceMs = static_cast<uint32_t>(std::ceil(Options.WaitDeviceSeconds * 1000));
    Form.ComLink->LowLatency = Options.LowLatency;
}

// Runs the check a run starts with, and only that: the port is never opened.
int RunCheck(const TCliOptions& Options)
{
    std::string ScriptPath = Options.Script.empty() ? ExecutableDir() + "script.ini" : Options.Script;
    if (Options.ReadId) ScriptPath = "readid.ini";
    TComponentSelection Selection;
    Selection.Manual = !Options.Auto;
    for (const std::string& Group : Options.SkipGroups) {
        if (Group == "keyb") Selection.Keyb = false;
        if (Group == "prom") Selection.Prom = false;
        if (Group == "cpld") Selection.Cpld = false;
    }
    std::vector<std::string> Script;
    std::string Error;
    if (LoadScript(ScriptPath, Script, Error)) {
        const TScriptCheck Check =
            CheckScript(Script, Options.BaseDir.empty() ? ExecutableDir() : Options.BaseDir, Selection);
        Error = Check.Error;
        if (Error.empty()) {
            for (const TUploadPlan& Upload : Check.Uploads) std::printf("%s\n", DescribeUpload(Upload).c_str());
            return exCompleted;
        }
    }
    std::fprintf(stderr, "%s\n", Error.c_str());
    return exCheckFailed;
}

int ListPorts(bool All)
{
    for (const TSerialPortInfo& Port : ListSerialPorts(All)) std::printf("%s\n", DescribeSerialPort(Port).c_str());
    return exCompleted;
}

} // namespace

int main(int argc, char** argv)
{
    std::string Error;
    const auto Options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc), Error);
    if (!Options) {
        std::fprintf(stderr, "%svardex-cli: %s\n", CliUsage, Error.c_str());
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

    TEventLoop Loop;
    TMainFich::TStartup Startup;
    Startup.ScriptArgument = Options->Script;
    Startup.ExecutableDir = ExecutableDir();
    Startup.HexBaseDir = Options->BaseDir;
    TMainFich Form(Startup);
    TTerminalView View(Form, stdout, stderr, isatty(STDERR_FILENO) == 1);
    ApplyOptions(Form, *Options);

    int Status = exRunFailed;
    Form.ShowDetail = [&](const std::string& Text) { View.ShowDetail(Text); };
    Form.ComLink->OnLowLatencyAdvice = [&](const std::string& Text) { View.ShowDetail(Text); };
    Form.ShowErrorBox = [&](const std::string& Text) {
        View.ShowError(Text);
        Status = ExitStatusFor(Form.LastOutcome);
        Loop.Quit();
    };
    Form.OnRunCompleted = [&] {
        Status = exCompleted;
        Loop.Quit();
    };
    bool Stopping = false;
    Loop.OnInterrupt = [&](int Signal) {
        if (Stopping) return; // a second Ctrl-C while stopping changes nothing
        Stopping = true;
        const std::string Notice = Form.StopNotice();
        if (Form.IsRunInProgress()) Form.StartClick(); // as STOP does
        View.ShowError(Notice);
        Status = exSignalBase + Signal;
        Loop.Quit();
    };
    Loop.WatchTimer(Form.Timer1, [&] { Form.Timer1Timer(); });

    if (Options->ReadId)
        Form.ReadIdClick();
    else
        Form.StartClick();
    Form.Timer1Timer(); // no need to wait a whole idle interval for the first step
    Loop.Run();
    Form.FormClose(); // closes the port
    View.Finish();
    return Status;
}
