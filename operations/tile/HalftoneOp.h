// Halftone: renders a picture as a halftone. A pattern picture (input 1) is
// repeated over the picture (input 0) in a grid from the top-left corner;
// each grid cell takes the average colour of the picture under it, and every
// pixel of the cell turns on or off by comparing the pattern's value there
// with that average, with an optional soft edge ("Anti-aliasing
// tolerance"). "Background mode" says whether the pattern is inverted
// first, "Output mode" whether each colour channel is compared or one
// lightness. The result is blended over the picture at an "Opacity",
// optionally only inside a selection of the picture ("Area").
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/tile/HalftoneInternal.h"

#include <memory>

class ZVirtualGeneralPixelMapComponent;

class MetaHalftoneOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaHalftoneOp();

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    int32_t inq_accepted_input_types(int) const override { return 5; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 43; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterTyped<float> opacity_meta;
    MetaParameterEnum background_mode_meta;
    MetaParameterTyped<float> tolerance_meta;
    MetaParameterEnum output_mode_meta;
};

class HalftoneOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit HalftoneOp(MetaHalftoneOp* meta);
    ~HalftoneOp() override;

    // 2, and 3 while the Area is set.
    int inq_n_inputs() const override;
    // 0 the picture, 1 the pattern, 2 the Area mask (a selection of the
    // picture; none while the picture does not hold it).
    PixelMapContainerBase* inq_input_pixel_map(int input, int level, ZIntRect& covered) override;
    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &area; }
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // r (level-0 pixels) grown to whole pattern cells of the level, within
    // the picture; level -1 grows it to the cells of every level.
    void expand_to_cells(ZIntRect& r, int level) const;

    HalftoneInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterEnum* background_mode_parameter() { return &background_mode; }
    ParameterTyped<float>* tolerance_parameter() { return &tolerance; }
    ParameterEnum* output_mode_parameter() { return &output_mode; }

private:
    bool inputs_fit() const;
    ZVirtualGeneralPixelMapComponent* area_selection() const;

    ParameterComponent area;
    ParameterTyped<float> opacity;
    ParameterEnum background_mode;
    ParameterTyped<float> tolerance;
    ParameterEnum output_mode;
    std::unique_ptr<HalftoneInternal> kernel;
};
