// The refiner's state, its stored maps and the refine driver: soft class maps
// around the dirty area, then the pixel pass over it at full resolution.
#include "scene/refine/SegmentationRefiner.h"

#include "scene/refine/SegmentationRefinerInternal.h"
#include "scene/refine/TiledLayer.h"

#include "foundation/errors/ZException.h"
#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "foundation/system/ZProgressTracker.h"
#include "pixelmaps/map/PixelRowSource.h"
#include "vision/core/diagnostics/VCancel.h"

#include <QDebug>
#include <QElapsedTimer>

#include <cmath>

using namespace TavikVisionLib;

// One set for the whole process, made at the first call.
BandRunnerSet& refine_band_runners()
{
    static BandRunnerSet set;
    return set;
}

RefineClassModel::RefineClassModel() = default;
RefineClassModel::~RefineClassModel() = default;
RefineClassModel::RefineClassModel(RefineClassModel&&) noexcept = default;
RefineClassModel& RefineClassModel::operator=(RefineClassModel&&) noexcept = default;

// Reads what write_refine_map wrote: width, height, then the rows without padding. A size out of
// range or a row cut short gives null, never a partly filled map.
std::unique_ptr<ZGeneralPixelMap> read_refine_map(ZRStream& stream)
{
    int32_t width = 0, height = 0;
    if (!stream.read_int32(width) || !stream.read_int32(height))
        return nullptr;
    // Checked before anything is allocated: a damaged record must not make
    // us reserve gigabytes.
    if (width < 1 || height < 1 || width > SegmentationRefiner::max_side || height > SegmentationRefiner::max_side)
        return nullptr;
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, grey8);
    for (int y = 0; y < height; ++y)
        if (!stream.read(map->inq_row(y), width))
            return nullptr;
    return map;
}

// The map must be grey8, since the width is used as the number of bytes in a row.
void write_refine_map(ZWStream& stream, const ZGeneralPixelMap& map)
{
    stream.write_int32(map.inq_width());
    stream.write_int32(map.inq_height());
    for (int y = 0; y < map.inq_height(); ++y)
        stream.write(map.inq_row(y), map.inq_width());
}

namespace {

bool is_map(const ZGeneralPixelMap& map, int width, int height)
{
    return map.inq_pixel_type() == grey8 && map.inq_width() == width && map.inq_height() == height;
}

bool is_layer(const TiledLayer& layer, int width, int height)
{
    return layer.inq_width() == width && layer.inq_height() == height;
}

// The rows a pass computes that lie in one tile row of the layers: samples
// k0 .. k1 - 1.
struct PassTileRow {
    int ty = 0;
    int k0 = 0;
    int k1 = 0;
};

// A stored map is only taken when it covers the working level exactly: the
// brushes and the passes index it by working pixel.
std::unique_ptr<ZGeneralPixelMap> fitting_or_filled(std::unique_ptr<ZGeneralPixelMap> stored, int width, int height,
                                                    int fill)
{
    if (stored && is_map(*stored, width, height))
        return stored;
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, grey8);
    map->fill_grey_all(fill);
    return map;
}

}  // namespace

// Gives each working pixel the mean colour of its block of 2^level x 2^level photo pixels, with
// alpha 255. The photo is read in strips, so it need not be in memory as a whole. False means a
// strip could not be read, and out is then only partly filled.
template <class T>
bool SegmentationRefiner::average_blocks(const PixelRowSource& photo, ZGeneralPixelMap& out) const
{
    // Colours on the 8-bit scale, each channel reduced before it is summed,
    // so that a 16-bit photo and its 8-bit copy give the same bytes.
    constexpr int shift = sizeof(T) == 1 ? 0 : 8;
    const int full_w = photo.inq_width(), full_h = photo.inq_height();
    const int side = 1 << level;
    // Strips of working rows whose photo rows take about 4 MB.
    const int64_t block_row_bytes = int64_t(full_w) * ZGeneralPixelMap::inq_bytes_per_pixel(photo.inq_pixel_type()) * side;
    // For a photo 4000 pixels wide with 4 bytes each at level 3, one working row needs 4000 x 4 x
    // 8 = 128000 bytes, so a strip has 32 working rows. At least one row is taken, however wide
    // the photo.
    const int strip = int(std::clamp<int64_t>((int64_t(4) << 20) / std::max<int64_t>(block_row_bytes, 1), 1, work_height));
    ZGeneralPixelMap band(full_w, std::min(strip * side, full_h), photo.inq_pixel_type());
    for (int s0 = 0; s0 < work_height; s0 += strip) {
        const int s1 = std::min(work_height, s0 + strip);
        const int first = s0 << level;
        if (!photo.read_rows(first, std::min(s1 << level, full_h) - first, band))
            return false;
        run_rows(s1 - s0, [&](int y0, int y1) {
            std::vector<int> sums(size_t(work_width) * 3);
            for (int wy = s0 + y0; wy < s0 + y1; ++wy) {
                std::fill(sums.begin(), sums.end(), 0);
                const int fy0 = wy << level, fy1 = std::min(fy0 + side, full_h);
                for (int fy = fy0; fy < fy1; ++fy) {
                    const T* row = reinterpret_cast<const T*>(band.inq_row(fy - first));
                    for (int fx = 0; fx < full_w; ++fx) {
                        int* sum = sums.data() + size_t(fx >> level) * 3;
                        sum[0] += row[size_t(fx) * 4] >> shift;
                        sum[1] += row[size_t(fx) * 4 + 1] >> shift;
                        sum[2] += row[size_t(fx) * 4 + 2] >> shift;
                    }
                }
                uint8_t* dst = out.inq_row(wy);
                for (int wx = 0; wx < work_width; ++wx) {
                    // Blocks at the right and bottom edge can be cut off, so the divisor is
                    // counted and not assumed. At width 1001 and level 3 the last block is one
                    // column wide and n is 8, not 64. Adding n / 2 rounds to nearest.
                    const int n = (std::min((wx << level) + side, full_w) - (wx << level)) * (fy1 - fy0);
                    for (int c = 0; c < 3; ++c)
                        dst[wx * 4 + c] = uint8_t((sums[size_t(wx) * 3 + size_t(c)] + n / 2) / n);
                    dst[wx * 4 + 3] = 255;
                }
            }
        }, int64_t(full_w) << level);
    }
    return true;
}

SegmentationRefiner::SegmentationRefiner(const ZGeneralPixelMap& photo, int photo_level,
                                         std::unique_ptr<ZGeneralPixelMap> stored_edge_softness,
                                         std::unique_ptr<ZGeneralPixelMap> stored_small_objects)
    : SegmentationRefiner(std::make_unique<PixelMapRowSource>(photo), photo_level, std::move(stored_edge_softness),
                          std::move(stored_small_objects))
{
}

SegmentationRefiner::SegmentationRefiner(std::unique_ptr<PixelRowSource> owned, int photo_level,
                                         std::unique_ptr<ZGeneralPixelMap> stored_edge_softness,
                                         std::unique_ptr<ZGeneralPixelMap> stored_small_objects)
    : SegmentationRefiner(*owned, photo_level, std::move(stored_edge_softness), std::move(stored_small_objects))
{
    // Taken over only after the delegated constructor has used it. The move changes the owner and
    // not the object's address, so the pointer in source stays valid.
    own_source = std::move(owned);
}

// Keeps only a pointer to the photo's rows, so a caller of this constructor must keep them alive
// while the refiner uses them. Throws when the rows cannot be read.
SegmentationRefiner::SegmentationRefiner(PixelRowSource& photo, int photo_level,
                                         std::unique_ptr<ZGeneralPixelMap> stored_edge_softness,
                                         std::unique_ptr<ZGeneralPixelMap> stored_small_objects)
    : level(std::clamp(photo_level, 0, 24)),
      source(&photo),
      photo_width(photo.inq_width()),
      photo_height(photo.inq_height()),
      photo_type(photo.inq_pixel_type())
{
    // Rounded up, so that a partial block at the edge gets a working pixel too: 1001 at level 3
    // gives 126. The sum is made in 64 bits so that it cannot overflow.
    work_width = int((int64_t(photo_width) + (int64_t(1) << level) - 1) >> level);
    work_height = int((int64_t(photo_height) + (int64_t(1) << level) - 1) >> level);

    upper_envelope = std::make_unique<ZGeneralPixelMap>(work_width, work_height, bgra8);
    working_colours = std::make_unique<ZGeneralPixelMap>(work_width, work_height, bgra8);
    const bool read = upper_envelope->scale_from_rows(photo) &&
                      (photo_type == bgra16 ? average_blocks<uint16_t>(photo, *working_colours)
                                            : average_blocks<uint8_t>(photo, *working_colours));
    if (!read)
        throw ZException("The photo's rows could not be read for the refiner");
    lower_envelope = std::make_unique<ZGeneralPixelMap>(*upper_envelope);
    for (int r = 0; r < 9; ++r) {
        TavikVisionLib::v_cancel_point();
        const double mix = r < 7 ? 0.0 : 1.0;
        filter_envelope(*upper_envelope, false, mix);
        filter_envelope(*lower_envelope, true, mix);
    }
    // Leave the envelopes a little room: open sky sits just inside them.
    for (int y = 0; y < work_height; ++y) {
        uint8_t* up = upper_envelope->inq_row(y);
        uint8_t* lo = lower_envelope->inq_row(y);
        for (int x = 0; x < work_width * 4; ++x) {
            if ((x & 3) == 3)
                continue;
            // Moves the upper envelope one hundredth of the way to 255 and the lower one as far to
            // 0, both rounded: 200 becomes 201 above and 198 below. 255 stays 255 in the upper
            // one, so the byte cannot wrap.
            up[x] = uint8_t((99 * up[x] + 305) / 100);
            lo[x] = uint8_t((99 * lo[x] + 50) / 100);
        }
    }

    // Tested before the move below empties the pointer. Only a stored small-object map that fits
    // makes the first refine rebuild the tables.
    const bool have_stored_objects = stored_small_objects && is_map(*stored_small_objects, work_width, work_height);
    edge_softness = fitting_or_filled(std::move(stored_edge_softness), work_width, work_height, neutral_softness);
    small_objects = fitting_or_filled(std::move(stored_small_objects), work_width, work_height, 0);
    restored = have_stored_objects;
    small_objects_start = std::make_unique<ZGeneralPixelMap>(work_width, work_height, grey8);
    small_objects_start->clear();
    edge_softness_start = std::make_unique<ZGeneralPixelMap>(work_width, work_height, grey8);
    edge_softness_start->copy_from(*edge_softness);

    // Gaussian of variance 3 fine pixels between a fine pixel of parity
    // (pc, pr) and the coarse pixels m - 1 .. m + 1 around it.
    upsample_weights.resize(36);
    // Counted in fine pixels from the left edge of coarse pixel m - 1, the coarse centres lie at
    // 1, 3 and 5 and the fine pixel at 2.5 or 3.5. For pc = pr = 0 and tc = tr = 1 both distances
    // are 0.5 and the weight is 942. The nine weights of one parity sum to about 4 x 1024, not
    // 1024.
    auto g = [](double a) { return std::exp(-a * a / 6.0); };
    for (int pc = 0; pc < 2; ++pc)
        for (int pr = 0; pr < 2; ++pr)
            for (int tc = 0; tc < 3; ++tc)
                for (int tr = 0; tr < 3; ++tr)
                    upsample_weights[size_t(pc * 18 + pr * 9 + tc * 3 + tr)] =
                        int(g(2.0 * tc + 1.0 - (pc + 2.5)) * 1024.0 * g(2.0 * tr + 1.0 - (pr + 2.5)));
}

SegmentationRefiner::~SegmentationRefiner() = default;

void SegmentationRefiner::write_edge_softness(ZWStream& stream) const
{
    write_refine_map(stream, *edge_softness);
}

void SegmentationRefiner::write_small_objects(ZWStream& stream) const
{
    write_refine_map(stream, *small_objects);
}

// Maps sky_edge from -1 .. 1 onto 1 to 99 per cent of m, so the threshold reaches neither end of
// the scale. For m = 255, -1 gives 2, 0 gives 127 and 1 gives 252. The caller clamps sky_edge.
int SegmentationRefiner::inq_sky_edge_threshold(double sky_edge, int m)
{
    const double e = (sky_edge + 1.0) * 0.5;
    return int(((1.0 - e) * 0.01 + e * 0.99) * m);
}

// Joins two probabilities on the scale 0 .. m by multiplying their odds, so agreement strengthens:
// with m = 255, 204 and 204 give 240. Full certainty on opposite sides would divide by zero and
// gives m / 2 instead. The product of three 16-bit values needs the 64 bits.
int64_t SegmentationRefiner::combine(int64_t a, int64_t b, int64_t m)
{
    if ((a == 0 && b == m) || (b == 0 && a == m))
        return m / 2;
    return m * a * b / ((m - a) * (m - b) + a * b);
}

// Keeps models[i] in step with classes[i]. An enabled class keeps the soft map it has, so values
// from earlier refines survive outside the dirty area; a disabled one loses its map and starts
// from a cleared one when enabled again. Models beyond the list's end are left alone.
void SegmentationRefiner::sync_class_models(const std::vector<RefineClassRecord>& classes)
{
    while (models.size() < classes.size()) {
        RefineClassModel model;
        model.class_index = int(models.size());
        models.push_back(std::move(model));
    }
    for (size_t i = 0; i < classes.size(); ++i) {
        RefineClassModel& model = models[i];
        if (!classes[i].enabled) {
            model.soft_map.reset();
        } else if (!model.soft_map) {
            model.soft_map = std::make_unique<ZGeneralPixelMap>(work_width, work_height, grey8);
            model.soft_map->clear();
        }
    }
}

// Works in two stages: soft maps per class at the working level, then the pixel pass over the same
// area in the full-size layers. dirty, whole_area and pass_area are in working pixels, the layers
// in photo pixels. Maps or layers of the wrong size make it return with the layers untouched.
void SegmentationRefiner::refine(const ZGeneralPixelMap& classes_map, TiledLayer& layer0_classes,
                                 TiledLayer& layer1_classes, TiledLayer& layer0_alpha, TiledLayer& layer1_alpha,
                                 int n_layers, const ZIntRect& dirty,
                                 const std::vector<RefineClassRecord>& classes, const RefineLabelsByClass& labels,
                                 int sample_level, const ZDoublePoint& horizon1, const ZDoublePoint& horizon2,
                                 bool use_horizon, double horizon_softness, double sky_edge, bool sky_only,
                                 bool exact_samples, const ZIntRect& whole_area, const ZIntRect& pass_area)
{
    const int full_w = photo_width, full_h = photo_height;
    if (!is_map(classes_map, work_width, work_height) || !is_layer(layer0_classes, full_w, full_h) ||
        !is_layer(layer1_classes, full_w, full_h) || !is_layer(layer0_alpha, full_w, full_h) ||
        !is_layer(layer1_alpha, full_w, full_h))
        return;
    const PhotoLoan loan(*this);
    if (!image)
        return;
    const bool deep = photo_type == bgra16;
    const int m = deep ? 65535 : 255;
    sample_level = std::clamp(sample_level, 0, 16);

    // Only the final result is long enough to be worth a progress bar; a
    // refine has no stop, its layers must stay whole.
    std::unique_ptr<ZProgressTracker> progress;
    if (sample_level == 0)
        progress = std::make_unique<ZProgressTracker>(0.25);

    QElapsedTimer timer;
    timer.start();
    class_map = &classes_map;

    PassSettings s;
    s.m = m;
    s.threshold = inq_sky_edge_threshold(std::clamp(sky_edge, -1.0, 1.0), m);
    sync_class_models(classes);

    for (size_t i = 0; i < classes.size(); ++i) {
        if (!classes[i].enabled)
            continue;
        // Where several enabled classes share a label type, the last one in the list is taken.
        switch (classes[i].label_type) {
        case LT_SKY: s.sky = int(i); break;
        case LT_WATER: s.water = int(i); break;
        case LT_TREE: s.tree = int(i); break;
        case LT_TREE_SKY: s.tree_sky = int(i); break;
        case LT_SILHOUETTE_SKY: s.silhouette_sky = int(i); break;
        default: break;
        }
    }
    // A horizon needs a sky to split from the water, and a slope: two points
    // on one vertical give no band.
    s.use_horizon = use_horizon && s.sky >= 0 && horizon1.x != horizon2.x && std::isfinite(horizon1.x) &&
                    std::isfinite(horizon1.y) && std::isfinite(horizon2.x) && std::isfinite(horizon2.y);

    const ZIntRect work_rect(0, 0, work_width, work_height);
    ZIntRect dirty_rect = dirty;
    if (!dirty_rect.is_empty())
        dirty_rect.intersect(work_rect);
    // A class takes part when it is enabled, and so has a soft map, and also has an entry in
    // labels. The indices come out in ascending order.
    std::vector<int> participating;
    for (size_t i = 0; i < classes.size(); ++i)
        if (models[i].soft_map && labels.count(int(i)) > 0)
            participating.push_back(int(i));

    if (!dirty_rect.is_empty() && !participating.empty()) {
        const ZIntRect area = inq_build_area(dirty_rect, classes_map, soft_reach);
        // A preview computes a few of the rows only: its masks keep the
        // class map's borders, and the final result moves them onto the
        // photo's edges.
        build_soft_class_maps(classes_map, participating, area, dirty_rect, soft_reach,
                              sample_level == 0 || exact_samples);
    }
    if (progress)
        progress->set_progress(1.0);

    // The pass's classes in list order, with the companions' positions.
    for (size_t k = 0; k < participating.size(); ++k) {
        // k is the place among the participating classes, c the place in the full list. With
        // classes 0, 2 and 5 taking part and 5 as the tree_sky class, pos_tree_sky is 2.
        const int c = participating[k];
        if (c == s.tree_sky)
            s.pos_tree_sky = int(k);
        if (c == s.silhouette_sky)
            s.pos_silhouette_sky = int(k);
        s.soft.push_back(models[size_t(c)].soft_map.get());
        s.soft_class.push_back(c);
    }
    // An enabled class has a soft map after sync_class_models even when it has no labels, so the
    // map is taken from the model and not from s.soft.
    if (s.tree >= 0 && s.sky >= 0 && s.tree_sky >= 0)
        s.tree_sky_soft = models[size_t(s.tree_sky)].soft_map.get();
    if (s.sky >= 0 && s.silhouette_sky >= 0)
        s.silhouette_sky_soft = models[size_t(s.silhouette_sky)].soft_map.get();

    // pass_area narrows the pixel pass only; the soft maps above were built for the whole dirty
    // area.
    ZIntRect r = dirty_rect;
    if (!pass_area.is_empty())
        r.intersect(pass_area);
    if (!r.is_empty()) {
        r.shift_left(level);
        // A working pixel at the edge can reach past the photo: 126 columns at level 3 end at 1008
        // in a photo 1001 wide.
        r.intersect(ZIntRect(0, 0, full_w, full_h));
    }
    qDebug() << "setup Seg refine: " << timer.elapsed();
    timer.restart();

    s.n_layers = std::clamp(n_layers, 0, 2);
    s.r = r;
    s.sample_level = sample_level;
    // Two working pixels, measured in photo pixels; the step is half a working pixel, but at least
    // 1. At level 3 that makes 16 and 4.
    s.reach = 1 << (level + 1);
    s.step = level <= 1 ? 1 : 1 << (level - 1);
    s.sky_only = sky_only;
    if (sky_only && !whole_area.is_empty()) {
        s.whole = whole_area;
        s.whole.shift_left(level);
        s.whole.intersect(ZIntRect(0, 0, full_w, full_h));
    }

    // Must come before the pass and is needed once only, for the small objects given to the
    // constructor.
    if (restored) {
        rebuild_small_object_tables();
        restored = false;
    }

    // The band between the upper and the lower line is twice this high, so the minimum of 0.5
    // keeps it at least one unit high.
    const double soft = std::max(horizon_softness, 0.5);
    s.softness = soft;
    s.ux1 = horizon1.x, s.uy1 = horizon1.y - soft, s.ux2 = horizon2.x, s.uy2 = horizon2.y - soft;
    s.lx1 = horizon1.x, s.ly1 = horizon1.y + soft, s.lx2 = horizon2.x, s.ly2 = horizon2.y + soft;
    s.falling = horizon2.y > horizon1.y;
    if (s.use_horizon) {
        // use_horizon has made sure that the two x differ, so this cannot divide by zero. The
        // intercept belongs to the lower line: points (0, 400) and (2000, 460) with softness 5
        // give slope 0.03 and intercept 405.
        s.slope = (horizon2.y - horizon1.y) / (horizon2.x - horizon1.x);
        s.intercept = (horizon1.y + soft) - horizon1.x * s.slope;
    }

    if (!r.is_empty() && s.n_layers > 0) {
        // Exact samples take the row of a last partial block too: a mip
        // level reads it.
        const int n = exact_samples ? (r.inq_height() + (1 << sample_level) - 1) >> sample_level
                                    : r.inq_height() >> sample_level;
        // Sample k is row r.y0 + k x 2^sample_level; the samples grouped by
        // the tile row they fall in.
        std::vector<PassTileRow> tile_rows;
        // A tile row is handed to the workers as one piece, so no two of them write to the same
        // tiles and compact can follow the last write at once.
        for (int k = 0; k < n; ++k) {
            const int ty = (r.y0 + (k << sample_level)) >> TiledLayer::tile_shift;
            if (tile_rows.empty() || tile_rows.back().ty != ty)
                tile_rows.push_back({ty, k, k});
            tile_rows.back().k1 = k + 1;
        }
        const int tx0 = r.x0 >> TiledLayer::tile_shift, tx1 = ((r.x1 - 1) >> TiledLayer::tile_shift) + 1;
        TiledLayer* const layers[4] = {&layer0_classes, &layer1_classes, &layer0_alpha, &layer1_alpha};
        // A row of the pass covers the tiles' columns from span_x0 on.
        const int span_x0 = tx0 << TiledLayer::tile_shift;
        const int span_x1 = std::min(full_w, tx1 << TiledLayer::tile_shift);
        const size_t span = size_t(span_x1 - span_x0);
        find_voters(s);
        // Each row is taken out of the layers, computed and put back; once
        // a tile row's samples are done its tiles are compacted, so that
        // only the tiles the pass made mixed stay whole. The final result
        // reports its tile rows in a few slices; a preview runs them all at
        // once.
        const int n_tile_rows = int(tile_rows.size());
        const int slices = progress ? std::min(8, std::max(n_tile_rows, 1)) : 1;
        // With coarse sampling the shift can give 0, though a listed tile row has at least one
        // sample. The value only feeds the work estimate passed to run_rows.
        const int64_t samples_per_tile_row = std::max(1, std::min(n, TiledLayer::tile_side >> sample_level));
        for (int slice = 0; slice < slices; ++slice) {
            // Neighbouring slices share a bound, so no tile row is missed or done twice. Ten tile
            // rows in eight slices are cut at 0, 1, 2, 3, 5, 6, 7, 8 and 10.
            const int i0 = int(int64_t(n_tile_rows) * slice / slices);
            const int i1 = int(int64_t(n_tile_rows) * (slice + 1) / slices);
            run_rows(i1 - i0, [&](int a, int b) {
                // Each worker has its own buffer for four rows. Index 0 stands for column span_x0
                // and not r.x0, which is why pixel_row is given span_x0.
                std::vector<uint8_t> rows(4 * span);
                uint8_t* const out_class[2] = {rows.data(), rows.data() + span};
                uint8_t* const out_alpha[2] = {rows.data() + 2 * span, rows.data() + 3 * span};
                // The order must match that of layers above, or classes and alphas would be
                // exchanged.
                uint8_t* const layer_rows[4] = {out_class[0], out_class[1], out_alpha[0], out_alpha[1]};
                for (int i = i0 + a; i < i0 + b; ++i) {
                    const PassTileRow& t = tile_rows[size_t(i)];
                    for (int k = t.k0; k < t.k1; ++k) {
                        const int y = r.y0 + (k << sample_level);
                        // All four rows are read before the computation because all four are
                        // written back after it. Whatever pixel_row leaves alone then returns
                        // unchanged, and not as remains of the row before.
                        for (int l = 0; l < 4; ++l)
                            layers[l]->read_row(y, span_x0, span_x1, layer_rows[l]);
                        if (deep)
                            pixel_row<uint16_t>(s, y, span_x0, out_class, out_alpha);
                        else
                            pixel_row<uint8_t>(s, y, span_x0, out_class, out_alpha);
                        for (int l = 0; l < 4; ++l)
                            layers[l]->write_row(y, span_x0, span_x1, layer_rows[l]);
                    }
                    for (int l = 0; l < 4; ++l)
                        layers[l]->compact(t.ty, tx0, tx1);
                }
            }, samples_per_tile_row * int64_t(r.inq_width() >> sample_level) * 4);
            if (progress)
                progress->report(double(slice + 1) / slices);
        }
    }
    qDebug() << "Seg refine: " << timer.elapsed() << "ms   width:" << r.inq_width() << "  height:" << r.inq_height();
}
