// Flip and rotate: turns the image by 180 or 90 degrees or mirrors it,
// exactly, pixel for pixel, together with every selection layer that travels
// with the image. "Transform" picks one of five mappings (W, H: the input's
// size at the level; x along a stored row, y the stored row):
//   0 Rotate 180      output W x H, (x, y) from (W - 1 - x, H - 1 - y)
//   1 Rotate 90 CCW   output H x W, (x, y) from (W - 1 - y, x)
//   2 Rotate 90 CW    output H x W, (x, y) from (y, H - 1 - x)
//   3 Flip Vertical   output W x H, (x, y) from (x, H - 1 - y)
//   4 Flip Horizontal output W x H, (x, y) from (W - 1 - x, y)
// Every channel is copied, alpha included.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/ParameterEnum.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"

#include <memory>

class MetaFlipAndRotateOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaFlipAndRotateOp();

    int inq_n_parameters() const override { return 1; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 81; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool passes_effect_mask() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterEnum transform_meta;
};

// The mapping and what a run needs to know; set on the computing thread
// before a run and only read by the worker threads.
class FlipAndRotateInternal : public PMOInternal {
public:
    enum Mode : int { rotate_180 = 0, rotate_90_ccw = 1, rotate_90_cw = 2, flip_vertical = 3, flip_horizontal = 4 };

    FlipAndRotateInternal(int width0, int height0, int n_channels, int mode)
        : width0(width0), height0(height0), mode(mode), n_channels(n_channels)
    {
    }

    // Output point to input point at a level (the level's size rounded up);
    // (0, 0) for a mode outside 0 to 4.
    ZIntPoint map_point(const ZIntPoint& p, int level) const;
    // An output rectangle to the input rectangle it reads (exclusive far
    // corners); an empty rectangle stays empty, an unknown mode changes
    // nothing.
    ZIntRect map_rect(const ZIntRect& r, int level) const;
    // The inverse: an input rectangle to the output rectangle it feeds.
    ZIntRect map_rect_to_output(const ZIntRect& r, int level) const;
    // The output size for an input of the level-0 size.
    ZIntRect inq_output_rect() const { return map_rect_to_output(ZIntRect(0, 0, width0, height0), 0); }

    int level = 0;
    int width0;
    int height0;
    int mode;
    // Channels of the layer being computed (4 or 1).
    int n_channels;
};

template <class T>
class FlipAndRotateInternalTyped : public FlipAndRotateInternal {
public:
    using FlipAndRotateInternal::FlipAndRotateInternal;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

class FlipAndRotateOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit FlipAndRotateOp(MetaFlipAndRotateOp* meta);
    ~FlipAndRotateOp() override;

    Parameter* inq_parameter(int index) override;
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    void expand_request(ZIntRect& rect, int level, int input) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterEnum* transform_parameter() { return &transform; }
    FlipAndRotateInternal* inq_kernel() const { return kernel.get(); }

private:
    ParameterEnum transform;
    std::unique_ptr<FlipAndRotateInternal> kernel;
    // The selection id of the layer being computed, 0 for the image.
    int current_layer = 0;
};
