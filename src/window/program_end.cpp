#include "window/program_end.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <cstring>

#include "window/main_window.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif
#ifdef VARDEX_WINDOW_XCB
#include <xcb/xcb.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace vardex {

namespace {

// The runner an exit hook still has to close down; none once main is done with it.
TMainFich* RunnerAtExit = nullptr;

void CloseDownAtExit()
{
    if (RunnerAtExit) RunnerAtExit->FormClose();
}

#ifdef Q_OS_UNIX
int SignalPipe[2] = {-1, -1};

void OnSignal(int Signal)
{
    const auto Byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] auto Written = ::write(SignalPipe[1], &Byte, 1);
}
#endif

#ifdef VARDEX_WINDOW_XCB
uint32_t Atom(xcb_connection_t* Connection, const char* Name)
{
    xcb_intern_atom_reply_t* Reply =
        xcb_intern_atom_reply(Connection, xcb_intern_atom(Connection, 1, uint16_t(std::strlen(Name)), Name), nullptr);
    const uint32_t Value = Reply ? Reply->atom : 0;
    std::free(Reply);
    return Value;
}
#endif

} // namespace

TProgramEnd::TProgramEnd(MainWindow& TheWindow) : Window(TheWindow)
{
    // Qt leaves with exit(1) when the X connection breaks: no event loop runs after that.
    static const bool HookSet = std::atexit(CloseDownAtExit) == 0;
    if (HookSet) RunnerAtExit = &Window.Form();
    WatchSignals();
    WatchDisplay();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TProgramEnd::~TProgramEnd()
{
    if (QCoreApplication* Application = QCoreApplication::instance()) Application->removeNativeEventFilter(this);
    RunnerAtExit = nullptr;
}

void TProgramEnd::CloseDown(int ExitStatus)
{
    if (Ending) return;
    Ending = true;
    Window.Form().FormClose();
    // Ends every loop, a modal box's included.
    QCoreApplication::exit(ExitStatus);
}

void TProgramEnd::WatchSignals()
{
#ifdef Q_OS_UNIX
    if (SignalPipe[0] < 0 && ::pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    // As on the command line: whatever would end the process mid-run stops the run instead.
    const int Stopping[] = {
        SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU,
#ifdef SIGPWR
        SIGPWR,
#endif
    };
    for (const int Signal : Stopping) sigaction(Signal, &Action, nullptr);
    // A broken X connection must end in Qt's exit, where the hook runs, not in SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    Signals = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(Signals, &QSocketNotifier::activated, this, [this] {
        unsigned char Signal = 0;
        if (::read(SignalPipe[0], &Signal, 1) == 1) CloseDown(128 + Signal);
    });
#endif
}

void TProgramEnd::WatchDisplay()
{
#ifdef VARDEX_WINDOW_XCB
    // Off X (the offscreen platform) the interface may still answer, without a connection.
    auto* X11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (X11 && X11->connection()) {
        WmProtocols = Atom(X11->connection(), "WM_PROTOCOLS");
        WmDeleteWindow = Atom(X11->connection(), "WM_DELETE_WINDOW");
    }
#endif
}

bool TProgramEnd::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*)
{
#ifdef VARDEX_WINDOW_XCB
    if (EventType == "xcb_generic_event_t") {
        const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
        const WId Own = Window.internalWinId();
        if (Own == 0) return false;
        switch (Event->response_type & 0x7f) {
        case XCB_DESTROY_NOTIFY:
            // Destroyed by another client (xdotool windowclose, xkill -id): Qt
            // would go on with no window, and the run with it.
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(Event)->window == Own) CloseDown(0);
            break;
        case XCB_CLIENT_MESSAGE: {
            // Qt drops the window manager's close while a modal box is open;
            // the error box's own close takes it over instead.
            const auto* Client = reinterpret_cast<const xcb_client_message_event_t*>(Event);
            if (Client->window == Own && Client->format == 32 && WmProtocols != 0 && Client->type == WmProtocols &&
                Client->data.data32[0] == WmDeleteWindow && Window.OpenErrorBox())
                Window.close();
            break;
        }
        default: break;
        }
    }
#endif
#ifdef Q_OS_WIN
    if (EventType == "windows_generic_MSG") {
        const auto* Msg = static_cast<const MSG*>(Message);
        // The session ends as soon as this is answered: close down now.
        if (Msg->message == WM_ENDSESSION && Msg->wParam) Window.Form().FormClose();
    }
#endif
    (void)EventType;
    (void)Message;
    return false;
}

} // namespace vardex
