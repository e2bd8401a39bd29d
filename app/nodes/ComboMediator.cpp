#include "app/nodes/ComboMediator.h"

#include "app/item/GuiThread.h"

#include <QThread>

ComboMediator::ComboMediator()
{
    // Made with its section on the editor thread, it lives where its combo
    // node and QML use it.
    QThread* gui = gui_thread.load();
    if (gui && thread() != gui)
        moveToThread(gui);
}

ComboMediator::~ComboMediator() = default;
