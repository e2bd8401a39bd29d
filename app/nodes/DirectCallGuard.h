// DirectCallGuard: direct connections from signals sent on other threads
// (a parameter the editor thread changes, the end of its cycle) to an
// object that lives and goes on the GUI thread.
//
// Qt does not make it safe to delete a receiver while another thread sends
// it a direct call: the receiver's destructor cuts the connection while the
// sender may already be calling through it. So the object cuts its guarded
// connections itself, first in its destructor (close), and each call runs
// under a lock close waits on: a call under way ends before the object's
// members go, and one that begins after close does nothing.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QMutexLocker>
#include <QObject>
#include <QRecursiveMutex>

#include <memory>

class DirectCallGuard {
public:
    DirectCallGuard() = default;
    ~DirectCallGuard();
    DirectCallGuard(const DirectCallGuard&) = delete;
    DirectCallGuard& operator=(const DirectCallGuard&) = delete;

    // `signal` of `sender` runs `call` at once on the sending thread while
    // the guard is open; `context` is the object the calls are for.
    template <typename Sender, typename Signal, typename Call>
    QMetaObject::Connection connect(const Sender* sender, Signal signal, const QObject* context, Call call)
    {
        const QMetaObject::Connection made = QObject::connect(
            sender, signal, context,
            [reach = reach, call] {
                QMutexLocker lock(&reach->mutex);
                if (reach->open)
                    call();
            },
            Qt::DirectConnection);
        connections.append(made);
        return made;
    }

    // On the object's own thread, first in its destructor: cuts the
    // connections, waits for a call under way and turns later ones away.
    void close();

private:
    struct Reach {
        // Recursive: a guarded call may set off another on its own thread.
        QRecursiveMutex mutex;
        bool open = true;
    };
    std::shared_ptr<Reach> reach = std::make_shared<Reach>();
    QList<QMetaObject::Connection> connections;
};
