#include "window/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>

#include "platform/handover.h"
#include "serial/port_names.h"
#include "window/about_box.h"
#include "window/comp_sel_dialog.h"
#include "window/control_mirror.h"
#include "window/fonts.h"
#include "window/program_icon.h"

namespace vardex {

namespace {

// The window keeps these pixel sizes whatever the screen's font size.
constexpr QSize ClientSize(528, 223);
constexpr int FontHeight = 16;
constexpr QRect StartRect(180, 173, 169, 41);
constexpr QRect ProgressBar1Rect(22, 120, 484, 17);
constexpr QRect MemoStatusRect(22, 8, 484, 105);
constexpr QRect ReadIdRect(22, 173, 137, 41);
constexpr QRect QuitRect(369, 173, 137, 41);
constexpr QRect ProgressBar2Rect(22, 145, 484, 17);

// How long an answering device may stay silent before the status list says so.
constexpr uint32_t SilenceNoticeMs = 10000;

// The client area; its paint also recomputes the title.
class TClientArea : public QWidget {
public:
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

// Enter clicks the focused button, as Space does.
class TPushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* Event) override
    {
        if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && Event->modifiers() == Qt::NoModifier) {
            if (!Event->isAutoRepeat()) click();
            return;
        }
        QPushButton::keyPressEvent(Event);
    }
};

// The colour a menu is painted with. Styles choose their own palette role
// for menus (and may shade it), so it is read from a menu as painted.
QColor MenuBackground()
{
    QMenu Menu;
    Menu.addAction(QStringLiteral(" "));
    const QImage Shot = Menu.grab().toImage();
    return Shot.pixelColor(Shot.width() - Shot.width() / 4, Shot.height() / 2);
}

// The device file behind a port item, when it is not the usual one.
QString PortSuffix(int Number)
{
    const std::string Name = MenuPortName(Number);
    if (!PortIsRemapped(Name)) return {};
    return QStringLiteral(" (%1)").arg(QString::fromStdString(DevicePathForPort(Name)));
}

// An opaque control covers its own area, so its redraws stay its own.
template <typename Control>
Control* Place(QWidget& Parent, const QRect& Geometry)
{
    auto* Widget = new Control(&Parent);
    Widget->setGeometry(Geometry);
    Widget->setAutoFillBackground(true);
    return Widget;
}

void CentreOnDesktop(QWidget& Window)
{
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
        const QRect Desktop = Screen->availableGeometry();
        Window.move(Desktop.center() - QPoint(Window.width() / 2, Window.height() / 2));
    }
}

} // namespace

MainWindow::MainWindow(const TMainFich::TStartup& Startup, QWidget* Parent)
    : QMainWindow(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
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

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    CentreOnDesktop(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateControls()
{
    ClientArea = new TClientArea(this, [this] { UpdateTitle(); });
    ClientArea->setFixedSize(ClientSize);
    ClientArea->setAutoFillBackground(true);
    QPalette ButtonFace = ClientArea->palette();
    ButtonFace.setColor(QPalette::Window, ButtonFace.color(QPalette::Button));
    ClientArea->setPalette(ButtonFace);
    ClientArea->setFont(SansFontOfPixels(FontHeight));
    setCentralWidget(ClientArea);

    Start = Place<TPushButton>(*ClientArea, StartRect);
    ProgressBar1 = Place<QProgressBar>(*ClientArea, ProgressBar1Rect);
    MemoStatus = Place<QPlainTextEdit>(*ClientArea, MemoStatusRect);
    ReadId = Place<TPushButton>(*ClientArea, ReadIdRect);
    Quit = Place<TPushButton>(*ClientArea, QuitRect);
    ProgressBar2 = Place<QProgressBar>(*ClientArea, ProgressBar2Rect);
    for (QProgressBar* Bar : {ProgressBar1, ProgressBar2}) Bar->setTextVisible(false);

    MemoStatus->setReadOnly(true);
    MemoStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoStatus->setTabChangesFocus(true);
    // A narrow margin, as a plain edit control has: five whole lines fit.
    MemoStatus->document()->setDocumentMargin(2);
    QPalette MenuColour = MemoStatus->palette();
    MenuColour.setColor(QPalette::Base, MenuBackground());
    MemoStatus->setPalette(MenuColour);

    setTabOrder(Start, MemoStatus);
    setTabOrder(MemoStatus, ReadId);
    setTabOrder(ReadId, Quit);

    Timer1 = new QTimer(this);
}

QAction* MainWindow::AddMenuItem(QMenu& Menu, TMenuItem& Model, QActionGroup* Group, const QString& Suffix)
{
    QAction* Action = Menu.addAction(QString());
    if (Group) {
        Action->setCheckable(true);
        Group->addAction(Action);
    }
    MirrorMenuItem(Model, *Action, Suffix);
    return Action;
}

void MainWindow::CreateMenus()
{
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
        for (const auto& [Model, Click] : Items)
            connect(AddMenuItem(Menu, *Model, Group), &QAction::triggered, this, Click);
    };

    Port1 = AddMenu(F.Port1);
    auto* PortGroup = new QActionGroup(Port1);
    int Number = 0;
    for (TMenuItem* Item : F.PortItems())
        connect(AddMenuItem(*Port1, *Item, PortGroup, PortSuffix(++Number)), &QAction::triggered, this,
                [&F, Item] { F.ComClick(*Item); });

    Program1 = AddMenu(F.Program1);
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

    connect(Start, &QPushButton::clicked, this, [this] { StartClicked(); });
    connect(ReadId, &QPushButton::clicked, this, [this] { ReadIdClicked(); });
    connect(Quit, &QPushButton::clicked, this, [&F] { F.QuitClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] {
        Runner->Timer1Timer();
        AfterStep();
    });

    F.SilenceNoticeMs = SilenceNoticeMs;
    F.ShowErrorBox = [this](const std::string& Text) { ShowErrorBox(Text); };
    F.ShowDetail = [&F](const std::string& Text) { F.ShowStatus(Text); };
    F.Repaint = [this] {
        UpdateTitle();
        ClientArea->update();
    };
    F.OnRunCompleted = [this] { AfterStep(); };
    F.CloseWindow = [this] { close(); };
}

void MainWindow::StartClicked()
{
    TMainFich& F = *Runner;
    if (F.IsRunInProgress()) {
        // The second click of a double-click on START is not a STOP.
        if (SinceRunStart.isValid() && SinceRunStart.elapsed() < QApplication::doubleClickInterval()) return;
        const bool Stopping = !F.IsEndingWithError();
        const std::string Notice = Stopping ? F.StopNotice() : std::string();
        F.StartClick();
        if (Stopping) F.ShowStatus(Notice);
    } else {
        RunStarter = Start;
        SinceRunStart.start();
        F.StartClick();
    }
    StepNow();
}

void MainWindow::ReadIdClicked()
{
    RunStarter = ReadId;
    SinceRunStart.start();
    Runner->ReadIdClick();
    StepNow();
}

void MainWindow::StepNow()
{
    if (Runner->IsClosed()) return;
    Runner->Timer1Timer();
    AfterStep();
}

void MainWindow::AfterStep()
{
    UpdateTitle();
    // Disabled during the run, the starting button lost the focus to START,
    // where the next Space or Enter would start the other script.
    if (RunStarter && !Runner->IsRunInProgress() && RunStarter->isEnabled() && RunStarter->isVisible()) {
        RunStarter->setFocus(Qt::OtherFocusReason);
        RunStarter = nullptr;
    }
}

void MainWindow::UpdateTitle()
{
    const QString Caption = ToQString(Runner->WindowCaption());
    if (windowTitle() != Caption) setWindowTitle(Caption);
}

void MainWindow::ShowErrorBox(const std::string& Text)
{
    QMessageBox Box(QMessageBox::Critical, ToQString(AppTitle), ToQString(Text), QMessageBox::Ok, this);
    Box.exec();
}

void MainWindow::closeEvent(QCloseEvent* Event)
{
    Runner->FormClose();
    Event->accept();
}

void MainWindow::showEvent(QShowEvent* Event)
{
    UpdateTitle();
    QMainWindow::showEvent(Event);
}

} // namespace vardex
