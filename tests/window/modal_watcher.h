#pragma once
// Modal dialogs run their own event loop; this watches for them from a timer
// inside that loop, hands each one to the test, which must close it.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vardex::test {

class TModalWatcher {
public:
    explicit TModalWatcher(std::function<void(QWidget&)> Handle) : Handle(std::move(Handle))
    {
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            QWidget* Modal = QApplication::activeModalWidget();
            if (!Modal || !Modal->isVisible()) return;
            ++Seen;
            this->Handle(*Modal);
        });
        Timer.start(10);
    }

    int Seen = 0;

private:
    std::function<void(QWidget&)> Handle;
    QTimer Timer;
};

} // namespace vardex::test
