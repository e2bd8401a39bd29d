/*
 * Passes an object to the thread that runs the widgets and QML; a null object is left alone.
 */
#include "app/item/GuiThread.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QThread>

void hand_to_gui_thread(QObject* object, QObject* parent)
{
    if (!object)
        return;
    QThread* gui = gui_thread.load();
    if (!gui && QCoreApplication::instance())
        gui = QCoreApplication::instance()->thread();
    // moveToThread works only from the thread the object lives on.
    if (gui && object->thread() != gui)
        object->moveToThread(gui);
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    if (parent)
        object->setParent(parent);
}
