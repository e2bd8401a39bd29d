// Gaussian soft max: spreads the bright parts of a picture ("Brighten"), or
// its dark parts ("Darken"), over a Gaussian-shaped window. Every output
// sample is the largest of its neighbours' samples, each first scaled by a
// weight of 1 at the centre falling off as exp(-1.5 d^2 / radius^2): a soft
// dilation, or erosion for Darken. Worked as a column pass then a row pass;
// Quality thins the taps. An Area selection blends the result with the
// input. The kernel also serves the smart brush on its own.
#pragma once

#include "operations/blur/BlurFamily.h"

class MetaSoftMaxOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaSoftMaxOp();

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 48; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterPixels radius_meta;
    MetaParameterTyped<float> quality_meta;
    MetaParameterEnum type_meta;
};

class SoftMaxInternal : public PMOInternal {
public:
    explicit SoftMaxInternal(int layout) : layout(layout) {}

    // Rebuilds the weights for a radius in pixels of the maps the kernel
    // runs on and a quality of 0 to 1.
    virtual void set_kernel(float radius, float quality) = 0;
    virtual void soft_max_brighten(const ZGeneralPixelMap&, const ZIntRect&, ZGeneralPixelMap&, const ZIntPoint&) {}
    virtual void soft_max_darken(const ZGeneralPixelMap&, const ZIntRect&, ZGeneralPixelMap&, const ZIntPoint&) {}
    virtual void soft_max_brighten_area(const ZGeneralPixelMap&, const ZIntRect&, const ZGeneralPixelMap&,
                                        const ZIntRect&, ZGeneralPixelMap&, const ZIntPoint&)
    {
    }
    virtual void soft_max_darken_area(const ZGeneralPixelMap&, const ZIntRect&, const ZGeneralPixelMap&,
                                      const ZIntRect&, ZGeneralPixelMap&, const ZIntPoint&)
    {
    }

    int layout;
    bool use_mask = false;
    int soft_max_type = 0;
};

template <class T>
class SoftMaxInternalTyped : public SoftMaxInternal {
public:
    using SoftMaxInternal::SoftMaxInternal;

    void set_kernel(float radius, float quality) override;
    // Each row's column pass reads the input's rows around it, never the
    // band's: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    void soft_max_brighten(const ZGeneralPixelMap& in, const ZIntRect& rect, ZGeneralPixelMap& out,
                           const ZIntPoint& out_pos) override;
    void soft_max_darken(const ZGeneralPixelMap& in, const ZIntRect& rect, ZGeneralPixelMap& out,
                         const ZIntPoint& out_pos) override;
    void soft_max_brighten_area(const ZGeneralPixelMap& in, const ZIntRect& rect, const ZGeneralPixelMap& mask,
                                const ZIntRect& mask_rect, ZGeneralPixelMap& out, const ZIntPoint& out_pos) override;
    void soft_max_darken_area(const ZGeneralPixelMap& in, const ZIntRect& rect, const ZGeneralPixelMap& mask,
                              const ZIntRect& mask_rect, ZGeneralPixelMap& out, const ZIntPoint& out_pos) override;

    float radius = 0.0f;
    int half_width = 0;
    int n_weights = 0;
    std::vector<int32_t> weights;
    int32_t weight_scale = 1;
    int step = 1;

private:
    template <bool Darken, bool Masked>
    void passes(const ZGeneralPixelMap& in, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                const ZIntRect& mask_rect, ZGeneralPixelMap& out, const ZIntPoint& out_pos);
};

class SoftMaxOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit SoftMaxOp(MetaSoftMaxOp* meta);
    ~SoftMaxOp() override;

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
    SoftMaxInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterPixels* radius_parameter() { return &radius; }
    ParameterTyped<float>* quality_parameter() { return &quality; }
    ParameterEnum* type_parameter() { return &soft_type; }

private:
    ParameterComponent area;
    ParameterPixels radius;
    ParameterTyped<float> quality;
    ParameterEnum soft_type;
    std::unique_ptr<SoftMaxInternal> kernel;
    int last_level = -1;
};
