// Whole runs started from the window against the simulated device.
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/example_run.h"
#include "common/temp_dir.h"
#include "modal_watcher.h"
#include "wait_until.h"
#include "window/main_window.h"

using namespace vardex;
using vardex::test::TChildProcess;
using vardex::test::TModalWatcher;
using vardex::test::TTempDir;
using vardex::test::WaitUntil;

namespace {

// Plays whole programming runs through the real window, with a simulated device in a child process
// on the other end of the line, and checks what the user would see. StartDeviceAndWindow starts
// the device, learns its line from its first output, writes the script and opens the window on
// that line. Each test then clicks START and waits in an event loop, while a TModalWatcher closes
// the boxes that would otherwise block it. The HEX images are copied once for all the tests; the
// window, the device and script.ini are made anew for each.
const QString IdlePrompt = "Click on button START to begin program operation";

} // namespace

class WindowRunTest : public QObject {
    Q_OBJECT

    TTempDir Dir{"window-run"};
    // Declared before Window, so that even without cleanup the window is destroyed first and the
    // device outlives it.
    std::unique_ptr<TChildProcess> Device;
    std::unique_ptr<MainWindow> Window;

    // Starts the simulated device and opens the window on its line.
    void StartDeviceAndWindow(const QString& ScriptText, const std::vector<std::string>& DeviceOptions = {},
                              const std::string& HexBaseDir = {})
    {
        std::vector<std::string> Argv{VARDEX_DEVSIM, "--quiet"};
        Argv.insert(Argv.end(), DeviceOptions.begin(), DeviceOptions.end());
        Device = std::make_unique<TChildProcess>(Argv);
        // The first line the device prints names its device file. An empty or unexpected answer is
        // caught by the check below instead of surfacing later as a port error.
        const QString DevicePath = QString::fromStdString(Device->ReadLine(5)).trimmed();
        QVERIFY(DevicePath.startsWith("/dev/"));

        QFile Script(QString::fromStdString(Dir.File("script.ini")));
        QVERIFY(Script.open(QIODevice::WriteOnly));
        Script.write(ScriptText.toLatin1());
        Script.close();

        TMainFich::TStartup Startup;
        Startup.ScriptArgument = Script.fileName().toStdString();
        Startup.ExecutableDir = Dir.Str() + "/";
        Startup.WorkingDirectory = Dir.Str();
        Startup.HexBaseDir = HexBaseDir;
        Window = std::make_unique<MainWindow>(Startup);
        // Set before START is clicked, so the run opens the simulated line and not the port chosen
        // in the menu.
        Window->Form().PortOverride = DevicePath.toStdString();
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        // The button is captioned "Start" until the first idle tick. Once it reads START the idle
        // prompt is already in the status list, which the tests expect as its first line.
        QTRY_COMPARE(Window->Start->text(), "START");
    }

    QStringList StatusLines() const { return Window->MemoStatus->toPlainText().split('\n'); }

private slots:
    void initTestCase()
    {
        // QFile::copy does not overwrite and fails if the target exists, so this belongs here, run
        // once on a fresh folder, and not in a step repeated for each test.
        for (const char* Image : {"boot.hex", "bank0.hex", "bank3.hex"})
            QVERIFY(QFile::copy(QString(EXAMPLES_DIR "/") + Image, QString::fromStdString(Dir.File(Image))));
    }

    void cleanup()
    {
        // The window goes first because closing its port still exchanges data with the device,
        // which must be alive for that.
        Window.reset();
        Device.reset();
    }

    void wholeRunFromStart()
    {
        QFile Example(EXAMPLES_DIR "/script.ini");
        QVERIFY(Example.open(QIODevice::ReadOnly));
        StartDeviceAndWindow(QString::fromLatin1(Example.readAll()));

        bool CommandBarFilled = false;
        // Closing the port in cleanup still serves the device's replies: the
        // watch must not outlive this function's locals.
        const std::unique_ptr<QObject> Watch = std::make_unique<QObject>();
        // The bar is back at 0 when the run is over, so only its signal can show that it was ever
        // full. Value > 1 leaves out a bar whose range is trivial: 1 of 1 does not count.
        connect(Window->ProgressBar1, &QProgressBar::valueChanged, Watch.get(), [&](int Value) {
            if (Value == Window->ProgressBar1->maximum() && Value > 1) CommandBarFilled = true;
        });
        TModalWatcher Boxes([](QWidget& Modal) { Modal.close(); });

        QTest::mouseClick(Window->Start, Qt::LeftButton);
        QTRY_COMPARE(Window->Start->text(), "STOP");
        QVERIFY(!Window->Port1->menuAction()->isEnabled());
        // The prompt alone would not do, as it is also the line the list begins with; the
        // completion line must be there and the prompt must have come back after it.
        QVERIFY(WaitUntil(
            [&] { return StatusLines().contains("Program operation completed") && StatusLines().last() == IdlePrompt; },
            60000));

        QCOMPARE(Boxes.Seen, 0);
        // The whole list is compared, not just searched, so an extra, missing or reordered line
        // fails: prompt, the run's lines, prompt.
        QStringList Expected = {IdlePrompt};
        for (const std::string& Line : vardex::test::ExampleRunStatusLines) Expected << QString::fromStdString(Line);
        Expected << IdlePrompt;
        QCOMPARE(StatusLines(), Expected);
        QVERIFY(CommandBarFilled);
        QCOMPARE(Window->ProgressBar1->value(), 0);
        // The first bar is cleared after the run but the second stays full. A maximum above 1
        // shows that it was given a real range.
        QVERIFY(Window->ProgressBar2->maximum() > 1);
        QCOMPARE(Window->ProgressBar2->value(), Window->ProgressBar2->maximum());
        QCOMPARE(Window->Start->text(), "START");
        QVERIFY(Window->Port1->menuAction()->isEnabled());

        // Back to idle the identifier is gone, and so is it from the title.
        QCOMPARE(Window->windowTitle(), "Stellmark Vardex Updater  (Device Id Unknown)");
    }

    void stopDuringRun()
    {
        // The device never acknowledges the bank erase: only STOP ends this run.
        StartDeviceAndWindow("P0 bank0.hex\n", {"--fault", "erase:silent"});
        TModalWatcher Boxes([](QWidget& Modal) { Modal.close(); });
        // The notice names its own delay: 1000 ms becomes "1 s" in the text expected below.
        Window->Form().SilenceNoticeMs = 1000;
        const QString Silent = "Device silent for 1 s: still waiting, STOP ends the run";

        QTest::mouseClick(Window->Start, Qt::LeftButton);
        QVERIFY2(WaitUntil([&] { return StatusLines().contains("Erase Bank0"); }, 10000),
                 qPrintable(StatusLines().join('|')));
        QVERIFY(WaitUntil([&] { return StatusLines().contains(Silent); }, 5000));
        // One and a half times the notice delay: a notice repeated every 1000 ms would be in the
        // list twice by then.
        QTest::qWait(1500);
        QCOMPARE(StatusLines().count(Silent), 1);
        QCOMPARE(StatusLines().last(), Silent);
        QCOMPARE(Window->Start->text(), "STOP");
        QVERIFY(Window->Form().ComLink->Opened());
        QCOMPARE(Window->windowTitle(), "Stellmark Vardex Updater  (Device Id : 1A2B)");

        QTest::mouseClick(Window->Start, Qt::LeftButton);
        // Compared without waiting: STOP must finish the run within the click itself.
        QCOMPARE(Window->Start->text(), "START");
        const QStringList Lines = StatusLines();
        QCOMPARE(Lines.last(), IdlePrompt);
        // Only the two ends are compared, so the name of the interrupted step, which stands
        // between the quotes, is left open.
        QVERIFY2(Lines.at(Lines.size() - 2).startsWith("Stopped during \"") &&
                     Lines.at(Lines.size() - 2).endsWith("\": the device may be partly written"),
                 qPrintable(Lines.join('|')));
        QCOMPARE(Window->windowTitle(), "Stellmark Vardex Updater  (Device Id Unknown)");
        QVERIFY(!Window->Form().ComLink->Opened());
        QVERIFY(Window->Port1->menuAction()->isEnabled());
        QCOMPARE(Window->Timer1->interval(), 500);
        // Leaves the watcher about ten of its 10 ms rounds to find a box that comes late.
        QTest::qWait(100);
        QCOMPARE(Boxes.Seen, 0);
    }

    // The window pointed at a firmware folder says where it looked, before the error.
    void missingHexFileSaysWhereItWasLookedFor()
    {
        // This folder is never created, while bank3.hex does lie in the folder above it. The run
        // can therefore fail only if the given base folder is used in place of the script's own.
        const std::string Firmware = Dir.Str() + "/firmware/";
        StartDeviceAndWindow("P3 bank3.hex\n", {}, Firmware);
        QStringList BoxTexts;
        TModalWatcher Boxes([&](QWidget& Modal) {
            if (auto* Box = qobject_cast<QMessageBox*>(&Modal)) BoxTexts << Box->text();
            Modal.close();
        });
        QTest::mouseClick(Window->Start, Qt::LeftButton);
        // If the box was already shown and closed during the click, this returns at once, since
        // WaitUntil tests its condition before it enters the loop.
        QVERIFY(WaitUntil([&] { return Boxes.Seen == 1; }, 10000));
        const QStringList Lines = StatusLines();
        const QString Hint =
            QString::fromStdString("HEX files are looked for in " + Firmware + "; --base-dir names another folder");
        const qsizetype At = Lines.indexOf(Hint);
        QVERIFY2(At >= 0, qPrintable(Lines.join('|')));
        // The hint must stand directly above the error, with nothing between them.
        QCOMPARE(Lines.at(At + 1), QString::fromStdString(Firmware + "bank3.hex File not found !!!"));
        QCOMPARE(BoxTexts, QStringList{QString::fromStdString(Firmware + "bank3.hex File not found !!!")});
    }
};

QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"
