// The backward half of the lazy evaluation: a caller asks for an area of one
// operation's output at a mip level, and the net walks the graph depth
// first, making every input supply what its reader needs before the reader
// computes whatever its output still lacks. Finer levels already computed
// are reused by deriving instead of computing again.

#include "operations/core/net/LockedPixelMap.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OperationProgressScope.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/operation/RenderProgress.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <memory>

namespace {

// Editor thread only, like the nets.
bool net_rendering = false;

// Sets net_rendering for the length of a render and puts the earlier value
// back however the render ends, exceptions included: a flag left set by a
// failed computation would make every later caller believe a render is
// still under way. Restoring (rather than clearing) keeps a render started
// from inside another one from ending the outer one's state.
class RenderingFlag {
public:
    RenderingFlag() : previous(net_rendering) { net_rendering = true; }
    ~RenderingFlag() { net_rendering = previous; }
    RenderingFlag(const RenderingFlag&) = delete;
    RenderingFlag& operator=(const RenderingFlag&) = delete;

private:
    bool previous;
};

// Brings one level of the main component and of the named selection
// components up to date from the finer levels, where the component's
// levels may be reductions of finer ones. An operation's output is left
// alone: each of its levels is its own render of that level, which the net
// asks for rather than reducing whatever finer level is held, so that a
// level shows the same whatever was rendered before it.
void update_level_of(ZVirtualGeneralPixelMap& map, int level, const OutputAreaMap& area)
{
    if (map.inq_component()->is_derived_on_request())
        map.update_level(level);
    for (const auto& entry : area.inq_selection_areas())
        if (ZVirtualGeneralPixelMapComponent* selection = map.inq_selection(entry.first))
            if (selection->is_derived_on_request())
                selection->update_level(level);
}

// A wrapper of its own over rectangle r (level-0 pixels) of the level's
// container, as the component's area views are made; null when the level
// has no container. The component's shared views are left alone, so a view
// somebody else keeps locked is neither re-pointed nor in the way.
PixelMapContainerWrapper* new_area_view(const ZVirtualGeneralPixelMapComponent& component, const ZIntRect& r,
                                        int level)
{
    level = std::clamp(level, 0, std::max(component.inq_n_levels(), 1) - 1);
    PixelMapContainer* container = component.inq_level_container_ptr(level);
    if (!container || r.is_empty())
        return nullptr;
    ZIntRect a = r;
    component.to_level_coords(a, level);
    const ZIntPoint origin = component.inq_level_origin(level);
    a.translate(ZIntPoint(-(origin.x / (1 << level)), -(origin.y / (1 << level))));
    return new PixelMapContainerWrapper(container, a);
}

} // namespace

bool OperationNet::is_net_rendering()
{
    return net_rendering;
}

ZVirtualGeneralPixelMap* OperationNet::render_output(int level, PixelMapOperation* op, int output,
                                                     const OutputAreaMap& area, RenderProgress* progress)
{
    if (!op)
        return nullptr;
    RenderingFlag rendering;
    const int total = op->count_upstream_links();
    OperationSet visited;
    const int result = render_area(level, op, output, area, progress, visited, total);
    return result == render_done ? op->inq_output(output) : nullptr;
}

int OperationNet::render_area(int level, PixelMapOperation* op, int output, const OutputAreaMap& asked,
                              RenderProgress* progress, OperationSet& visited, int total)
{
    ZVirtualGeneralPixelMap* out = op ? op->inq_output(output) : nullptr;
    if (!out)
        return render_failed;
    // A selection layer the output does not carry has nothing to render: a
    // reader may ask its source for a component the source never had, and
    // the kinds that compute every asked layer would fail on it.
    OutputAreaMap area = asked;
    for (auto it = area.selection_areas.begin(); it != area.selection_areas.end();)
        it = out->inq_selection(it->first) ? std::next(it) : area.selection_areas.erase(it);

    int result = render_failed;
    if (!out->is_area_rendered(level, area) && op->renders_by_area())
        update_level_of(*out, level, area);

    // A level reduced for a reader, or made as help for a render of another
    // level from inputs reduced for it, is not the operation's render of the
    // level: the operation renders it again from its inputs rendered at the
    // level, as it would in a net that had rendered nothing before, and the
    // coarser levels made from the old pixels are made again.
    if (out->is_area_rendered(level, area)) {
        result = render_done;
    } else {
        out->drop_derived_levels(level, area);
        bool inputs_ready = true;
        for (int i = 0; i < op->inq_max_n_inputs(); ++i) {
            PixelMapOperation* source = op->inq_input_source(i);
            const int source_output = op->inq_input_source_output(i);
            if (!source || !source->inq_output(source_output))
                continue;
            OutputAreaMap input_area = area;
            int input_level = level;
            if (!op->is_pass_through(i))
                op->map_input_area(i, input_level, input_area);
            const int low = std::min(input_level, level);
            const int high = std::max(input_level, level);
            if (input_area.is_empty())
                continue;
            // map_input_area is the kind's code; what it was given may be gone.
            source = op->inq_input_source(i);
            if (!source || !source->inq_output(op->inq_input_source_output(i))) {
                inputs_ready = false;
                break;
            }
            // A coarser level the kind wants as the input's own render comes
            // first: rendered after the finer one, it would be reduced from it.
            if (input_level > level && op->is_coarser_input_rendered_first(i)) {
                const int coarse = render_area(input_level, source, op->inq_input_source_output(i), input_area,
                                               progress, visited, total);
                if (coarse != render_done)
                    return coarse;
            }
            const int r = render_area(low, source, op->inq_input_source_output(i), input_area, progress, visited,
                                      total);
            if (r != render_done)
                return r;
            if (high != low) {
                ZVirtualGeneralPixelMap* source_map = source->inq_output(op->inq_input_source_output(i));
                if (!source_map)
                    continue;
                update_level_of(*source_map, high, input_area);
                // An output that does not make its coarser levels from the
                // finer ones (a kind that renders every level itself) is
                // rendered at the other level too, so the reader finds both.
                if (!source_map->is_area_rendered(high, input_area)) {
                    const int again = render_area(high, source, op->inq_input_source_output(i), input_area,
                                                  progress, visited, total);
                    if (again != render_done)
                        return again;
                }
            }
        }
        if (inputs_ready && out->is_area_valid(level, area)) {
            // The output's own reduced levels were dropped above: what is
            // valid now is what the output shares with its inputs (the
            // picture and the selections a kind passes on beside layers of
            // its own), which their renders have just made, a selection's
            // level possibly reduced from a finer one as its owner makes
            // them. The kind has nothing of its own to compute, and a kind
            // that computes only its own layers would fail a request that
            // names none of them.
            result = render_done;
        } else if (inputs_ready && output == 0 && op->is_pass_through(0)) {
            // An operation without an effect shows its input's picture, just
            // rendered: its kind has nothing to compute there. Asked to, a
            // kind that takes a palette or statistics of its input would
            // look for an input level nobody rendered, and a kind that
            // writes its output would write into its input's.
            result = render_done;
        } else if (inputs_ready) {
            op->take_init_script();
            const double share = 1.0 / (static_cast<double>(total) + 1.0);
            OperationProgressScope scope(op, progress, static_cast<double>(visited.size()) * share, share);
            ZVirtualGeneralPixelMapComponent::RenderScope render_scope(level);
            result = op->compute_area_timed(level, output, area) ? render_done : render_failed;
        }
    }

    if (progress) {
        if (progress->is_cancel_requested())
            result = render_cancelled;
        visited.insert(op);
        // Whoever shows the progress may look at the net meanwhile; it is
        // not rendering while it does.
        net_rendering = false;
        progress->set_progress(static_cast<double>(visited.size()) / (static_cast<double>(total) + 1.0));
        net_rendering = true;
    }
    return result;
}

ZVirtualGeneralPixelMap* OperationNet::render_output_at(int level, int operation_index, int output,
                                                        const OutputAreaMap& area, RenderProgress* progress)
{
    return render_output(level, inq_operation(operation_index), output, area, progress);
}

PixelMapContainerBase* OperationNet::render_result()
{
    PixelMapOperation* last = inq_last_operation();
    if (!last)
        return nullptr;
    ZVirtualGeneralPixelMap* out = last->inq_output(0);
    if (!out)
        return nullptr;
    const ZIntRect whole = out->inq_rect();
    ZVirtualGeneralPixelMap* rendered = render_output(0, last, 0, OutputAreaMap(whole), nullptr);
    return rendered ? rendered->inq_area_container(whole, 0, 0) : nullptr;
}

LockedPixelMap OperationNet::render_to_pixel_map(int level, PixelMapOperation* op, int selection_id)
{
    ZVirtualGeneralPixelMap* out = op ? op->inq_output(0) : nullptr;
    if (!out)
        return LockedPixelMap();
    const ZIntRect whole = out->inq_rect();
    OutputAreaMap area;
    if (selection_id == 0)
        area.bounds = whole;
    else
        area.selection_areas[selection_id] = whole;
    ZVirtualGeneralPixelMap* rendered = render_output(level, op, 0, area, nullptr);
    if (!rendered)
        return LockedPixelMap();
    const ZVirtualGeneralPixelMapComponent* component =
        selection_id == 0 ? rendered->inq_component().get() : rendered->inq_selection(selection_id);
    if (!component)
        return LockedPixelMap();
    // The handle keeps the view locked, so the pixels cannot be paged out
    // while the caller reads them.
    return LockedPixelMap(new_area_view(*component, whole, level), true);
}

float OperationNet::estimate_render_time(int level, PixelMapOperation* op, int output, const OutputAreaMap& area,
                                         OperationSet& visited)
{
    if (!op || !visited.insert(op).second)
        return 0.0f;
    ZVirtualGeneralPixelMap* out = op->inq_output(output);
    if (!out)
        return 0.0f;
    // A finer level held makes the level free only where the net would
    // reduce it rather than have the operation render it.
    if (out->inq_component()->is_derived_on_request() ? out->is_area_valid_at_or_below(level, area)
                                                      : out->is_area_rendered(level, area))
        return 0.0f;

    float sum = 0.0f;
    for (int i = 0; i < op->inq_max_n_inputs(); ++i) {
        OutputAreaMap input_area = area;
        int input_level = level;
        op->map_input_area(i, input_level, input_area);
        const int low = std::min(input_level, level);
        if (input_area.is_empty())
            continue;
        PixelMapOperation* source = op->inq_input_source(i);
        if (!source)
            break;
        sum += estimate_render_time(low, source, op->inq_input_source_output(i), input_area, visited);
        // Past ten seconds the answer is "too slow" however much more it is.
        if (sum > 10000.0f)
            break;
    }
    // An operation that passes its input through computes nothing itself.
    if (output == 0 && op->is_pass_through(0))
        return sum;
    return op->estimate_time(level, output, area) + sum;
}

int OperationNet::choose_level(float budget_ms, int start_level, PixelMapOperation* op, int output,
                               const OutputAreaMap& area)
{
    const ZVirtualGeneralPixelMap* out = op ? op->inq_output(output) : nullptr;
    if (!out)
        return start_level;
    const int last = std::min(start_level + 8, out->inq_n_levels() - 1);
    int best = start_level;
    float best_time = 1e10f;
    for (int l = start_level; l < last; ++l) {
        OperationSet visited;
        const float t = estimate_render_time(l, op, output, area, visited);
        if (t < best_time) {
            best_time = t;
            best = l;
        }
        if (t < budget_ms)
            return best;
    }
    return best;
}

void OperationNet::reserve_area(int level, PixelMapOperation* op, int output, OutputAreaMap area)
{
    ZVirtualGeneralPixelMap* out = op ? op->inq_output(output) : nullptr;
    if (!out || out->is_area_allocated(level, area))
        return;

    if (!area.bounds.is_empty()) {
        out->expand_rect_to_level(area.bounds, level);
        out->inq_component()->reserve_area(level, area.bounds);
    }
    for (auto& entry : area.selection_areas) {
        ZVirtualGeneralPixelMapComponent* selection = out->inq_selection(entry.first);
        if (selection)
            selection->expand_rect_to_level(entry.second, level);
        else
            out->expand_rect_to_level(entry.second, level);
        if (selection)
            selection->reserve_area(level, entry.second);
    }

    for (int i = 0; i < op->inq_max_n_inputs(); ++i) {
        PixelMapOperation* source = op->inq_input_source(i);
        if (!source)
            continue;
        OutputAreaMap input_area = area;
        int input_level = level;
        op->map_input_area(i, input_level, input_area);
        if (!input_area.is_empty())
            reserve_area(std::min(input_level, level), source, op->inq_input_source_output(i), input_area);
    }
}
