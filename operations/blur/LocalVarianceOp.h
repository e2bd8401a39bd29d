// Local Variance: measures how much the picture varies around each pixel.
// A smoothing kernel gives the local mean; the local mean of the absolute
// ("abs(L1)") or squared ("sqr(L2)") deviation from it, scaled and clamped,
// is the output: flat areas come out dark, edges and texture bright.
#pragma once

#include "operations/blur/BlurFamily.h"

class MetaLocalVarianceOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaLocalVarianceOp();

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 196; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterPixels radius_meta;
    MetaParameterTyped<float> quality_meta;
    MetaParameterEnum deviation_meta;
    MetaParameterEnum kernel_meta;
    MetaParameterTyped<float> falloff_meta;
};

class LocalVarianceInternal : public PMOInternal {
public:
    enum KernelType : int { gaussian = 0, square = 1, parametric = 2 };

    explicit LocalVarianceInternal(int layout) : layout(layout) {}

    virtual void make_weights(float radius, float quality, float falloff) = 0;

    int layout;
    int deviation_type = 0;
    int kernel_type = 0;
    float radius = 0.00001f;
    int half_width = 1;
    std::vector<int64_t> weights;
    int step = 1;
    // Equal weights over every sample (the Square kernel at step 1) are
    // summed as running sums: the same integer sums in O(1) a pixel. Off,
    // every window is summed tap by tap (for comparison).
    bool use_running_sums = true;
};

template <class T>
class LocalVarianceInternalTyped : public LocalVarianceInternal {
public:
    using LocalVarianceInternal::LocalVarianceInternal;

    void make_weights(float radius, float quality, float falloff) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    void local_variance(const ZGeneralPixelMap& in, const ZIntRect& region, ZGeneralPixelMap& out,
                        const ZIntPoint& out_pos) const;

private:
    // local_variance for equal weights at step 1, by running sums.
    void box_variance(const ZGeneralPixelMap& in, const ZIntRect& region, ZGeneralPixelMap& out,
                      const ZIntPoint& out_pos) const;
};

class LocalVarianceOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit LocalVarianceOp(MetaLocalVarianceOp* meta);
    ~LocalVarianceOp() override;

    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    float inq_level_cost(int level) override;
    void expand_request(ZIntRect& rect, int level, int input) override;

    float inq_radius_pixels() const;
    // The kernel reads 2n pixels around a region: the margin covers that.
    int inq_margin(int level) const;
    LocalVarianceInternal* inq_kernel() const { return kernel.get(); }
    ParameterPixels* radius_parameter() { return &radius; }
    ParameterTyped<float>* quality_parameter() { return &quality; }
    ParameterEnum* deviation_parameter() { return &deviation; }
    ParameterEnum* kernel_parameter() { return &kernel_type; }
    ParameterTyped<float>* falloff_parameter() { return &falloff; }

private:
    ParameterPixels radius;
    ParameterTyped<float> quality;
    ParameterEnum deviation;
    ParameterEnum kernel_type;
    ParameterTyped<float> falloff;
    std::unique_ptr<LocalVarianceInternal> kernel;
    int last_level = -1;
};
