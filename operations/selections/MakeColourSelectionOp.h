// Select by colour: adds a soft selection to a colour picture from each
// pixel's distance to one chosen colour: full inside a tolerance ("Area"),
// fading to nothing across a soft band ("Softness"). The distance is taken
// in red, green and blue, in hue and saturation, or in hue alone
// ("Method"). The picture passes through untouched; the new selection is a
// named component of the net.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <cstdint>
#include <type_traits>

class MetaMakeColourSelectionOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaMakeColourSelectionOp();

    int inq_n_parameters() const override { return 6; }
    const MetaParameter* inq_parameter(int index) const override;
    int32_t inq_accepted_input_types(int input) const override { return input == 0 ? 4 : 1; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 71; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool makes_selection() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterString name_meta;
    MetaParameterComponent id_meta;
    MetaParameterColour colour_meta;
    MetaParameterTyped<float> area_meta;
    MetaParameterTyped<float> softness_meta;
    MetaParameterEnum method_meta;
};

class MakeColourSelectionInternal : public PMOInternal {
public:
    // The colour as doubles 0 to 1 (alpha unused), "Area" and "Softness" 0 to
    // 1, the method 0 to 2. Called before the jobs of a run start.
    virtual void set_parameters(double blue, double green, double red, double alpha, float area, float softness,
                                int method) = 0;
};

template <class T>
class MakeColourSelectionInternalTyped : public MakeColourSelectionInternal {
public:
    using Wide = std::conditional_t<sizeof(T) == 1, int, int64_t>;

    void set_parameters(double blue, double green, double red, double alpha, float area, float softness,
                        int method) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    // One row of selection values from blue, green, red, alpha pixels.
    void select_region(const T* source, T* selection, int width) const;

    // Hue on the 252-step circle (pure red 252, green 84, blue 168) and
    // saturation 0 to 255, at both depths; grey gives 0 and 0.
    static void hue_and_saturation(Wide r, Wide g, Wide b, int& hue, int& saturation);

    Wide ref_blue = 0, ref_green = 0, ref_red = 0;
    Wide inner = 0, inner_sq = 0, soft = 0, outer_sq = 0;
    // The hue methods measure on the 8-bit hue and saturation scales.
    Wide hue_inner = 0, hue_inner_sq = 0, hue_soft = 0, hue_outer_sq = 0;
    int ref_hue = 0, ref_saturation = 0;
    int method = 0;
};

class MakeColourSelectionOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit MakeColourSelectionOp(MetaMakeColourSelectionOp* meta);
    ~MakeColourSelectionOp() override;

    PixelMapContainerBase* request_output_area(int output, const ZIntRect& area, int level, const ZIntRect& limit,
                                               ZIntRect missing[5], ZIntRect& covered) override;
    bool makes_selection() const override { return true; }
    int inq_selection_component(int) const override { return id.inq_value(); }
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    ParameterString* name_parameter() { return &name; }
    ParameterComponent* id_parameter() { return &id; }
    ParameterTyped<ZF_Pixel>* colour_parameter() { return &colour; }
    ParameterTyped<float>* area_parameter() { return &area; }
    ParameterTyped<float>* softness_parameter() { return &softness; }
    ParameterEnum* method_parameter() { return &method; }

private:
    ParameterString name;
    ParameterComponent id;
    ParameterTyped<ZF_Pixel> colour;
    ParameterTyped<float> area;
    ParameterTyped<float> softness;
    ParameterEnum method;
    MakeColourSelectionInternal* kernel = nullptr;
};
