// De Noiser: removes noise from a colour picture with the non-local-means
// filter (NonLocalMeans.h). The operation decides what to compute, scales
// the two radii to the mip level (halved per level, so coarse previews cost
// far less and, once 2^level exceeds "Search Radius", are plain copies), and
// cuts areas of a million pixels or more into tiles of about a million.
//
// Every output pixel may depend on any input pixel within the radii, so any
// change of the input or of a setting invalidates the whole output at every
// level. The output keeps the input's size, depth and alpha and carries no
// selections.
//
// The filter runs on the rendering thread and spreads over the runners
// itself. It asks the render whether to stop many times within every search
// offset and reports progress as the offsets of each tile are done; a
// cancelled computation leaves what it was asked for invalid, never
// half-written.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/advanced/denoise/NonLocalMeans.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/ParameterTyped.h"

#include <memory>
#include <vector>

class MetaDeNoiserOp;

class DeNoiserOp : public PixelMapOperation {
    Q_OBJECT

public:
    // Areas of at least this many pixels are filtered in tiles.
    static constexpr int tile_pixels = 1000000;

    explicit DeNoiserOp(MetaDeNoiserOp* meta);
    ~DeNoiserOp() override;

    int inq_n_inputs() const override { return 1; }
    Parameter* inq_parameter(int index) override;
    void handle_parameter_change(Parameter* parameter) override;
    void input_invalidated(int input, int level, const OutputAreaMap& area) override;
    void create_outputs(int input, PixelMapOperation* source) override;
    bool compute_area(int level, int output, const OutputAreaMap& area) override;
    void map_input_area(int input, int& level, OutputAreaMap& area) override;
    float inq_level_cost(int level) override;

    // The tiles of a w x h area (level pixels, from (0, 0)), rows outer and
    // columns inner: one tile below tile_pixels, else kx x ky tiles.
    static std::vector<ZIntRect> tile_area(int w, int h);

    ParameterTyped<int>* search_radius_parameter() { return search_radius.get(); }
    ParameterTyped<int>* filter_size_parameter() { return filter_size.get(); }
    ParameterTyped<float>* luminance_parameter() { return luminance.get(); }
    ParameterTyped<float>* chrominance_parameter() { return chrominance.get(); }
    ParameterTyped<float>* falloff_parameter() { return falloff.get(); }
    const NonLocalMeansSettings& inq_settings() const { return *settings; }

private:
    void invalidate_whole_output();

    std::unique_ptr<ParameterTyped<int>> search_radius;
    std::unique_ptr<ParameterTyped<int>> filter_size;
    std::unique_ptr<ParameterTyped<float>> luminance;
    std::unique_ptr<ParameterTyped<float>> chrominance;
    std::unique_ptr<ParameterTyped<float>> falloff;
    std::unique_ptr<NonLocalMeansSettings> settings;
};
