/*
 * Turns a request for output at one mip level into runs of the non-local-means filter over pieces
 * of the input. compute_area clips the request, fetches the input map and then the output map,
 * splits each part still to be filled with tile_area, and hands the pieces one by one to the
 * shared settings object, which holds the radii, strengths and callbacks for the current piece.
 * The invalidation and area-mapping methods treat the picture as a whole, because a changed pixel
 * can alter results some distance away.
 */
#include "operations/advanced/denoise/DeNoiserOp.h"

#include "operations/advanced/MetaDeNoiserOp.h"
#include "operations/core/kernels/HeldMap.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// meta must not be null, since the address of one of its members is taken for each parameter.
DeNoiserOp::DeNoiserOp(MetaDeNoiserOp* meta)
    : PixelMapOperation(meta),
      search_radius(std::make_unique<ParameterTyped<int>>(1, &meta->search_radius_meta, this)),
      filter_size(std::make_unique<ParameterTyped<int>>(1, &meta->filter_size_meta, this)),
      luminance(std::make_unique<ParameterTyped<float>>(1, &meta->luminance_meta, this)),
      chrominance(std::make_unique<ParameterTyped<float>>(1, &meta->chrominance_meta, this)),
      falloff(std::make_unique<ParameterTyped<float>>(1, &meta->falloff_meta, this)),
      settings(std::make_unique<NonLocalMeansSettings>())
{
}

DeNoiserOp::~DeNoiserOp()
{
    // The filter's working images are kept between computations (a slider
    // moved re-renders the same tiles); they go with the operation.
    NonLocalMeans<float>::release_scratch();
    settings.reset();
    falloff.reset();
    chrominance.reset();
    luminance.reset();
    filter_size.reset();
    search_radius.reset();
}

// Indices 0 to 4 follow the order of construction; others, negative ones included, give null. The
// operation keeps ownership of what it returns.
Parameter* DeNoiserOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return search_radius.get();
    case 1:
        return filter_size.get();
    case 2:
        return luminance.get();
    case 3:
        return chrominance.get();
    case 4:
        return falloff.get();
    default:
        return nullptr;
    }
}

void DeNoiserOp::invalidate_whole_output()
{
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void DeNoiserOp::handle_parameter_change(Parameter*)
{
    invalidate_whole_output();
}

void DeNoiserOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (area.bounds.is_empty() || !out) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    // Any input pixel may reach any output pixel.
    OutputAreaMap whole = area;
    whole.bounds = out->inq_rect();
    PixelMapOperation::input_invalidated(input, -1, whole);
}

void DeNoiserOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        clear_output(0);
        return;
    }
    set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), 4, in->inq_depth(), 0, nullptr));
}

// Asks for the whole input, not just the area grown by the radii, and leaves the level as it came.
// An empty area stays empty.
void DeNoiserOp::map_input_area(int, int&, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!area.bounds.is_empty() && in)
        area.bounds = in->inq_rect();
    // The output has no selections to ask the input for.
    area.selection_areas.clear();
}

// Cost grows with the search area times the patch area, using the radii as integer division leaves
// them. Radii 10 and 3 give 5 * 5 * 1 * 1 = 25 at level 1; at level 2 the second becomes 0 and the
// floor of 1 applies. The clamp keeps the shift within an int.
float DeNoiserOp::inq_level_cost(int level)
{
    const int s = 1 << std::clamp(level, 0, 30);
    const float r = static_cast<float>(search_radius->inq_value() / s);
    const float f = static_cast<float>(filter_size->inq_value() / s);
    return std::max(1.0f, r * r * f * f);
}

std::vector<ZIntRect> DeNoiserOp::tile_area(int w, int h)
{
    std::vector<ZIntRect> tiles;
    if (w <= 0 || h <= 0)
        return tiles;
    if (static_cast<int64_t>(w) * h < tile_pixels) {
        tiles.emplace_back(0, 0, w, h);
        return tiles;
    }
    // For 3000 x 2000, a is 6, so kx = ceil(2.45) = 3 and ky = ceil(6 / 3) = 2, giving six tiles
    // of 1000 x 1000.
    const float a = static_cast<float>(w) * static_cast<float>(h) / static_cast<float>(tile_pixels);
    const int kx = static_cast<int>(std::ceil(std::sqrt(a)));
    const int ky = static_cast<int>(std::ceil(a / static_cast<float>(kx)));
    for (int j = 0; j < ky; ++j) {
        // A tile ends where the next begins, so rounding leaves no gap or overlap. The product is
        // taken in 64 bits because it can pass the range of an int. A very narrow area can have
        // more columns than pixels; the empty ones are dropped below.
        const int ya = static_cast<int>(static_cast<int64_t>(j) * h / ky);
        const int yb = static_cast<int>(static_cast<int64_t>(j + 1) * h / ky);
        for (int c = 0; c < kx; ++c) {
            const int xa = static_cast<int>(static_cast<int64_t>(c) * w / kx);
            const int xb = static_cast<int>(static_cast<int64_t>(c + 1) * w / kx);
            if (xb > xa && yb > ya)
                tiles.emplace_back(xa, ya, xb, yb);
        }
    }
    return tiles;
}

bool DeNoiserOp::compute_area(int level, int output, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(output);
    if (!out || !inq_input_map(0))
        return false;
    ZIntRect wanted = area.bounds;
    wanted.intersect(out->inq_rect());
    if (wanted.is_empty())
        return true;
    out->expand_rect_to_level(wanted, level);

    // The input request comes first because its rectangle, r_in, is passed on to the output
    // request.
    ZIntRect r_in;
    HeldMap input(inq_input_pixel_map(0, level, r_in), true);
    if (!input.map || r_in.is_empty())
        return false;
    ZIntRect parts[5];
    ZIntRect r_out;
    HeldMap target(request_output_area(output, wanted, level, r_in, parts, r_out), false);
    if (!target.map)
        return false;

    const int s = 1 << level;
    // Both are in level pixels, source within the input map and destination within the target. The
    // filter reads its margin from the whole input map, beyond source, so neighbouring tiles join
    // without seams.
    struct Piece {
        ZIntRect source;
        ZIntPoint destination;
    };
    std::vector<Piece> pieces;
    for (const ZIntRect& part : parts) {
        if (part.is_empty())
            continue;
        const int ox = (part.x0 - r_out.x0) / s, oy = (part.y0 - r_out.y0) / s;
        const int ix = (part.x0 - r_in.x0) / s, iy = (part.y0 - r_in.y0) / s;
        // Rounded up so that a partly covered last pixel is kept: 1001 wide at level 2 gives
        // 250.25, hence 251.
        const int w = static_cast<int>(std::ceil(static_cast<float>(part.x1 - part.x0) / static_cast<float>(s)));
        const int h = static_cast<int>(std::ceil(static_cast<float>(part.y1 - part.y0) / static_cast<float>(s)));
        for (const ZIntRect& t : tile_area(w, h))
            pieces.push_back({ZIntRect(ix + t.x0, iy + t.y0, ix + t.x1, iy + t.y1), ZIntPoint(ox + t.x0, oy + t.y0)});
    }

    settings->is_cancelled = [this] { return is_cancel_requested(); };
    bool finished = true;
    const double n_pieces = static_cast<double>(pieces.size());
    for (size_t k = 0; k < pieces.size() && finished; ++k) {
        // Within a tile, as its search offsets are done: a wide search on one
        // tile takes many seconds.
        settings->on_progress = [this, k, n_pieces](double done) {
            report_progress((static_cast<double>(k) + done) / n_pieces);
        };
        // Integer division takes a search radius of 10 to 2 at level 2 and to 0 at level 4, where
        // apply just copies. A patch radius of 0 is raised to 1 by apply when the search radius is
        // not 0.
        settings->set_parameters(search_radius->read_value(0) / s, filter_size->read_value(0) / s,
                                 luminance->read_value(0), chrominance->read_value(0), falloff->read_value(0));
        // Asked here as well because a plain copy never consults is_cancelled.
        finished = !is_cancel_requested() &&
                   settings->apply(input.map, pieces[k].source, target.map, pieces[k].destination);
        report_progress(static_cast<double>(k + 1) / static_cast<double>(pieces.size()));
    }
    // Both callbacks capture this call's state, so they are dropped before settings is used again.
    settings->is_cancelled = nullptr;
    settings->on_progress = nullptr;
    if (finished)
        return true;
    // Cancelled: what was asked for stays to be computed, the tiles already
    // written included.
    for (const ZIntRect& part : parts)
        if (!part.is_empty())
            out->inq_component()->invalidate_level(level, part);
    return false;
}
