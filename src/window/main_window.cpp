#include "window/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFocusFrame>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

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

// The widest an error box's explanation makes it, in pixels.
constexpr int MaxExplanationWidth = 560;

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

// How long a key must be held on STOP: a stray tap never ends a flash.
constexpr int StopKeyHoldMs = 1000;

// Space and Enter (main or keypad) click the focused button on their press,
// and a key's auto-repeats never click. While Guarded() holds, a key clicks
// only when pressed after that began and held StopKeyHoldMs: neither a stray
// tap nor the key that started the run, still down, stops a flash.
class TPushButton : public QPushButton {
public:
    explicit TPushButton(QWidget* Parent) : QPushButton(Parent)
    {
        Hold.setSingleShot(true);
        Hold.setInterval(StopKeyHoldMs);
        connect(&Hold, &QTimer::timeout, this, [this] { HoldDone(); });
    }

    std::function<bool()> Guarded;

protected:
    void keyPressEvent(QKeyEvent* Event) override
    {
        if (!IsClickKey(*Event)) return QPushButton::keyPressEvent(Event);
        const int Key = Event->key();
        // X servers repeat a key as a release and a press of one time, which
        // Qt does not always mark: that, or a press of a key already down, is a repeat.
        const bool Repeat = Event->isAutoRepeat() || KeysDown.contains(Key) ||
                            (Event->timestamp() != 0 && LastRelease.value(Key) == Event->timestamp());
        KeysDown.insert(Key);
        if (Repeat) {
            if (Hold.isActive() && Key == HeldKey) HoldKey(true);
            return;
        }
        if (IsGuarded()) {
            HeldKey = Key;
            HoldKey(true);
            Hold.start();
            return;
        }
        click();
    }

    void keyReleaseEvent(QKeyEvent* Event) override
    {
        if (!IsClickKey(*Event)) return QPushButton::keyReleaseEvent(Event);
        if (Event->isAutoRepeat()) return;
        KeysDown.remove(Event->key());
        LastRelease.insert(Event->key(), Event->timestamp());
        // Maybe a repeat's release: its press, if one comes, holds the key again.
        if (Hold.isActive() && Event->key() == HeldKey) HoldKey(false);
    }

    void focusOutEvent(QFocusEvent* Event) override
    {
        Hold.stop();
        HoldKey(false);
        KeysDown.clear();
        QPushButton::focusOutEvent(Event);
    }

private:
    static bool IsClickKey(const QKeyEvent& Event)
    {
        switch (Event.key()) {
        case Qt::Key_Space:
        case Qt::Key_Select: return true; // whatever the modifiers, as QAbstractButton does
        case Qt::Key_Return:
        case Qt::Key_Enter: return (Event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        default: return false;
        }
    }
    bool IsGuarded() const { return Guarded && Guarded(); }

    void HoldKey(bool Down)
    {
        Held = Down;
        setDown(Down);
    }

    void HoldDone()
    {
        const bool Click = Held && IsGuarded() && hasFocus();
        HoldKey(false);
        if (Click) click();
    }

    QTimer Hold;
    int HeldKey = 0;
    bool Held = false;
    QSet<int> KeysDown;
    QHash<int, quint64> LastRelease;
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

    // A frame that follows the focus among the controls, whatever the style
    // shows by itself, so that a keyboard user always sees what Space acts on.
    auto* Ring = new QFocusFrame(ClientArea);
    connect(qApp, &QApplication::focusChanged, Ring, [this, Ring](QWidget*, QWidget* Now) {
        Ring->setWidget(Now && Now->parentWidget() == ClientArea ? Now : nullptr);
    });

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

    static_cast<TPushButton*>(Start)->Guarded = [&F] { return F.IsRunInProgress(); };
    connect(Start, &QPushButton::clicked, this, [this] { StartClicked(); });
    connect(ReadId, &QPushButton::clicked, this, [this] { ReadIdClicked(); });
    connect(Quit, &QPushButton::clicked, this, [&F] { F.QuitClick(); });
    connect(Timer1, &QTimer::timeout, this, [this] {
        Runner->Timer1Timer();
        AfterStep();
    });

    F.SilenceNoticeMs = SilenceNoticeMs;
    F.ShowErrorBox = [this](const std::string& Text) { ShowErrorBox(Text); };
    F.ShowDetail = [this, &F](const std::string& Text) {
        F.ShowStatus(Text);
        if (Explanation.isEmpty()) ExplanationFrom = F.MemoStatus.GetAppendedCount() - 1;
        Explanation << ToQString(Text);
    };
    // After the status list's own mirror, which shows the newest line.
    F.MemoStatus.Subscribe([this] { KeepExplanationInView(); });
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
        RunStarting(Start);
        F.StartClick();
    }
    StepNow();
}

void MainWindow::ReadIdClicked()
{
    RunStarting(ReadId);
    Runner->ReadIdClick();
    StepNow();
}

void MainWindow::RunStarting(QPushButton* Starter)
{
    RunStarter = Starter;
    SinceRunStart.start();
    Explanation.clear();
    KeepInView.reset();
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
    if (!Explanation.isEmpty()) {
        Box.setInformativeText(Explanation.join('\n'));
        // Device paths and system messages, never markup.
        if (auto* Label = Box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            Label->setTextFormat(Qt::PlainText);
            // Wide enough that a path is not broken at its hyphens.
            int Widest = 0;
            for (const QString& Line : Explanation)
                Widest = std::max(Widest, Label->fontMetrics().horizontalAdvance(Line));
            Label->setMinimumWidth(std::min(Widest + 2, MaxExplanationWidth));
        }
        KeepInView = ExplanationFrom;
    }
    Explanation.clear();
    ErrorBox = &Box;
    Box.exec();
    ErrorBox = nullptr;
    KeepExplanationInView();
    if (CloseAfterBox) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void MainWindow::KeepExplanationInView()
{
    // While the box is open the newest lines show; after it, until the next
    // run, the explanation stays in view, with the prompt that follows below it.
    if (!KeepInView || ErrorBox) return;
    const TMemo& Memo = Runner->MemoStatus;
    if (*KeepInView < Memo.GetFirstKept()) return;
    const QTextBlock First =
        MemoStatus->document()->findBlockByNumber(static_cast<int>(*KeepInView - Memo.GetFirstKept()));
    if (!First.isValid()) return;
    QScrollBar* Bar = MemoStatus->verticalScrollBar();
    Bar->setValue(std::min(Bar->value(), First.firstLineNumber()));
}

void MainWindow::closeEvent(QCloseEvent* Event)
{
    // The box's explanation is read first; the window goes after its OK.
    if (ErrorBox) {
        CloseAfterBox = true;
        Event->ignore();
        return;
    }
    Runner->FormClose();
    Event->accept();
}

void MainWindow::showEvent(QShowEvent* Event)
{
    UpdateTitle();
    QMainWindow::showEvent(Event);
}

} // namespace vardex
