// Channel merge: builds one colour picture from three one-channel pictures,
// each taken as one channel of a colour model; the inverse of the channel
// split of the same model, with the same channel order and offsets, so a
// picture can be split, one channel changed, and merged back. Inputs of
// different depths or sizes give no picture.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"

class MetaChannelMergeOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    explicit MetaChannelMergeOp(int model);

    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int inq_n_inputs() const override { return 3; }
    int32_t inq_accepted_input_types(int) const override { return 1; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override;
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    bool is_listed() const override;
    bool requires_all_inputs() const override { return true; }
    PixelMapOperation* create_operation() override;

    int inq_model() const { return model; }

private:
    int model;
};

class ChannelMergeInternal : public PMOInternal {
public:
    explicit ChannelMergeInternal(int model);

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

protected:
    int model;
};

template <class T>
class ChannelMergeInternalTyped : public ChannelMergeInternal {
public:
    explicit ChannelMergeInternalTyped(int model) : ChannelMergeInternal(model) {}
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

class ChannelMergeOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit ChannelMergeOp(MetaChannelMergeOp* meta);
    ~ChannelMergeOp() override;

    Parameter* inq_parameter(int) override { return nullptr; }
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    int inq_model() const { return model; }

private:
    int model;
    ChannelMergeInternal* kernel = nullptr;
};
