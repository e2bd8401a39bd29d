// Solid colour: an image of one colour. Its size is given in per cent of the
// input (which serves only as the size reference; none of its pixels are
// read) or of 1000 pixels when no input is connected. With "Active" off the
// operation has no image.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/ParameterApply.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterTyped.h"

class MetaSolidColourOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaSolidColourOp();

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 33; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    MetaParameterPixels width_meta;
    MetaParameterPixels height_meta;
    MetaParameterColour colour_meta;
    MetaParameterApply active_meta;
};

class SolidColourOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit SolidColourOp(MetaSolidColourOp* meta);
    ~SolidColourOp() override;

    Parameter* inq_parameter(int index) override;
    ZIntRect inq_output_rect(int output) const override;
    void handle_parameter_change(Parameter* parameter) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // The output size from the parameters and the input (64 bits: a large
    // per cent of a large input does not fit 32).
    void calc_size(int64_t& width, int64_t& height) const;

    ParameterPixels* width_parameter() { return &width; }
    ParameterPixels* height_parameter() { return &height; }
    ParameterTyped<ZF_Pixel>* colour_parameter() { return &colour; }
    ParameterApply* active_parameter() { return &active; }

private:
    ParameterPixels width;
    ParameterPixels height;
    ParameterTyped<ZF_Pixel> colour;
    ParameterApply active;
};
