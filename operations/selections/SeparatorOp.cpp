/*
 * Splits a picture along one of its selections into a foreground and a background picture, each
 * with a selection of its own. Clear pixels are copied to one side; for a mixed pixel the kernel
 * collects colour samples from rings of a much smaller copy of the picture and works out which two
 * colours were mixed. The operation therefore feeds the kernel four inputs, picture and selection
 * at the asked level and again at a coarse one. create_outputs() must have set the level offset
 * and registered the two new selections before compute_area() can run.
 */
#include "operations/selections/SeparatorOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/selections/SelectionOpSupport.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

using namespace selection_ops;

namespace {

// The limits and constants of one depth.
template <class T>
struct SeparatorLimits;

// Selection values 0 .. 15 count as background and 240 .. 255 as foreground; 16 .. 239 is a mix
// that has to be taken apart. Keeping mixes at least 16 away from both ends also keeps the
// divisors in estimate above 0.
template <>
struct SeparatorLimits<uint8_t> {
    static constexpr int64_t full = 255;
    static constexpr int64_t background_below = 16;
    static constexpr int64_t foreground_above = 239;
    static constexpr int64_t mostly_foreground_above = 127;
    // Products with a selection value are divided by 256 with this shift, not by 255, so results
    // come out slightly low.
    static constexpr int shift = 8;
    // Equals 4 x 255 x 255. Nearest starts from it, so a cluster whose weighted distance is not
    // below it is not picked.
    static constexpr int64_t worst_distance = 260100;
    // Compared with a sum of squares over three channels: 961 is reached by an error of 31 in one
    // channel alone.
    static constexpr int64_t acceptable_error = 961;
};

// The same limits for 16-bit channels. 61439 is 65535 - 4096, so the mixed range is again
// symmetrical, and the squared distances need 64-bit arithmetic.
template <>
struct SeparatorLimits<uint16_t> {
    static constexpr int64_t full = 65535;
    static constexpr int64_t background_below = 4096;
    static constexpr int64_t foreground_above = 61439;
    static constexpr int64_t mostly_foreground_above = 32767;
    static constexpr int shift = 16;
    static constexpr int64_t worst_distance = 17179344900LL;
    static constexpr int64_t acceptable_error = 67092481;
};

// The coarse picture is read at a level of its own: its view slot must not
// be the one the fine picture's view holds.
constexpr int coarse_view_slot = 0;

} // namespace

MetaSeparatorOp::MetaSeparatorOp()
    : selection_meta(QStringLiteral("Selection"), QStringLiteral("Which selection to separate"), 0),
      foreground_id_meta(QString(), QString(), -1),
      background_id_meta(QString(), QString(), -1),
      quality_meta(QObject::tr("Quality"), QString(), true, 0.5f, 0.0f, 1.0f, 0.0f)
{
    // The two ids stand for selections registered with one net by create_outputs(), so they are
    // not carried over into another.
    foreground_id_meta.set_copied_between_nets(false);
    background_id_meta.set_copied_between_nets(false);
}

// The order must match SeparatorOp::inq_parameter(); an index outside 0 .. 3 gives null.
const MetaParameter* MetaSeparatorOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &selection_meta;
    case 1:
        return &foreground_id_meta;
    case 2:
        return &background_id_meta;
    case 3:
        return &quality_meta;
    default:
        return nullptr;
    }
}

OpTypeId MetaSeparatorOp::inq_type_id() const
{
    return OpTypeIds::separator;
}

QString MetaSeparatorOp::inq_name() const
{
    return QObject::tr("Selection Separator");
}

QStringList MetaSeparatorOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::selection)};
}

PixelMapOperation* MetaSeparatorOp::create_operation()
{
    return new SeparatorOp(this);
}

// ---- Kernel -------------------------------------------------------------------------------------

template <class T>
void SeparatorInternalTyped<T>::set_quality(float q)
{
    // Runs from 8 at quality 0 to 64 at quality 1; the default 0.5 gives 36.
    const int d = static_cast<int>((1.0 - q) * 8.0 + static_cast<double>(q) * 64.0);
    const int64_t t = SeparatorLimits<T>::full / std::max(d, 1);
    // Samples closer than this squared distance share a cluster. At quality 0.5 in 8 bits t is 255
    // / 36 = 7 and the threshold 3 x 49 = 147; at quality 1 it is 3 x 9 = 27, so similar colours
    // are kept apart more finely.
    threshold = 3 * t * t;
}

// Adds one picture pixel to a list of n clusters and returns the new length. The newest cluster is
// tried first, and the first one near enough just counts the sample: its colour stays that of its
// first sample and is not averaged. When the list is full, a sample that fits nowhere is dropped.
// The picture must have four channels.
template <class T>
int SeparatorInternalTyped<T>::add_sample(const ZGeneralPixelMap& image, int x, int y, int n, Cluster* list) const
{
    const T* p = reinterpret_cast<const T*>(image.inq_row(y)) + 4 * x;
    const Wide b = p[0], g = p[1], r = p[2];
    for (int k = n - 1; k >= 0; --k) {
        Cluster& c = list[k];
        const Wide d = (c.blue - b) * (c.blue - b) + (c.green - g) * (c.green - g) + (c.red - r) * (c.red - r);
        if (d < threshold) {
            ++c.count;
            return n;
        }
    }
    if (n >= max_clusters)
        return n;
    // A new cluster starts with count 1, so the division by count in Nearest::compare() cannot
    // meet a zero among the first n entries.
    list[n] = Cluster{b, g, r, 1};
    return n + 1;
}

namespace {

// The two nearest clusters of one list and how far the list was compared.
template <class Cluster>
struct Nearest {
    // Kept in order, d1 at most d2, with k1 and k2 the indices that belong to them.
    int64_t d1, d2;
    int k1 = 0, k2 = 0;
    // Clusters below this index are not compared again. The lists only grow while a pixel is
    // worked on, so after another ring compare() looks just at the new entries.
    int scanned = 0;

    // To be called before the first compare(), since d1 and d2 have no initial values of their
    // own. Both indices become 0, so entry 0 of a list is used when nothing nearer turns up.
    void reset(int64_t worst)
    {
        d1 = d2 = worst;
        k1 = k2 = 0;
        scanned = 0;
    }
    void compare(const Cluster* list, int n, int64_t b, int64_t g, int64_t r, int64_t full)
    {
        for (int k = scanned; k < n; ++k) {
            const Cluster& c = list[k];
            const int64_t sq = (c.blue - b) * (c.blue - b) + (c.green - g) * (c.green - g) + (c.red - r) * (c.red - r);
            // Dividing by the count favours colours seen often. A squared distance of 100 seen
            // once gives 100 x 255 = 25500, while 400 seen eight times gives 12750 and wins.
            const int64_t d = sq * full / c.count;
            // The former nearest cluster moves to second place before it is overwritten; a tie
            // keeps the earlier one.
            if (d < d1) {
                d2 = d1;
                k2 = k1;
                d1 = d;
                k1 = k;
            } else if (d < d2) {
                d2 = d;
                k2 = k;
            }
        }
        scanned = std::max(scanned, n);
    }
    // The nearer cluster weighs more.
    void blend(const Cluster* list, int64_t out[3]) const
    {
        // Guards the divisions below against two distances of 0. With distances 100 and 300 s is
        // 400 and the weights are 300 and 100, three quarters and one quarter. With a single
        // cluster in the list both indices are 0 and its colour comes back unchanged.
        const int64_t s = std::max<int64_t>(1, d1 + d2);
        const Cluster& a = list[k1];
        const Cluster& b = list[k2];
        out[0] = (a.blue * (s - d1) + b.blue * (s - d2)) / s;
        out[1] = (a.green * (s - d1) + b.green * (s - d2)) / s;
        out[2] = (a.red * (s - d1) + b.red * (s - d2)) / s;
    }
};

} // namespace

// Walks over the coarse cells that the region touches and, within each, over the region's own
// pixels. Pixels of one cell share the clusters found around it, so the search goes on from where
// the previous mixed pixel left it instead of starting again. The coarse maps are read in their
// full extent, while the fine maps are read through rects 0 and 2.
template <class T>
void SeparatorInternalTyped<T>::separate(ZGeneralPixelMap* const* in, const ZIntRect* rects,
                                         ZGeneralPixelMap* const* out, const ZIntPoint& op,
                                         const ZIntPoint& lp) const
{
    using L = SeparatorLimits<T>;
    constexpr Wide full = L::full;
    const ZGeneralPixelMap& image = *in[0];
    const ZGeneralPixelMap& coarse = *in[1];
    const ZGeneralPixelMap& alpha_map = *in[2];
    const ZGeneralPixelMap& coarse_alpha = *in[3];
    const int cw = std::min(coarse.inq_width(), coarse_alpha.inq_width());
    const int ch = std::min(coarse.inq_height(), coarse_alpha.inq_height());
    const int w = rects[0].inq_width();
    const int h = rects[0].inq_height();
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0)
        return;
    // One coarse cell covers 2^s by 2^s pixels of the level; compute_area() sets the shift before
    // each run.
    const int s = shift;
    const int grow = (1 << s) - 1;
    // The cell range is generous by up to one cell on each side. With s = 2, lp.x = 10 and w = 4
    // it is cells 1 .. 4, though the pixels 10 .. 13 lie in cells 2 and 3; the surplus cells get
    // an empty pixel range below.
    const int cx0 = std::max(0, (lp.x - grow) >> s);
    const int cy0 = std::max(0, (lp.y - grow) >> s);
    const int cx1 = std::min(cw, ((lp.x + w - 1 + grow) >> s) + 1);
    const int cy1 = std::min(ch, ((lp.y + h - 1 + grow) >> s) + 1);
    // Bounds the search to rings below a sixth of the coarse width: for 150 cells the limit is 25
    // and the last ring has radius 24.
    const int max_radius = cw / 6;

    Cluster fg[max_clusters];
    Cluster bg[max_clusters];
    const auto coarse_alpha_at = [&](int x, int y) {
        return static_cast<Wide>(reinterpret_cast<const T*>(coarse_alpha.inq_row(y))[x]);
    };

    for (int cy = cy0; cy < cy1; ++cy) {
        for (int cx = cx0; cx < cx1; ++cx) {
            // The cell's clusters and ring radius carry over between its
            // mixed pixels.
            for (Cluster* list : {fg, bg}) {
                // Clearing gives entry 0 defined values even in an empty list, because it is read
                // through k1 = 0 whether or not a sample was found. It then acts as the fallback
                // colour, pure blue, and the first real sample overwrites it.
                std::fill(list, list + max_clusters, Cluster{0, 0, 0, 0});
                list[0].blue = full;
            }
            int nf = 0, nb = 0;
            // Starts at 1, so the cell itself is not sampled.
            int radius = 1;
            // Visits the square ring of cells at distance r and skips what lies outside the
            // picture. Ring 1 has 8 cells: three above, three below and one on either side.
            const auto scan_ring = [&](int r) {
                const auto visit = [&](int x, int y) {
                    const Wide a = coarse_alpha_at(x, y);
                    // Only cells that are clearly foreground or background give samples; a mixed
                    // cell would bring a blended colour into the lists.
                    if (a > L::foreground_above && nf < max_clusters)
                        nf = add_sample(coarse, x, y, nf, fg);
                    else if (a < L::background_below && nb < max_clusters)
                        nb = add_sample(coarse, x, y, nb, bg);
                };
                const int xa = std::max(0, cx - r), xb = std::min(cw - 1, cx + r);
                if (cy - r >= 0)
                    for (int x = xa; x <= xb; ++x)
                        visit(x, cy - r);
                if (cy + r < ch)
                    for (int x = xa; x <= xb; ++x)
                        visit(x, cy + r);
                // The side columns leave out the corners, which the top and bottom rows have
                // already visited; otherwise corner samples would be counted twice.
                const int ya = std::max(0, cy - r + 1), yb = std::min(ch - 1, cy + r - 1);
                if (cx - r >= 0)
                    for (int y = ya; y <= yb; ++y)
                        visit(cx - r, y);
                if (cx + r < cw)
                    for (int y = ya; y <= yb; ++y)
                        visit(cx + r, y);
            };

            // The job's pixels in this cell.
            const int px0 = std::max(lp.x, cx << s) - lp.x;
            // Cell and region are cut against each other and made relative to the region. With s =
            // 2, lp.x = 10 and w = 4, cell 2 covers 8 .. 11 and yields pixels 0 and 1.
            const int px1 = std::min(lp.x + w, (cx + 1) << s) - lp.x;
            const int py0 = std::max(lp.y, cy << s) - lp.y;
            const int py1 = std::min(lp.y + h, (cy + 1) << s) - lp.y;
            for (int y = py0; y < py1; ++y) {
                const T* src = reinterpret_cast<const T*>(image.inq_row(rects[0].y0 + y)) + 4 * rects[0].x0;
                const T* am = reinterpret_cast<const T*>(alpha_map.inq_row(rects[2].y0 + y)) + rects[2].x0;
                // Outputs 0 and 1 are the foreground and background pictures with four channels, 2
                // and 3 their selections with one.
                T* d0 = reinterpret_cast<T*>(out[0]->inq_row(op.y + y)) + 4 * op.x;
                T* d1 = reinterpret_cast<T*>(out[1]->inq_row(op.y + y)) + 4 * op.x;
                T* s0 = reinterpret_cast<T*>(out[2]->inq_row(op.y + y)) + op.x;
                T* s1 = reinterpret_cast<T*>(out[3]->inq_row(op.y + y)) + op.x;
                for (int x = px0; x < px1; ++x) {
                    const T* p = src + 4 * x;
                    const Wide a = am[x];
                    T* f = d0 + 4 * x;
                    T* b = d1 + 4 * x;
                    // The fourth channel carries the picture's own alpha.
                    f[3] = p[3];
                    b[3] = p[3];
                    // A clear background pixel goes unchanged into the background picture, and
                    // becomes black and unselected in the foreground one. The next branch does the
                    // reverse for foreground.
                    if (a < L::background_below) {
                        f[0] = f[1] = f[2] = 0;
                        s0[x] = 0;
                        b[0] = p[0], b[1] = p[1], b[2] = p[2];
                        s1[x] = static_cast<T>(full);
                        continue;
                    }
                    if (a > L::foreground_above) {
                        b[0] = b[1] = b[2] = 0;
                        s1[x] = 0;
                        f[0] = p[0], f[1] = p[1], f[2] = p[2];
                        s0[x] = static_cast<T>(full);
                        continue;
                    }
                    // The nearest clusters belong to one pixel and start afresh, while the lists
                    // they point into carry over within the cell.
                    Nearest<Cluster> nfg, nbg;
                    nfg.reset(L::worst_distance);
                    nbg.reset(L::worst_distance);
                    if (nf == 0) {
                        // The first search widens ring by ring until there is a sample of both
                        // kinds, or until the radius limit is reached or both lists are full.
                        while (!((nf >= 1 && nb >= 1) || radius >= max_radius ||
                                 (nf == max_clusters && nb == max_clusters))) {
                            scan_ring(radius);
                            ++radius;
                        }
                    }
                    const Wide ib = p[0], ig = p[1], ir = p[2];
                    // Estimated colours are clamped to the channel range: an
                    // unclamped estimate of a nearly empty mix is far outside
                    // it and its distances would overflow.
                    const auto estimate = [&](const Cluster& known, Wide weight, Wide divisor, Wide e[3]) {
                        // Solves the mixing equation for the unknown colour: take the known
                        // colour's share from the pixel and scale the rest up. With a = 192, a
                        // known foreground of 200 and a pixel of 170, the share is (200 x 192) >>
                        // 8 = 150, and 20 x 255 / 63 gives 80 for the background.
                        const Wide kc[3] = {known.blue, known.green, known.red};
                        const Wide ic[3] = {ib, ig, ir};
                        for (int k = 0; k < 3; ++k)
                            e[k] = std::clamp<Wide>((ic[k] - ((kc[k] * weight) >> L::shift)) * full / divisor, 0, full);
                    };
                    const auto estimate_both = [&]() {
                        Wide e[3];
                        // Begins with the side that has the larger share, since the pixel's own
                        // colour is then a fair guess at it. The nearest cluster there gives an
                        // estimate for the other side, and that estimate is what the other list is
                        // searched with.
                        if (a > L::mostly_foreground_above) {
                            nfg.compare(fg, nf, ib, ig, ir, full);
                            estimate(fg[nfg.k1], a, full - a, e);
                            nbg.compare(bg, nb, e[0], e[1], e[2], full);
                        } else {
                            nbg.compare(bg, nb, ib, ig, ir, full);
                            estimate(bg[nbg.k1], full - a, a, e);
                            nfg.compare(fg, nf, e[0], e[1], e[2], full);
                        }
                    };
                    estimate_both();
                    // Mixes the best pair again and compares the result with the pixel. While the
                    // error is too large another ring is read and the choice repeated; the loop
                    // ends at a good match, at the radius limit or when both lists are full.
                    while (radius < max_radius && !(nf == max_clusters && nb == max_clusters)) {
                        const Cluster& b1 = bg[nbg.k1];
                        const Cluster& f1 = fg[nfg.k1];
                        const Wide rb = (b1.blue * (full - a) + f1.blue * a) >> L::shift;
                        const Wide rg = (b1.green * (full - a) + f1.green * a) >> L::shift;
                        const Wide rr = (b1.red * (full - a) + f1.red * a) >> L::shift;
                        const Wide err = (rb - ib) * (rb - ib) + (rg - ig) * (rg - ig) + (rr - ir) * (rr - ir);
                        if (err <= L::acceptable_error)
                            break;
                        scan_ring(radius);
                        ++radius;
                        estimate_both();
                    }
                    Wide fc[3], bc[3];
                    // The results come from the two nearest clusters of each list, although the
                    // test above looks at the nearest pair alone.
                    nfg.blend(fg, fc);
                    nbg.blend(bg, bc);
                    for (int k = 0; k < 3; ++k) {
                        f[k] = static_cast<T>(std::clamp<Wide>(fc[k], 0, full));
                        b[k] = static_cast<T>(std::clamp<Wide>(bc[k], 0, full));
                    }
                    // A mixed pixel is written as fully selected on both sides, whatever its value
                    // in the input selection.
                    s0[x] = static_cast<T>(full);
                    s1[x] = static_cast<T>(full);
                }
            }
        }
    }
}

// Checks pixel sizes before separate() steps through raw rows: the first two maps on either side
// are four-channel pictures, the last two one-channel selections. One missing or unfitting map
// stops the run with nothing written.
template <class T>
void SeparatorInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                ZGeneralPixelMap* const* output_maps,
                                                const ZIntPoint& output_position, const ZIntPoint& level_position,
                                                int)
{
    const int size = static_cast<int>(sizeof(T));
    for (int i = 0; i < 4; ++i) {
        const int bpp = i < 2 ? 4 * size : size;
        if (!input_maps[i] || input_maps[i]->inq_bytes_per_pixel() != bpp)
            return;
        if (!output_maps[i] || output_maps[i]->inq_bytes_per_pixel() != (i < 2 ? 4 * size : size))
            return;
    }
    separate(input_maps, input_rects, output_maps, output_position, level_position);
}

template class SeparatorInternalTyped<uint8_t>;
template class SeparatorInternalTyped<uint16_t>;

// ---- Operation ----------------------------------------------------------------------------------

SeparatorOp::SeparatorOp(MetaSeparatorOp* meta)
    : PixelMapOperation(meta),
      selection(1, &meta->selection_meta, this),
      foreground_id(1, &meta->foreground_id_meta, this),
      background_id(1, &meta->background_id_meta, this),
      quality(1, &meta->quality_meta, this)
{
}

// Takes the two selections back out of the net under their current names, which is why
// update_names() has to follow the chosen selection. An id of 0 means none was registered.
SeparatorOp::~SeparatorOp()
{
    if (OperationNet* net = inq_net()) {
        if (foreground_id.inq_value() != 0)
            net->remove_component(foreground_name, foreground_id.inq_value());
        if (background_id.inq_value() != 0)
            net->remove_component(background_name, background_id.inq_value());
    }
    delete kernel;
}

// Picks how much coarser the sampling copy is: the base-2 logarithm of the width less 7, cut to a
// whole number and at least 1. A width of 6000 gives 12.55 - 7, so 5, and a copy about 6000 / 32 =
// 187 pixels wide.
int SeparatorOp::calc_level_offset(int width)
{
    const float lw = std::log(static_cast<float>(std::max(width, 1))) / std::log(2.0f) - 7.0f;
    return static_cast<int>(std::max(1.0f, lw));
}

Parameter* SeparatorOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &selection;
    case 1:
        return &foreground_id;
    case 2:
        return &background_id;
    case 3:
        return &quality;
    default:
        return nullptr;
    }
}

// Output 0 carries the foreground selection; another index gets the background one.
int SeparatorOp::inq_selection_component(int output) const
{
    return output == 0 ? foreground_id.inq_value() : background_id.inq_value();
}

// The four kernel inputs come from one picture: 0 and 2 are picture and selection at the asked
// level, 1 and 3 the same two at the coarse level. This numbering is shared with
// inq_input_level(), with separate() and with the list of whole inputs in compute_area().
PixelMapContainerBase* SeparatorOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    const int coarse = coarse_level_for(level);
    switch (input) {
    case 0:
        return PixelMapOperation::inq_input_pixel_map(0, level, covered);
    case 1:
        if (in)
            return in->inq_level_container(coarse, covered, coarse_view_slot);
        break;
    case 2:
        return selection_level_container(in, selection.inq_value(), level, covered);
    case 3:
        return selection_level_container(in, selection.inq_value(), coarse, covered, coarse_view_slot);
    default:
        break;
    }
    covered.set_empty();
    return nullptr;
}

// The kernel writes four maps, but the operation has two outputs. Outputs 2 and 3 are therefore
// found as selection layers inside the maps of outputs 0 and 1, where create_outputs() inserted
// them.
PixelMapContainerBase* SeparatorOp::request_output_area(int output, const ZIntRect& r, int level,
                                                        const ZIntRect& limit, ZIntRect missing[5],
                                                        ZIntRect& covered)
{
    switch (output) {
    case 0:
    case 1:
        return PixelMapOperation::request_output_area(output, r, level, limit, missing, covered);
    case 2:
        return request_selection_area(inq_output(0), foreground_id.inq_value(), r, level, limit, missing, covered);
    case 3:
        return request_selection_area(inq_output(1), background_id.inq_value(), r, level, limit, missing, covered);
    default:
        // An unknown output must still leave the caller's rectangles defined, so they are emptied.
        for (int k = 0; k < 5; ++k)
            missing[k].set_empty();
        covered.set_empty();
        return nullptr;
    }
}

int SeparatorOp::inq_input_level(int input, int level)
{
    return input == 1 || input == 3 ? coarse_level_for(level) : level;
}

// Builds both names from that of the chosen selection: untranslated, Sky gives ~Sky and Not ~Sky.
// Without a net the chosen part stays empty.
void SeparatorOp::update_names()
{
    const QString chosen = inq_net() ? inq_net()->inq_component_name(selection.inq_value()) : QString();
    foreground_name = QObject::tr("~") + chosen;
    background_name = QObject::tr("Not ~") + chosen;
}

void SeparatorOp::parameters_loaded(int)
{
    update_names();
}

// Marks each output twice, as a picture and as the new selection it carries, because a change of
// selection or quality alters both.
void SeparatorOp::invalidate_all_outputs()
{
    for (int o = 0; o < 2; ++o) {
        ZVirtualGeneralPixelMap* out = inq_output(o);
        if (!out)
            continue;
        OutputAreaMap whole(out->inq_rect());
        whole.unite(inq_selection_component(o), out->inq_rect());
        invalidate_output(whole, -1, o);
    }
}

// Choosing another selection renames the two that are already registered instead of adding new
// ones. Quality needs no call to the kernel, since compute_area() reads it at the start of a run.
// A change of the two ids invalidates nothing.
void SeparatorOp::handle_parameter_change(Parameter* parameter)
{
    if (parameter == &selection) {
        update_names();
        if (OperationNet* net = inq_net()) {
            if (foreground_id.inq_value() != 0) {
                QString text = foreground_name;
                net->set_component_name(foreground_id.inq_value(), text);
            }
            if (background_id.inq_value() != 0) {
                QString text = background_name;
                net->set_component_name(background_id.inq_value(), text);
            }
        }
    }
    if ((parameter == &selection || parameter == &quality) && inq_output(0))
        invalidate_all_outputs();
}

void SeparatorOp::input_invalidated(int, int level, const OutputAreaMap& changed)
{
    // One copy for each output, because each gets its own selection id added.
    OutputAreaMap copies[2] = {changed, changed};
    const int chosen = selection.inq_value();
    // A change of the chosen selection alters the colours and the new selection of both outputs in
    // that area. Other changes are passed on as they came.
    if (chosen != 0 && changed.has_selection(chosen)) {
        const ZIntRect r = changed.inq_selection_area(chosen, ZIntRect());
        for (int o = 0; o < 2; ++o) {
            copies[o].unite_bounds(r);
            copies[o].unite(inq_selection_component(o), r);
        }
    }
    for (int o = 0; o < 2; ++o)
        if (inq_output(o))
            invalidate_output(copies[o], level, o);
}

// Sets up kernel, outputs and the two new selections. It needs a four-channel picture with at
// least one selection; otherwise both outputs are cleared and the kernel stays null. The names
// have to be settled after the choice of selection and before the selections are registered.
void SeparatorOp::create_outputs(int, PixelMapOperation*)
{
    delete kernel;
    kernel = nullptr;
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in || in->inq_n_channels() != 4 || in->inq_selection_ids().isEmpty()) {
        clear_output(0);
        clear_output(1);
        return;
    }
    kernel = create_typed_kernel<SeparatorInternal, SeparatorInternalTyped>(in->inq_depth());
    OperationNet* net = inq_net();
    // If the chosen selection is not in this picture, the first one takes its place; the list was
    // found not to be empty above. With a net the change goes through it, without one straight
    // into the parameter.
    if (!in->inq_selection(selection.inq_value())) {
        if (net)
            net->set_parameter(&selection, in->inq_selection_ids().first());
        else
            selection.set_value(in->inq_selection_ids().first());
    }
    update_names();
    ParameterComponent* ids[2] = {&foreground_id, &background_id};
    const QString names[2] = {foreground_name, background_name};
    for (int o = 0; o < 2; ++o) {
        auto* out = new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), in->inq_n_channels(),
                                                in->inq_depth(), in->inq_tag(), in);
        if (net) {
            // An id of 0 means that no selection is registered yet. Otherwise the existing one is
            // kept and just offered the new name, so running this method again does not pile up
            // selections.
            if (ids[o]->inq_value() == 0)
                net->add_component(names[o], ids[o], false);
            else
                net->suggest_component_name(names[o], ids[o], false);
        }
        // Comes after the net has dealt with the id, since the layer is stored under that id's
        // value.
        out->insert_selection(ZVirtualGeneralPixelMapComponentPtr(new_selection_layer(*in)), ids[o]->inq_value());
        set_output(o, out);
    }
    // Derived from the picture's width, so it has to be set again whenever the picture changes.
    level_offset = calc_level_offset(in->inq_width());
}

// One run fills both pictures and both selections, whichever output was asked for, so the area is
// the union of the requested bounds and the areas of the two new selections. Shift and quality
// must be set before the kernel runs.
bool SeparatorOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel || !inq_output(0) || !inq_output(1))
        return false;
    coarse_level = coarse_level_for(level);
    kernel->set_shift(coarse_level - level);
    kernel->set_quality(quality.read_value(0));
    ZIntRect r = requested.inq_bounds();
    for (int o = 0; o < 2; ++o)
        r.unite(requested.inq_selection_area(inq_selection_component(o), ZIntRect()));
    if (r.is_empty())
        return true;
    // The coarse picture and selection are read whole; only the fine ones
    // limit what can be computed.
    static const bool whole[4] = {false, true, false, true};
    return run_kernel(kernel, r, level, KIM_SOME_WHOLE, whole);
}

// Any request for the pictures or the two new selections needs the whole picture and the whole
// chosen selection. The test comes before the ids are erased, since it looks for them.
void SeparatorOp::map_input_area(int, int&, OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    if (!in)
        return;
    const int ids[2] = {foreground_id.inq_value(), background_id.inq_value()};
    const bool asked = !requested.inq_bounds().is_empty() || requested.has_selection(ids[0]) ||
                       requested.has_selection(ids[1]);
    if (asked) {
        // Colour samples may come from anywhere in the coarse picture.
        requested.unite_bounds(in->inq_rect());
        requested.unite(selection.inq_value(), in->inq_rect());
    }
    // These selections are made by this operation, so the request passed on to the input must not
    // name them.
    for (int id : ids)
        requested.selection_areas.erase(id);
}
