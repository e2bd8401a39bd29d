/*
 * Turns lasso parts into a selection mask whose band pixels are settled by picture colour.
 * update_mask drives the work: rasterise_lasso paints the parts into raw as 0, 127 (undecided) or
 * 255, refine goes from the coarsest level down, alternating blur_mask into scratch with
 * copy_mask_from_mip into a finer map, and push_to_mask hands over the 8-bit result. start_command
 * must come before the parts change, so that undo gets the old ones. Previews leave their traces
 * in step_start, previewed and subtractive, which the finishing call unwinds before it records the
 * undo step.
 */
#include "selection/LassoMethod.h"

#include "foundation/system/MultiThreadRectApply.h"
#include "operations/core/net/OperationNet.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "selection/CanvasSideCall.h"
#include "selection/LassoCommand.h"
#include "selection/LassoDisplay.h"
#include "selection/MakeSelectionOp.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Above these pixel counts of a level the work runs on row bands.
constexpr long long blur_band_threshold = 32000;
constexpr long long copy_band_threshold = 500000;

using BlurBands = MultiThreadRectApplyParams<const LassoMethod, int, int, &LassoMethod::blur_mask>;
using CopyBands = MultiThreadRectApplyParams<const LassoMethod, int, int, &LassoMethod::copy_mask_from_mip>;

// The first part of kind 0 or 2 decides whether the lasso subtracts.
bool parts_subtract(const LassoKinds& kinds)
{
    // Bands are passed over: band, outside, band, inside gives true. An empty list or bands alone
    // give false.
    for (LassoPartKind kind : kinds) {
        if (kind == lasso_inside)
            return false;
        if (kind == lasso_outside)
            return true;
    }
    return false;
}

}  // namespace

// Counts the halvings that bring the width below the coarsest size: 2000 pixels and a size of 30
// give log2(66.7) = 6.06, so level 7, where the picture is about 16 pixels wide.
int LassoMethod::calc_top_level(int width, float coarsest_size)
{
    const float size = std::max(1.0f, std::trunc(coarsest_size));
    const float ratio = static_cast<float>(std::max(width, 1)) / size;
    const float levels = static_cast<float>(std::log(ratio)) / static_cast<float>(std::log(2.0));
    // Narrow pictures (30 pixels or less) would give a top level of 0 or
    // below, and a negative shift for the update margin.
    return std::max(1, static_cast<int>(levels) + 1);
}

LassoMethod::LassoMethod(MakeSelectionOp* operation, ZGeneralPixelMap* mask, bool with_display,
                         const LassoParameters& lasso_parameters, MipPyramid* ygb_pyramid, QGraphicsItem* parent,
                         uint8_t keep_existing)
    : SegmenterMethod(mask),
      operation(operation),
      parameters(lasso_parameters),
      ygb_pyramid(ygb_pyramid),
      keep_existing(keep_existing)
{
    parameters.coarsest_size = std::max(1.0f, std::trunc(parameters.coarsest_size));
    const int width = mask->inq_width();
    const int height = mask->inq_height();
    // An 8-bit mask is worked on in place. Another type is read as 16-bit and gets 8-bit copies of
    // mask and reference; later code tells the cases apart by work == mask and by own_reference8.
    if (mask->inq_pixel_type() == grey8) {
        work = mask;
        reference8 = reference.get();
    } else {
        own_work = std::make_unique<ZGeneralPixelMap>(width, height, grey8);
        own_reference8 = std::make_unique<ZGeneralPixelMap>(width, height, grey8);
        work = own_work.get();
        reference8 = own_reference8.get();
        pull_from_mask(inq_mask_rect());
        pull_from_reference();
    }
    mask_pyramid = std::make_unique<MipPyramid>(work, true, true);
    // Levels 1 and up serve refine as buffers for its intermediate results, so their computed
    // content is wiped.
    for (int level = 1; level < mask_pyramid->inq_n_levels(); ++level) {
        mask_pyramid->compute_level(level);
        mask_pyramid->inq_level_map(level)->clear();
    }
    raw = std::make_unique<ZGeneralPixelMap>(width, height, grey8);
    raw->clear();
    raw_pyramid = std::make_unique<MipPyramid>(raw.get(), true, false);
    scratch = std::make_unique<ZGeneralPixelMap>(width, height, grey8);
    scratch->clear();

    top_margin_level = calc_top_level(width, parameters.coarsest_size);
    // A picture only a few pixels high has fewer levels than its width asks.
    const int last_level = std::min({raw_pyramid->inq_n_levels(), mask_pyramid->inq_n_levels(),
                                     ygb_pyramid ? ygb_pyramid->inq_n_levels() : 1}) - 1;
    // top is where refine starts and must exist in each pyramid it reads. top_margin_level stays
    // uncapped and sets the margin in update_mask.
    top = std::min(top_margin_level, std::max(last_level, 0));

    // The operation learns the canvas side it is to show; with a parent it
    // is built at once (on the canvas's thread).
    if (with_display && operation)
        operation->show_canvas_side(method_lasso, parent);
}

LassoMethod::~LassoMethod()
{
    // The display goes with the method (on its own thread).
    if (operation)
        operation->remove_canvas_side();
}

ZIntRect LassoMethod::inq_mask_rect() const
{
    return mask->inq_rect();
}

void LassoMethod::create_canvas_items(QGraphicsItem* parent)
{
    if (!operation)
        return;
    // A null parent means that the canvas side is to go.
    if (parent)
        operation->show_canvas_side(method_lasso, parent);
    else
        operation->remove_canvas_side();
}

// ---- Working copies -------------------------------------------------------------------------

void LassoMethod::pull_from_mask(const ZIntRect& area)
{
    // Dividing by 257 takes 65535 to 255 and exactly undoes the factor in push_to_mask: 127 goes
    // out as 32639 and comes back as 127.
    if (work == mask)
        return;
    const ZIntRect r = area.intersected(inq_mask_rect());
    for (int y = r.y0; y < r.y1; ++y) {
        const auto* src = reinterpret_cast<const uint16_t*>(mask->inq_row(y));
        uint8_t* dst = work->inq_row(y);
        for (int x = r.x0; x < r.x1; ++x)
            dst[x] = static_cast<uint8_t>(src[x] / 257);
    }
}

void LassoMethod::pull_from_reference()
{
    // Without own_reference8, reference8 points at the reference itself and there is nothing to
    // copy.
    if (!own_reference8)
        return;
    const ZIntRect r = inq_mask_rect();
    for (int y = r.y0; y < r.y1; ++y) {
        const auto* src = reinterpret_cast<const uint16_t*>(reference->inq_row(y));
        uint8_t* dst = own_reference8->inq_row(y);
        for (int x = r.x0; x < r.x1; ++x)
            dst[x] = static_cast<uint8_t>(src[x] / 257);
    }
}

void LassoMethod::push_to_mask(const ZIntRect& area)
{
    if (work == mask)
        return;
    const ZIntRect r = area.intersected(inq_mask_rect());
    for (int y = r.y0; y < r.y1; ++y) {
        const uint8_t* src = work->inq_row(y);
        auto* dst = reinterpret_cast<uint16_t*>(mask->inq_row(y));
        for (int x = r.x0; x < r.x1; ++x)
            dst[x] = static_cast<uint16_t>(src[x] * 257);
    }
}

void LassoMethod::mask_changed(const ZIntRect& area)
{
    // The base class goes first, because the copies below have to be taken from mask and reference
    // as it leaves them.
    SegmenterMethod::mask_changed(area);
    if (work != mask) {
        pull_from_mask(area);
        const ZIntRect r = area.intersected(inq_mask_rect());
        for (int y = r.y0; y < r.y1; ++y) {
            const auto* src = reinterpret_cast<const uint16_t*>(reference->inq_row(y));
            uint8_t* dst = own_reference8->inq_row(y);
            for (int x = r.x0; x < r.x1; ++x)
                dst[x] = static_cast<uint8_t>(src[x] / 257);
        }
    }
}

// ---- Requests -------------------------------------------------------------------------------

void LassoMethod::set_parts(const LassoParts& new_parts, const LassoKinds& new_kinds)
{
    parts = new_parts;
    kinds = new_kinds;
    // Parts and kinds go in pairs; a list cut short counts to the shorter.
    while (kinds.size() > parts.size())
        kinds.removeLast();
    // rasterise_lasso reads kinds[i] for each part, so a surplus part would index past the end of
    // kinds.
    while (parts.size() > kinds.size())
        parts.removeLast();
}

void LassoMethod::start_command(uint64_t side_serial)
{
    // The parts as they stand now become the step's before state; update_mask adds the after state
    // when it finishes. A second call replaces a command that is still pending.
    pending = std::make_unique<LassoCommand>(operation ? operation->inq_canvas_link() : nullptr, side_serial,
                                             parts, kinds);
}

void LassoMethod::revert()
{
    mask->copy_from(*reference);
    pull_from_mask(inq_mask_rect());
    // Dropping the snapshot keeps the next finishing call from bringing back the mask of an
    // abandoned preview.
    step_start.reset();
    previewed.set_empty();
    if (operation)
        operation->area_changed(inq_mask_rect(), false, true);
}

void LassoMethod::load_lasso_map(const ZGeneralPixelMap& map, const ZIntRect& area)
{
    // raw is replaced whole, so its coarser levels are stale everywhere and not just under area.
    // The map must use raw's coding, with 0 and 255 as decided values. No undo step is recorded
    // here and area_changed is not called.
    raw->copy_from(map);
    raw_pyramid->invalidate_levels();
    const ZIntRect r = area.intersected(inq_mask_rect());
    refine(r, 0);
    push_to_mask(r);
}

// The parameter work hides the member map of the same name.
void LassoMethod::with_display(std::function<void(LassoDisplay*)> work) const
{
    call_canvas_side<LassoDisplay>(operation ? operation->inq_canvas_link() : nullptr, std::move(work));
}

void LassoMethod::erase_last()
{
    with_display([](LassoDisplay* display) { display->erase_last(); });
}

void LassoMethod::set_drag_length(float factor)
{
    with_display([factor](LassoDisplay* display) { display->set_drag_length(factor); });
}

void LassoMethod::set_display_flags(bool adding, bool replace)
{
    with_display([adding, replace](LassoDisplay* display) { display->set_flags(adding, replace); });
}

void LassoMethod::invert()
{
    // With keep_existing the reference is merged into the result, so it has to be inverted along
    // with the lasso. max(200, 50) = 200 inverts to 55, and min(55, 205), the merge for
    // subtracting parts, gives 55 as well.
    reference->invert();
    pull_from_reference();
    if (!parts.isEmpty()) {
        // The parts swap inside and outside on both sides, one undo step
        // with the mask painted from them.
        uint64_t serial = 0;
        if (operation) {
            std::shared_ptr<SelectionCanvasLink> link = operation->inq_canvas_link();
            // The serial is read under the link's lock, which is released again before
            // start_command runs.
            std::lock_guard<std::recursive_mutex> guard(link->mutex);
            serial = link->side_serial;
        }
        start_command(serial);
        // Parts come in pairs of band and core, so the cores sit at the odd indices. The bands
        // keep their kind.
        for (int i = 1; i < kinds.size(); i += 2) {
            if (kinds[i] == lasso_inside)
                kinds[i] = lasso_outside;
            else if (kinds[i] == lasso_outside)
                kinds[i] = lasso_inside;
        }
        with_display([](LassoDisplay* display) { display->invert_parts(); });
    }
    if (parts.isEmpty()) {
        const ZIntRect whole = inq_mask_rect();
        // The net is told of the stroke while the mask still holds the old pixels; inverting first
        // would leave it nothing old to save.
        if (operation)
            if (OperationNet* net = operation->inq_net())
                net->add_brush_stroke(operation, whole, operation->is_started(), false, QString());
        mask->invert();
        pull_from_mask(whole);
        if (operation)
            operation->area_changed(whole, false, true);
        return;
    }
    update_mask(inq_mask_rect(), false, true);
}

// ---- The update -----------------------------------------------------------------------------

void LassoMethod::update_mask(ZIntRect area, bool preview, bool finish)
{
    const ZIntRect whole = inq_mask_rect();
    int min_level = 0;
    if (preview) {
        // Nothing to preview: the level formula needs a positive area.
        if (area.is_empty())
            return;
        // A preview leaves out more fine levels the larger its area is: 600 by 400 has a side of
        // about 490, whose log8 is 2.98, so f is 2. The cap t keeps at least two coarse levels
        // running when top is 2 or more.
        const int t = top - 2;
        const double side = std::sqrt(static_cast<double>(area.inq_width()) * area.inq_height());
        const int f = static_cast<int>(static_cast<float>(std::log(side)) / static_cast<float>(std::log(8.0)));
        min_level = f < 0 ? 0 : std::max(0, std::min(f, t));
    }
    if (!area.is_empty()) {
        // This is three pixels of level top_margin_level, the reach of blur_mask's window there:
        // at level 7 it is 6 << 6 = 384, or 3 times 128.
        area.inflate(6 << (top_margin_level - 1));
        area.intersect(whole);
    }
    // The previous call's area is worked again, so that its paint disappears where the lasso has
    // moved away. If area is empty, that old area is the whole job.
    ZIntRect worked = area;
    if (worked.is_empty())
        worked = last_area;
    else if (!last_area.is_empty())
        worked.unite(last_area);
    worked.intersect(whole);
    // Only this call's own area is remembered; keeping the union would make the region grow from
    // preview to preview.
    last_area = area;

    if (preview && !finish) {
        // The first preview of a step copies the mask before anything is painted, and later
        // previews leave that copy alone.
        if (!step_start) {
            step_start = std::make_unique<ZGeneralPixelMap>(*mask);
            step_subtractive = subtractive;
            previewed.set_empty();
        }
    }
    if (finish && step_start) {
        // The step's undo must give back the mask from before its previews.
        if (!previewed.is_empty()) {
            mask->copy_area(*step_start, previewed, previewed.inq_top_left());
            pull_from_mask(previewed);
        }
        // raw's background has to match subtractive. Going back to the value from before the
        // previews also lets will_flip see a flip that a preview already made; otherwise the step
        // would save just the worked area.
        if (step_subtractive != subtractive) {
            subtractive = step_subtractive;
            raw->fill_grey_all(subtractive ? 255 : 0);
            raw_pyramid->invalidate_levels();
        }
        step_start.reset();
        previewed.set_empty();
    }
    if (finish) {
        const bool will_flip = parts_subtract(kinds) != subtractive;
        // A flipped background changes the whole mask, so the step saves
        // the whole mask.
        const ZIntRect saved = will_flip ? whole : worked;
        if (pending)
            pending->set_after(parts, kinds);
        OperationNet* net = operation ? operation->inq_net() : nullptr;
        // The step is recorded before the new pixels are painted. release hands the command to the
        // net; with no net or nothing to save, the reset below discards it.
        if (net && !saved.is_empty())
            net->change_selection(operation, saved, operation->is_started(), pending.release());
        pending.reset();
    }
    if (worked.is_empty())
        return;

    const bool flipped = rasterise_lasso(worked);
    refine(worked, min_level);
    ZIntRect changed = flipped ? whole : worked;
    push_to_mask(changed);
    // A finishing call has already dropped step_start, so just the previews add to the area that
    // must be restored.
    if (step_start)
        previewed.unite(changed);
    if (operation)
        operation->area_changed(changed, true, true);
}

bool LassoMethod::rasterise_lasso(const ZIntRect& area)
{
    const int w = area.inq_width();
    const int h = area.inq_height();
    // The image is kept between calls and replaced when either side is too small. It can be larger
    // than the area, so the loops below go by w and h.
    if (scratch_image.isNull() || scratch_image.width() < w || scratch_image.height() < h)
        scratch_image = QImage(w, h, QImage::Format_ARGB32);

    const bool subtract = parts_subtract(kinds);
    bool flipped = false;
    // Adding parts lie on a background of 0 and subtracting ones on 255, and a change refills raw
    // beyond area too. With keep_existing, work needs no fill: away from the lasso the merge gives
    // max(0, kept) or min(255, kept), which is kept either way.
    if (subtract != subtractive) {
        subtractive = subtract;
        flipped = true;
        raw->fill_grey_all(subtract ? 255 : 0);
        raw_pyramid->invalidate_levels();
        if (!keep_existing)
            work->fill_grey_all(subtract ? 255 : 0);
    }

    {
        // The painter has to end before the pixels are read, hence the block around it.
        QPainter painter(&scratch_image);
        painter.fillRect(QRect(0, 0, w, h), subtract ? QColor(255, 255, 255) : QColor(0, 0, 0));
        painter.setPen(Qt::NoPen);
        painter.translate(-area.x0, -area.y0);
        // Antialiasing would blend edges into values such as 64, which blur_mask would count as
        // evidence instead of skipping them like 127.
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Later parts cover earlier ones, so a core painted over its band leaves 127 just between
        // the two outlines.
        for (int i = 0; i < parts.size(); ++i) {
            switch (kinds[i]) {
            case lasso_inside:
                painter.setBrush(QColor(255, 255, 255));
                break;
            case lasso_band:
                painter.setBrush(QColor(127, 127, 127, 255));
                break;
            case lasso_outside:
                painter.setBrush(QColor(0, 0, 0));
                break;
            default:
                // Another kind keeps the brush of the part before.
                break;
            }
            painter.drawPolygon(parts[i], Qt::OddEvenFill);
        }
    }
    // Byte 1 of an ARGB32 pixel in memory is its green.
    for (int y = 0; y < h; ++y) {
        const uchar* line = scratch_image.constScanLine(y);
        uint8_t* dst = raw->inq_row(area.y0 + y) + area.x0;
        for (int x = 0; x < w; ++x)
            dst[x] = line[4 * x + 1];
    }
    return flipped;
}

ZIntRect LassoMethod::to_level(const ZIntRect& area, int level, const ZIntRect& clip) const
{
    // The start rounds down and the end rounds up, so partly covered pixels are included: 5 to 9
    // at level 2 becomes 1 to 3, which spans 4 to 12.
    const int round = (1 << level) - 1;
    ZIntRect r(area.x0 >> level, area.y0 >> level, (area.x1 + round) >> level, (area.y1 + round) >> level);
    return r.intersected(clip);
}

void LassoMethod::refine(const ZIntRect& area, int min_level)
{
    if (area.is_empty())
        return;
    raw_pyramid->update_area(area);
    // Every level up to the top is made (finest first, each from the one
    // below it) before the bands read them.
    for (int level = 1; level <= top; ++level) {
        if (ygb_pyramid)
            ygb_pyramid->inq_level(level);
        raw_pyramid->inq_level(level);
    }

    const long long pixels = static_cast<long long>(area.inq_width()) * area.inq_height();
    for (int level = top; level >= min_level + 1; --level) {
        // Each level has a quarter of the pixels of the one below: 1000 by 800 at level 2 counts
        // 50000, enough for blur bands but not for copy bands.
        const long long n = pixels >> (2 * level);
        // The top level has no coarser result to build on and reads raw. The levels below it read
        // what the previous copy left in the mask pyramid.
        const ZGeneralPixelMap* source =
            level == top ? raw_pyramid->inq_level(level) : mask_pyramid->inq_level_map(level);
        ZIntRect band = to_level(area, level, source->inq_rect());
        if (n > blur_band_threshold)
            BlurBands::apply(this, band, level, min_level);
        else
            blur_mask(band, level, min_level);
        // With top 5 and min_level 2 the copies go from 5 to 4, 4 to 3, then 3 straight to 0. Each
        // blur must be complete before its copy, since scratch carries the result between them.
        const int target = level - 1 == min_level ? 0 : level - 1;
        ZIntRect copy_band = to_level(area, target, raw_pyramid->inq_level(target)->inq_rect());
        if (n > copy_band_threshold)
            CopyBands::apply(this, copy_band, level, target);
        else
            copy_mask_from_mip(copy_band, level, target);
    }
    // A full update ends with a blur at picture size. Blurring work in place would feed changed
    // pixels to their neighbours, so the result goes through scratch.
    if (min_level == 0) {
        ZIntRect band = to_level(area, 0, inq_mask_rect());
        if (pixels > blur_band_threshold)
            BlurBands::apply(this, band, 0, 0);
        else
            blur_mask(band, 0, 0);
        work->copy_area(*scratch, band, band.inq_top_left());
    }
}

void LassoMethod::blur_mask(ZIntRect& band, int level, int min_level) const
{
    const ZGeneralPixelMap* guide = ygb_pyramid->inq_level_map(std::min(level, ygb_pyramid->inq_n_levels() - 1));
    const ZGeneralPixelMap* source =
        level == top ? raw_pyramid->inq_level_map(level) : mask_pyramid->inq_level_map(level);
    const ZIntRect clip = source->inq_rect();
    const ZIntRect r = band.intersected(clip);
    if (r.is_empty())
        return;

    // t is 0, 1/3 and 2/3 at levels 0 to 2 and stays 1 from level 3 on, shifting from the fine
    // parameters to the coarse ones.
    const float t = static_cast<float>(std::min(level, 3)) / 3.0f;
    int k = static_cast<int>(parameters.colour_offset_fine * (1.0f - t) + parameters.colour_offset_coarse * t);
    k = std::max(k, 256);
    // With k at least 256, eps is at least 4, so the divisor below cannot be zero and a weight is
    // at most 1024 / 4 = 256.
    const unsigned eps = static_cast<unsigned>(k / 64);
    int gain = static_cast<int>(parameters.gain_coarse * t + parameters.gain_fine * (1.0f - t));
    if (level == min_level + 1 && level > 0) {
        // The last coarse step also carries the gains of the finer levels
        // it stands in for.
        for (int i = 0; i < level; ++i) {
            const float ti = static_cast<float>(std::min(i, 3)) / 3.0f;
            // Gains count in 128ths, hence the division: 256 and 192, meaning 2 and 1.5, combine
            // to 384, meaning 3.
            gain = (static_cast<int>((1.0f - ti) * parameters.gain_fine + parameters.gain_coarse * ti) * gain) / 128;
        }
    }

    for (int y = r.y0; y < r.y1; ++y) {
        const uint8_t* src_row = source->inq_row(y);
        const uint8_t* guide_row = guide->inq_row(y);
        uint8_t* out = scratch->inq_row(y);
        // The window is 7 by 7, cut at the level's edges. It may read source rows outside the
        // band, but writes stay in the band's own rows of scratch, so bands can run side by side.
        const int wy0 = std::max(y - 3, clip.y0);
        const int wy1 = std::min(y + 4, clip.y1);
        for (int x = r.x0; x < r.x1; ++x) {
            const int s = src_row[x];
            // 0 and 255 are decided and pass through, which holds the painted core and background
            // fixed.
            if (s == 0 || s == 255) {
                out[x] = static_cast<uint8_t>(s);
                continue;
            }
            const uint8_t* gp = guide_row + 4 * x;
            const int wx0 = std::max(x - 3, clip.x0);
            const int wx1 = std::min(x + 4, clip.x1);
            unsigned weight_sum = 0;
            unsigned value_sum = 0;
            for (int qy = wy0; qy < wy1; ++qy) {
                const uint8_t* qrow = source->inq_row(qy);
                const uint8_t* grow = guide->inq_row(qy);
                for (int qx = wx0; qx < wx1; ++qx) {
                    const unsigned v = qrow[qx];
                    // 127 is undecided and carries no evidence; averaging it in would pull the
                    // mean toward the middle.
                    if (v == 127)
                        continue;
                    const uint8_t* gq = grow + 4 * qx;
                    const int d0 = gq[0] - gp[0];
                    const int d1 = gq[1] - gp[1];
                    const int d2 = gq[2] - gp[2];
                    // Similar colours weigh most. With eps 4 an equal colour gets 256, a
                    // difference of 10 in all three channels gets 1024 / 304 = 3, and one of 20
                    // gets 1024 / 1204 = 0.
                    const unsigned w = 1024u / static_cast<unsigned>(d0 * d0 + d1 * d1 + d2 * d2 + static_cast<int>(eps));
                    weight_sum += w;
                    value_sum += v * w;
                }
            }
            int value = 127;
            // If no neighbour has any weight, the pixel stays at 127.
            if (weight_sum != 0) {
                const int mean = static_cast<int>(value_sum / weight_sum);
                // The gain stretches the distance from 127: a mean of 150 with gain 256 becomes 23
                // * 2 + 127 = 173.
                value = (mean - 127) * gain / 128 + 127;
                value = std::clamp(value, 0, 255);
            }
            out[x] = static_cast<uint8_t>(value);
        }
    }
}

void LassoMethod::copy_mask_from_mip(ZIntRect& band, int from, int to) const
{
    const ZGeneralPixelMap* raw_level = raw_pyramid->inq_level_map(to);
    ZGeneralPixelMap* destination = to == 0 ? work : mask_pyramid->inq_level_map(to);
    const int shift = from - to;
    const ZIntRect r = band.intersected(raw_level->inq_rect());
    // The kept selection joins at picture size alone, so coarser levels are worked out from the
    // lasso by itself.
    const bool merge = to == 0 && keep_existing;
    for (int y = r.y0; y < r.y1; ++y) {
        const uint8_t* raw_row = raw_level->inq_row(y);
        // One coarse pixel serves a square of 1 << shift pixels: with shift 3, rows 8 to 15 all
        // read coarse row 1.
        const uint8_t* coarse = scratch->inq_row(y >> shift);
        const uint8_t* kept = merge ? reference8->inq_row(y) : nullptr;
        uint8_t* out = destination->inq_row(y);
        for (int x = r.x0; x < r.x1; ++x) {
            const int rv = raw_row[x];
            int value = rv;
            if (rv != 0 && rv != 255) {
                const int c = coarse[x >> shift];
                // Both values are combined like probabilities. A raw 127 is nearly neutral, so c =
                // 200 gives 199, while c = 0 or 255 wins outright. The divisor cannot be zero,
                // because rv lies between 1 and 254 here.
                value = (c * rv * 255) / ((255 - c) * (255 - rv) + c * rv);
            }
            // Adding can raise the kept value but not lower it, and subtracting does the reverse:
            // kept 255 with value 0 becomes 0.
            if (merge)
                value = subtractive ? std::min<int>(value, kept[x]) : std::max<int>(value, kept[x]);
            out[x] = static_cast<uint8_t>(value);
        }
    }
}
