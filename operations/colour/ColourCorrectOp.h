// Level correct and Color correct: automatic levels. Each colour channel's
// histogram is measured on a coarse mip level of the whole picture (or of
// the Area), a black and a white index are found in it, and the channel is
// stretched linearly so that the black point becomes 0 and the white point
// full scale. A darken and a lighten strength per channel pair (0 leaves the
// end of the range where it is, 1 moves it all the way to the measured
// index) say how far. Level correct has one pair shared by every channel,
// Color correct one pair each for blue, green and red.
//
// The tables depend on the whole picture: a change anywhere in the input
// invalidates the whole output, and while the statistics are stale the
// operation asks for the whole input at a level no coarser than the one it
// measures.
#pragma once

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>
#include <vector>

class ColourCorrectInternal;

// One object per kind: 1 channel group for Level correct (type 20), 3 for
// Color correct (type 22).
class MetaColourCorrectOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    explicit MetaColourCorrectOp(int n_channel_groups);
    ~MetaColourCorrectOp() override;

    int inq_n_parameters() const override { return 2 * n_groups + 1; }
    const MetaParameter* inq_parameter(int index) const override;
    QString inq_group_name(int group) const override;
    QString inq_group_description(int group) const override;
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return n_groups == 1 ? 35 : 39; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    PixelMapOperation* create_operation() override;

    int inq_n_channel_groups() const { return n_groups; }

    std::vector<std::unique_ptr<MetaParameterTyped<float>>> shadow_parameters;
    std::vector<std::unique_ptr<MetaParameterTyped<float>>> highlight_parameters;
    MetaParameterComponent area_meta;

private:
    int n_groups;
};

class ColourCorrectOp : public PixelMapOperation {
    Q_OBJECT

public:
    explicit ColourCorrectOp(MetaColourCorrectOp* meta);
    ~ColourCorrectOp() override;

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

    // The coarsest mip level still at least 100 pixels on the geometric-mean
    // side of a width x height picture; 0 for small or empty pictures.
    static int calc_statistics_level(int width, int height);

    int inq_statistics_level() const { return statistics_level; }
    ColourCorrectInternal* inq_kernel() const { return kernel.get(); }
    ParameterTyped<float>* darken_parameter(int pair) { return darken_parameters[static_cast<size_t>(pair)].get(); }
    ParameterTyped<float>* lighten_parameter(int pair) { return lighten_parameters[static_cast<size_t>(pair)].get(); }

private:
    ParameterComponent area;
    std::vector<std::unique_ptr<ParameterTyped<float>>> darken_parameters;
    std::vector<std::unique_ptr<ParameterTyped<float>>> lighten_parameters;
    std::unique_ptr<ColourCorrectInternal> kernel;
    int n_parameter_channels;
    int statistics_level = -1;
};
