// Direction Blur: a motion blur. Every output pixel is the plain average of
// samples along a straight segment through it, of the given length and
// direction; Quality thins the samples. An Area selection blends the result
// with the input.
#pragma once

#include "operations/blur/BlurFamily.h"

// Describes the operation to the program and builds it. The constructor of DirectionBlurOp ties
// each of its parameters to the matching meta member here.
class MetaDirectionBlurOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaDirectionBlurOp();

    // Must equal the number of cases in both inq_parameter switches.
    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 47; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterPixels distance_meta;
    MetaParameterTyped<float> quality_meta;
    MetaParameterTyped<float> direction_meta;
};

// The part of the kernel that does not depend on the channel type. The operation sets has_mask and
// calls set_vector before each run; the typed class below does the pixel work.
class DirectionBlurInternal : public PMOInternal {
public:
    explicit DirectionBlurInternal(int layout) : layout(layout) {}

    // distance in pixels of the level, quality 0 to 1, direction in degrees.
    void set_vector(float distance, float quality, float direction);

    // apply_to_region handles layout 3 alone, with four values a pixel.
    int layout;
    // When true, a second input map must be passed, or apply_to_region writes nothing.
    bool has_mask = false;
    // Offset from the pixel to one end of the segment, which runs from -(dx, dy) to +(dx, dy).
    int dx = 0;
    int dy = 0;
    // The larger of |dx| and |dy|, so that one count along the segment moves at most one pixel on
    // either axis.
    int half_length = 0;
    // Counts between two samples, at least 1.
    int step = 1;
};

template <class T>
class DirectionBlurInternalTyped : public DirectionBlurInternal {
public:
    using DirectionBlurInternal::DirectionBlurInternal;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

class DirectionBlurOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit DirectionBlurOp(MetaDirectionBlurOp* meta);
    ~DirectionBlurOp() override;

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
    // Null until create_kernel has found an input; the operation keeps ownership.
    DirectionBlurInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterPixels* distance_parameter() { return &distance; }
    ParameterTyped<float>* quality_parameter() { return &quality; }
    ParameterTyped<float>* direction_parameter() { return &direction; }

private:
    ParameterComponent area;
    ParameterPixels distance;
    ParameterTyped<float> quality;
    ParameterTyped<float> direction;
    // Replaced by create_kernel; compute_area returns false while it is null.
    std::unique_ptr<DirectionBlurInternal> kernel;
    int last_level = -1;
};
