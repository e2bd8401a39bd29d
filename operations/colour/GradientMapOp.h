// Gradient Map: recolours a picture by looking every pixel up on a
// gradient. A channel of the pixel, its brightness (largest channel) or its
// luminance gives a position from 0 to 1, and the pixel takes the gradient's
// colour there. Before the lookup the picture's histogram (or the Area's)
// can be flattened by an amount, spreading the gradient over the tones the
// picture really uses. The effect can be limited to an Area, inverted to act
// outside it, and faded by an opacity. The output is always a four-channel
// picture, also for a one-channel input.
//
// The kernel folds gradient, flattening and opacity into one table per
// output channel; the histogram is read only while flattening is on, always
// at one level of the input (about 100 pixels on the geometric-mean side),
// so that every level of the output is mapped by the same tables.
#pragma once

#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <cstdint>
#include <vector>

class PixelMapContainerBase;

class MetaGradientMapOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    MetaGradientMapOp();

    int inq_n_parameters() const override { return 7; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 64; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    // Opaque black at 0, opaque white at 1.
    static ZGradientStops default_gradient();

    MetaParameterTyped<ZGradientStops> gradient_meta;
    MetaParameterEnum channel_meta;
    MetaParameterTyped<float> opacity_meta;
    // Kept for stored nets only; never listed.
    MetaParameterEnum method_meta;
    MetaParameterTyped<float> flatten_meta;
    MetaParameterEnum flatten_method_meta;
    MetaParameterTyped<bool> invert_meta;
};

class GradientMapInternal : public PMOInternal {
public:
    explicit GradientMapInternal(int layout) : layout(layout) {}

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    // Fills the three tables from the stops (an empty list counts as the
    // default black-to-white gradient) and the opacity.
    virtual void build_tables(ZGradientStops stops, float opacity) = 0;
    // Counts the picture of the input container (through the mask container
    // when given) into the cumulative histograms.
    virtual void compute_histogram(PixelMapContainerBase* input, PixelMapContainerBase* mask) = 0;

    // 0-2 "Red", "Green", "Blue" (pixel positions 0-2: "Red" reads the
    // blue channel, as stored nets expect), 3 "All", 4 "Brightness", 5
    // "Luminosity"; clears both ready flags.
    void set_mapping_channel(int value);

    int layout;
    bool use_mask = false;
    bool invert_mask = false;
    int red_source = -1;
    int green_source = -1;
    int blue_source = -1;
    int map_mode = 0;
    float flatten_amount = -1.0f;
    int flatten_method = -1;
    bool histogram_ready = false;
    bool tables_ready = false;
    int opacity_weight = 256;
};

template <class T>
class GradientMapInternalTyped : public GradientMapInternal {
public:
    static constexpr int N = sizeof(T) == 1 ? 255 : 65535;

    using GradientMapInternal::GradientMapInternal;

    void build_tables(ZGradientStops stops, float opacity) override;
    void compute_histogram(PixelMapContainerBase* input, PixelMapContainerBase* mask) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Blue, green, red.
    T tables[3][N + 1] = {};
    // Cumulative counts of 256 bins each.
    int32_t histograms[3][256] = {};

private:
    template <bool masked>
    void map_band(const ZGeneralPixelMap& in, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                  const ZIntRect& mask_rect, ZGeneralPixelMap& out, const ZIntPoint& pos) const;
};

// Limits every step between neighbouring entries of a table of n entries
// to at most 8, spreading the excess over the neighbours: half backwards,
// the rest forwards, what is left backwards again; anything that still
// finds no room is dropped. table[0] stays.
template <class T>
void limit_table_slope(T* table, int n);

class GradientMapOp : public MaskedOneToOnePMO {
    Q_OBJECT

public:
    explicit GradientMapOp(MetaGradientMapOp* meta);
    ~GradientMapOp() override;

    Parameter* inq_parameter(int index) override;
    int inq_n_stored_parameters() override;
    Parameter* inq_stored_parameter(int index) override;
    void parameters_loaded(int highest_index_read) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& changed) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    bool is_coarser_input_rendered_first(int input) const override;

    // The rectangle the histogram is taken over: the whole picture, or the
    // Area's marked bounds rounded out to the level.
    ZIntRect inq_histogram_area(int level) const;
    // The level the histogram is read at for a picture of w x h pixels:
    // about 100 pixels on the geometric-mean side, never below 0.
    static int calc_histogram_level(int width, int height);
    // The level the histogram is read at, whatever level is computed: the
    // histogram level, within the levels the input has.
    int inq_histogram_read_level() const;

    ParameterTyped<ZGradientStops>* gradient_parameter() { return &gradient; }
    ParameterEnum* channel_parameter() { return &mapping_channel; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterEnum* method_parameter() { return &method; }
    ParameterTyped<float>* flatten_parameter() { return &flatten; }
    ParameterEnum* flatten_method_parameter() { return &flatten_method; }
    ParameterTyped<bool>* invert_parameter() { return &invert; }
    GradientMapInternal* inq_kernel() const { return kernel; }
    int inq_histogram_level() const { return histogram_level; }

private:
    ParameterTyped<ZGradientStops> gradient;
    ParameterEnum mapping_channel;
    ParameterTyped<float> opacity;
    ParameterEnum method;
    ParameterTyped<float> flatten;
    ParameterEnum flatten_method;
    ParameterTyped<bool> invert;
    GradientMapInternal* kernel = nullptr;
    int histogram_level = 0;
};
