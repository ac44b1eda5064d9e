// The window, its menus and dialogs, without a device.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

#ifndef _WIN32
#include "common/pty_pair.h"
#endif
#include "modal_watcher.h"
#include "window/about_box.h"
#include "window/comp_sel_dialog.h"
#include "window/main_window.h"

using namespace vardex;
using vardex::test::TModalWatcher;

namespace {

// Exercises the window with no device attached: layout, menus, title, focus, key handling, error
// boxes and dialogs, all through the real widgets. A test writes the readid.ini or script.ini it
// needs, builds the window on a temporary folder, usually shows it, then sends clicks or key
// events and compares captions, status lines or painted pixels. Runs are led to a missing script,
// a port that cannot be opened or a pseudo-terminal nobody answers on. A TModalWatcher reads and
// closes boxes from inside their own loops, and cleanup removes the window, the files and the port
// variable after each test.
QAction* FindAction(const QList<QAction*>& Actions, const QString& Text)
{
    // The text is compared with its mnemonic mark, so "Com &4" is found and "Com 4" is not.
    for (QAction* Action : Actions)
        if (Action->text() == Text) return Action;
    // The callers use the result unchecked; the texts they pass are ones that the menus test pins.
    return nullptr;
}

// Written when the window goes idle: on the first timer tick and again after a run.
const QString IdlePrompt = "Click on button START to begin program operation";

// The colour of a widget's pixel, as painted.
QColor PaintedAt(QWidget& Widget, QPoint Point) { return Widget.grab().toImage().pixelColor(Point); }

// Keeps the order of the actions, so comparing the result pins the order of a menu as well as its
// wording.
QStringList Texts(const QList<QAction*>& Actions)
{
    QStringList Result;
    for (QAction* Action : Actions) Result << Action->text();
    return Result;
}

} // namespace

// Qt Test runs all the slots on one object, so whatever a test leaves in the members, the folder
// or the environment reaches the next one unless cleanup clears it.
class WindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir Dir;
    std::unique_ptr<MainWindow> Window;

    // Builds the window but does not show it, which is enough for tests of the model, the actions
    // or the status text. Without an argument START runs script.ini from the temporary folder.
    void CreateWindow(const QString& ScriptArgument = {})
    {
        TMainFich::TStartup Startup;
        // The executable's folder is given with its trailing slash, the working directory without
        // one.
        Startup.ExecutableDir = Dir.path().toStdString() + "/";
        Startup.WorkingDirectory = Dir.path().toStdString();
        Startup.ScriptArgument = ScriptArgument.toStdString();
        Window = std::make_unique<MainWindow>(Startup);
    }

    void ShowWindow()
    {
        Window->show();
        // Geometry, painted pixels and focus can be relied on only once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    }

    // An empty file is enough to make the Read Id and Quit buttons appear; text is needed only by
    // a test that expects a run to read it. The file is closed on return, so its contents are on
    // disk before the window looks.
    void WriteReadIdFile(const QByteArray& Text = {})
    {
        QFile File(Dir.filePath("readid.ini"));
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(Text);
    }

    // Opened without the text flag, so "\n" is written as it stands on Windows too.
    void WriteScript(const QByteArray& Text)
    {
        QFile File(Dir.filePath("script.ini"));
        QVERIFY(File.open(QIODevice::WriteOnly));
        File.write(Text);
    }

    // An empty list gives one empty string, not an empty QStringList, so last() can be called
    // before anything has been written.
    QStringList StatusLines() const { return Window->MemoStatus->toPlainText().split('\n'); }

    // A menu port that cannot be opened: on Linux COM2, led to a missing
    // device; on Windows, where COMn is always \\.\COMn, COM9.
    static int UnopenablePort()
    {
#ifdef _WIN32
        return 9;
#else
        // Called before CreateWindow, so that the menu item can show this path; cleanup unsets the
        // variable.
        qputenv("VARDEX_COM2", "/nonexistent/vardex-port");
        return 2;
#endif
    }

private slots:
    // Also runs after every data row, so a readid.ini written for one row is gone before the next.
    void cleanup()
    {
        Window.reset();
        QFile::remove(Dir.filePath("readid.ini"));
        QFile::remove(Dir.filePath("script.ini"));
        qunsetenv("VARDEX_COM2");
    }

    // The rectangles are x, y, width and height within the client area, without the menu bar. The
    // columns close up: Quit ends at 369 + 137 = 506, just where the bars and the status list end,
    // 22 + 484.
    void controlsAndGeometry_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QRect>("Geometry");
        QTest::addColumn<QString>("Caption");
        // This is the caption before the first timer tick, which changes it to START; the test has
        // to read it before then.
        QTest::newRow("Start") << "Start" << QRect(180, 173, 169, 41) << "Start";
        QTest::newRow("ProgressBar1") << "ProgressBar1" << QRect(22, 120, 484, 17) << "";
        QTest::newRow("MemoStatus") << "MemoStatus" << QRect(22, 8, 484, 105) << "";
        QTest::newRow("ReadId") << "ReadId" << QRect(22, 173, 137, 41) << "Read Id";
        QTest::newRow("Quit") << "Quit" << QRect(369, 173, 137, 41) << "Quit";
        QTest::newRow("ProgressBar2") << "ProgressBar2" << QRect(22, 145, 484, 17) << "";
    }

    void controlsAndGeometry()
    {
        QFETCH(QString, Name);
        QFETCH(QRect, Geometry);
        QFETCH(QString, Caption);
        CreateWindow();
        ShowWindow();
        QWidget* Client = Window->centralWidget();
        // The right margin equals the left one: 506 + 22 = 528. At the bottom 173 + 41 + 9 = 223.
        QCOMPARE(Client->size(), QSize(528, 223));
        QCOMPARE(Client->mapTo(Window.get(), QPoint(0, 0)), QPoint(0, Window->menuBar()->height()));
        // Equal limits are what keeps the user from resizing the window, in line with the absent
        // maximize button.
        QCOMPARE(Window->minimumSize(), Window->maximumSize());
        QVERIFY(!(Window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(Window->windowFlags() & Qt::WindowMinimizeButtonHint);

        const QMap<QString, QWidget*> Controls = {{"Start", Window->Start},
                                                  {"ProgressBar1", Window->ProgressBar1},
                                                  {"MemoStatus", Window->MemoStatus},
                                                  {"ReadId", Window->ReadId},
                                                  {"Quit", Window->Quit},
                                                  {"ProgressBar2", Window->ProgressBar2}};
        // A name missing from the map would give a null pointer, so the rows and the map must hold
        // the same names.
        QWidget* Control = Controls.value(Name);
        QCOMPARE(Control->parentWidget(), Client);
        QCOMPARE(Control->geometry(), Geometry);
        // pixelSize is -1 for a font sized in points, so this also proves that the size is set in
        // pixels and does not grow with the screen's resolution, as the fixed rectangles require.
        QCOMPARE(Control->font().pixelSize(), 16);
        // Each cast picks the checks that fit the kind of control. The empty captions in the rows
        // of the bars and the list are not compared with anything.
        if (auto* Button = qobject_cast<QPushButton*>(Control)) QCOMPARE(Button->text(), Caption);
        if (auto* Bar = qobject_cast<QProgressBar*>(Control)) QVERIFY(!Bar->isTextVisible());
        if (auto* Memo = qobject_cast<QPlainTextEdit*>(Control)) {
            QVERIFY(Memo->isReadOnly());
            QCOMPARE(Memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        }
    }

    void menus()
    {
        CreateWindow();
        ShowWindow();
        const QList<QAction*> Bar = Window->menuBar()->actions();
        QCOMPARE(Texts(Bar), QStringList({"&Port", "&Mode", "&Speed", "&About"}));
        // Mode and Speed are hidden from the bar, but their actions exist and can still be
        // triggered, as componentSelectionFollowsModel does.
        QList<bool> Visible;
        for (QAction* Menu : Bar) Visible << Menu->isVisible();
        QCOMPARE(Visible, QList<bool>({true, false, false, true}));

        QCOMPARE(Texts(Window->Port1->actions()), QStringList({"Com &1", "Com &2", "Com &3", "Com &4", "Com &5",
                                                               "Com &6", "Com &7", "Com &8", "Com &9"}));
        QCOMPARE(Texts(Window->Program1->actions()), QStringList({"&Auto", "&Manual"}));
        QCOMPARE(Texts(Window->Speed1->actions()), QStringList({"Fast", "Slow"}));
        QCOMPARE(Texts(Window->About1->actions()), QStringList({"Stellmark Vardex Updater"}));
        // The choices of a new window: the first port, manual mode, fast speed.
        QVERIFY(FindAction(Window->Port1->actions(), "Com &1")->isChecked());
        QVERIFY(FindAction(Window->Program1->actions(), "&Manual")->isChecked());
        QVERIFY(FindAction(Window->Speed1->actions(), "Fast")->isChecked());
    }

    void portItemsAreRadio()
    {
        CreateWindow();
        const QList<QAction*> Ports = Window->Port1->actions();
        auto CheckedPorts = [&] {
            QStringList Checked;
            for (QAction* Port : Ports)
                if (Port->isChecked()) Checked << Port->text();
            return Checked;
        };
        // "Com &4" comes twice because triggering the checked item again must leave it checked,
        // where a plain checkable action would toggle off.
        for (const QString Choice : {"Com &4", "Com &4", "Com &9", "Com &1"}) {
            FindAction(Ports, Choice)->trigger();
            QCOMPARE(CheckedPorts(), QStringList({Choice}));
            // The last character is the port number, so "Com &9" gives "COM9"; this works because
            // the menu ends at 9.
            QCOMPARE(QString::fromStdString(Window->Form().SelectedPortName()), "COM" + Choice.right(1));
        }
        FindAction(Ports, "Com &4")->trigger();
        // The form keeps its own items, which must follow the menu: Com41 goes with "Com &4" and
        // Com11 with "Com &1".
        QVERIFY(Window->Form().Com41.IsChecked());
        QVERIFY(!Window->Form().Com11.IsChecked());
    }

    void title_data()
    {
        QTest::addColumn<int>("DeviceID");
        QTest::addColumn<QString>("Title");
        // Zero stands for no device. Other values are shown as four upper-case hex digits, padded
        // on the left, so 0xFF becomes 00FF.
        QTest::newRow("no device") << 0 << "Stellmark Vardex Updater  (Device Id Unknown)";
        QTest::newRow("leading zeros") << 0x00FF << "Stellmark Vardex Updater  (Device Id : 00FF)";
        QTest::newRow("four digits") << 0x1A2B << "Stellmark Vardex Updater  (Device Id : 1A2B)";
    }

    void title()
    {
        QFETCH(int, DeviceID);
        QFETCH(QString, Title);
        CreateWindow();
        QCOMPARE(Window->windowTitle(), "Stellmark Vardex Updater  (Device Id Unknown)");
        ShowWindow();
        Window->Form().DeviceID = DeviceID;
        Window->Form().Repaint();
        QTRY_COMPARE(Window->windowTitle(), Title);
    }

    // The title follows the identifier without waiting for the window to be painted.
    void titleFollowsIdentifier()
    {
        CreateWindow();
        ShowWindow();
        TMainFich& F = Window->Form();
        // Puts the first tick behind us. The next idle step would clear the identifier, so there
        // must be time to read the title before it comes.
        QTRY_COMPARE(Window->Start->text(), "START");
        F.DeviceID = 0x1A2B;
        F.Repaint();
        // No waiting here: Repaint itself must have set the title, as no events are handled
        // between the two lines.
        QCOMPARE(Window->windowTitle(), "Stellmark Vardex Updater  (Device Id : 1A2B)");
        // The idle step clears the identifier and asks for no repaint.
        QTRY_COMPARE_WITH_TIMEOUT(Window->windowTitle(), "Stellmark Vardex Updater  (Device Id Unknown)", 1500);

        Window->hide();
        F.DeviceID = 0x00FF;
        Window->show();
        // Repaint was not called this time, so showing the window must bring the title up to date
        // by itself.
        QCOMPARE(Window->windowTitle(), "Stellmark Vardex Updater  (Device Id : 00FF)");
    }

    void statusListInMenuColour()
    {
        CreateWindow();
        ShowWindow();
        // With the prompt as its only line, the bottom of the list is empty and can be sampled for
        // its background.
        QTRY_COMPARE(StatusLines(), QStringList({IdlePrompt}));
        QWidget* List = Window->MemoStatus->viewport();
        // Four pixels in from the right edge at half height, to stay clear of the item texts and
        // the border.
        const QColor Menu = PaintedAt(*Window->Port1, QPoint(Window->Port1->width() - 4, Window->Port1->height() / 2));
        QCOMPARE(PaintedAt(*List, QPoint(List->width() - 4, List->height() - 4)), Menu);
        // The client area has another colour, so the match above is not just everything being
        // painted alike.
        QVERIFY(Menu != PaintedAt(*Window->centralWidget(), QPoint(2, 2)));
    }

    void enterClicksFocusedButton_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<int>("Key");
        QTest::addColumn<int>("Modifiers");
        // These are the captions, not the member names; the test maps them back to the buttons.
        // Three buttons with four keys make twelve rows.
        for (const char* Name : {"Start", "Read Id", "Quit"}) {
            QTest::newRow(qPrintable(QString(Name) + " Return")) << Name << int(Qt::Key_Return) << 0;
            QTest::newRow(qPrintable(QString(Name) + " Enter")) << Name << int(Qt::Key_Enter) << 0;
            // The keypad's Enter comes with the keypad modifier.
            QTest::newRow(qPrintable(QString(Name) + " keypad Enter"))
                << Name << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
            QTest::newRow(qPrintable(QString(Name) + " Space")) << Name << int(Qt::Key_Space) << 0;
        }
    }

    void enterClicksFocusedButton()
    {
        QFETCH(QString, Name);
        QFETCH(int, Key);
        QFETCH(int, Modifiers);
        WriteReadIdFile();
        // The missing script and the port that cannot be opened make a run started by either
        // button end in an error box, which proves that the click had its effect.
        CreateWindow(Dir.filePath("missing.ini"));
        Window->Form().PortOverride = "/nonexistent/vardex-port";
        ShowWindow();
        TModalWatcher Boxes([](QWidget& Modal) { Modal.close(); });
        // Any name other than Start and Quit falls through to Read Id, so a new row needs a case
        // here.
        QPushButton* Button = Name == "Start" ? Window->Start : Name == "Quit" ? Window->Quit : Window->ReadId;
        QSignalSpy Clicked(Button, &QPushButton::clicked);
        QTest::keyClick(Button, Qt::Key(Key), Qt::KeyboardModifiers(Modifiers));
        // keyClick sends a press and a release. Exactly one click shows that the two were not both
        // taken as one.
        QCOMPARE(Clicked.count(), 1);
        // The signal alone is not enough: Quit must also close the window, and the other two must
        // bring up exactly one box.
        if (Button == Window->Quit)
            QTRY_VERIFY(!Window->isVisible());
        else
            QTRY_VERIFY(Boxes.Seen == 1);
    }

    // Key events as "P100" (a press at time 100), "R140" (a release), "p"
    // (a press marked as a repeat); X servers repeat a held key as a release
    // and a press of one time, which Qt does not always mark.
    void autoRepeatsNeverClick_data()
    {
        QTest::addColumn<int>("Key");
        QTest::addColumn<QString>("Events");
        QTest::addColumn<int>("Clicks");
        for (const int Key : {int(Qt::Key_Return), int(Qt::Key_Space)}) {
            const QString Name = Key == Qt::Key_Return ? "Return" : "Space";
            QTest::newRow(qPrintable(Name + ": marked repeats")) << Key << "P100 p140 p180 p220 R230" << 1;
            // R140 and P140 have one time and cancel out, as do R180 and P180. What is left is
            // P100 and R300, a single click.
            QTest::newRow(qPrintable(Name + ": release and press of one time"))
                << Key << "P100 R140 P140 R180 P180 R300" << 1;
            QTest::newRow(qPrintable(Name + ": pressed again while down")) << Key << "P100 P140 P180 R300" << 1;
            // Here the release at 150 and the next press at 300 are 150 apart, so they are real
            // and both taps count.
            QTest::newRow(qPrintable(Name + ": two taps")) << Key << "P100 R150 P300 R350" << 2;
        }
    }

    void autoRepeatsNeverClick()
    {
        QFETCH(int, Key);
        QFETCH(QString, Events);
        QFETCH(int, Clicks);
        WriteReadIdFile();
        CreateWindow();
        ShowWindow();
        // Quit clicked only closes the window: every click counts, none starts a run.
        QSignalSpy Clicked(Window->Quit, &QPushButton::clicked);
        for (const QString& Step : Events.split(' ')) {
            // Both "P" and "p" are presses; only the small letter sets the event's repeat flag, a
            // few lines below.
            const bool Press = Step[0].toUpper() == 'P';
            QKeyEvent Event(Press ? QEvent::KeyPress : QEvent::KeyRelease, Key, Qt::NoModifier,
                            Key == Qt::Key_Space ? " " : "\r", Step[0] == 'p');
            // "P100" gives the time 100. No real time passes between the events, so a repeat can
            // be told from a tap only by these stamps.
            Event.setTimestamp(Step.mid(1).toULong());
            // Sent straight to the button, so the second tap still arrives after the first has
            // closed the window.
            QApplication::sendEvent(Window->Quit, &Event);
        }
        QCOMPARE(Clicked.count(), Clicks);
    }

    // Read Id by the keyboard: the run takes the focus to START; when it ends
    // the focus goes back, so the next Space reads again and updates nothing.
    void focusReturnsToReadIdAfterItsRun()
    {
        // Both files hold the same text, so a run of one looks like a run of the other until
        // ScriptPath is compared at the end.
        WriteReadIdFile("NP\n");
        WriteScript("NP\n");
        const int Port = UnopenablePort();
        CreateWindow();
        ShowWindow();
        // Tab and hasFocus work only in the active window, which a newly shown one need not be.
        QApplication::setActiveWindow(Window.get());
        QVERIFY(QTest::qWaitForWindowActive(Window.get()));
        QTRY_COMPARE(Window->Start->text(), "START");
        // The actions count from 0 and the ports from 1: COM2 is at index 1.
        Window->Port1->actions().at(Port - 1)->trigger();
        QStringList Errors;
        TModalWatcher Boxes([&](QWidget& Modal) {
            if (auto* Box = qobject_cast<QMessageBox*>(&Modal)) Errors << Box->text();
            Modal.close();
        });

        Window->Start->setFocus();
        QTest::keyClick(Window.get(), Qt::Key_Tab); // the status list
        QTest::keyClick(Window.get(), Qt::Key_Tab);
        QVERIFY(Window->ReadId->hasFocus());
        QTest::keyClick(Window->ReadId, Qt::Key_Space);
        // The button is disabled while its run lasts, and a disabled widget cannot hold the focus;
        // that is why it has to be given back afterwards.
        QVERIFY(!Window->ReadId->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(Boxes.Seen, 1, 5000);
        // The watcher counts a box before closing it, so the run may still be winding up when Seen
        // turns 1.
        QTRY_VERIFY(!Window->Form().IsRunInProgress());
        // Whether the window itself is active again is the desktop's business.
        QTRY_COMPARE(Window->focusWidget(), Window->ReadId);
        QCOMPARE(Errors, QStringList({"Error while opening COM" + QString::number(Port)}));

        // Sent to whatever has the focus, as a real key would be.
        QTest::keyClick(Window->focusWidget(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(Boxes.Seen, 2, 5000);
        // Had the second Space landed on START, this would be script.ini.
        QCOMPARE(Window->Form().ScriptPath, Dir.filePath("readid.ini").toStdString());
    }

    // Why the port would not open, and which device file a port item is.
    void portFailureExplained()
    {
        WriteScript("NP\n");
        const int Number = UnopenablePort();
#ifdef _WIN32
        // No item names its device: it is always \\.\COMn.
        const QString Item = "Com &9", Device = "\\\\.\\COM9";
#else
        const QString Item = "Com &2 (/nonexistent/vardex-port)", Device = "/nonexistent/vardex-port";
        // Com 1 is the item without a path in its text, which holds only if the environment
        // running the test does not set its variable.
        QVERIFY(!std::getenv("VARDEX_COM1"));
#endif
        CreateWindow();
        ShowWindow();
        const QStringList Ports = Texts(Window->Port1->actions());
        // Only the redirected item carries its device file; Com 1 keeps the plain text.
        QCOMPARE(Ports.at(Number - 1), Item);
        QCOMPARE(Ports.at(0), "Com &1");
        QString Explanation;
        TModalWatcher Boxes([&](QWidget& Modal) {
            // The reason is in the box's informative text, apart from the main text with the error
            // itself.
            if (auto* Box = qobject_cast<QMessageBox*>(&Modal)) Explanation = Box->informativeText();
            Modal.close();
        });
        QTRY_COMPARE(Window->Start->text(), "START");
        Window->Port1->actions().at(Number - 1)->trigger();
        QTest::mouseClick(Window->Start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Boxes.Seen, 1, 5000);
        // The prompt as last line means that the run has ended and no more lines are on their way.
        QTRY_COMPARE(StatusLines().last(), IdlePrompt);
        const QStringList Lines = StatusLines();
        const qsizetype Error = Lines.indexOf("Error while opening COM" + QString::number(Number));
        // At least two lines must precede the error, which also keeps the index Error - 2 below in
        // range.
        QVERIFY2(Error > 1, qPrintable(Lines.join('|')));
        QVERIFY2(Lines.at(Error - 1).contains(Device) || Lines.at(Error - 2).contains(Device),
                 qPrintable(Lines.join('|')));

        // The box carries the lines that explain it, the same as the status list's.
        const QStringList Explained = Explanation.split('\n');
        QVERIFY2(Explained.size() >= 1 && Explanation.contains(Device), qPrintable(Explanation));
        const qsizetype First = Error - Explained.size();
        QCOMPARE(Lines.mid(First, Explained.size()), Explained);
        // After OK, with the prompt below them, they are still in view.
        QPlainTextEdit& List = *Window->MemoStatus;
        // Asks which line lies at the top and at the bottom edge of the viewport. Each status line
        // is one text block, so block numbers are indexes into Lines even if a line wraps.
        const int Top = List.cursorForPosition(QPoint(4, 2)).blockNumber();
        const int Bottom = List.cursorForPosition(QPoint(4, List.viewport()->height() - 3)).blockNumber();
        QVERIFY2(Top <= First && First <= Bottom,
                 qPrintable(QString("lines %1-%2 shown, explanation from %3").arg(Top).arg(Bottom).arg(First)));
    }

    // A close asked for while the error box is open waits for its OK.
    void closeWaitsForTheErrorBox()
    {
        // A missing script is the quickest way to an error box, as no port is needed.
        CreateWindow(Dir.filePath("missing.ini"));
        ShowWindow();
        bool ShownWhileBoxOpen = false;
        TModalWatcher Boxes([&](QWidget& Modal) {
            // Asked for from within the box's own loop, while the run that opened it has not yet
            // returned.
            Window->close();
            // Noted here and checked after the box is gone, since a failing QVERIFY would only
            // leave the lambda and the box would stay open.
            ShownWhileBoxOpen = Window->isVisible() && Modal.isVisible() && !Window->Form().IsClosed();
            if (auto* Box = qobject_cast<QMessageBox*>(&Modal)) Box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(Window->Start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Boxes.Seen, 1, 5000);
        QVERIFY(ShownWhileBoxOpen);
        // Nothing asks for the close again: the request made under the box is carried out once it
        // has been answered.
        QTRY_VERIFY(!Window->isVisible());
        QVERIFY(Window->Form().IsClosed());
        QVERIFY(!Window->Timer1->isActive());
    }

    // The focused control has a frame around it, the status list too, which
    // is a tab stop for scrolling it by the keyboard.
    void focusIsFramed_data()
    {
        QTest::addColumn<QString>("Name");
        for (const char* Name : {"Start", "MemoStatus", "ReadId", "Quit"}) QTest::newRow(Name) << Name;
    }

    void focusIsFramed()
    {
        QFETCH(QString, Name);
        // Without readid.ini, Read Id and Quit would be hidden and could not take the focus.
        WriteReadIdFile();
        CreateWindow();
        ShowWindow();
        QApplication::setActiveWindow(Window.get());
        QVERIFY(QTest::qWaitForWindowActive(Window.get()));
        const QMap<QString, QWidget*> Controls = {{"Start", Window->Start},
                                                  {"MemoStatus", Window->MemoStatus},
                                                  {"ReadId", Window->ReadId},
                                                  {"Quit", Window->Quit}};
        QWidget* Control = Controls.value(Name);
        // The focus must rest elsewhere first to sample the point without a frame; Start needs
        // another partner than itself.
        QWidget* Other = Control == Window->Start ? Window->Quit : Window->Start;
        QWidget* Client = Window->centralWidget();
        // Just outside the control, left of its middle.
        const QPoint Edge = Control->geometry().topLeft() + QPoint(-1, Control->height() / 2);
        Other->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(Other->hasFocus());
        // For Start the point is x = 180 - 1 = 179 and y = 173 + 41 / 2 = 193, in the client area
        // and not in the button.
        const QColor Unframed = PaintedAt(*Client, Edge);
        Control->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(Control->hasFocus());
        // Retried, because the frame is painted some time after the focus has moved.
        QTRY_VERIFY2(PaintedAt(*Client, Edge) != Unframed, qPrintable(Unframed.name()));

        Window->Start->setFocus(Qt::MouseFocusReason);
        QStringList Chain;
        for (int Step = 0; Step < 4; ++Step) {
            Chain << QApplication::focusWidget()->metaObject()->className();
            // Sent to the control that has the focus, the list included: Tab must move on from
            // there and not be taken as text.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // Start, the status list, Read Id, Quit. The class names cannot tell the buttons apart,
        // but they fix the list's place as second.
        QCOMPARE(Chain, QStringList({"QPushButton", "QPlainTextEdit", "QPushButton", "QPushButton"}));
    }

    // START acts on the click itself; a double-click neither starts and
    // cancels, and STOP says what it may have left behind.
    void startAndStopAtOnce()
    {
#ifdef _WIN32
        QSKIP("needs a line nobody answers on: a pseudo-terminal, which Windows has not");
#else
        test::TPtyPair Pty; // no device answers on it
        WriteScript("NP\n");
        CreateWindow();
        ShowWindow();
        Window->Form().PortOverride = Pty.SlavePath;
        QTRY_COMPARE(Window->Start->text(), "START");

        // A double-click reaches a button as two clicks.
        QTest::mouseClick(Window->Start, Qt::LeftButton);
        // Read without waiting: the run must have begun within the click.
        QCOMPARE(Window->Start->text(), "STOP");
        QTest::mouseClick(Window->Start, Qt::LeftButton);
        // The second click comes well within the double-click interval and must be ignored, or the
        // run would end as soon as it began.
        QCOMPARE(Window->Start->text(), "STOP");
        QVERIFY(Window->Form().ComLink->Opened());
        // Goes past the interval, so that the next click counts as a new one, and gives a stop
        // that was merely delayed time to show.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QVERIFY(Window->Form().IsRunInProgress());
        QVERIFY(!StatusLines().join('|').contains("Stopped"));

        QTest::mouseClick(Window->Start, Qt::LeftButton);
        QCOMPARE(Window->Start->text(), "START");
        QVERIFY(!Window->Form().ComLink->Opened());
        const QStringList Lines = StatusLines();
        // No device had answered yet, so the line differs from the warning about a partly written
        // device that a later STOP gives.
        QCOMPARE(Lines.mid(Lines.size() - 2), QStringList({"Stopped before the device answered", IdlePrompt}));
#endif
    }

    // A keyboard STOP must be meant: the key pressed after the run began and
    // held a second. Repeats of the key that started the run, a tap, a short
    // press do not stop it.
    void keyboardStopNeedsAHeldKey_data()
    {
        QTest::addColumn<int>("Key");
        QTest::addColumn<int>("Modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << 0;
        QTest::newRow("Space") << int(Qt::Key_Space) << 0;
    }

    void keyboardStopNeedsAHeldKey()
    {
#ifdef _WIN32
        QSKIP("needs a line nobody answers on: a pseudo-terminal, which Windows has not");
#else
        QFETCH(int, Key);
        QFETCH(int, Modifiers);
        test::TPtyPair Pty; // no device answers on it
        WriteScript("NP\n");
        CreateWindow();
        ShowWindow();
        Window->Form().PortOverride = Pty.SlavePath;
        QTRY_COMPARE(Window->Start->text(), "START");
        QPushButton* Start = Window->Start;
        // The clock of the sent events. Only differences matter, so it may start anywhere.
        quint64 Time = 1000;
        // Time does not move here, so a release and a press sent one after the other carry the
        // same stamp, as a held key's repeats do under X.
        auto Send = [&](QEvent::Type Type, bool Repeat = false) {
            QKeyEvent Event(Type, Key, Qt::KeyboardModifiers(Modifiers), QString(), Repeat);
            Event.setTimestamp(Time);
            QApplication::sendEvent(Start, &Event);
        };
        // Lets real time and event time advance together, so the hold lasts equally long by the
        // timers and by the stamps.
        auto Wait = [&](int Ms) {
            QTest::qWait(Ms);
            Time += quint64(Ms);
        };

        Send(QEvent::KeyPress);
        QCOMPARE(Start->text(), "STOP");
        // The starting key held on, repeating both ways X servers do.
        for (int Repeat = 0; Repeat < 22; ++Repeat) {
            Wait(40);
            // First a repeat marked as such, then, 10 ms later, an unmarked release and press of
            // one time.
            Send(QEvent::KeyPress, true);
            Wait(10);
            Send(QEvent::KeyRelease);
            Send(QEvent::KeyPress);
        }
        Wait(10);
        Send(QEvent::KeyRelease);
        QCOMPARE(Start->text(), "STOP");

        Wait(100);
        Send(QEvent::KeyPress); // a tap
        Wait(50);
        Send(QEvent::KeyRelease);
        Wait(100);
        Send(QEvent::KeyPress); // let go before the second is up
        // The button looks pressed while the key is held, though the STOP itself is still to come.
        QVERIFY(Start->isDown());
        Wait(500);
        Send(QEvent::KeyRelease);
        QVERIFY(!Start->isDown());
        // With the 500 ms before the release this makes a full second from the press, so a
        // countdown left running after the release would have ended the run by now.
        Wait(500);
        QCOMPARE(Start->text(), "STOP");
        QVERIFY(Window->Form().IsRunInProgress());

        Wait(100);
        Send(QEvent::KeyPress); // held through its repeats
        // Up to 14 rounds of 80 ms, 1120 ms in all, unless STOP comes sooner. Leaving the loop at
        // once keeps a further press from reaching the button when it is START again.
        for (int Repeat = 0; Repeat < 14 && Start->text() == "STOP"; ++Repeat) {
            Wait(80);
            Send(QEvent::KeyRelease);
            Send(QEvent::KeyPress);
        }
        QTRY_COMPARE_WITH_TIMEOUT(Start->text(), "START", 1000);
        // The key is let go only now, with the button back at START, where a release must not
        // count as a click.
        Send(QEvent::KeyRelease);
        QVERIFY(!Window->Form().ComLink->Opened());
        const QStringList Lines = StatusLines();
        QCOMPARE(Lines.mid(Lines.size() - 2), QStringList({"Stopped before the device answered", IdlePrompt}));
        // Released after the STOP: it starts nothing.
        QTest::qWait(100);
        QCOMPARE(Start->text(), "START");
#endif
    }

    void readIdAndQuitShownOnlyWithReadIdFile_data()
    {
        QTest::addColumn<bool>("ReadIdFile");
        QTest::newRow("without readid.ini") << false;
        QTest::newRow("with readid.ini") << true;
    }

    void readIdAndQuitShownOnlyWithReadIdFile()
    {
        QFETCH(bool, ReadIdFile);
        if (ReadIdFile) {
            // Opened only to create it; the file stays empty, as its presence alone decides.
            QFile File(Dir.filePath("readid.ini"));
            QVERIFY(File.open(QIODevice::WriteOnly));
        }
        CreateWindow();
        ShowWindow();
        QVERIFY(Window->Start->isVisible());
        // The window itself is visible, so false here means that the button has been hidden on
        // purpose.
        QCOMPARE(Window->ReadId->isVisible(), ReadIdFile);
        QCOMPARE(Window->Quit->isVisible(), ReadIdFile);
    }

    void quitClosesWindow()
    {
        QFile File(Dir.filePath("readid.ini"));
        QVERIFY(File.open(QIODevice::WriteOnly));
        CreateWindow();
        ShowWindow();
        QTest::mouseClick(Window->Quit, Qt::LeftButton);
        QTRY_VERIFY(!Window->isVisible());
        // Both the form's timer and the Qt timer behind the window must stop, or ticks would go on
        // in a closed window.
        QVERIFY(!Window->Form().Timer1.IsEnabled());
        QVERIFY(!Window->Timer1->isActive());
    }

    void firstTickShowsIdlePrompt()
    {
        CreateWindow();
        ShowWindow();
        QCOMPARE(Window->Timer1->interval(), 500);
        // The timer already runs when the window is shown; the prompt and the START caption come
        // with its first tick, not at once.
        QVERIFY(Window->Timer1->isActive());
        QTRY_COMPARE(Window->Start->text(), "START");
        QCOMPARE(Window->MemoStatus->toPlainText(), "Click on button START to begin program operation");
    }

    void statusListKeepsFollowingPastItsLimit()
    {
        CreateWindow();
        for (int N = 1; N <= 5003; ++N) Window->Form().ShowStatus("line " + std::to_string(N));
        const QStringList Lines = StatusLines();
        QCOMPARE(Lines.size(), 5000);
        QCOMPARE(Lines.front(), "line 4");
        QCOMPARE(Lines.back(), "line 5003");
    }

    void missingScriptShowsErrorBox()
    {
        const QString Missing = Dir.filePath("missing.ini");
        CreateWindow(Missing);
        ShowWindow();
        QString Caption, Text;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        QList<QAbstractButton*> Buttons;
        TModalWatcher Watcher([&](QWidget& Modal) {
            auto* Box = qobject_cast<QMessageBox*>(&Modal);
            // close returns a bool; the comma with void() lets a lambda without a result close the
            // box and leave in one statement.
            if (!Box) return Modal.close(), void();
            Caption = Box->windowTitle();
            Text = Box->text();
            Icon = Box->icon();
            // The pointers are of no use once the box is destroyed, so only their number is looked
            // at afterwards.
            Buttons = Box->buttons();
            // Pressed as a user would, and not closed from outside, so the OK button is proved to
            // end the box.
            Box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(Window->Start, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Watcher.Seen, 1, 5000);
        QCOMPARE(Caption, "Stellmark Vardex Updater");
        QCOMPARE(Text, Missing + " File not found !!!");
        QCOMPARE(Icon, QMessageBox::Critical);
        QCOMPARE(Buttons.size(), 1);
        QTRY_COMPARE(Window->Start->text(), "START");
        QVERIFY(!Window->Form().IsRunInProgress());
        QVERIFY(Window->MemoStatus->toPlainText().contains(Missing + " File not found !!!"));
        // About ten rounds of the watcher, in which a second box for the same error would be
        // counted.
        QTest::qWait(100);
        QCOMPARE(Watcher.Seen, 1);
    }

    void aboutBoxShowsVersionEachTime()
    {
        CreateWindow();
        // A local with the window as parent: it is destroyed at the end of the test and leaves the
        // window's children before cleanup deletes the window, so it is not deleted twice.
        AboutBox About(Window.get());
        Window->SetAboutBox(&About);
        ShowWindow();
        QStringList Seen;
        TModalWatcher Watcher([&](QWidget& Modal) {
            auto* Box = qobject_cast<AboutBox*>(&Modal);
            if (!Box) return Modal.close(), void();
            Seen << Box->windowTitle() << Box->LTitle->text() << Box->LVersion->text() << Box->Copyright->text();
            QTest::mouseClick(Box->OKButton, Qt::LeftButton);
        });
        for (int Time = 1; Time <= 2; ++Time) {
            // Returns only when the dialog has been closed, so Seen and the result can be compared
            // without waiting.
            Window->AboutVardexUpdater1->trigger();
            QCOMPARE(Watcher.Seen, Time);
            QCOMPARE(About.result(), int(QDialog::Accepted));
        }
        const QStringList Once = {"About \"Stellmark Vardex Updater\"", "Stellmark Vardex Updater", "Version : 4.9.0.1",
                                  "Copyright (C) Stellmark"};
        // The same dialog object serves both rounds and must show the same four texts each time.
        QCOMPARE(Seen, Once + Once);
        QVERIFY(About.OKButton->isDefault());
        QCOMPARE(About.minimumSize(), About.maximumSize());
    }

    void componentSelectionFollowsModel()
    {
        CreateWindow();
        ShowWindow();
        CompSelDialog& Dialog = Window->CompSelDlg();
        TCompSelDlg& Model = Window->Form().CompSel;
        QStringList Captions;
        TModalWatcher Watcher([&](QWidget& Modal) {
            // Any other dialog is closed unread, so it cannot hang the test; its count would then
            // spoil the check of Seen.
            if (&Modal != &Dialog) return Modal.close(), void();
            Captions << Dialog.windowTitle() << Dialog.GroupBox1->title();
            for (QCheckBox* Box : {Dialog.CBKeyb, Dialog.CBProm1, Dialog.CBCpld})
                Captions << Box->text() + (Box->isChecked() ? "[x]" : "[ ]");
            // Five pixels from the left edge hits the check mark's box; the middle of a wide check
            // box may lie beyond its text.
            QTest::mouseClick(Dialog.CBProm1, Qt::LeftButton, {}, QPoint(5, Dialog.CBProm1->height() / 2));
            QTest::mouseClick(Dialog.OKBtn, Qt::LeftButton);
        });
        // Manual is already the initial mode, so Auto is chosen first to make going back to it a
        // real change.
        FindAction(Window->Program1->actions(), "&Auto")->trigger();
        QVERIFY(Window->Form().MAuto.IsChecked());
        // Opens the selection dialog and returns after OK. Auto did not open it, or Seen would be
        // 2.
        FindAction(Window->Program1->actions(), "&Manual")->trigger();
        QCOMPARE(Watcher.Seen, 1);
        QVERIFY(Window->Form().MManual.IsChecked());
        QVERIFY(!Window->Form().MAuto.IsChecked());
        // The space before "[x]" belongs to the caption itself: the first two end in one, "CPLD"
        // does not.
        QCOMPARE(Captions, QStringList({"Component Selection", "Select Component to Program", "KeybTesvo [x]",
                                        "Prom [x]", "CPLD[x]"}));
        QVERIFY(Model.CBKeyb.IsChecked());
        // OK has carried the cleared mark over to the model, and the two boxes not clicked are
        // unchanged.
        QVERIFY(!Model.CBProm1.IsChecked());
        QVERIFY(Model.CBCpld.IsChecked());

        // The other direction: a change in the model reaches the check box at once, even with the
        // dialog closed.
        Model.CBCpld.SetChecked(false);
        QVERIFY(!Dialog.CBCpld->isChecked());
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
