// Color Combine: combines two pictures of the same size and depth. Input 0
// is the picture to change, input 1 a second picture measured against the
// Original Color C. "Replace" moves every channel of input 0 by input 1's
// difference from C (A + B - C); "Replace ratio" scales it by input 1's
// ratio to C (A x B / (C + 1)). The result is mixed with input 0 by
// Opacity and, with an Area chosen among input 1's selections, by that
// selection. A one-channel input supplies its value to every channel; two
// one-channel inputs give a one-channel picture.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <cstdint>
#include <memory>

enum ColourCombineType { colour_combine_replace = 0, colour_combine_replace_ratio = 1 };

class MetaColourCombineOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaColourCombineOp();

    int inq_n_parameters() const override { return 4; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 60; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool requires_all_inputs() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent area_meta;
    MetaParameterTyped<float> opacity_meta;
    MetaParameterEnum type_meta;
    MetaParameterColour colour_meta;
};

class ColourCombineInternal : public PMOInternal {
public:
    virtual void set_opacity(float opacity) = 0;
    virtual void set_colour(const ZF_Pixel& colour) = 0;

    int32_t mode = colour_combine_replace;
    bool use_mask = false;
};

// T the channel type, S the signed weight type, U the unsigned type of the
// ratio's quotient. Every product is formed in 64 bits: an 8-bit quotient
// times a weight passes 2^15, a 16-bit one 2^32.
template <class T, class S, class U>
class ColourCombineInternalTyped : public ColourCombineInternal {
public:
    ColourCombineInternalTyped(int layout0, int layout1, float opacity);

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    void set_opacity(float opacity) override;
    void set_colour(const ZF_Pixel& colour) override;

    int32_t layout_pair;
    S inverse_weight = 0;
    S opacity_weight = 0;
    S colour_b = 0;
    S colour_g = 0;
    S colour_r = 0;

private:
    template <int Pair, bool Ratio, bool Masked>
    void combine_rows(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects, ZGeneralPixelMap* out,
                      const ZIntPoint& output_position) const;
};

using ColourCombineInternal8 = ColourCombineInternalTyped<uint8_t, int16_t, uint16_t>;
using ColourCombineInternal16 = ColourCombineInternalTyped<uint16_t, int32_t, uint32_t>;

class ColourCombineOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit ColourCombineOp(MetaColourCombineOp* meta);
    ~ColourCombineOp() override;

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

    ColourCombineInternal* inq_kernel() const { return kernel.get(); }
    ParameterComponent* area_parameter() { return &area; }
    ParameterTyped<float>* opacity_parameter() { return &opacity; }
    ParameterEnum* type_parameter() { return &combine_type; }
    ParameterTyped<ZF_Pixel>* colour_parameter() { return &colour; }

private:
    ParameterComponent area;
    ParameterTyped<float> opacity;
    ParameterEnum combine_type;
    ParameterTyped<ZF_Pixel> colour;
    std::unique_ptr<ColourCombineInternal> kernel;
};
