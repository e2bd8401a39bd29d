// Scope guards for the brackets of an OperationNet: a change (signals held
// back until the outermost change ends), an undo macro and an undo group.
// Use them instead of calling begin_/end_ pairs by hand so that a bracket
// is never left open when an exception passes: a net with a change left
// open would never emit another signal, and a macro left open on the undo
// stack would swallow every later command.
//
// What happens to the work of a bracket when an exception passes its guard:
// - NetChangeGuard: the change is ended, so the signals of whatever did
//   happen are emitted.
// - NetMacroGuard: the macro is closed. When it was the outermost open
//   step of the undo stack, the commands that ran inside it are undone and
//   the step is dropped from the history (it cannot be redone): the net is
//   back where it was before the entry, with nothing in the history to
//   show for it. A macro nested inside another macro is closed and left to
//   its enclosing step, whose own guard rolls the whole step back when the
//   exception reaches it; if a caller in between catches the exception, the
//   enclosing step keeps exactly what ran, so the history still matches the
//   net.
// - NetGroupGuard: the group's commands that ran are undone, newest first,
//   and the group is dropped without ever reaching the undo stack. A
//   command whose own redo threw (the net's push step notes it) is left out
//   of that undo, since it never completed; whatever it did before it threw
//   is its own to clean up.
// A command whose redo throws outside a group never reaches the stack: the
// push step deletes it and lets the exception go on.
//
// Rolling back can fail in turn (an undo that throws); the guard then
// reports the failure through the program-error reporter and carries on,
// because a destructor must not throw. The exception that started the
// unwinding keeps going either way.
#pragma once

#include <QString>

class GroupCommand;
class OperationNet;
class QUndoCommand;
class QUndoStack;

class NetChangeGuard {
public:
    explicit NetChangeGuard(OperationNet* net);
    ~NetChangeGuard();

    NetChangeGuard(const NetChangeGuard&) = delete;
    NetChangeGuard& operator=(const NetChangeGuard&) = delete;

    // Ends the change before the scope ends.
    void end();

private:
    OperationNet* net;
};

class NetMacroGuard {
public:
    // With open false the guard does nothing at all, which suits entries
    // that open a macro of their own only when the caller has none.
    NetMacroGuard(OperationNet* net, const QString& text, bool open = true);
    ~NetMacroGuard();

    NetMacroGuard(const NetMacroGuard&) = delete;
    NetMacroGuard& operator=(const NetMacroGuard&) = delete;

    bool is_open() const { return net != nullptr; }
    // Ends the macro before the scope ends; the result of end_macro (false
    // for a macro that received nothing, and for a guard that never opened).
    bool end();

private:
    OperationNet* net;
    int exceptions_at_start;
};

class NetGroupGuard {
public:
    NetGroupGuard(OperationNet* net, const QString& text);
    ~NetGroupGuard();

    NetGroupGuard(const NetGroupGuard&) = delete;
    NetGroupGuard& operator=(const NetGroupGuard&) = delete;

    // Ends the group before the scope ends; the result of end_group.
    bool end();

    // The net's push step calls this when a command's redo throws while a
    // group is open, so that rolling the group back skips that command.
    static void note_failed_command(const OperationNet* net, const QUndoCommand* command);

private:
    void abandon();

    OperationNet* net;
    GroupCommand* group;
    int exceptions_at_start;
};

// A macro opened directly on the net's undo stack, outside the net's own
// macro count (selection changes, parameter snapshots). Same unwinding rule
// as NetMacroGuard; an empty macro is left as it is.
class NetStackMacroGuard {
public:
    NetStackMacroGuard(OperationNet* net, const QString& text);
    ~NetStackMacroGuard();

    NetStackMacroGuard(const NetStackMacroGuard&) = delete;
    NetStackMacroGuard& operator=(const NetStackMacroGuard&) = delete;

    void end();

private:
    OperationNet* net;
    int exceptions_at_start;
};

// Rolls back the step that a macro just closed on the stack: when that
// macro was the outermost one, its commands are undone and the step is
// removed from the history; inside an enclosing macro nothing happens (the
// enclosing step carries the work). Never throws.
void roll_back_closed_macro(QUndoStack& stack);
