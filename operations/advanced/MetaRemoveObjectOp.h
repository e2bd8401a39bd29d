// Remove Object, as the registry knows it: paints out objects the user
// strokes over on the picture (input 0, colour pictures only). It has no
// parameters; its strokes are its content, so the kind is neither
// reproducible nor listed. Its operation is RemoveObjectOp.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"

class MetaRemoveObjectOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaRemoveObjectOp();
    ~MetaRemoveObjectOp() override;

    int inq_n_parameters() const override { return 0; }
    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int32_t inq_accepted_input_types(int input) const override { return input == 0 ? 4 : 1; }
    int inq_n_outputs() const override { return 1; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return -1; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool is_reproducible() const override { return false; }
    bool holds_user_content() const override { return true; }
    bool uses_strokes() const override { return true; }
    bool is_listed() const override { return false; }
    PixelMapOperation* create_operation() override;
};
