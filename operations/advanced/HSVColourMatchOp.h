// HSV Color Match: recolours the target picture (input 0) so that its hue,
// saturation and brightness follow those of the colour source (input 1).
// "Copy colors from" limits the source's measurement to one of its
// selections, "Copy colors to" the target's measurement and the change to
// one of the target's. "Fade brightness", "Fade hue" and "Fade saturation"
// give the share of each change that is applied (1 the full match).
//
// The operation keeps the source's statistics itself (a hue histogram and
// cumulative saturation and brightness histograms, measured at a coarse
// mip level) and stores them in the operation record: per vector a count,
// 16 or 0, then 16 block means rounded up, as big-endian int32. A saved net
// or preset so repeats the match without the source picture.
#pragma once

#include "operations/advanced/HSVColourMatchInternal.h"
#include "operations/advanced/MetaHSVColourMatchOp.h"
#include "operations/colour/ColourMatchPMO.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>
#include <vector>

class ZVirtualGeneralPixelMapComponent;

class HSVColourMatchOp : public ColourMatchPMO {
    Q_OBJECT

public:
    // Values per vector in the operation record.
    static constexpr int stored_blocks = 16;
    // Channel indexes of the fades and legacy amounts.
    enum Channel { brightness = 0, hue = 1, saturation = 2 };

    explicit HSVColourMatchOp(MetaHSVColourMatchOp* meta);
    ~HSVColourMatchOp() override;

    Parameter* inq_parameter(int index) override;
    ParameterComponent* inq_area_parameter() override { return &target_area; }
    int inq_n_stored_parameters() override;
    Parameter* inq_stored_parameter(int index) override;
    void parameters_loaded(int highest_index_read) override;
    bool write_data(ZWStream& stream) override;
    bool read_data(ZRStream& stream) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    void create_kernel() override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;

    // The mip level at which statistics of a w x h picture are taken (see
    // colour_match::statistics_level_for_size).
    static int statistics_level_for_size(int width, int height);

    bool is_source_statistics_valid() const { return source_statistics_valid; }
    const std::vector<int>& inq_hue_histogram() const { return hue_histogram; }
    const std::vector<int>& inq_saturation_cumulative() const { return saturation_cumulative; }
    const std::vector<int>& inq_brightness_cumulative() const { return brightness_cumulative; }
    HSVColourMatchInternal* inq_kernel() const { return kernel.get(); }
    int inq_target_statistics_level() const { return target_statistics_level; }
    int inq_source_statistics_level() const { return source_statistics_level; }
    ParameterComponent* source_area_parameter() { return &source_area; }
    ParameterComponent* target_area_parameter() { return &target_area; }
    ParameterTyped<float>* fade_parameter(int c) { return fades[c].get(); }
    ParameterTyped<float>* legacy_parameter(int c) { return legacy[c].get(); }

protected:
    ParameterComponent& inq_target_area() override { return target_area; }
    const ParameterComponent& inq_target_area() const override { return target_area; }
    ParameterComponent& inq_source_area() override { return source_area; }
    void forget_source_measurement() override { source_statistics_valid = false; }
    void mark_target_measurement_stale() override;

private:
    // The three vectors in record order.
    std::vector<int>* statistics(int k);

    ParameterComponent source_area;
    ParameterComponent target_area;
    std::unique_ptr<ParameterTyped<float>> legacy[3];
    std::unique_ptr<ParameterTyped<float>> fades[3];
    std::vector<int> hue_histogram;
    std::vector<int> saturation_cumulative;
    std::vector<int> brightness_cumulative;
    bool source_statistics_valid = true;
    std::unique_ptr<HSVColourMatchInternal> kernel;
    int target_statistics_level = -1;
    int source_statistics_level = -1;
    // The source image last seen, to tell a new source from a new target.
    std::weak_ptr<ZVirtualGeneralPixelMapComponent> seen_source;
};
