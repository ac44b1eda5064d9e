/*
 * Shows the program's main window in Qt and ties it to a TMainFich, which holds the models of the
 * controls and the click handlers. User actions go from Qt signals to the runner's handlers; the
 * runner's state comes back through the Mirror functions, and its requests for an error box, a
 * repaint or a close through three callbacks. The constructor's order matters: the runner comes
 * first because the menus and the dialog are bound to its models, and ConnectRunner needs the
 * widgets to exist.
 */
#include "ui/qt/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>

#include "platform/handover.h"
#include "ui/qt/about_box.h"
#include "ui/qt/comp_sel_dialog.h"
#include "ui/qt/control_mirror.h"
#include "ui/qt/fonts.h"
#include "ui/qt/program_icon.h"

namespace vardex {

namespace {

// The window keeps these pixel sizes whatever the screen's font size.
constexpr QSize ClientSize(528, 223);
constexpr int FontHeight = 16;
// The rows share their outer edges: Quit ends at 369 + 137 = 506, as do the bars at 22 + 484,
// which leaves 22 pixels on either side of the 528.
constexpr QRect StartRect(180, 173, 169, 41);
constexpr QRect ProgressBar1Rect(22, 120, 484, 17);
constexpr QRect MemoStatusRect(22, 8, 484, 105);
constexpr QRect ReadIdRect(22, 173, 137, 41);
constexpr QRect QuitRect(369, 173, 137, 41);
constexpr QRect ProgressBar2Rect(22, 145, 484, 17);

// The client area. Its paint, and only its own, recomputes the title: a control
// that redraws itself does not repaint the window under it, so the title keeps
// the last device identifier until the window itself is painted again.
class TClientArea : public QWidget {
public:
    // OnPaint must hold a callable: paintEvent calls it unchecked, and an empty std::function
    // would throw.
    TClientArea(QWidget* Parent, std::function<void()> OnPaint) : QWidget(Parent), Painted(std::move(OnPaint)) {}

protected:
    void paintEvent(QPaintEvent* Event) override
    {
        Painted();
        QWidget::paintEvent(Event);
    }

private:
    std::function<void()> Painted;
};

// An opaque control covers its own area, so its redraws stay its own.
template <typename Control>
Control* Place(QWidget& Parent, const QRect& Geometry)
{
    // The parent owns the control and deletes it, so the raw pointer handed back must not be
    // deleted separately.
    auto* Widget = new Control(&Parent);
    Widget->setGeometry(Geometry);
    Widget->setAutoFillBackground(true);
    return Widget;
}

void CentreOnDesktop(QWidget& Window)
{
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
        const QRect Desktop = Screen->availableGeometry();
        // On a desktop 1920 wide starting at 0, center() gives x = 959, so a window 528 wide moves
        // to 695.
        Window.move(Desktop.center() - QPoint(Window.width() / 2, Window.height() / 2));
    }
}

} // namespace

MainWindow::MainWindow(const TMainFich::TStartup& Startup, QWidget* Parent)
    : QMainWindow(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    // The hook only queues RunPending on the application object, so the pending work runs in the
    // Qt event loop and not inside the call that woke it. It is set before the runner is built, so
    // that a wake during that construction already finds it.
    MainThread().SetWakeHook([] {
        QMetaObject::invokeMethod(
            qApp, [] { MainThread().RunPending(); }, Qt::QueuedConnection);
    });
    Runner = std::make_unique<TMainFich>(Startup);
    setWindowIcon(QIcon(ProgramIcon()));
    CreateControls();
    CreateMenus();
    CompSel = new CompSelDialog(Runner->CompSel, this);
    ConnectRunner();
    setWindowTitle(ToQString(Runner->WindowCaption()));

    // The layout now holds the window at its size hint, which follows the fixed client area plus
    // the menu bar. adjustSize has to come before the centring, which reads the window's width and
    // height.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    CentreOnDesktop(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateControls()
{
    ClientArea = new TClientArea(this, [this] {
        const QString Caption = ToQString(Runner->WindowCaption());
        // The title is set only when it differs, since this runs on each paint of the client area.
        if (windowTitle() != Caption) setWindowTitle(Caption);
    });
    ClientArea->setFixedSize(ClientSize);
    ClientArea->setAutoFillBackground(true);
    QPalette ButtonFace = ClientArea->palette();
    // The automatic background fill paints with the Window role, so the button colour has to be
    // copied into that role to show.
    ButtonFace.setColor(QPalette::Window, ButtonFace.color(QPalette::Button));
    ClientArea->setPalette(ButtonFace);
    ClientArea->setFont(SansFontOfPixels(FontHeight));
    setCentralWidget(ClientArea);

    Start = Place<QPushButton>(*ClientArea, StartRect);
    ProgressBar1 = Place<QProgressBar>(*ClientArea, ProgressBar1Rect);
    MemoStatus = Place<QPlainTextEdit>(*ClientArea, MemoStatusRect);
    ReadId = Place<QPushButton>(*ClientArea, ReadIdRect);
    Quit = Place<QPushButton>(*ClientArea, QuitRect);
    ProgressBar2 = Place<QProgressBar>(*ClientArea, ProgressBar2Rect);
    for (QProgressBar* Bar : {ProgressBar1, ProgressBar2}) Bar->setTextVisible(false);

    MemoStatus->setReadOnly(true);
    // A scroll bar that is always there keeps the text width, and so the line wrapping, the same
    // as the memo fills.
    MemoStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoStatus->setTabChangesFocus(true);
    // A narrow margin, as a plain edit control has: five whole lines fit.
    MemoStatus->document()->setDocumentMargin(2);
    QPalette MenuColour = MemoStatus->palette();
    MenuColour.setColor(QPalette::Base, QApplication::palette("QMenu").color(QPalette::Window));
    MemoStatus->setPalette(MenuColour);

    setTabOrder(Start, MemoStatus);
    setTabOrder(MemoStatus, ReadId);
    setTabOrder(ReadId, Quit);

    Timer1 = new QTimer(this);
}

QAction* MainWindow::AddMenuItem(QMenu& Menu, TMenuItem& Model, QActionGroup* Group)
{
    QAction* Action = Menu.addAction(QString());
    // Items with a group are checkable choices of which one at a time is on; without a group the
    // item is a plain command.
    if (Group) {
        Action->setCheckable(true);
        Group->addAction(Action);
    }
    MirrorMenuItem(Model, *Action);
    return Action;
}

void MainWindow::CreateMenus()
{
    // The handlers below capture F by reference, which binds them to the runner itself and not to
    // this local name, so they stay valid after the method returns.
    TMainFich& F = *Runner;
    auto AddMenu = [this](TMenuItem& Model) {
        QMenu* Menu = menuBar()->addMenu(QString());
        MirrorMenuItem(Model, *Menu->menuAction());
        return Menu;
    };
    auto AddRadioGroup = [this](QMenu& Menu,
                                std::initializer_list<std::pair<TMenuItem*, std::function<void()>>> Items) {
        auto* Group = new QActionGroup(&Menu);
        Group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
        // The connection keeps its own copy of Click, as the list is gone after this call.
        // triggered answers a user's choice and not setChecked, so a check mark set from code does
        // not run the handler.
        for (const auto& [Model, Click] : Items)
            connect(AddMenuItem(Menu, *Model, Group), &QAction::triggered, this, Click);
    };

    Port1 = AddMenu(F.Port1);
    auto* PortGroup = new QActionGroup(Port1);
    // Item is captured by value because the loop variable changes with each pass.
    for (TMenuItem* Item : F.PortItems())
        connect(AddMenuItem(*Port1, *Item, PortGroup), &QAction::triggered, this, [&F, Item] { F.ComClick(*Item); });

    Program1 = AddMenu(F.Program1);
    // The manual handler reads CompSel when it is clicked, not now: the constructor creates that
    // dialog only after the menus.
    AddRadioGroup(*Program1, {{&F.MAuto, [&F] { F.MAutoClick(); }},
                              {&F.MManual, [this, &F] { F.MManualClick([this] { CompSel->exec(); }); }}});

    Speed1 = AddMenu(F.Speed1);
    AddRadioGroup(*Speed1, {{&F.Fast, [&F] { F.FastClick(); }}, {&F.Slow, [&F] { F.SlowClick(); }}});

    About1 = AddMenu(F.About1);
    AboutVardexUpdater1 = AddMenuItem(*About1, F.AboutVardexUpdater1, nullptr);
    connect(AboutVardexUpdater1, &QAction::triggered, this, [this] {
        if (About) About->exec();
    });
}

void MainWindow::ConnectRunner()
{
    TMainFich& F = *Runner;
    MirrorButton(F.Start, *Start);
    MirrorButton(F.ReadId, *ReadId);
    MirrorButton(F.Quit, *Quit);
    MirrorProgressBar(F.ProgressBar1, *ProgressBar1);
    MirrorProgressBar(F.ProgressBar2, *ProgressBar2);
    F.MemoStatus.SetMaxLines(5000); // a window left open for days keeps the newest lines only
    MirrorMemo(F.MemoStatus, *MemoStatus);
    MirrorTimer(F.Timer1, *Timer1);

    connect(Start, &QPushButton::clicked, this, [&F] { F.StartClick(); });
    connect(ReadId, &QPushButton::clicked, this, [&F] { F.ReadIdClick(); });
    connect(Quit, &QPushButton::clicked, this, [&F] { F.QuitClick(); });
    connect(Timer1, &QTimer::timeout, this, [&F] { F.Timer1Timer(); });

    F.ShowErrorBox = [this](const std::string& Text) { ShowErrorBox(Text); };
    // update() only schedules a paint, and several requests may merge into one; that paint also
    // refreshes the title through TClientArea.
    F.Repaint = [this] { ClientArea->update(); };
    // close() leads to closeEvent, so a close asked for by the runner also passes through
    // FormClose.
    F.CloseWindow = [this] { close(); };
}

void MainWindow::ShowErrorBox(const std::string& Text)
{
    QMessageBox Box(QMessageBox::Critical, ToQString(AppTitle), ToQString(Text), QMessageBox::Ok, this);
    // exec() returns once the box is closed, but runs an event loop meanwhile: timers and queued
    // calls are still served while the caller waits.
    Box.exec();
}

void MainWindow::closeEvent(QCloseEvent* Event)
{
    // The runner is told before the event is accepted, and it has no say in the outcome: the close
    // always goes ahead.
    Runner->FormClose();
    Event->accept();
}

} // namespace vardex
