// Parameter: one adjustable value of an operation (a slider value, a switch,
// a colour, a gradient, a point, a choice, a text, a selection id). The base
// holds what every parameter has: one change byte per reader, the owning
// operation, the metadata and an optional display name of its own, and it
// fixes the operations that every value class implements.
//
// Every change of a value, whatever its source, ends in notify_changed, which
// tells the owning operation first and observers of parameter_changed last,
// so observers always see the operation already updated.
//
// write and read move only the value's bytes (no tag, no length, no name):
// they are the payload of operation records in net files and undo snapshots.
// A read that meets damaged or missing bytes keeps the current value.
//
// Threads: a parameter is used on the thread that owns its operation's net.
#pragma once

#include <QObject>
#include <QString>

#include <vector>

class MetaParameter;
class ParameterOwner;
class PixelMapOperation;
class ZRStream;
class ZWStream;

class Parameter : public QObject {
    Q_OBJECT

public:
    // Every reader starts out seeing a change.
    Parameter(const MetaParameter* meta, ParameterOwner* operation, int n_readers = 1);
    ~Parameter() override;

    // Stores the other's value (other is of the same class); notifies only
    // when the stored value differs.
    virtual void assign(const Parameter* other) = 0;
    virtual void write(ZWStream& stream) const = 0;
    virtual void read(ZRStream& stream) = 0;
    // A tolerance test, not equality; false for a parameter of another class.
    virtual bool is_similar(const Parameter* other) const = 0;
    virtual const MetaParameter* inq_meta() const = 0;
    // Runs first on every change, before the operation hears of it.
    virtual void value_changed();

    // Announces a newly stored value: every reader's byte set, value_changed,
    // the operation's parameter_modified and update_handles, then the
    // parameter_changed signal.
    void notify_changed();

    // Whether the value changed since the reader last took it; false for a
    // reader index the parameter does not have.
    bool has_changed(int reader) const;
    int inq_n_readers() const { return static_cast<int>(change_flags.size()); }

    // The custom name when one is set, else the metadata's name.
    QString inq_name() const;
    void set_custom_name(const QString& name) { custom_name = name; }
    const QString& inq_custom_name() const { return custom_name; }

    const MetaParameter* inq_meta_parameter() const { return meta; }
    ParameterOwner* inq_owner() const { return owner; }
    PixelMapOperation* inq_operation() const;

signals:
    void parameter_changed();

protected:
    // The reader has taken the value.
    void clear_change_flag(int reader);

private:
    std::vector<unsigned char> change_flags;
    ParameterOwner* owner;
    const MetaParameter* meta;
    QString custom_name;
};
