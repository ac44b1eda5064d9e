#pragma once
// Waits in a real event loop: QTest's own waiting sleeps between rounds of
// events, which would pace a serial dialogue at one reply per 10 ms.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace vardex::test {

inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs)
{
    QEventLoop Loop;
    QTimer Poll;
    QElapsedTimer Clock;
    Clock.start();
    QObject::connect(&Poll, &QTimer::timeout, [&] {
        if (Done() || Clock.elapsed() > TimeoutMs) Loop.quit();
    });
    Poll.start(20);
    if (!Done()) Loop.exec();
    return Done();
}

} // namespace vardex::test
