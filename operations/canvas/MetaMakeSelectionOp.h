// MetaMakeSelectionOp: the kind of the make-selection operation behind the
// lasso, polygon and smart-brush tools (type id 500, hidden from the lists of
// operations). Its two parameters are the selection's name and the id of
// the selection it makes.
//
// The id is kept out of the values copied from one operation onto another
// (a copy never takes over another's selection) and out of the operation's
// controls (it is internal: the user names the selection, not its id).
//
// The operation itself lives in the selection layer above, which sets the
// factory create_operation calls; without one create_operation gives null
// and a net file naming the kind is refused as corrupt rather than read
// into something else.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterString.h"

class MetaMakeSelectionOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaMakeSelectionOp();
    ~MetaMakeSelectionOp() override;

    int inq_n_parameters() const override { return 2; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 1; }
    int32_t inq_accepted_input_types(int input) const override;
    int inq_n_outputs() const override { return 1; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_reproducible() const override { return false; }
    bool holds_user_content() const override { return true; }
    bool uses_strokes() const override { return true; }
    bool makes_selection() const override { return true; }
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;

    // Makes the operation of this kind; set once by the layer that holds it.
    using Factory = PixelMapOperation* (*)(MetaMakeSelectionOp* meta);
    static void set_factory(Factory factory);

    MetaParameterString name_meta;
    MetaParameterComponent id_meta;
};
