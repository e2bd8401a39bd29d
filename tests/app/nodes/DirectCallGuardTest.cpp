#include "app/nodes/DirectCallGuard.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <thread>

namespace {

class Sender : public QObject {
    Q_OBJECT

signals:
    void changed();
};

// A call under way when the guard closes ends before close returns; a
// call after it does not run, and the connection is cut.
TEST(DirectCallGuardTest, CloseWaitsForACallUnderWayAndTurnsLaterOnesAway)
{
    Sender sender;
    QObject receiver;
    DirectCallGuard guard;
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> let_go{false};
    std::atomic<bool> ended{false};
    guard.connect(&sender, &Sender::changed, &receiver, [&] {
        ++calls;
        inside = true;
        while (!let_go.load())
            std::this_thread::yield();
        ended = true;
    });

    std::thread other([&] { emit sender.changed(); });
    while (!inside.load())
        std::this_thread::yield();
    bool ended_when_closed = false;
    std::atomic<bool> closing{false};
    std::thread closer([&] {
        closing = true;
        guard.close();
        ended_when_closed = ended.load();
    });
    // The call is let go only once the closer is on its way, so a close
    // that did not wait would return first.
    while (!closing.load())
        std::this_thread::yield();
    for (int i = 0; i < 10000; ++i)
        std::this_thread::yield();
    let_go = true;
    closer.join();
    other.join();
    EXPECT_TRUE(ended_when_closed);

    emit sender.changed();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(QObject::disconnect(&sender, &Sender::changed, &receiver, nullptr));
}

// A guarded call that sets off another on its own thread runs it.
TEST(DirectCallGuardTest, ACallMaySetOffAnotherOnItsThread)
{
    Sender first;
    Sender second;
    QObject receiver;
    DirectCallGuard guard;
    int inner = 0;
    guard.connect(&first, &Sender::changed, &receiver, [&] { emit second.changed(); });
    guard.connect(&second, &Sender::changed, &receiver, [&] { ++inner; });
    std::thread other([&] { emit first.changed(); });
    other.join();
    EXPECT_EQ(inner, 1);
}

} // namespace

#include "DirectCallGuardTest.moc"
