// SecondaryOperationNet: a net layered on another one. Its operations may
// read their inputs from operations of the parent, so work can be built on
// top of the parent's result without touching the parent; it has its own
// operations, effects, grid, undo history and component table. Component
// queries that this net cannot answer go to the parent (and, through a
// chain of secondary nets, to each parent in turn), and the net's source
// image is the parent's final operation.
//
// apply_effect moves every operation of this net into the parent as one
// undo step there, and leaves an identical copy, wired the same way, in
// this net, so it can be applied again.
//
// The parent is not owned. It is expected to outlive this net; should it go
// first anyway, the net behaves as one without a parent rather than reading
// freed memory.
//
// Threads: the editor thread only, like its parent.
#pragma once

#include "operations/core/net/OperationNet.h"

#include <QMap>
#include <QPointer>

class SecondaryOperationNet : public OperationNet {
public:
    SecondaryOperationNet(const char* name, OperationNet* parent);
    ~SecondaryOperationNet() override;

    // Null when the net has no parent (any more).
    OperationNet* inq_parent_net() const { return parent_net.data(); }

    // Moves the operations (with the components they use) into the parent
    // and rebuilds them here as copies.
    void apply_effect();
    // Every input fed from outside this net reads output 0 of source from
    // then on, component parameters named in id_map take the mapped ids, and
    // source's net becomes the parent.
    void set_source_operation(PixelMapOperation* source, const QMap<int, int>& id_map);

    PixelMapOperation* inq_first_operation() const override;
    int inq_component_id(const QString& component_name) const override;
    QString inq_component_name(int id) const override;
    bool inq_component_flag(int id) const override;

private:
    QPointer<OperationNet> parent_net;
};
