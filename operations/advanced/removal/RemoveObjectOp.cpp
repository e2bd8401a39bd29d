/*
 * Renders a picture in which painted areas are filled with texture copied from elsewhere in it,
 * and keeps the list of areas together with its stored form. create_outputs has to come first, as
 * it makes the output and label map that compute_area refuses to work without. A render then
 * paints the stale labels, lets the areas prepare their membranes and textures, gathers these as
 * pass inputs and runs the kernel over them. Labels, copy records and pass inputs are all counted
 * along the list of areas, so a change of its order or length must make the labels stale.
 */
#include "operations/advanced/removal/RemoveObjectOp.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "operations/advanced/MetaRemoveObjectOp.h"
#include "operations/advanced/removal/RemoveObjectCanvasLink.h"
#include "operations/advanced/removal/RemoveObjectCommand.h"
#include "operations/advanced/removal/RemoveObjectDestArea.h"
#include "operations/advanced/removal/RemoveObjectInternal.h"
#include "operations/advanced/removal/RemoveObjectPlacement.h"
#include "operations/advanced/removal/RemoveObjectShared.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/containers/PixelMapContainer.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMapComponent.h"

#include <QBuffer>
#include <QColor>
#include <QDataStream>
#include <QImage>
#include <QPainter>

#include <opencv2/core.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The label map: an 8-bit colour picture whose coarser levels are never
// derived from finer ones (each level is painted for itself).
constexpr int label_map_tag = 6;
constexpr int label_map_derive_mode = ZVirtualGeneralPixelMapComponent::derive_never;
// Area view slots: 0 for painting the labels, 1 for the kernel runs.
constexpr int paint_slot = 0;
constexpr int kernel_slot = 1;

// The removal kernel, then the fourth channel of the picture copied into
// the band, so that the output is the input wherever no area reaches.
class OpaqueRemovalKernel : public PMOInternal {
public:
    // Borrows the kernel: the wrapper lives on run_pass's stack for one run, and the operation
    // keeps ownership.
    explicit OpaqueRemovalKernel(RemoveObjectInternal* kernel) : kernel(kernel) {}

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override
    {
        // The kernel has to write first, because the copy below replaces the fourth channel it
        // produced.
        kernel->apply_to_region(input_maps, input_rects, output_maps, output_position, level_position, thread_index);
        const ZGeneralPixelMap* input = input_maps[0];
        ZGeneralPixelMap* output = output_maps[0];
        // The copy moves raw bytes, which only works between equal pixel layouts; otherwise the
        // kernel's result stands as it is.
        if (!input || !output || input->inq_pixel_type() != output->inq_pixel_type() ||
            input->inq_bytes_per_pixel() != output->inq_bytes_per_pixel())
            return;
        const ZIntRect& r = input_rects[0];
        const int bpp = input->inq_bytes_per_pixel();
        // A pixel is taken as four equal channels: 4 bytes per pixel give 1, 8 give 2. With 16 the
        // result is 4, and the method leaves with the kernel's own fourth channel in place.
        const int channel = bpp / 4;
        if (channel != 1 && channel != 2)
            return;
        // Cut at the output's edges: a 100 wide region placed at x 200 of a 256 wide map copies 56
        // pixels. A negative size simply runs no loop.
        const int w = std::min(r.x1 - r.x0, output->inq_width() - output_position.x);
        const int h = std::min(r.y1 - r.y0, output->inq_height() - output_position.y);
        for (int v = 0; v < h; ++v) {
            // Both pointers start at the fourth channel of the first pixel, 3 or 6 bytes in, so
            // whole-pixel steps of 4 or 8 stay on that channel.
            const uint8_t* in = input->inq_row(r.y0 + v) + static_cast<std::ptrdiff_t>(r.x0) * bpp + 3 * channel;
            uint8_t* out =
                output->inq_row(output_position.y + v) + static_cast<std::ptrdiff_t>(output_position.x) * bpp +
                3 * channel;
            if (channel == 1) {
                for (int u = 0; u < w; ++u)
                    out[u * 4] = in[u * 4];
            } else {
                // memcpy moves the 16-bit value without asking that the address be aligned for it.
                for (int u = 0; u < w; ++u)
                    std::memcpy(out + u * 8, in + u * 8, 2);
            }
        }
    }

private:
    RemoveObjectInternal* kernel;
};

// The paths filled into an 8-bit mask of the given level's size (level-0
// coordinates scaled down).
cv::Mat rasterise(const QList<QPainterPath>& paths, int level, const cv::Size& size)
{
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    // The image draws straight into the mask's memory using the mask's row step, so nothing is
    // copied back. The painter must have ended before the mask is returned.
    QImage image(mask.data, mask.cols, mask.rows, static_cast<int>(mask.step), QImage::Format_Grayscale8);
    QPainter painter(&image);
    // Without smoothing every mask pixel is either 0 or 255, never a partly covered value.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Level 3 gives a scale of 0.125, so a path point at x 800 lands on mask column 100.
    const double s = std::ldexp(1.0, -level);
    painter.scale(s, s);
    for (const QPainterPath& p : paths)
        painter.fillPath(p, QColor(255, 255, 255));
    painter.end();
    return mask;
}

} // namespace

RemoveObjectOp::RemoveObjectOp(MetaRemoveObjectOp* meta)
    : MouseInterface(meta), canvas_link(std::make_shared<RemoveObjectCanvasLink>())
{
    // The link is shared but points back with a plain pointer, hence detach_canvas in the
    // destructor.
    canvas_link->owner = this;
}

RemoveObjectOp::~RemoveObjectOp()
{
    // The canvas is cut off before anything is deleted, so that no gesture step reaches an area
    // that is gone.
    detach_canvas();
    clear_areas();
    pass_inputs.clear();
    label_map.reset();
    kernel.reset();
}

// Leaves current_area and current_source as they are; a caller that goes on using the operation
// resets them itself, as read_areas does.
void RemoveObjectOp::clear_areas()
{
    qDeleteAll(areas);
    areas.clear();
}

// ---- The kind's operations ------------------------------------------------------------------

int RemoveObjectOp::inq_n_inputs() const
{
    // The count changes from pass to pass: one enabled area with three source areas adds a
    // membrane and three textures, which makes 6 inputs.
    return 2 + pass_inputs.size();
}

PixelMapContainerBase* RemoveObjectOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    if (input == 0)
        return MouseInterface::inq_input_pixel_map(0, level, covered);
    if (input == 1) {
        if (!label_map) {
            covered.set_empty();
            return nullptr;
        }
        // The kernel reads the level through its own view slot; compute_area has had render_labels
        // paint it before the run starts.
        return label_map->inq_level_container(level, covered, kernel_slot);
    }
    // Input 2 is the first pass input. An index out of range or an empty entry reports an empty
    // rectangle and null.
    const int i = input - 2;
    if (i < 0 || i >= pass_inputs.size() || !pass_inputs[i]) {
        covered.set_empty();
        return nullptr;
    }
    // Handed whole: the rectangle only has to be there.
    ZVirtualGeneralPixelMap* picture = inq_input_map(0);
    covered = picture ? picture->inq_rect() : ZIntRect();
    return pass_inputs[i];
}

bool RemoveObjectOp::write_data(ZWStream& stream)
{
    // The areas are written to memory first because their length goes ahead of them in the stream
    // and is only known afterwards.
    QBuffer buffer;
    write_areas(&buffer);
    const QByteArray& bytes = buffer.data();
    stream.write_int32(static_cast<int32_t>(bytes.size()));
    stream.write(bytes.constData(), bytes.size());
    return true;
}

bool RemoveObjectOp::read_data(ZRStream& stream)
{
    int32_t n = 0;
    if (!stream.read_int32(n) || n < 0)
        return false;
    // The bytes are taken as they arrive: a damaged length costs no more
    // than what the stream holds.
    ZData data;
    if (!stream.read_data(n, data) || data.inq_size() != n)
        return false;
    QByteArray bytes(reinterpret_cast<const char*>(data.inq_data()), data.inq_size());
    QBuffer buffer(&bytes);
    // A refusal leaves the areas in hand untouched, since read_areas swaps them in only after the
    // last record has been read.
    return read_areas(&buffer);
}

void RemoveObjectOp::input_invalidated(int input, int level, const OutputAreaMap& area)
{
    // The membranes and textures were made from the old pixels.
    for (RemoveObjectDestArea* a : areas)
        a->mark_stale();
    ZVirtualGeneralPixelMap* picture = inq_input_map(0);
    if (!picture)
        return;
    // Texture may come from anywhere: the whole picture is spoilt.
    OutputAreaMap whole = area;
    // Only the bounds are widened; whatever else the area carries is passed on as it came.
    whole.bounds = picture->inq_rect();
    MouseInterface::input_invalidated(input, level, whole);
}

void RemoveObjectOp::create_outputs(int input, PixelMapOperation*)
{
    if (input != 0)
        return;
    ZVirtualGeneralPixelMap* picture = inq_input_map(0);
    if (!picture) {
        clear_output(0);
        return;
    }
    const int depth = picture->inq_depth();
    // The kernel is built for the depth of the picture. The pass inputs go with the old kernel,
    // having been gathered for its records.
    if (depth == 0 || depth == 1) {
        pass_inputs.clear();
        kernel = make_remove_object_kernel(depth);
    }
    auto* out = new ZVirtualGeneralPixelMap(picture->inq_width(), picture->inq_height(), picture->inq_n_channels(),
                                            depth, picture->inq_tag(), picture);
    // Every level is the kernel's own render of that level: one reduced from
    // a finer level would fill the areas from finer membranes and textures,
    // and the picture would change with the zooms shown before.
    out->inq_component()->set_derive_mode(ZVirtualGeneralPixelMapComponent::derive_never);
    set_output(0, out);
    // Made anew along with the output, because it has to match the size of the picture now
    // connected.
    label_map = std::make_unique<ZVirtualGeneralPixelMapComponent>(picture->inq_width(), picture->inq_height(), 4, 0,
                                                                   label_map_tag, label_map_derive_mode);
    for (RemoveObjectDestArea* a : areas)
        a->mark_stale();
}

bool RemoveObjectOp::compute_area(int level, int, const OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    ZVirtualGeneralPixelMap* picture = inq_input_map(0);
    if (!out || !kernel || !picture || !label_map)
        return false;
    // Clipped to the output first; a request wholly outside it counts as done, not as a failure.
    ZIntRect requested = area.bounds;
    requested.intersect(out->inq_rect());
    if (requested.is_empty())
        return true;
    out->expand_rect_to_level(requested, level);

    // Labels are brought up to date over the whole picture, not just the requested part, before
    // prepare_mask and the kernel read them. Repeating this is cheap, as render_labels paints
    // stale parts only.
    render_labels(level, picture->inq_rect());
    ZVirtualGeneralPixelMapComponent* image = picture->inq_component().get();
    const QList<RemoveObjectDestArea*> pass_areas = areas;
    int64_t cache_bytes = 0;
    // The last argument is the size of a four-channel pixel: 4 bytes at depth 0, 8 at depth 1, 16
    // at depth 2. The clamp keeps the shift within these.
    for (const RemoveObjectDestArea* a : pass_areas)
        cache_bytes += a->inq_cache_bytes(level, requested, 4 << std::clamp(image->inq_depth(), 0, 2));
    if (cache_bytes <= cache_budget) {
        // Every area's membrane and textures at once: one kernel run.
        kernel->start_records();
        // Records and pass inputs are always emptied together, since the records appended next
        // belong to the inputs appended with them.
        pass_inputs.clear();
        int label = 1;
        for (RemoveObjectDestArea* a : pass_areas) {
            // The label runs on through the areas: if the first has three source areas it takes 1
            // to 3 and the next begins at 4, just as render_labels numbers them.
            a->prepare_mask(level, label_map.get(), image, kernel.get(), &label, &requested);
            a->append_copy_records(kernel.get(), pass_inputs);
        }
        return run_pass(requested, level);
    }
    // Too much for one run: one area at a time, each over its own box after
    // the first (which also lays the input everywhere else), the areas
    // before it left as they were rendered; its maps go once it is done.
    bool ok = true;
    for (int k = 0; k < pass_areas.size(); ++k) {
        RemoveObjectDestArea* a = pass_areas[k];
        // The first pass covers the full request even where its area does not reach, because it
        // also lays down the plain input that later passes build on.
        ZIntRect rect = k == 0 ? requested : a->inq_render_rect(level, requested);
        if (rect.is_empty())
            continue;
        out->expand_rect_to_level(rect, level);
        // The box is computed again over what the passes before laid.
        if (k > 0)
            out->invalidate_level(level, OutputAreaMap(rect));
        kernel->start_records();
        pass_inputs.clear();
        int label = 1;
        // Skip records hold the places of the earlier areas so that label k still finds record k.
        // With areas of 2, 3 and 1 source areas, the third pass skips five records and starts at
        // label 6.
        for (int j = 0; j < k; ++j) {
            pass_areas[j]->append_skip_records(kernel.get());
            label += pass_areas[j]->inq_n_sources();
        }
        a->prepare_mask(level, label_map.get(), image, kernel.get(), &label, &requested);
        a->append_copy_records(kernel.get(), pass_inputs);
        // run_pass stands before the && so that a failed pass does not keep the remaining areas
        // from being rendered.
        ok = run_pass(rect, level) && ok;
        // Letting go here, inside the loop, is what keeps the memory down to about one area's maps
        // at a time.
        a->free_caches();
    }
    return ok;
}

bool RemoveObjectOp::run_pass(const ZIntRect& rect, int level)
{
    // Needs the records and pass inputs complete: the input count and the flags below are taken
    // from the list as it stands now.
    kernel->n_pass_inputs = pass_inputs.size();
    kernel->shift_records(level);
    // fill also resizes: five pass inputs give seven flags, two false for the picture and the
    // label map, then five true.
    whole_inputs.fill(false, 2 + pass_inputs.size());
    for (int i = 2; i < whole_inputs.size(); ++i)
        whole_inputs[i] = true;
    OpaqueRemovalKernel run(kernel.get());
    return run_kernel(&run, rect, level, KIM_SOME_WHOLE, whole_inputs.constData());
}

// An output pixel may copy from any place in the picture, so whatever area is asked for, the whole
// input is needed.
void RemoveObjectOp::map_input_area(int, int&, OutputAreaMap& area)
{
    ZVirtualGeneralPixelMap* picture = inq_input_map(0);
    if (picture)
        area.bounds = picture->inq_rect();
    else
        area.bounds.set_empty();
}


// ---- The label map ---------------------------------------------------------------------------

void RemoveObjectOp::render_labels(int level, const ZIntRect& area)
{
    // The upper bound keeps the shifts by level further down within the width of an int.
    if (!label_map || level < 0 || level > 30)
        return;
    ZIntRect parts[5];
    ZIntRect valid;
    PixelMapContainerWrapper* view = label_map->request_area(area, level, label_map->inq_rect(), parts, valid);
    bool any = false;
    // parts receives the rectangles that still need painting; if all are empty, the level is up to
    // date and the map is not locked.
    for (const ZIntRect& p : parts)
        any = any || !p.is_empty();
    if (!view || !any)
        return;
    ZGeneralPixelMap* map = view->lock();
    if (!map)
        return;
    {
        // The image wraps the locked map's memory. The enclosing block makes sure image and
        // painter are gone before the view is unlocked.
        QImage image(map->inq_data(), map->inq_width(), map->inq_height(), map->inq_row_stride(),
                     QImage::Format_RGB32);
        QPainter painter(&image);
        // Smoothing would corrupt the numbers: an edge pixel blended between label 3 and 0 could
        // read as 1 or 2, another source area.
        painter.setRenderHint(QPainter::Antialiasing, false);
        const double s = std::ldexp(1.0, -level);
        QTransform t;
        // Points are scaled first and then moved to the view's corner. At level 2 with valid.x0 at
        // 400, level-0 x 480 becomes 120 - 100 = 20.
        t.translate(-(valid.x0 >> level), -(valid.y0 >> level));
        t.scale(s, s);
        for (const ZIntRect& p : parts) {
            if (p.is_empty())
                continue;
            // Set again for each part, so that no part depends on the state in which paint_labels
            // left the painter.
            painter.setWorldTransform(t);
            // QRect takes its corner points as inclusive, whereas x1 and y1 lie just outside the
            // part, hence the -1.
            const QRect clip(QPoint(p.x0, p.y0), QPoint(p.x1 - 1, p.y1 - 1));
            // The clip is given in level-0 coordinates, so it must follow the transform; it keeps
            // the areas from painting over labels that are still valid.
            painter.setClipRect(clip, Qt::ReplaceClip);
            // Black is label 0, no source area; it wipes the old labels before the pieces are
            // painted.
            painter.fillRect(clip, QColor(0, 0, 0, 255));
            // Numbering restarts for each part, or the same source area would get a different
            // label in the second part.
            int label = 1;
            for (const RemoveObjectDestArea* a : areas)
                a->paint_labels(&painter, &label);
        }
        painter.end();
    }
    view->unlock();
}

// ---- Services ----------------------------------------------------------------------------------

RemoveObjectDestArea* RemoveObjectOp::add_area(bool painted)
{
    auto* area = new RemoveObjectDestArea(this, painted);
    // Appending at the end leaves the labels of the areas already there unchanged.
    areas.append(area);
    emit started_changed();
    return area;
}

void RemoveObjectOp::remove_area(RemoveObjectDestArea* area)
{
    // An area that is not in the list, null included, is neither touched nor deleted.
    const int i = areas.indexOf(area);
    if (i < 0)
        return;
    areas.removeAt(i);
    // A running stroke must not go on with a deleted record.
    if (area == current_area) {
        current_area = nullptr;
        current_source = -1;
    }
    // Bounds and source count are taken now because the record is gone by the time they are used.
    const QRectF bounds = area->inq_path().boundingRect();
    const bool had_sources = area->inq_n_sources() > 0;
    delete area;
    // The areas after it count their labels from a lower number now.
    if (had_sources)
        invalidate_labels();
    // Rendering the removed area's box is enough: the later areas change their label numbers, but
    // their records move down with them.
    if (!bounds.isEmpty())
        request_render(bounds);
    emit started_changed();
}

int RemoveObjectOp::inq_n_source_areas() const
{
    int n = 0;
    for (const RemoveObjectDestArea* a : areas)
        n += a->inq_n_sources();
    return n;
}

void RemoveObjectOp::request_render(const QRectF& rect)
{
    // Every pixel the rectangle touches: a piece's edge pixel that the
    // truncated rectangle left out would keep its old label and fill.
    const ZIntRect r = removal_covering_rect(rect);
    if (r.is_empty())
        return;
    // There is no label map until create_outputs has run; the first render paints the labels then.
    if (label_map)
        label_map->invalidate(r);
    invalidate_output(OutputAreaMap(r), -1, -1);
}

void RemoveObjectOp::invalidate_labels()
{
    // Nothing is painted here; the next compute_area does it through render_labels.
    if (label_map)
        label_map->clear_valid_areas();
}

bool RemoveObjectOp::is_full() const
{
    return inq_n_source_areas() >= max_source_areas;
}

QRectF RemoveObjectOp::inq_image_rect() const
{
    ZVirtualGeneralPixelMap* picture = inq_input_map(0);
    if (!picture)
        return QRectF();
    const ZIntRect r = picture->inq_rect();
    return QRectF(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
}

// Searches in two steps, over the whole picture at a coarse level and then close around the match
// on a finer one. A match 30 pixels away at level 3 is 120 at level 1; if refining makes that 121,
// dx becomes 242.
void RemoveObjectOp::find_source_offset(const QRectF& rect, int* dx, int* dy)
{
    ZVirtualGeneralPixelMap* picture = inq_input_map(0);
    PixelMapOperation* source = inq_input_source(0);
    if (!picture || !source || !dx || !dy)
        return;
    const int n_levels = std::max(picture->inq_n_levels(), 1);
    // Picks a level for a picture height of 512, which bounds the cost of the full search, and
    // keeps it among the levels the picture has.
    const int level = std::clamp(picture->calc_level_for_height(512), 0, n_levels - 1);
    // The area the piece belongs to gives the shape; every area is kept
    // clear of.
    const RemoveObjectDestArea* owner = current_area;
    // Outside a paint stroke the area is found by its box. The loop does not stop at a hit, so
    // among several the last in the list is used.
    if (!owner)
        for (const RemoveObjectDestArea* a : areas)
            if (a->inq_path().boundingRect().contains(rect))
                owner = a;
    QPainterPath shape;
    if (owner)
        shape = owner->inq_path();
    else
        shape.addRect(rect);
    QList<QPainterPath> painted;
    for (const RemoveObjectDestArea* a : areas)
        painted << a->inq_path();
    // Without an owner the shape is the bare rectangle, which no listed area accounts for; adding
    // it keeps the source from overlapping its own target.
    painted << shape;

    auto search_at = [&](int l, const RemoveObjectPlacement* coarse, RemoveObjectPlacement* found) {
        // Pixels come from the operation feeding input 0, so the search sees the picture before
        // any area is filled.
        PixelMapContainerBase* container = source->render_output(inq_input_source_output(0), l, nullptr);
        if (!container)
            return;
        if (ZGeneralPixelMap* map = container->lock()) {
            // The matrix only wraps the container's memory, so all work on it has to happen before
            // the unlock below.
            const cv::Mat pixels(map->inq_height(), map->inq_width(),
                                 map->inq_pixel_type() == bgra16 ? CV_16UC4 : CV_8UC4, map->inq_data(),
                                 map->inq_row_stride());
            const cv::Mat area = rasterise({shape}, l, pixels.size());
            const cv::Mat forbidden = rasterise(painted, l, pixels.size());
            *found = coarse ? RemoveObjectPlacer::refine(pixels, area, forbidden, *coarse, 3)
                            : RemoveObjectPlacer::search(pixels, area, forbidden);
        }
        container->unlock();
    };
    RemoveObjectPlacement placed;
    search_at(level, nullptr, &placed);
    // Kept from the coarse search, so its offset counts pixels of that level, and a search that
    // found nothing is recorded too.
    placement = placed;
    if (!placed.found)
        return;
    // Settled on a picture four times finer.
    const int fine = std::max(level - 2, 0);
    // Two levels finer is a factor of 4; from level 1 only one level is left and the factor is 2.
    // At level 0 the first result is used directly.
    if (fine < level) {
        RemoveObjectPlacement coarse = placed;
        coarse.offset *= 1 << (level - fine);
        // The scaled coarse offset is put in place beforehand, so it still serves if the finer
        // level yields no pixels.
        placed = coarse;
        search_at(fine, &coarse, &placed);
    }
    *dx = placed.offset.x() * (1 << fine);
    *dy = placed.offset.y() * (1 << fine);
}

void RemoveObjectOp::push_undo_step()
{
    // Without a net the edit goes ahead with no undo step.
    if (OperationNet* net = inq_net())
        net->push_command(new RemoveObjectCommand(this));
}

void RemoveObjectOp::write_areas(QIODevice* device) const
{
    if (!device->isOpen() && !device->open(QIODevice::WriteOnly))
        return;
    QDataStream stream(device);
    // The fixed version keeps the byte format the same whichever Qt is used; read_areas must set
    // the same one.
    stream.setVersion(QDataStream::Qt_5_15);
    stream << static_cast<qint32>(areas.size());
    for (const RemoveObjectDestArea* a : areas)
        a->write(stream);
}

bool RemoveObjectOp::read_areas(QIODevice* device)
{
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
        return false;
    QDataStream stream(device);
    stream.setVersion(QDataStream::Qt_5_15);
    qint32 count = 0;
    stream >> count;
    // Every record takes at least its version's four bytes. The tool makes
    // no area without a source area, so there are never more areas than
    // source areas may be: more is damage, and would ask a render for more
    // kernel inputs than one run takes.
    if (stream.status() != QDataStream::Ok || count < 0 || count > device->bytesAvailable() / 4 ||
        count > max_source_areas)
        return false;
    // Records collect in a list of their own, so damage found halfway costs only these and not the
    // areas in hand.
    QList<RemoveObjectDestArea*> read;
    // The limit is shared by all areas: after two with 20 and 30 source areas, the third may bring
    // at most 10.
    int sources_left = max_source_areas;
    for (qint32 i = 0; i < count; ++i) {
        auto* area = new RemoveObjectDestArea(this, true);
        read.append(area);
        if (!area->read(stream, sources_left) || stream.status() != QDataStream::Ok) {
            qDeleteAll(read);
            return false;
        }
        sources_left -= area->inq_n_sources();
    }

    // Nothing can fail from here on, so the old areas may go; the stroke's pointer and index
    // referred to them and are reset.
    clear_areas();
    current_area = nullptr;
    current_source = -1;
    for (RemoveObjectDestArea* area : read) {
        areas.append(area);
        emit started_changed();
    }
    // Areas may be read before a picture is connected; there is nothing to render then, and
    // create_outputs marks them stale later.
    if (ZVirtualGeneralPixelMap* picture = inq_input_map(0)) {
        invalidate_labels();
        invalidate_output(OutputAreaMap(picture->inq_rect()), -1, -1);
    }
    // Sent last, so the copy the canvas receives shows the complete new list.
    send_canvas_copy();
    return true;
}
