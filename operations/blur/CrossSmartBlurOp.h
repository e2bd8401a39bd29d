// Copy Shapes: smooths a second picture (input 1, the source) with the
// edges of a first (input 0, the guide). Every neighbour's weight comes from
// its colour difference in the guide, and the source's values are averaged
// with it, so the source is not smoothed across the guide's edges: the
// guide's shapes are copied onto the source. An Area selection of the guide
// limits the effect.
#pragma once

#include "operations/blur/SmartBlurOp.h"

class MetaCrossSmartBlurOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaCrossSmartBlurOp();

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 49; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    bool requires_all_inputs() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterPixels radius_meta;
    MetaParameterTyped<float> quality_meta;
    MetaParameterTyped<float> threshold_meta;
};

class CrossSmartBlurInternal : public PMOInternal {
public:
    CrossSmartBlurInternal(int guide_layout, int source_layout);

    // ceil(r) + trunc(max(1, f r)) for the radius r in pixels.
    static int margin(float radius, float quality);

    virtual void set_radius_quality(double r, double q) = 0;
    virtual void set_threshold(double t) = 0;

    int guide_layout;
    int source_layout;
    bool has_area = false;

protected:
    std::vector<SmartBlurWeights> tables;
};

template <class T>
class CrossSmartBlurInternalTyped : public CrossSmartBlurInternal {
public:
    using CrossSmartBlurInternal::CrossSmartBlurInternal;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    void set_radius_quality(double r, double q) override;
    void set_threshold(double t) override;

    double radius = 0.001;
    double quality = 0.2;
    uint64_t threshold_a = 1;
};

class CrossSmartBlurOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit CrossSmartBlurOp(MetaCrossSmartBlurOp* meta);
    ~CrossSmartBlurOp() override;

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
    CrossSmartBlurInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterPixels* radius_parameter() { return &radius; }
    ParameterTyped<float>* quality_parameter() { return &quality; }
    ParameterTyped<float>* threshold_parameter() { return &threshold; }

private:
    ParameterComponent area;
    ParameterPixels radius;
    ParameterTyped<float> quality;
    ParameterTyped<float> threshold;
    std::unique_ptr<CrossSmartBlurInternal> kernel;
    int last_level = -1;
};
