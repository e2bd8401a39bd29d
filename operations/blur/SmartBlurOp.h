// Gaussian Smart Blur: smooths a picture while keeping its edges. Every
// output pixel is a weighted mean of the pixels around it, the weight of a
// neighbour a Gaussian of its distance times a factor that falls with its
// colour difference from the pixel ("Color difference") or rises with its
// distance from mid-grey ("Contrast"). Worked as column then row passes that
// sample every step-th neighbour; larger radii run a coarse pass with a
// large step and then a fine pass. An Area selection weights the
// neighbours and blends the result with the unblurred pixel.
#pragma once

#include "operations/blur/BlurFamily.h"

class MetaSmartBlurOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaSmartBlurOp();

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 45; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterPixels radius_meta;
    MetaParameterTyped<float> quality_meta;
    MetaParameterTyped<float> threshold_meta;
    MetaParameterEnum method_meta;
};

// The spatial weights of one pass: 2n + 1 Gaussian weights and the step.
struct SmartBlurWeights {
    // Smart blur: radius squared in single precision; copy shapes passes
    // double_square (and a radius of at most 0.001 becomes 0.001).
    void prepare(double radius, int step, bool double_square = false);

    int half_width = 0;
    int step = 1;
    std::vector<int64_t> weights;
};

// The offsets a window takes at coordinate p of a line whose last
// coordinate is last: from -s (min(p, n) / s) in steps of s up to
// min(last, p + n) - p; the centre is always among them.
inline int smart_window_first(int p, int n, int s)
{
    return -(s * (std::min(p, n) / s));
}

class SmartBlurInternal : public PMOInternal {
public:
    explicit SmartBlurInternal(int layout);

    // ceil(r) + trunc(max(1, f r)) + 1 for the radius r in pixels.
    static int margin(float radius, float quality);

    void set_radius(float r, float q);

    // Every band computes its first pass over its own rows and the second
    // pass's reach from the input alone: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }
    // A run of the framework's bands would make each band's first pass over
    // the rows its second pass reaches too, its neighbours' rows again: the
    // step twice over, as much as a whole band at 100 %. The kernel cuts
    // its own bands instead, after one first pass that all of them share
    // (apply_to_region_unthreaded).
    bool is_multithreaded() const override { return false; }

    int layout;
    bool has_area = false;
    int method = 0;
    float radius = 0.001f;
    float quality = 0.2f;
    float threshold = 0.2f;
    // The widest row form the colour passes may take where the processor
    // has it: 512 or 256 bits, or 0 for the plain loop (the same pixels;
    // tests and benchmarks compare them).
    int widest_rows = 512;

protected:
    std::vector<SmartBlurWeights> tables;
};

template <class T>
class SmartBlurInternalTyped : public SmartBlurInternal {
public:
    using SmartBlurInternal::SmartBlurInternal;

    // One call over a region: both passes, the first over the region and
    // the second pass's reach.
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    // A run's region, with the pixels of one call: the first pass over the
    // region and the second pass's reach into a map of its own, then the
    // second pass from that map, each in bands that free threads claim.
    bool apply_to_region_unthreaded(PixelMapContainerBase* const* input_containers, const ZIntRect* input_rects,
                                    PixelMapContainerBase* const* output_containers,
                                    const ZIntPoint& output_position, const ZIntPoint& level_position) override;

    // The integer threshold a of a threshold value; with_factor applies the
    // method's factor of the two-pass scheme.
    uint64_t compute_threshold(float t, bool with_factor) const;

private:
    void run_pass(const ZGeneralPixelMap& src, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                  const ZIntRect& mask_rect, ZGeneralPixelMap& dst, const ZIntPoint& dst_pos,
                  const SmartBlurWeights& weights, uint64_t a) const;
};

class SmartBlurOp : public PixelMapOperation, public AreaLimitedOperation {
    Q_OBJECT

public:
    explicit SmartBlurOp(MetaSmartBlurOp* meta);
    ~SmartBlurOp() override;

    int inq_n_inputs() const override;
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
    int inq_margin(int level) const;
    SmartBlurInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterPixels* radius_parameter() { return &radius; }
    ParameterTyped<float>* quality_parameter() { return &quality; }
    ParameterTyped<float>* threshold_parameter() { return &threshold; }
    ParameterEnum* method_parameter() { return &method; }

private:
    ParameterComponent area;
    ParameterPixels radius;
    ParameterTyped<float> quality;
    ParameterTyped<float> threshold;
    ParameterEnum method;
    std::unique_ptr<SmartBlurInternal> kernel;
    int last_level = -1;
};
