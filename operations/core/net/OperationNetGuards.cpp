#include "operations/core/net/OperationNetGuards.h"

#include "foundation/errors/ZException.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "operations/core/commands/GroupCommand.h"
#include "operations/core/net/OperationNet.h"

#include <QHash>
#include <QUndoStack>

#include <exception>

namespace {

// The command of each net whose redo threw while a group was open. Only the
// latest one matters: it is the child that a group rolled back by its guard
// must not undo. Editor thread only, like the nets.
QHash<const OperationNet*, const QUndoCommand*>& failed_commands()
{
    static QHash<const OperationNet*, const QUndoCommand*> table;
    return table;
}

void report_rollback_failure(const char* what)
{
    try {
        QString text = QStringLiteral("Undoing an interrupted edit failed: ");
        text += QString::fromUtf8(what);
        report_program_error(ZWideString(text), __FILE__, __LINE__);
    } catch (...) {
        // Reporting is best effort while an exception unwinds.
    }
}

void undo_command_reporting(QUndoCommand* command)
{
    try {
        command->undo();
    } catch (const ZException& e) {
        report_rollback_failure(e.inq_text());
    } catch (const std::exception& e) {
        report_rollback_failure(e.what());
    } catch (...) {
        report_rollback_failure("unknown exception");
    }
}

bool is_unwinding(int exceptions_at_start)
{
    return std::uncaught_exceptions() > exceptions_at_start;
}

} // namespace

void roll_back_closed_macro(QUndoStack& stack)
{
    // canUndo is false while an enclosing macro is still open: the step
    // that holds the work is not finished yet and its own guard decides.
    if (!stack.canUndo() || stack.index() < 1)
        return;
    auto* step = const_cast<QUndoCommand*>(stack.command(stack.index() - 1));
    if (!step)
        return;
    undo_command_reporting(step);
    // An obsolete step is not undone again by the stack; it is deleted, so
    // it can never be redone either.
    step->setObsolete(true);
    try {
        stack.undo();
    } catch (...) {
        report_rollback_failure("undo stack");
    }
}

// ---- NetChangeGuard ---------------------------------------------------------------------------

NetChangeGuard::NetChangeGuard(OperationNet* net) : net(net)
{
    net->begin_change();
}

NetChangeGuard::~NetChangeGuard()
{
    try {
        end();
    } catch (...) {
        // A listener threw while the held-back signals were emitted; the
        // change is closed either way, and a destructor must not throw.
    }
}

void NetChangeGuard::end()
{
    if (!net)
        return;
    OperationNet* n = net;
    net = nullptr;
    n->end_change();
}

// ---- NetMacroGuard ----------------------------------------------------------------------------

NetMacroGuard::NetMacroGuard(OperationNet* net, const QString& text, bool open)
    : net(open ? net : nullptr), exceptions_at_start(std::uncaught_exceptions())
{
    if (this->net)
        this->net->begin_macro(text);
}

NetMacroGuard::~NetMacroGuard()
{
    if (!net)
        return;
    OperationNet* n = net;
    net = nullptr;
    if (!is_unwinding(exceptions_at_start)) {
        try {
            n->end_macro();
        } catch (...) {
        }
        return;
    }
    try {
        // One change around closing and rolling back, so listeners hear
        // of the outcome once.
        n->begin_change();
        try {
            if (n->end_macro())
                roll_back_closed_macro(*n->inq_undo_stack());
        } catch (...) {
            report_rollback_failure("closing a macro");
        }
        n->end_change();
    } catch (...) {
    }
}

bool NetMacroGuard::end()
{
    if (!net)
        return false;
    OperationNet* n = net;
    net = nullptr;
    return n->end_macro();
}

// ---- NetGroupGuard ----------------------------------------------------------------------------

NetGroupGuard::NetGroupGuard(OperationNet* net, const QString& text)
    : net(net), group(nullptr), exceptions_at_start(std::uncaught_exceptions())
{
    net->begin_group(text);
    group = net->open_group;
}

NetGroupGuard::~NetGroupGuard()
{
    if (!net)
        return;
    if (!is_unwinding(exceptions_at_start)) {
        try {
            end();
        } catch (...) {
        }
        return;
    }
    try {
        abandon();
    } catch (...) {
    }
}

bool NetGroupGuard::end()
{
    if (!net)
        return false;
    OperationNet* n = net;
    net = nullptr;
    // Someone else already ended this group; there is nothing left to end.
    if (n->open_group != group)
        return false;
    return n->end_group();
}

void NetGroupGuard::note_failed_command(const OperationNet* net, const QUndoCommand* command)
{
    if (command)
        failed_commands().insert(net, command);
    else
        failed_commands().remove(net);
}

void NetGroupGuard::abandon()
{
    OperationNet* n = net;
    net = nullptr;
    if (!group || n->open_group != group)
        return;
    n->open_group = nullptr;
    const QUndoCommand* failed = failed_commands().take(n);
    QUndoCommand* g = group;
    for (int i = g->childCount() - 1; i >= 0; --i) {
        auto* child = const_cast<QUndoCommand*>(g->child(i));
        if (child != failed)
            undo_command_reporting(child);
    }
    delete group;
    group = nullptr;
    try {
        n->end_change();
    } catch (...) {
    }
}

// ---- NetStackMacroGuard -----------------------------------------------------------------------

NetStackMacroGuard::NetStackMacroGuard(OperationNet* net, const QString& text)
    : net(net), exceptions_at_start(std::uncaught_exceptions())
{
    net->inq_undo_stack()->beginMacro(text);
}

NetStackMacroGuard::~NetStackMacroGuard()
{
    if (!net)
        return;
    OperationNet* n = net;
    net = nullptr;
    try {
        QUndoStack& stack = *n->inq_undo_stack();
        stack.endMacro();
        if (is_unwinding(exceptions_at_start)) {
            NetChangeGuard change(n);
            roll_back_closed_macro(stack);
        }
    } catch (...) {
    }
}

void NetStackMacroGuard::end()
{
    if (!net)
        return;
    OperationNet* n = net;
    net = nullptr;
    n->inq_undo_stack()->endMacro();
}
