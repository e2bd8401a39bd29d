// Filter: recolours a picture by blending every pixel with one fill colour
// through one of 31 filter types (Multiply, Screen, Overlay, Color dodge,
// Set Hue, Vibrance...) at an opacity, optionally limited to an Area
// selection. "Set base color" and "Set base color 2" first measure the
// average colour of the picture (inside the Area) and derive the blend
// colour from it, so that the picture's overall colour moves towards the
// fill colour; they run as "Add" and "Scalar Light".
#pragma once

#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class FilterInternal;

class MetaFilterOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    MetaFilterOp();
    ~MetaFilterOp() override;

    int inq_n_parameters() const override { return 4; }
    // Fill Color first, then the Area, Opacity and Filter type.
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 67; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterColour fill_meta;
    MetaParameterTyped<float> opacity_meta;
    MetaParameterEnum type_meta;
};

class FilterOp : public MaskedOneToOnePMO {
    Q_OBJECT

public:
    explicit FilterOp(MetaFilterOp* meta);
    ~FilterOp() override;

    // "Multiply Filter" and so on, after the chosen type.
    QString inq_name() const override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& changed) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // The blend colour a base-colour type derives from the fill colour F and
    // the picture's average B: F - B for "Set base color"; per component
    // f / b / 2 where b > f, else 1 - b / (2 f), for "Set base color 2" (0.5,
    // which leaves the channel nearly unchanged, where both are 0).
    static ZF_Pixel derive_base_colour(int filter_type, const ZF_Pixel& fill, const ZF_Pixel& base);

    FilterInternal* inq_kernel() const { return kernel.get(); }
    bool is_base_colour_valid() const { return base_colour_valid; }
    const ZF_Pixel& inq_base_colour() const { return base_colour; }
    ParameterTyped<ZF_Pixel>* fill_parameter() { return &fill; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterEnum* type_parameter() { return &filter_type; }

private:
    ParameterTyped<ZF_Pixel> fill;
    ParameterTyped<float> opacity;
    ParameterEnum filter_type;
    std::unique_ptr<FilterInternal> kernel;
    bool base_colour_valid = false;
    ZF_Pixel base_colour;
};
