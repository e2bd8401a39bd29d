// RGB Color Match: gives the target picture (input 0) the colour
// distribution of the source picture (input 1) by matching cumulative
// histograms channel by channel, in "Red Green Blue" or "Value Green Blue".
// "Copy colors from" limits the source's statistics to one of its
// selections, "Copy colors to" the target's statistics and the effect to
// one of the target's; three Fades weaken the match per channel.
//
// The operation keeps the source's statistics itself and stores them in the
// operation record (per channel a count, 16 or 0, then 16 block means of
// the cumulative histogram, rounded up, as big-endian int32), so a saved
// net or preset repeats the match without the source picture.
#pragma once

#include "operations/colour/RGBColourMatchInternal.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/colour/ColourMatchPMO.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>
#include <vector>

class ZVirtualGeneralPixelMapComponent;

class MetaRGBColourMatchOp : public MetaPixelMapOperation {
    Q_OBJECT

public:
    MetaRGBColourMatchOp();

    int inq_n_parameters() const override { return 6; }
    const MetaParameter* inq_parameter(int index) const override;
    int inq_n_inputs() const override { return 2; }
    int32_t inq_accepted_input_types(int) const override { return 4; }
    OpTypeId inq_type_id() const override;
    int inq_secondary_id() const override { return 37; }
    QString inq_name() const override;
    QStringList inq_categories() const override;
    bool has_colour_source_input() const override { return true; }
    PixelMapOperation* create_operation() override;

    MetaParameterComponent source_area_meta;
    MetaParameterComponent target_area_meta;
    // Strengths of records written before the Fades; never listed.
    MetaParameterTyped<float> legacy_meta[3];
    MetaParameterTyped<float> fade_meta[3];
    MetaParameterEnum colour_space_meta;
};

class RGBColourMatchOp : public ColourMatchPMO {
    Q_OBJECT

public:
    // Values per channel in the operation record.
    static constexpr int stored_blocks = 16;

    explicit RGBColourMatchOp(MetaRGBColourMatchOp* meta);
    ~RGBColourMatchOp() override;

    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &target_area; }
    int inq_n_stored_parameters() override;
    Parameter* inq_stored_parameter(int index) override;
    void parameters_loaded(int highest_index_read) override;
    bool write_data(ZWStream& stream) override;
    bool read_data(ZRStream& stream) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // The mip level at which statistics of a w x h picture are taken (see
    // colour_match::statistics_level_for_size).
    static int histogram_level(int width, int height);

    bool is_source_ready() const { return source_ready; }
    const std::vector<int>& inq_source_histogram(int c) const { return source_histograms[c]; }
    RGBColourMatchInternal* inq_kernel() const { return kernel.get(); }
    int inq_target_histogram_level() const { return target_level; }
    int inq_source_histogram_level() const { return source_level; }
    ParameterComponent* source_area_parameter() { return &source_area; }
    ParameterComponent* target_area_parameter() { return &target_area; }
    ParameterTyped<float>* fade_parameter(int c) { return fades[c].get(); }
    ParameterTyped<float>* legacy_parameter(int c) { return legacy[c].get(); }
    ParameterEnum* colour_space_parameter() { return &colour_space; }

protected:
    ParameterComponent& inq_target_area() override { return target_area; }
    const ParameterComponent& inq_target_area() const override { return target_area; }
    ParameterComponent& inq_source_area() override { return source_area; }
    void forget_source_measurement() override { source_ready = false; }
    void mark_target_measurement_stale() override;

private:
    // The cumulative histogram of a flat distribution over the current
    // lengths (0, 10, ..., 2550 for 256 entries); source_ready false.
    void reset_source_statistics();
    // Whether stored values can be the block means of a cumulative
    // histogram: none negative, none falling, a positive total.
    static bool is_cumulative(const std::vector<int32_t>& values);

    ParameterComponent source_area;
    ParameterComponent target_area;
    std::unique_ptr<ParameterTyped<float>> legacy[3];
    std::unique_ptr<ParameterTyped<float>> fades[3];
    ParameterEnum colour_space;
    std::vector<int> source_histograms[3];
    bool source_ready = true;
    std::unique_ptr<RGBColourMatchInternal> kernel;
    int target_level = -1;
    int source_level = -1;
    // The source image last seen, to tell a new source from a new target.
    std::weak_ptr<ZVirtualGeneralPixelMapComponent> seen_source;
};
