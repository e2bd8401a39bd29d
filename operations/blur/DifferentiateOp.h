// Differentiate: turns a one-channel height map (a selection, a depth map)
// into a colour picture of surface normals. For every pixel the differences
// across the Radius, horizontally and vertically, give the normal's x
// (blue), y (green) and z (red) components, encoded around mid-grey with
// length 127 (32767 at 16 bits); alpha is full.
#pragma once

#include "operations/blur/BlurFamily.h"

class MetaDifferentiateOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaDifferentiateOp();

    int inq_n_parameters() const override { return 1; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 9999; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterPixels radius_meta;
};

class DifferentiateInternal : public PMOInternal {
public:
    int reach = 0;
};

template <class T>
class DifferentiateInternalTyped : public DifferentiateInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

class DifferentiateOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit DifferentiateOp(MetaDifferentiateOp* meta);
    ~DifferentiateOp() override;

    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    void expand_request(ZIntRect& rect, int level, int input) override;

    float inq_radius_pixels() const;
    DifferentiateInternal* inq_kernel() const { return kernel.get(); }
    ParameterPixels* radius_parameter() { return &radius; }

private:
    ParameterPixels radius;
    std::unique_ptr<DifferentiateInternal> kernel;
};
