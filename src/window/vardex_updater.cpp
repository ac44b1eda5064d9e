// vardex-updater [--base-dir DIR] [SCRIPT]: the updater's window.
#include <QApplication>

#include <string>

#include "platform/exedir.h"
#include "runner/main_fich.h"
#include "version.h"
#include "window/about_box.h"
#include "window/control_mirror.h"
#include "window/main_window.h"
#include "window/program_icon.h"

int main(int argc, char** argv)
{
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
    MainFich.show();
    return QApplication::exec();
}
