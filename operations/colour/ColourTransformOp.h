// Color Transform: changes chosen colours of a picture, optionally inside an
// Area. Up to eight colours each come with a Fuzziness (how far from the
// colour a pixel still counts as it) and an Offset colour; every pixel is
// shifted (Additive) or scaled (Multiplicative) by the average of the
// offsets relative to mid grey, weighted by a fall-off of its distance to
// each chosen colour. Offsets lighter than mid grey lighten, darker ones
// darken.
#pragma once

#include "operations/colour/ColourTransformInternal.h"
#include "operations/colour/MaskedSampleGroupsPMO.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>

class MetaColourTransformOp : public MetaMaskedOneToOnePMO {
    Q_OBJECT

public:
    static constexpr int max_colours = ColourTransformInternal::max_colours;

    MetaColourTransformOp();

    int inq_n_parameters() const override { return 6; }
    const MetaParameter* inq_parameter(int index) const override;
    QString inq_group_name(int group) const override;
    QString inq_group_description(int group) const override;
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 66; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    QString inq_description() const override;
    bool is_count_parameter(const MetaParameter* p) const override { return p == &n_colours_meta; }
    PixelMapOperation* create_operation() override;

    MetaParameterTyped<int> n_colours_meta;
    MetaParameterEnum mode_meta;
    MetaParameterColour colour_meta[max_colours];
    MetaParameterTyped<float> fuzziness_meta[max_colours];
    MetaParameterColour offset_meta[max_colours];
};

class ColourTransformOp : public MaskedSampleGroupsPMO {
    Q_OBJECT

public:
    static constexpr int max_colours = ColourTransformInternal::max_colours;

    explicit ColourTransformOp(MetaColourTransformOp* meta);
    ~ColourTransformOp() override;

    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // The colours in use: the count held to 0..8, whatever a record gave.
    int inq_active_colours() const { return inq_active_samples(); }
    ColourTransformInternal* inq_kernel() const { return kernel.get(); }
    ParameterTyped<int>* n_colours_parameter() { return &n_colours; }
    ParameterEnum* mode_parameter() { return &mode; }
    ParameterTyped<ZF_Pixel>* colour_parameter(int k) { return colours[k].get(); }
    ParameterTyped<float>* fuzziness_parameter(int k) { return fuzziness[k].get(); }
    ParameterTyped<ZF_Pixel>* offset_parameter(int k) { return offsets[k].get(); }

protected:
    Parameter* inq_sample_parameter(int s, int k) override;

private:
    ParameterTyped<int> n_colours;
    ParameterEnum mode;
    std::unique_ptr<ParameterTyped<ZF_Pixel>> colours[max_colours];
    std::unique_ptr<ParameterTyped<float>> fuzziness[max_colours];
    std::unique_ptr<ParameterTyped<ZF_Pixel>> offsets[max_colours];
    std::unique_ptr<ColourTransformInternal> kernel;
};
