// vardex-updater [SCRIPT]: the updater's window.
#include <QApplication>

#include "platform/exedir.h"
#include "ui/main_fich.h"
#include "ui/qt/about_box.h"
#include "ui/qt/control_mirror.h"
#include "ui/qt/main_window.h"
#include "ui/qt/program_icon.h"
#include "version.h"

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
    // Qt has taken its own options out of argv; what is left first is the script, used unchanged.
    if (argc > 1) Startup.ScriptArgument = argv[1];
    Startup.ExecutableDir = vardex::ExecutableDir();

    vardex::MainWindow MainFich(Startup);
    vardex::AboutBox AboutBox(&MainFich);
    MainFich.SetAboutBox(&AboutBox);
    MainFich.show();
    return QApplication::exec();
}
