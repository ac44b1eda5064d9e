// vardex-updater [--base-dir DIR] [SCRIPT]: the updater's window.
#include <QApplication>

#include <cstdio>
#include <string>

#include "platform/exedir.h"
#include "runner/main_fich.h"
#include "version.h"
#include "window/about_box.h"
#include "window/control_mirror.h"
#include "window/main_window.h"
#include "window/program_end.h"
#include "window/program_icon.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr const char* Usage = "usage: vardex-updater [--base-dir DIR] [SCRIPT]\n"
                              "       vardex-updater --help | --version\n"
                              "Opens the updater's window; START runs SCRIPT (default: script.ini beside\n"
                              "the program) on the port chosen in the Port menu.\n"
                              "\n"
                              "  --base-dir DIR  where the script's Intel HEX files are (default: the\n"
                              "                  program's folder); --base-dir=DIR too\n"
                              "  --help          print this text and exit\n"
                              "  --version       print the version and exit\n"
                              "\n"
                              "Qt's own options (-platform, -display, ...) are taken as well. A signal\n"
                              "(SIGTERM, SIGINT, SIGHUP, ...) stops a run as STOP does, closes the port\n"
                              "and ends the program with status 128 + the signal's number.\n";

// --help and --version need no display: they are answered before Qt starts.
// Returns the exit status, or -1 to open the window.
int AnswerInfoOptions(int argc, char** argv)
{
    const char* Text = nullptr;
    std::string Version;
    for (int I = 1; I < argc && !Text; ++I) {
        const std::string Argument = argv[I];
        if (Argument == "--base-dir")
            ++I;
        else if (Argument == "--help")
            Text = Usage;
        else if (Argument == "--version")
            Text = (Version = std::string("vardex-updater ") + VARDEX_VERSION + "\n").c_str();
    }
    if (!Text) return -1;
#ifdef _WIN32
    // A window program has no console: print to the one it was started from,
    // unless its output already goes somewhere.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN && AttachConsole(ATTACH_PARENT_PROCESS))
        std::freopen("CONOUT$", "w", stdout);
#endif
    std::fputs(Text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int Status = AnswerInfoOptions(argc, argv); Status >= 0) return Status;
    // The main window keeps its pixel sizes and only the dialogs follow the
    // desktop's font size; Qt's own scaling would grow everything, by
    // fractions that blur frames, and hide the real resolution from the dialogs.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication Application(argc, argv);
    QApplication::setApplicationName(vardex::ToQString(vardex::AppTitle));
    QApplication::setApplicationVersion(QStringLiteral(VARDEX_VERSION));
    QApplication::setWindowIcon(QIcon(vardex::ProgramIcon()));

    vardex::TMainFich::TStartup Startup;
    Startup.ExecutableDir = vardex::ExecutableDir();
    // Qt has taken its own options out of argv. --base-dir points a desktop
    // entry or a technician at a firmware folder; the script is used unchanged.
    for (int I = 1; I < argc; ++I) {
        const std::string Argument = argv[I];
        std::string BaseDir;
        if (Argument == "--base-dir" && I + 1 < argc)
            BaseDir = argv[++I];
        else if (Argument.rfind("--base-dir=", 0) == 0)
            BaseDir = Argument.substr(11);
        else if (Startup.ScriptArgument.empty())
            Startup.ScriptArgument = Argument;
        if (!BaseDir.empty()) Startup.HexBaseDir = vardex::WithTrailingSeparator(BaseDir);
    }

    vardex::MainWindow MainFich(Startup);
    vardex::AboutBox AboutBox(&MainFich);
    MainFich.SetAboutBox(&AboutBox);
    vardex::TProgramEnd Ending(MainFich);
    MainFich.show();
    return QApplication::exec();
}
