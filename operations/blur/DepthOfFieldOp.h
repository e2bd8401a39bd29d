// Depth Of Field: blurs each pixel by an amount its Area selection gives,
// the selection acting as a depth map (0 sharp, full scale the whole
// Radius). Built up over the mip pyramid: where the radius is at most one
// pixel of a level, a 3 x 3 average whose weights grow with the selection
// value; where it is larger, the operation first computes its own output one
// level coarser and mixes that, upsampled, with the local blur. Neighbours
// with lower selection values (sharper parts) count less, so sharp objects
// do not bleed into a blurred background.
#pragma once

#include "operations/blur/BlurFamily.h"

#include <array>
#include <cstdint>

class MetaDepthOfFieldOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaDepthOfFieldOp();

    int inq_n_parameters() const override { return 2; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 50; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterPixels radius_meta;
};

class DepthOfFieldInternal : public PMOInternal {
public:
    explicit DepthOfFieldInternal(int layout);

    // Each pixel reads its 3 x 3 neighbours, its selection and the coarse
    // level at its own place in the level: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    // The upsampling weight of coarse column tap l and row tap k (0 .. 2) for
    // a fine pixel of column parity cp and row parity rp.
    int inq_upsample_weight(int cp, int rp, int l, int k) const { return upsample_weights[((cp * 2 + rp) * 3 + l) * 3 + k]; }
    // int(r / 2^level x 255 x 0.9) for the radius r in pixels of level 0.
    static int64_t calc_strength(float radius, int level);
    // The edge (w1) and corner (w2) weights of the local blur at strength t.
    void local_weights(int64_t t, int64_t& w1, int64_t& w2) const
    {
        w1 = w2 = 0;
        if (t > 0 && t < table_t) {
            w1 = edge_weights[t];
            w2 = corner_weights[t];
        } else if (t > 0) {
            w1 = 65025 / (65025 / (t * t) + 255);
            w2 = 65025 / (130050 / (t * t) + 255);
        }
    }
    // weight / divisor, rounded down, for weight 0 .. 1024 and divisor
    // 1 .. 64 (every weight and every sharper neighbour's divisor of this
    // kind): (weight x ceil(65536 / divisor)) >> 16 is exact there.
    static uint32_t sharper_weight(uint32_t weight, int divisor) { return (weight * reciprocals[divisor]) >> 16; }
    static const std::array<uint32_t, 65> reciprocals;

    int layout;
    bool has_coarse = false;
    int64_t strength = 0;
    // Whether the 8-bit rows may be taken sixteen pixels at a time where the
    // processor can (else eight): the same pixels either way.
    bool sixteen_wide = true;

protected:
    int upsample_weights[36];
    // The weights of the local blur, tabulated so the pixel loops divide
    // only for sharper neighbours: by t (edge, corner) and by a (the three
    // squared distances 0, 1, 2 of the 3 x 3 neighbourhood).
    static constexpr int table_t = 256;
    static constexpr int table_a = 1020;
    int64_t edge_weights[table_t];
    int64_t corner_weights[table_t];
    int64_t fine_weights[3][table_a];
};

template <class T>
class DepthOfFieldInternalTyped : public DepthOfFieldInternal {
public:
    using DepthOfFieldInternal::DepthOfFieldInternal;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

class DepthOfFieldOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit DepthOfFieldOp(MetaDepthOfFieldOp* meta);
    ~DepthOfFieldOp() override;

    int inq_n_inputs() const override { return uses_coarse ? 4 : 2; }
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &area; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    float inq_level_cost(int level) override;
    void expand_request(ZIntRect& rect, int level, int input) override;

    float inq_radius_pixels() const;
    DepthOfFieldInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterPixels* radius_parameter() { return &radius; }

private:
    ParameterComponent area;
    ParameterPixels radius;
    std::unique_ptr<DepthOfFieldInternal> kernel;
    bool uses_coarse = false;
};
