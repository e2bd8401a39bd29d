// Channel split: takes a colour picture apart into three one-channel
// pictures in one of five colour models (RGB, HSV, HSL, YGB, YCrCb), so that
// other operations can work on one channel at a time; the matching channel
// merge puts them back together. Output i is channel i of the model (red,
// green, blue; hue, saturation, value or lightness; mean and two
// differences; luma and two chroma values); difference channels are centred
// on 127 (32767 at 16 bits) and hue runs 0 to 252 per turn.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"

// The five colour models of the split and merge kinds.
namespace ChannelModel {
constexpr int rgb = 0;
constexpr int hsv = 1;
constexpr int hsl = 2;
constexpr int ygb = 3;
constexpr int ycrcb = 4;
constexpr int count = 5;
} // namespace ChannelModel

class MetaChannelSplitOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    explicit MetaChannelSplitOp(int model);

    const MetaParameter* inq_parameter(int) const override { return nullptr; }
    int32_t inq_accepted_input_types(int) const override { return 4; }
    int inq_n_outputs() const override { return 3; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override;
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    bool is_listed() const override { return model != ChannelModel::ycrcb; }
    PixelMapOperation* create_operation() override;

    int inq_model() const { return model; }

private:
    int model;
};

// The kernel writes one channel picture per run: the one its channel index
// names, which the operation sets before each run.
class ChannelSplitInternal : public PMOInternal {
public:
    explicit ChannelSplitInternal(int model) : model(model) {}

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }
    void set_channel(int c) { channel = c; }
    int inq_channel() const { return channel; }
    // How many outputs a run hands over (1 to 3): output k of the run takes
    // channel (channel + k) mod 3.
    void set_n_outputs(int n) { n_outputs = n < 1 ? 1 : (n > 3 ? 3 : n); }

protected:
    int model;
    int channel = 0;
    int n_outputs = 1;
};

template <class T>
class ChannelSplitInternalTyped : public ChannelSplitInternal {
public:
    explicit ChannelSplitInternalTyped(int model) : ChannelSplitInternal(model) {}
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

class ChannelSplitOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit ChannelSplitOp(MetaChannelSplitOp* meta);
    ~ChannelSplitOp() override;

    // Every kernel run fills all three outputs in one pass over the source:
    // the framework prepares output 0 of the run, which request_output_area
    // turns into the output asked for, and outputs 1 and 2 of the run, which
    // become the two others in turn, over the same area.
    int inq_n_outputs() const override { return 3; }
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    Parameter* inq_parameter(int) override { return nullptr; }
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    int inq_model() const { return model; }

private:
    int model;
    // The output the current run was asked for (0 to 2).
    int computing = 0;
    ChannelSplitInternal* kernel = nullptr;
};
