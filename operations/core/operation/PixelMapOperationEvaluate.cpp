// Evaluation: the operation's side of the pull-based render. The net asks
// for an area of an output at a mip level; the operation computes only what
// its output maps report missing and learns its kind's speed from the time
// it took, with the time spent copying mip levels left out.

#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/net/OperationNetLink.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/RenderProgress.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// The area view slot for input containers; output requests use slot 0, so
// an input never re-points the view an output request handed out.
constexpr int input_view_slot = 1;

// Unlocks on every way out, exceptions included.
class LockedMap {
public:
    explicit LockedMap(PixelMapContainerBase* container)
        : container(container), map(container ? container->lock() : nullptr)
    {
    }
    ~LockedMap()
    {
        if (container)
            container->unlock();
    }
    LockedMap(const LockedMap&) = delete;
    LockedMap& operator=(const LockedMap&) = delete;
    ZGeneralPixelMap* get() const { return map; }

private:
    PixelMapContainerBase* container;
    ZGeneralPixelMap* map;
};

} // namespace

PixelMapContainerBase* PixelMapOperation::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    ZVirtualGeneralPixelMap* map = inq_input_map(input);
    if (!map) {
        covered.set_empty();
        return nullptr;
    }
    return map->inq_level_container(level, covered, input_view_slot);
}

PixelMapContainerBase* PixelMapOperation::request_output_area(int output, const ZIntRect& area, int level,
                                                              const ZIntRect& limit, ZIntRect missing[5],
                                                              ZIntRect& covered)
{
    ZVirtualGeneralPixelMap* map = inq_output(output);
    if (!map) {
        for (int k = 0; k < 5; ++k)
            missing[k].set_empty();
        covered.set_empty();
        return nullptr;
    }
    return map->request_area(area, level, limit, missing, covered);
}

float PixelMapOperation::estimate_time(int level, int output, const OutputAreaMap& area)
{
    const ZVirtualGeneralPixelMap* map = inq_output(output);
    if (!map)
        return 0.0f;
    const int n = map->estimate_cost(level, area);
    return inq_level_cost(level) * (meta ? meta->inq_time_per_pixel() : 0.0f) * static_cast<float>(n);
}

bool PixelMapOperation::compute_area_timed(int level, int output, const OutputAreaMap& area)
{
    const ZVirtualGeneralPixelMap* map = inq_output(output);
    if (!map)
        return false;
    ZVirtualGeneralPixelMap::reset_request_time();
    QElapsedTimer timer;
    timer.start();
    const int n = map->estimate_cost(level, area);
    if (n == 0)
        return true;
    if (!compute_area(level, output, area))
        return false;
    const qint64 own = std::max<qint64>(timer.elapsed() - ZVirtualGeneralPixelMap::inq_request_time(), 0);
    const float cost = inq_level_cost(level);
    // A kind that reports no cost for a level gives no usable sample.
    if (meta && cost > 0.0f) {
        const float sample = (static_cast<float>(own) / cost) / static_cast<float>(n);
        meta->add_time_sample(sample, n);
    }
    return true;
}

PixelMapContainerBase* PixelMapOperation::render_output(int output, int level, RenderProgress* progress)
{
    ZVirtualGeneralPixelMap* map = inq_output(output);
    if (!map || !net)
        return nullptr;
    const ZIntRect whole = map->inq_rect();
    ZVirtualGeneralPixelMap* rendered = net->render_output(level, this, output, OutputAreaMap(whole), progress);
    return rendered ? rendered->inq_area_container(whole, level, 0) : nullptr;
}

PixelMapContainerBase* PixelMapOperation::inq_input_at_height(int input, int selection_id,
                                                              PixelMapContainerBase*& selection, int height)
{
    selection = nullptr;
    ZVirtualGeneralPixelMap* map = inq_input_map(input);
    if (!map)
        return nullptr;
    // The pixel-map layer owns the level rule; clamp it to the levels the map has.
    const int level = std::clamp(map->calc_level_for_height(height), 0,
                                 std::max(map->inq_n_levels(), 1) - 1);
    const ZIntRect whole = map->inq_rect();
    if (selection_id != 0)
        if (ZVirtualGeneralPixelMapComponent* component = map->inq_selection(selection_id))
            selection = component->inq_area_container(whole, level, 0);
    return map->inq_area_container(whole, level, 0);
}

ZF_Pixel PixelMapOperation::calc_input_average_colour(int input, int selection_id, int height)
{
    PixelMapContainerBase* selection = nullptr;
    PixelMapContainerBase* image = inq_input_at_height(input, selection_id, selection, height);
    LockedMap image_map(image);
    LockedMap mask_map(selection);
    if (!image_map.get())
        return ZF_Pixel();
    return image_map.get()->calc_average_colour(selection_id != 0 ? mask_map.get() : nullptr);
}

bool PixelMapOperation::is_cancel_requested()
{
    std::lock_guard<std::mutex> hold(progress_lock);
    return render_progress && render_progress->is_cancel_requested();
}

void PixelMapOperation::report_progress(double fraction)
{
    std::lock_guard<std::mutex> hold(progress_lock);
    if (!render_progress)
        return;
    const double f = std::clamp(fraction, 0.0, 1.0);
    render_progress->set_progress(progress_first + progress_span * f);
}

void PixelMapOperation::set_render_progress(RenderProgress* progress, double first, double span)
{
    std::lock_guard<std::mutex> hold(progress_lock);
    render_progress = progress;
    progress_first = first;
    progress_span = span;
}
