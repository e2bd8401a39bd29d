// Linear Color Transform: remixes the three colour channels of a picture,
// optionally inside an Area, through a 3 x 3 matrix set with three colour
// pickers: for each input channel the colour that a full value of it turns
// into. Red staying red, green green and blue blue leaves the picture as it
// was; Opacity blends each chosen colour with that identity colour before
// the matrix is built. There is no offset: black stays black.
#pragma once

#include "operations/colour/LinearColourTransformInternal.h"
#include "operations/colour/MaskedOneToOnePMO.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class MetaLinearColourTransformOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    MetaLinearColourTransformOp();

    int inq_n_parameters() const override { return 5; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 63; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    PixelMapOperation* create_operation() override;

    // Red, green, blue.
    MetaParameterColour channel_meta[3];
    MetaParameterTyped<float> opacity_meta;
};

class LinearColourTransformOp : public MaskedOneToOnePMO {
    Q_OBJECT

public:
    explicit LinearColourTransformOp(MetaLinearColourTransformOp* meta);
    ~LinearColourTransformOp() override;

    Parameter* inq_parameter(int index) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    LinearColourTransformInternal* inq_kernel() const { return kernel.get(); }
    // 0 red, 1 green, 2 blue.
    ParameterTyped<ZF_Pixel>* channel_parameter(int k) { return channels[k].get(); }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }

private:
    ParameterTyped<float> opacity;
    std::unique_ptr<ParameterTyped<ZF_Pixel>> channels[3];
    std::unique_ptr<LinearColourTransformInternal> kernel;
};
