// Dirty areas: an operation marks a changed area invalid on its own output
// maps and passes it to the readers of those outputs, synchronously and
// depth first. Within one top-level notification an input that already
// received an area is not walked again for a part of it. Also the mapping
// of points and rectangles between an operation's inputs and outputs.

#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <QPointF>
#include <QVector>

#include <algorithm>
#include <map>
#include <utility>

namespace {

// Number of notify_input_invalidated calls now on the stack, shared by all operations; zero means
// the next such call is a top-level one. A plain int without a lock, so it relies on the walk
// staying on one thread.
int notify_depth = 0;

// What each (reader, input) pair has received so far in the current top-level notification, as one
// united area. The next top-level call clears it, so old entries linger until then; their
// operation pointers are only compared as keys, never followed.
std::map<std::pair<PixelMapOperation*, int>, OutputAreaMap>& notified_areas()
{
    static std::map<std::pair<PixelMapOperation*, int>, OutputAreaMap> areas;
    return areas;
}

// Counts one notification in progress; an exception passing through leaves
// the depth as it found it, so a failure never turns every later
// notification into a nested (and deduplicated) one.
class NotifyDepthGuard {
public:
    NotifyDepthGuard() { ++notify_depth; }
    ~NotifyDepthGuard() { --notify_depth; }
    NotifyDepthGuard(const NotifyDepthGuard&) = delete;
    NotifyDepthGuard& operator=(const NotifyDepthGuard&) = delete;
};

// Passed as the plain int mark_mode, so the numbers must agree with the list at
// invalidate_one_output in the header.
enum MarkMode { mark_all_levels = 0, mark_one_level = 1, mark_derived_levels = 2, mark_nothing = 3 };

} // namespace

int PixelMapOperation::inq_notify_depth()
{
    return notify_depth;
}

void PixelMapOperation::notify_readers(int output, const OutputAreaMap& area, int level)
{
    // Iterates over a copy because a reader's reaction may rewire inputs and so change the watcher
    // list under the loop. The index is not checked here; callers pass a valid one.
    const std::vector<OutputWatcher> readers = watchers[static_cast<size_t>(output)];
    for (const OutputWatcher& w : readers)
        w.operation->notify_input_invalidated(w.input, level, area);
}

// Marks the operation's own map first and tells the readers second, so a reader that looks at the
// map during the walk finds the area already missing. An output without a map is neither marked
// nor passed on. The level marked and the level reported to readers are separate, since they can
// differ.
void PixelMapOperation::invalidate_one_output(int output, const OutputAreaMap& area, int level, int mark_mode,
                                              int reader_level)
{
    ZVirtualGeneralPixelMap* map = outputs[static_cast<size_t>(output)];
    if (!map)
        return;
    switch (mark_mode) {
    case mark_all_levels:
        map->invalidate(area);
        break;
    case mark_one_level:
        map->invalidate_level(level, area);
        break;
    case mark_derived_levels:
        map->invalidate_mips(area);
        break;
    default:
        break;
    }
    notify_readers(output, area, reader_level);
}

void PixelMapOperation::invalidate_output(const OutputAreaMap& area, int level, int output)
{
    if (area.is_empty())
        return;
    if (output != -1 && !is_valid_output(output))
        return;
    const int mode = level == -1 ? mark_all_levels : mark_one_level;
    for (int o = 0; o < n_outputs; ++o)
        if (output == -1 || o == output)
            invalidate_one_output(o, area, level, mode, level);
    // Sent once per call with the output as given, so listeners must expect -1 for every output.
    // It carries only the bounding rectangle, not the exact area.
    emit output_invalidated(output, area.bounds);
}

void PixelMapOperation::invalidate_derived_levels(const OutputAreaMap& area, int output)
{
    if (area.is_empty())
        return;
    if (output != -1 && !is_valid_output(output))
        return;
    // Readers are told -1 although level 0 stays valid here: their own images, level 0 included,
    // may depend on the derived levels.
    for (int o = 0; o < n_outputs; ++o)
        if (output == -1 || o == output)
            invalidate_one_output(o, area, -1, mark_derived_levels, -1);
    emit output_invalidated(output, area.bounds);
}

void PixelMapOperation::forward_invalidation(const OutputAreaMap& area, int level, int output)
{
    if (area.is_empty())
        return;
    if (output != -1 && !is_valid_output(output))
        return;
    for (int o = 0; o < n_outputs; ++o)
        if (output == -1 || o == output)
            invalidate_one_output(o, area, level, mark_nothing, level);
    emit output_invalidated(output, area.bounds);
}

// Unlike invalidate_output, this emits one signal per output, with its real index, and skips
// outputs that have no map.
void PixelMapOperation::input_invalidated(int, int level, const OutputAreaMap& area)
{
    if (area.is_empty())
        return;
    const int mode = level == -1 ? mark_all_levels : mark_one_level;
    for (int o = 0; o < n_outputs; ++o) {
        if (!outputs[static_cast<size_t>(o)])
            continue;
        invalidate_one_output(o, area, level, mode, level);
        emit output_invalidated(o, area.bounds);
    }
}

void PixelMapOperation::notify_input_invalidated(int input, int level, const OutputAreaMap& area)
{
    auto& recorded = notified_areas();
    // A top-level call only clears the record and does not enter itself; nested calls, made while
    // the depth is above zero, are entered.
    if (notify_depth == 0) {
        recorded.clear();
    } else {
        const auto key = std::make_pair(this, input);
        auto it = recorded.find(key);
        if (it == recorded.end()) {
            recorded.emplace(key, area);
        } else {
            // If (0, 0)-(10, 10) is recorded, a later (2, 2)-(5, 5) stops here. An area reaching
            // outside the record goes on whole, not just its new part, and is recorded before the
            // walk so that deeper visits already see it.
            if (it->second.contains(area))
                return;
            it->second.unite(area);
        }
    }

    // Raised only after the test above, which needs the depth from before this call; everything
    // reached from here on counts as nested.
    NotifyDepthGuard depth;
    if (!inq_output(0) || !inq_input_map(0))
        return;
    if (is_pass_through(input)) {
        // The source has marked the shared pixels already.
        for (int o = 0; o < n_outputs; ++o)
            if (outputs[static_cast<size_t>(o)])
                forward_invalidation(area, level, o);
    } else {
        input_invalidated(input, level, area);
    }
}

void PixelMapOperation::map_input_area(int, int&, OutputAreaMap& area)
{
    if (!inq_input_map(0))
        area.bounds.set_empty();
}

bool PixelMapOperation::is_coarser_input_rendered_first(int) const
{
    return false;
}

// ---- Saving and restoring the levels of output 0 -------------------------------------------------

QList<ZGeneralPixelMap*> PixelMapOperation::save_output_levels()
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return {};
    // Takes the levels from the component, which pass-through handles share, so those handles lose
    // the pixels too. The caller now holds the levels and must hand them to restore_output_levels.
    const QVector<ZGeneralPixelMap*> levels = out->inq_component()->take_levels();
    QList<ZGeneralPixelMap*> saved(levels.begin(), levels.end());
    notify_readers(0, OutputAreaMap(out->inq_rect()), -1);
    return saved;
}

void PixelMapOperation::restore_output_levels(const QList<ZGeneralPixelMap*>& saved)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out) {
        // With no output left to take them, the saved levels are still deleted, because the caller
        // gave them up with this call.
        qDeleteAll(saved);
        return;
    }
    // The levels go back before the readers are told, so a reader reacting at once finds the
    // restored pixels.
    out->inq_component()->restore_levels(QVector<ZGeneralPixelMap*>(saved.begin(), saved.end()));
    notify_readers(0, OutputAreaMap(out->inq_rect()), -1);
}

// ---- Coordinates --------------------------------------------------------------------------------

ZIntPoint PixelMapOperation::map_point_to_input(const ZIntPoint& p, int output, int input) const
{
    // A transform that cannot be inverted maps through the identity
    // (QTransform::inverted gives it), which keeps the point in place.
    const QTransform inverse = inq_transform(input, output).inverted();
    // inq_transform leads from input to output, hence the inverse: with a scale of 2, output point
    // (10, 6) comes from input point (5, 3).
    return ZIntPoint(inverse.map(QPointF(p.x, p.y)));
}

ZIntPoint PixelMapOperation::map_point_to_output(const ZIntPoint& p, int input, int output) const
{
    return ZIntPoint(inq_transform(input, output).map(QPointF(p.x, p.y)));
}

namespace {

// Smallest rectangle holding four mapped corners. Minimum and maximum are taken over all four
// because a rotation or mirroring changes which corner is leftmost or topmost. The right and
// bottom edges are exclusive, so one is added to keep the largest corner inside: corners from (0,
// 0) to (10, 10) give (0, 0)-(11, 11).
ZIntRect bounds_plus_one(const ZIntPoint corners[4])
{
    int x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (int k = 1; k < 4; ++k) {
        x0 = std::min(x0, corners[k].x);
        x1 = std::max(x1, corners[k].x);
        y0 = std::min(y0, corners[k].y);
        y1 = std::max(y1, corners[k].y);
    }
    return ZIntRect(x0, y0, x1 + 1, y1 + 1);
}

} // namespace

// Works in level-0 pixels, then widens to the level if the input has a map. Where the output is
// half the input's size, (0, 0)-(10, 10) becomes (0, 0)-(21, 21). The result is at least one pixel
// wide and high, even for an empty rectangle, so test for emptiness beforehand.
void PixelMapOperation::request_input_area(ZIntRect& rect, int output, int input, int level)
{
    const ZIntPoint corners[4] = {
        map_point_to_input(ZIntPoint(rect.x0, rect.y0), output, input),
        map_point_to_input(ZIntPoint(rect.x1, rect.y0), output, input),
        map_point_to_input(ZIntPoint(rect.x0, rect.y1), output, input),
        map_point_to_input(ZIntPoint(rect.x1, rect.y1), output, input),
    };
    rect = bounds_plus_one(corners);
    if (level != 0)
        if (const ZVirtualGeneralPixelMap* map = inq_input_map(input))
            map->expand_rect_to_level(rect, level);
}

void PixelMapOperation::map_rect_to_output(ZIntRect& rect, int input, int output, int level)
{
    const ZIntPoint corners[4] = {
        map_point_to_output(ZIntPoint(rect.x0, rect.y0), input, output),
        map_point_to_output(ZIntPoint(rect.x1, rect.y0), input, output),
        map_point_to_output(ZIntPoint(rect.x0, rect.y1), input, output),
        map_point_to_output(ZIntPoint(rect.x1, rect.y1), input, output),
    };
    rect = bounds_plus_one(corners);
    if (level != 0)
        if (const ZVirtualGeneralPixelMap* map = inq_output(0))
            map->expand_rect_to_level(rect, level);
}

// Without a map at that output the rectangle is left as it was.
void PixelMapOperation::shrink_output_rect_to_level(ZIntRect& rect, int level, int output) const
{
    if (const ZVirtualGeneralPixelMap* map = inq_output(output))
        map->shrink_rect_to_level(rect, level);
}
