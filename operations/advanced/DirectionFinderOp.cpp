/*
 * Runs the direction kernel over one input picture and keeps a map for each of its two components.
 * create_outputs makes the kernel and both maps from the input's size and depth; compute_area then
 * loads the kernel with the scale, level size and component before each run. The remaining methods
 * translate areas between input and output, allowing for the neighbours a pixel reads.
 */
#include "operations/advanced/DirectionFinderOp.h"

#include "operations/advanced/MetaDirectionFinderOp.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>

DirectionFinderOp::DirectionFinderOp(MetaDirectionFinderOp* meta)
    : PixelMapOperation(meta), scale(std::make_unique<ParameterTyped<float>>(1, &meta->scale_meta, this))
{
}

DirectionFinderOp::~DirectionFinderOp()
{
    kernel.reset();
    scale.reset();
}

PixelMapContainerBase* DirectionFinderOp::request_output_area(int, const ZIntRect& area, int level,
                                                              const ZIntRect& limit, ZIntRect missing[5],
                                                              ZIntRect& covered)
{
    // The kernel writes a single map, so the request is answered for the output that compute_area
    // chose last, not for the index passed in.
    return PixelMapOperation::request_output_area(current_output, area, level, limit, missing, covered);
}

Parameter* DirectionFinderOp::inq_parameter(int index)
{
    return index == 0 ? scale.get() : nullptr;
}

// The scale sets the threshold for the whole picture, so pixels anywhere may change. The kernel
// itself picks up the new value in the next compute_area.
void DirectionFinderOp::handle_parameter_change(Parameter*)
{
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void DirectionFinderOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (area.bounds.is_empty() || !in) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    // A pixel reads its right-hand and next-row neighbours, so the pixels
    // left of and above a change change too.
    OutputAreaMap grown = area;
    grown.bounds.inflate(1);
    grown.bounds.intersect(in->inq_rect());
    PixelMapOperation::input_invalidated(input, level, grown);
}

void DirectionFinderOp::create_kernel()
{
    // Dropped first, so that without an input no kernel of an earlier depth remains and
    // compute_area returns false.
    kernel.reset();
    // The wider type serves 16 bits: a squared gradient there reaches 2 x 196605^2, about 7.7 x
    // 10^10, too much for an int.
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel = make_typed_kernel<DirectionFinderInternal, DirectionFinderInternalTyped, int, int64_t>(
            in->inq_depth());
}

void DirectionFinderOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in) {
        kernel.reset();
        clear_output(0);
        clear_output(1);
        return;
    }
    create_kernel();
    // Both maps take the input's depth because the kernel reads and writes the same pixel type.
    for (int i = 0; i < 2; ++i)
        set_output(i, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), 1, in->inq_depth(), 6));
}

bool DirectionFinderOp::compute_area(int level, int output, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(output);
    if (!kernel || !in || !out)
        return false;
    kernel->set_scale(scale->read_value(0));
    const ZIntRect size = in->scale_rect_to_level(level, in->inq_rect());
    // The kernel needs the size at this level to find the last column and row, which have no
    // neighbour to read.
    kernel->level_width = size.x1 - size.x0;
    kernel->level_height = size.y1 - size.y0;
    kernel->component = output == 0 ? 0 : 1;
    // Must be set before the kernel runs, since request_output_area relies on it.
    current_output = output;
    ZIntRect r = area.bounds;
    r.intersect(out->inq_rect());
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void DirectionFinderOp::map_input_area(int, int& level, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (area.bounds.is_empty() || !out)
        return;
    area.bounds.inflate(1);
    out->expand_rect_to_level(area.bounds, level);
    // Clipped last, so that neither growing step can carry the area past the picture.
    area.bounds.intersect(out->inq_rect());
}

// Despite its name this shrinks rect: an edge inside the picture moves in by one, for the
// neighbour missing beyond it, while an edge on the border stays. In a picture 100 wide, columns
// 20 to 60 become 21 to 59, and 0 to 100 stay as they are, before the fit to the level.
void DirectionFinderOp::expand_request(ZIntRect& rect, int level, int input)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(input);
    if (rect.is_empty() || !in)
        return;
    if (rect.x0 != 0)
        ++rect.x0;
    if (rect.y0 != 0)
        ++rect.y0;
    if (rect.x1 != in->inq_width())
        --rect.x1;
    if (rect.y1 != in->inq_height())
        --rect.y1;
    in->shrink_rect_to_level(rect, level);
}
