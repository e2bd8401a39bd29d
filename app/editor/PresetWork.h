// PresetWork: preset applications and saves asked for on the GUI thread,
// carried out on the editor thread. The object stays on the thread that
// made it (the editor thread, which makes each editor), so an invocation
// that the editor thread carries out runs there directly. Each queued piece
// of work goes with one invocation request, so the work keeps its place
// among the other requests.
#pragma once

#include <QMutex>
#include <QObject>

#include <deque>
#include <functional>

class PresetWork : public QObject {
    Q_OBJECT

public:
    void add(std::function<void()> work);
    // Carries out the oldest piece of work, if any.
    Q_INVOKABLE void run_next();

private:
    QMutex mutex;
    std::deque<std::function<void()>> queue;
};
