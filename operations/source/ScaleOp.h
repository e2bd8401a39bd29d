// Scale: resizes the image, and every selection layer that travels with it,
// to a new width and height given in per cent of input 1 (or of 1000 pixels
// without input 1). "Scale method" decides what happens when the aspect ratio
// changes: crop the input (centred), stretch it, or fit it inside the new
// size on a background colour. With a "Match area" chosen the image is placed
// into the bounding box of that selection of input 1 instead. Whole mip
// levels are computed, the input read at most about twice the output's size.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterTyped.h"

class MetaScaleOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaScaleOp();

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 32; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterPixels width_meta;
    MetaParameterPixels height_meta;
    MetaParameterEnum method_meta;
    MetaParameterComponent match_meta;
    MetaParameterColour background_meta;
};

class ScaleOp : public PixelMapOperation {
    Q_OBJECT

public:
    enum Method : int { crop_input = 0, change_aspect_ratio = 1, use_background_colour = 2 };

    explicit ScaleOp(MetaScaleOp* meta);
    ~ScaleOp() override;

    bool is_auxiliary_input(int input) const override;
    Parameter* inq_parameter(int index) override;
    bool has_effect() override;
    void parameters_loaded(int highest_index_read) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void check_components() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // The unrounded target size.
    void calc_target_size(float& width, float& height) const;
    // How many levels coarser the input is read than the output (negative
    // when the output is larger).
    static int calc_level_offset(const ZIntRect& input, const ZIntRect& output);
    // Resamples one layer: the source map at input level Lin into the
    // destination map at level L, following the method and the match area.
    void scale_layer(ZGeneralPixelMap* destination, const ZGeneralPixelMap* source, int level, int input_level,
                     int match_id, ZVirtualGeneralPixelMap* match_input, int method, const Z8_Pixel& background,
                     bool is_image, int match_level_value);

    int inq_level_offset() const { return level_offset; }
    int inq_match_level() const { return match_level; }
    ParameterPixels* width_parameter() { return &width; }
    ParameterPixels* height_parameter() { return &height; }
    ParameterEnum* method_parameter() { return &method; }
    ParameterComponent* match_parameter() { return &match; }
    ParameterTyped<ZF_Pixel>* background_parameter() { return &background; }

private:
    ParameterPixels width;
    ParameterPixels height;
    ParameterEnum method;
    ParameterComponent match;
    ParameterTyped<ZF_Pixel> background;
    int level_offset = 0;
    int match_level = 0;
};
