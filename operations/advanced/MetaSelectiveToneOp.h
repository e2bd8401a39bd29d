// Selective Tone, as the registry knows it: a tone change of one picture
// without parameters of its own (its palette and edits are its record);
// not listed. The operation is in selectivetone/SelectiveToneOp.h.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"

class MetaSelectiveToneOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaSelectiveToneOp();
    ~MetaSelectiveToneOp() override;

    int inq_n_parameters() const override { return 0; }
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 99; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;
};
