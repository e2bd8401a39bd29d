/*
 * Cuts the guarded connections, then shuts the gate their lambdas share; closing again changes
 * nothing.
 */
#include "app/nodes/DirectCallGuard.h"

DirectCallGuard::~DirectCallGuard()
{
    close();
}

void DirectCallGuard::close()
{
    for (const QMetaObject::Connection& made : connections)
        QObject::disconnect(made);
    connections.clear();
    QMutexLocker lock(&reach->mutex);
    reach->open = false;
}
