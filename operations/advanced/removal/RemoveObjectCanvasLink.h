// What the canvas controller of object removal shares with its operation:
// a lock, the operation while it lives, the controller while it lives, and
// the steps of the user's gestures waiting for the editor thread.
#pragma once

#include <QPointF>

#include <deque>
#include <functional>
#include <mutex>

class QThread;
class RemoveObjectOp;
class RemoveObjectUi;

struct RemoveObjectCanvasLink {
    std::recursive_mutex mutex;
    // Null once the operation is being destroyed.
    RemoveObjectOp* owner = nullptr;
    // Null once the controller is being destroyed; it lives on ui_thread.
    RemoveObjectUi* ui = nullptr;
    QThread* ui_thread = nullptr;
    // Gesture steps in the order they were made; the editor thread runs
    // them on the records.
    std::deque<std::function<void(RemoveObjectOp*)>> steps;
};
