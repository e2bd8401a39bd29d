/*
 * A first-in, first-out queue of closures under a mutex, drained one per run_next call.
 */
#include "app/editor/PresetWork.h"

#include <QMutexLocker>

void PresetWork::add(std::function<void()> work)
{
    QMutexLocker lock(&mutex);
    queue.push_back(std::move(work));
}

void PresetWork::run_next()
{
    std::function<void()> work;
    {
        QMutexLocker lock(&mutex);
        if (queue.empty())
            return;
        work = std::move(queue.front());
        queue.pop_front();
    }
    // Run after unlocking, so the work may itself call add.
    work();
}
