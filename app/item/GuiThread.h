// The GUI thread, recorded by the image item when it is made. Widget nodes
// and the editor compare the current thread with it: on the GUI thread a
// change goes through the request queue, elsewhere it is made at once.
#pragma once

#include <atomic>

class QObject;
class QThread;

extern std::atomic<QThread*> gui_thread;

// Hands an object made on any thread (the editor thread makes sections,
// points and overlays) to the GUI thread -- the application's thread before
// an item recorded one -- marks it as the program's, not the QML engine's,
// and only then gives it its parent: an object that has a parent cannot
// change threads, and a parent must live on its children's thread.
void hand_to_gui_thread(QObject* object, QObject* parent = nullptr);
