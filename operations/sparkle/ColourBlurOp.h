// Sparkle: pastes copies of a small second picture (input 1) over the
// picture (input 0), centred on the points of a square grid where the
// picture's colour is close to the "Color", each copy blended with the
// "Merge type" at a strength that falls off with the colour distance
// ("Threshold" sets how fast, "Fade" the strength of an exact match). The
// grid spacing is the "Density" as a percentage of the picture's width. An
// "Area" of the picture weights and limits where copies are made; the
// "Source Mask" of the second picture only decides what a change of it
// redraws.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/sparkle/ColourBlurInternal.h"

#include <memory>

class MetaColourBlurOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaColourBlurOp();
    ~MetaColourBlurOp() override;

    int inq_n_parameters() const override { return 7; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    // Colour pictures only, on both inputs.
    int inq_accepted_input_types(int input) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 77; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterComponent source_mask_meta;
    MetaParameterEnum merge_type_meta;
    MetaParameterPixels density_meta;
    MetaParameterTyped<float> threshold_meta;
    MetaParameterColour colour_meta;
    MetaParameterTyped<float> fade_meta;
};

class ColourBlurOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit ColourBlurOp(MetaColourBlurOp* meta);
    ~ColourBlurOp() override;

    // 3 while an Area is set (input 2 is then its mask), else 2.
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
    // The pasted picture's area at the level, plus one.
    float inq_level_cost(int level) override;
    // An input's valid area supports the output less half the pasted
    // picture on every side that is not on the picture's border.
    void expand_request(ZIntRect& rect, int level, int input) override;
    int inq_input_level(int input, int level) override;

    // The grid spacing in pixels of the level (at least 1).
    int inq_step(int level);
    int inq_half_width() const { return half_width; }
    int inq_half_height() const { return half_height; }
    ColourBlurInternal* inq_kernel() const { return kernel.get(); }

    ParameterComponent* area_parameter() { return &area; }
    ParameterComponent* source_mask_parameter() { return &source_mask; }
    ParameterEnum* merge_type_parameter() { return &merge_type; }
    ParameterPixels* density_parameter() { return &density; }
    ParameterTyped<float>* threshold_parameter() { return &threshold; }
    ParameterTyped<ZF_Pixel>* colour_parameter() { return &colour; }
    ParameterTyped<float>* fade_parameter() { return &fade; }

private:
    // An Area that input 0 holds: only then is there a mask to read.
    bool is_area_in_use() const;

    ParameterComponent area;
    ParameterComponent source_mask;
    ParameterEnum merge_type;
    ParameterPixels density;
    ParameterTyped<float> threshold;
    ParameterTyped<ZF_Pixel> colour;
    ParameterTyped<float> fade;
    std::unique_ptr<ColourBlurInternal> kernel;
    int half_width = 0;
    int half_height = 0;
};
