// Color Transform: changes chosen colours of a picture, optionally inside an
// Area. Up to eight colours each come with a Fuzziness (how far from the
// colour a pixel still counts as it) and an Offset colour; every pixel is
// shifted (Additive) or scaled (Multiplicative) by the average of the
// offsets relative to mid grey, weighted by a fall-off of its distance to
// each chosen colour. Offsets lighter than mid grey lighten, darker ones
// darken.
#pragma once

#include "operations/colour/ColourTransformInternal.h"
#include "operations/colour/MaskedOneToOnePMO.h"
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

class ColourTransformOp : public MaskedOneToOnePMO {
    Q_OBJECT

public:
    static constexpr int max_colours = ColourTransformInternal::max_colours;

    explicit ColourTransformOp(MetaColourTransformOp* meta);
    ~ColourTransformOp() override;

    int inq_n_parameters() const override;
    int inq_max_n_parameters() override { return 3 + 3 * max_colours; }
    int inq_n_parameter_groups() const override;
    bool is_parameter_group_active(int group) const override;
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;

    // The colours in use: the count held to 0..8, whatever a record gave.
    int inq_active_colours() const;
    ColourTransformInternal* inq_kernel() const { return kernel.get(); }
    ParameterTyped<int>* n_colours_parameter() { return &n_colours; }
    ParameterEnum* mode_parameter() { return &mode; }
    ParameterTyped<ZF_Pixel>* colour_parameter(int k) { return colours[k].get(); }
    ParameterTyped<float>* fuzziness_parameter(int k) { return fuzziness[k].get(); }
    ParameterTyped<ZF_Pixel>* offset_parameter(int k) { return offsets[k].get(); }

private:
    ParameterTyped<int> n_colours;
    ParameterEnum mode;
    std::unique_ptr<ParameterTyped<ZF_Pixel>> colours[max_colours];
    std::unique_ptr<ParameterTyped<float>> fuzziness[max_colours];
    std::unique_ptr<ParameterTyped<ZF_Pixel>> offsets[max_colours];
    std::unique_ptr<ColourTransformInternal> kernel;
};
