// Directed Blur: blurs a colour picture along lines whose orientation
// changes from pixel to pixel. Two one-channel direction pictures give at
// every pixel an orientation encoded as a doubled angle around mid-grey; the
// pixel becomes the weighted mean of samples along a line at half that
// angle. "Distort" mixes the picture's own colours into the direction,
// "Normalize" brings the direction vector to unit length, and an Area
// selection shortens the line where it is low and keeps unselected pixels.
#pragma once

#include "operations/blur/BlurFamily.h"

class MetaDirectedBlurOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaDirectedBlurOp();

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 3; }
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 51; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    bool requires_all_inputs() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterPixels distance_meta;
    MetaParameterTyped<float> quality_meta;
    MetaParameterTyped<float> distort_meta;
    MetaParameterTyped<float> normalize_meta;
};

class DirectedBlurInternal : public PMOInternal {
public:
    // Sets the length, step and weights: distance in pixels of the level,
    // the others 0 to 1 (Distort and Normalize are held there).
    void set_parameters(float distance, float quality, float distort, float normalize);
    virtual void make_weights();

    bool has_area = false;
    int half_length = 0;
    int step = 1;
    int normalization = 0;
    int length = 0;
    int distortion = 0;
    std::vector<int64_t> weights;
    int64_t total = 0;
};

template <class T>
class DirectedBlurInternalTyped : public DirectedBlurInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // The row and column steps (a, b) of a pixel: image channels p0, p1,
    // direction values dir_x, dir_y and line length g.
    void calc_steps(int64_t p0, int64_t p1, int64_t dir_x, int64_t dir_y, int64_t g, int64_t& a, int64_t& b) const;
};

class DirectedBlurOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit DirectedBlurOp(MetaDirectedBlurOp* meta);
    ~DirectedBlurOp() override;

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

    float inq_distance_pixels() const;
    int inq_margin(int level) const;
    DirectedBlurInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterPixels* distance_parameter() { return &distance; }
    ParameterTyped<float>* quality_parameter() { return &quality; }
    ParameterTyped<float>* distort_parameter() { return &distort; }
    ParameterTyped<float>* normalize_parameter() { return &normalize; }

private:
    ParameterComponent area;
    ParameterPixels distance;
    ParameterTyped<float> quality;
    ParameterTyped<float> distort;
    ParameterTyped<float> normalize;
    std::unique_ptr<DirectedBlurInternal> kernel;
    int last_level = -1;
};
