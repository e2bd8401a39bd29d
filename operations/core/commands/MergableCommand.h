// MergableCommand: the base of every undo command of the program. Besides
// QUndoCommand's merging on the stack it can say whether it would merge
// with another command without merging, which groups use to merge child by
// child.
//
// Every command carries a serial number, unique in the process and never
// reused, so code that must recognise a command it pushed earlier compares
// serials instead of keeping a pointer the stack may have deleted since.
#pragma once

#include <QString>
#include <QUndoCommand>

#include <atomic>
#include <cstdint>

class MergableCommand : public QUndoCommand {
public:
    explicit MergableCommand(QUndoCommand* parent = nullptr) : QUndoCommand(parent), serial(next_serial()) {}
    MergableCommand(const QString& text, QUndoCommand* parent) : QUndoCommand(text, parent), serial(next_serial())
    {
    }

    // Positive; later commands have larger ones.
    uint64_t inq_serial() const { return serial; }

    virtual bool can_merge_with(const QUndoCommand* other) const
    {
        (void)other;
        return false;
    }

private:
    static uint64_t next_serial()
    {
        static std::atomic<uint64_t> counter{0};
        return ++counter;
    }

    uint64_t serial;
};
