// EditorThreadCall: a function the editor thread runs when the request
// queue reaches it. Made on the editor thread and never handed to the GUI
// thread (it has no parent), so the queue's invocation is direct there;
// the GUI thread queues it with ThreadedOpNetEditor::queue_invoke (this,
// "run"), after every request made before it. Its owner deletes it.
#pragma once

#include <QObject>

#include <functional>

class EditorThreadCall : public QObject {
    Q_OBJECT

public:
    explicit EditorThreadCall(std::function<void()> call) : QObject(nullptr), call(std::move(call)) {}

    Q_INVOKABLE void run()
    {
        if (call)
            call();
    }

private:
    std::function<void()> call;
};
