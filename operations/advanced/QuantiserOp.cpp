/*
 * Runs the shade split inside the operation framework and decides when its histogram and limits
 * must be found again. create_outputs builds the kernel for the input's depth and one mask map per
 * area; compute_area then fills the histogram, the limits and finally the requested part of one
 * output. Until the histogram is ready, map_input_area asks for the whole input. Parameter and
 * input changes clear just the ready flags they affect, and the next compute_area does the missing
 * steps.
 */
#include "operations/advanced/QuantiserOp.h"

#include "operations/advanced/MetaQuantiserOp.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

QuantiserOp::QuantiserOp(MetaQuantiserOp* meta)
    : PixelMapOperation(meta),
      method(std::make_unique<ParameterEnum>(8, &meta->separation_meta, this)),
      areas(std::make_unique<ParameterTyped<int>>(8, &meta->areas_meta, this)),
      tweak(std::make_unique<ParameterTyped<float>>(8, &meta->area_tweak_meta, this)),
      output_mode(std::make_unique<ParameterEnum>(8, &meta->output_meta, this))
{
    set_n_outputs(areas->inq_value());
}

QuantiserOp::~QuantiserOp()
{
    kernel.reset();
    output_mode.reset();
    tweak.reset();
    areas.reset();
    method.reset();
}

int QuantiserOp::histogram_level_for_size(int width, int height)
{
    // Multiplying as float avoids integer overflow on large pictures. For 4000 x 3000 the side is
    // about 3464, the logarithm 5.11 and the level 5; below a side of 100 the logarithm is
    // negative and the result is 0.
    const float side = std::sqrt(static_cast<float>(width) * static_cast<float>(height));
    const float level = std::log(side / 100.0f) / std::log(2.0f);
    return std::max(0, static_cast<int>(level));
}

PixelMapContainerBase* QuantiserOp::request_output_area(int, const ZIntRect& area, int level, const ZIntRect& limit,
                                                        ZIntRect missing[5], ZIntRect& covered)
{
    // The output number passed in is ignored: the area comes from the output that compute_area
    // chose last.
    return PixelMapOperation::request_output_area(current_output, area, level, limit, missing, covered);
}

Parameter* QuantiserOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return method.get();
    case 1:
        return areas.get();
    case 2:
        return tweak.get();
    case 3:
        return output_mode.get();
    default:
        return nullptr;
    }
}

void QuantiserOp::handle_parameter_change(Parameter* parameter)
{
    if (parameter == areas.get()) {
        // The kernel takes its number of areas at construction, so a new count needs a new kernel
        // as well as new maps; create_outputs makes both.
        set_n_outputs(areas->inq_value());
        create_outputs(0, nullptr);
    } else if (parameter == method.get() && kernel) {
        kernel->method = method->read_value(0);
        kernel->histogram_ready = kernel->thresholds_ready = false;
    } else if (parameter == tweak.get() && kernel) {
        kernel->tweak = tweak->read_value(0);
        // The tweak moves the limits only, so the counted histogram stays valid. Without a kernel
        // nothing is lost, as create_outputs reads the parameters again.
        kernel->thresholds_ready = false;
    } else if (parameter == output_mode.get() && kernel) {
        kernel->output_mode = output_mode->read_value(0);
    }
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void QuantiserOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (area.bounds.is_empty() || !out) {
        PixelMapOperation::input_invalidated(input, level, area);
        return;
    }
    if (kernel)
        kernel->histogram_ready = kernel->thresholds_ready = false;
    // The limits may move: every output changes everywhere.
    OutputAreaMap whole = area;
    // Even a change in one corner alters the counts and can shift a valley, which moves pixels
    // between areas far away from it.
    whole.bounds = out->inq_rect();
    PixelMapOperation::input_invalidated(input, -1, whole);
}

void QuantiserOp::create_kernel()
{
    // Dropped first, so that no kernel for an earlier depth remains when there is no input.
    kernel.reset();
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel.reset(create_typed_kernel<QuantiserInternal, QuantiserInternalTyped>(in->inq_depth(),
                                                                                    areas->inq_value()));
}

void QuantiserOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    // The shade is a sum of three colour channels, so another kind of picture gets no kernel, and
    // compute_area then returns false.
    if (!in || in->inq_n_colour_channels() != 3) {
        kernel.reset();
        clear_output(0);
        return;
    }
    create_kernel();
    if (kernel) {
        // A new kernel starts with default settings, so the current parameter values are copied in
        // before it is used.
        kernel->method = method->read_value(0);
        kernel->tweak = tweak->read_value(0);
        kernel->output_mode = output_mode->read_value(0);
        kernel->histogram_ready = kernel->thresholds_ready = false;
    }
    const int n = std::min(areas->inq_value(), inq_max_n_outputs());
    for (int i = 0; i < n; ++i)
        set_output(i, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), 1, in->inq_depth(), 6, in));
    histogram_level = histogram_level_for_size(in->inq_width(), in->inq_height());
}

bool QuantiserOp::compute_area(int level, int output, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(output);
    if (!kernel || !in || !out)
        return false;
    if (!kernel->histogram_ready) {
        // Keeps the level among those the input has: with a single level, 5 becomes 0.
        const int l = std::clamp(histogram_level, 0, std::max(in->inq_n_levels() - 1, 0));
        ZIntRect covered;
        PixelMapContainerBase* holder = inq_input_pixel_map(0, l, covered);
        ZGeneralPixelMap* map = holder ? holder->lock() : nullptr;
        if (!map) {
            if (holder)
                holder->unlock();
            // histogram_ready is still false here, so the next call tries again.
            return false;
        }
        kernel->calc_histogram(*map);
        // The bins are the kernel's own, so the input map can be released before the drawing
        // starts.
        holder->unlock();
    }
    if (!kernel->thresholds_ready)
        kernel->calc_thresholds();
    // Both must be set before run_kernel: current_output selects the map that is written,
    // area_index the pair of limits.
    current_output = output;
    kernel->area_index = output;
    ZIntRect r = area.bounds;
    r.intersect(out->inq_rect());
    // Nothing of the area lies on the output, which counts as done rather than failed.
    if (r.is_empty())
        return true;
    out->expand_rect_to_level(r, level);
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void QuantiserOp::map_input_area(int input, int& level, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (kernel && !kernel->histogram_ready && in) {
        area.bounds = in->inq_rect();
        // With a histogram level of 5, a request at level 7 becomes 5 and one at level 2 stays 2.
        // Once the histogram is ready, area and level go to the base class as they came.
        level = std::min(level, histogram_level);
    }
    PixelMapOperation::map_input_area(input, level, area);
}
