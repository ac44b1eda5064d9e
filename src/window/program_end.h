#pragma once
// The ways the program ends besides the window's own close. Each stops a run
// as STOP does and closes the port, which puts an adapter's latency back:
// a signal (exit status 128 + its number), the window destroyed by another
// X client, the Windows session ending, and Qt's own exit when the display
// connection breaks, where only an exit hook is left to do it.
#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>

class QSocketNotifier;

namespace vardex {

class MainWindow;

class TProgramEnd : public QObject, public QAbstractNativeEventFilter {
public:
    explicit TProgramEnd(MainWindow& Window);
    ~TProgramEnd() override;
    TProgramEnd(const TProgramEnd&) = delete;
    TProgramEnd& operator=(const TProgramEnd&) = delete;

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

private:
    void CloseDown(int ExitStatus);
    void WatchSignals();
    void WatchDisplay();

    MainWindow& Window;
    bool Ending = false;
    QSocketNotifier* Signals = nullptr;
    uint32_t WmProtocols = 0;
    uint32_t WmDeleteWindow = 0;
};

} // namespace vardex
