// ComboMediator: stands between a MediatedComboNode and the operation net of
// a section. It offers the value texts, says which one is current, carries
// out the user's pick as edits of the net (through the parameter-setting
// rule: queued on the GUI thread, at once elsewhere) and emits
// cur_value_changed when the current entry may have changed. A mediator
// told of changes by direct calls from other threads makes those
// connections through `guard` and closes it first in its destructor.
#pragma once

#include "app/nodes/DirectCallGuard.h"

#include <QObject>
#include <QStringList>

class OperationNet;

class ComboMediator : public QObject {
    Q_OBJECT

public:
    ComboMediator();
    ~ComboMediator() override;

    virtual QStringList inq_values() = 0;
    // -1 when no entry matches.
    virtual int inq_cur_value() = 0;
    virtual void set_cur_value(int index) = 0;
    // The entry that turns the effect off; -1 when there is none.
    virtual int inq_off_value() { return -1; }
    // The net whose undo history a pick goes into, when the pick and what
    // its section does about it are to be one undo step; null otherwise.
    virtual OperationNet* inq_undo_net() const { return nullptr; }

signals:
    void cur_value_changed();

protected:
    DirectCallGuard guard;
};
