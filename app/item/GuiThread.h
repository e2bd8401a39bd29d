// The GUI thread, recorded by the image item when it is made. Widget nodes
// and the editor compare the current thread with it: on the GUI thread a
// change goes through the request queue, elsewhere it is made at once.
#pragma once

#include <atomic>

class QThread;

extern std::atomic<QThread*> gui_thread;
