/*
 * Rebuilds colour rows from three one-channel rows, with one row function for each colour model.
 * create_outputs checks that the three inputs agree, builds a kernel for their depth and sets the
 * output picture. compute_area then runs that kernel, whose apply_to_region picks the row function
 * once and calls it for each row. The model number ties it all together: it selects the name, the
 * ids and the row arithmetic, so it is clamped once in the metadata and copied from there.
 */
#include "operations/channels/ChannelMergeOp.h"

#include "operations/channels/ChannelSplitOp.h"
#include "operations/colour/HsvLookupTables.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>

namespace {

// Indexed by model, so the order must follow the ChannelModel constants. The macro only marks the
// text for translators; inq_name looks it up at run time in the same "QObject" context.
const char* const merge_names[ChannelModel::count] = {QT_TRANSLATE_NOOP("QObject", "RGB Merge"),
                                                       QT_TRANSLATE_NOOP("QObject", "HSV Merge"),
                                                       QT_TRANSLATE_NOOP("QObject", "HSL Merge"),
                                                       QT_TRANSLATE_NOOP("QObject", "YGB Merge"),
                                                       QT_TRANSLATE_NOOP("QObject", "YCrCb Merge")};
const int merge_secondary_ids[ChannelModel::count] = {53, 57, 55, 59, 1001};

// Takes a wide signed value so that the limits are applied before narrowing: at 8 bits 300 becomes
// 255 and -20 becomes 0, where a plain cast would wrap.
template <class T>
inline T clamp_channel(int64_t v)
{
    return static_cast<T>(std::clamp<int64_t>(v, 0, PMOChannelTraits<T>::max_value));
}

// Hue indexes 253-255 continue the first sector; the channel tables hold
// entries only up to 252.
inline int sector_hue(int h)
{
    return h > 252 ? h - 252 : h;
}

// Model is a template argument, so each instance keeps a single branch and the pixel loop never
// tests the model. Pixels are written as blue, green, red, then the fourth channel.
template <class T, int Model>
void merge_row(const T* a, const T* b, const T* c, T* d, int w)
{
    constexpr bool wide = sizeof(T) == 2;
    constexpr int full = wide ? 65535 : 255;
    constexpr int offset4 = wide ? 131068 : 508; // 4 x the difference offset
    // Local copies: stores through the byte rows may alias the globals, which
    // would otherwise be reloaded for every pixel.
    const uint8_t* const* const hsv = hsv_rgb_table;
    const uint8_t* const* const high = hsl_high_table;
    const uint8_t* const* const low = hsl_low_table;
    const uint8_t* const high_channel = hue_high_channel;
    const uint8_t* const low_channel = hue_low_channel;
    const uint8_t* const mid_channel = hue_mid_channel;
    for (int x = 0; x < w; ++x, d += 4) {
        if constexpr (Model == ChannelModel::rgb) {
            d[2] = a[x];
            d[1] = b[x];
            d[0] = c[x];
        } else if constexpr (Model == ChannelModel::hsv) {
            // Hue and saturation are table indexes, so 16-bit samples give only their upper byte,
            // while the value keeps its full precision.
            const int h = wide ? a[x] >> 8 : a[x];
            const int s = wide ? b[x] >> 8 : b[x];
            const uint32_t v = c[x];
            // Each saturation step takes three bytes in the hue's row, in the order red, green,
            // blue.
            const uint8_t* e = hsv[h] + 3 * s;
            if constexpr (wide) {
                // The table's bytes widened by 257, then scaled by v / 65536:
                // full value and no saturation give 65534, as 8 bits give 254.
                d[2] = static_cast<T>((e[0] * 257u * v) >> 16);
                // The unsigned factor matters: the largest product, 65535 x 65535, still fits 32
                // bits unsigned but would overflow a signed int.
                d[1] = static_cast<T>((e[1] * 257u * v) >> 16);
                d[0] = static_cast<T>((e[2] * 257u * v) >> 16);
            } else {
                d[2] = static_cast<T>((e[0] * v) >> 8);
                d[1] = static_cast<T>((e[1] * v) >> 8);
                d[0] = static_cast<T>((e[2] * v) >> 8);
            }
        } else if constexpr (Model == ChannelModel::hsl) {
            const int h = wide ? a[x] >> 8 : a[x];
            const int s = wide ? b[x] >> 8 : b[x];
            const int l = wide ? c[x] >> 8 : c[x];
            const int scale = wide ? 257 : 1;
            const int lo = low[l][s] * scale;
            const int hi = high[l][s] * scale;
            const int r = h % 84;
            // The weight climbs from 0 to 42 over one sixth of the circle and falls back over the
            // next. With hue 63 it is 21, so lo 50 and hi 150 give mid 100. Hues above 252 need no
            // wrapping here, because 252 is a multiple of 84.
            const int wgt = r < 42 ? r : 84 - r;
            const int mid = lo + ((hi - lo) * wgt) / 42;
            const int k = sector_hue(h);
            d[low_channel[k]] = static_cast<T>(lo);
            d[high_channel[k]] = static_cast<T>(hi);
            d[mid_channel[k]] = static_cast<T>(mid);
        } else if constexpr (Model == ChannelModel::ygb) {
            const int y = a[x];
            // Undoes the split's three-quarter scaling. A mean of 100 and a stored blue difference
            // of 157 give (628 - 508) / 3 = 40, so blue is 140.
            const int d1 = (4 * static_cast<int>(b[x]) - offset4) / 3;
            const int d2 = (4 * static_cast<int>(c[x]) - offset4) / 3;
            const int bb = y + d1;
            const int gg = y + d2;
            d[0] = clamp_channel<T>(bb);
            d[1] = clamp_channel<T>(gg);
            // The mean is a third of the sum, so red is what blue and green leave of 3 * y. It
            // uses their unclamped values; an edited channel can push any of the three out of
            // range.
            d[2] = clamp_channel<T>(3 * y - bb - gg);
        } else {
            const double y = a[x];
            // The integer division gives 127 or 32767, the same centre the split adds; the two
            // must stay equal.
            const double cb = static_cast<double>(b[x]) - (full / 2);
            const double cr = static_cast<double>(c[x]) - (full / 2);
            d[0] = clamp_channel<T>(static_cast<int64_t>((1.772 * cb + y) - 0.000014 * cr));
            d[1] = clamp_channel<T>(static_cast<int64_t>((y - 0.344136 * cb) - 0.714133 * cr));
            d[2] = clamp_channel<T>(static_cast<int64_t>((y - 0.000001 * cb) + 1.402 * cr));
        }
        // The fourth channel is opaque, never left as it was.
        d[3] = static_cast<T>(full);
    }
}

template <class T>
using MergeRow = void (*)(const T*, const T*, const T*, T*, int);

// Turns the run-time model into a compile-time one. An unknown model gives null, which
// apply_to_region tests before any row is touched.
template <class T>
MergeRow<T> pick_merge_row(int model)
{
    switch (model) {
    case ChannelModel::rgb:
        return merge_row<T, ChannelModel::rgb>;
    case ChannelModel::hsv:
        return merge_row<T, ChannelModel::hsv>;
    case ChannelModel::hsl:
        return merge_row<T, ChannelModel::hsl>;
    case ChannelModel::ygb:
        return merge_row<T, ChannelModel::ygb>;
    case ChannelModel::ycrcb:
        return merge_row<T, ChannelModel::ycrcb>;
    default:
        return nullptr;
    }
}

} // namespace

MetaChannelMergeOp::MetaChannelMergeOp(int model) : model(std::clamp(model, 0, ChannelModel::count - 1)) {}

// Relies on the merge type ids being consecutive from rgb_merge in ChannelModel order.
OpTypeId MetaChannelMergeOp::inq_type_id() const
{
    return OpTypeIds::rgb_merge + model;
}

int MetaChannelMergeOp::inq_secondary_id() const
{
    return merge_secondary_ids[model];
}

QString MetaChannelMergeOp::inq_name() const
{
    return QObject::tr(merge_names[model]);
}

QStringList MetaChannelMergeOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::channel)};
}

QString MetaChannelMergeOp::inq_description() const
{
    return QStringLiteral("Change the inputs to select which channels are merged. ");
}

bool MetaChannelMergeOp::is_listed() const
{
    return model != ChannelModel::ycrcb;
}

PixelMapOperation* MetaChannelMergeOp::create_operation()
{
    return new ChannelMergeOp(this);
}

ChannelMergeInternal::ChannelMergeInternal(int model) : model(model)
{
    // The HSV and HSL rows read these tables, so they are requested before any kernel can run.
    init_hsv_lookup_tables();
}

template <class T>
void ChannelMergeInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap* const* output_maps,
                                                   const ZIntPoint& output_position, const ZIntPoint&, int)
{
    ZGeneralPixelMap* out = output_maps[0];
    const MergeRow<T> row = pick_merge_row<T>(model);
    // A pixel format that does not match T ends the run with the output untouched, since the casts
    // below would misread the rows.
    if (!out || !row || out->inq_bytes_per_pixel() != 4 * static_cast<int>(sizeof(T)))
        return;
    for (int i = 0; i < 3; ++i)
        if (!input_maps[i] || input_maps[i]->inq_bytes_per_pixel() != static_cast<int>(sizeof(T)))
            return;
    // Input 0's rectangle alone sets the size; the other two supply only their starting corners.
    const int w = input_rects[0].inq_width();
    const int h = input_rects[0].inq_height();
    for (int y = 0; y < h; ++y) {
        const T* a = reinterpret_cast<const T*>(input_maps[0]->inq_row(input_rects[0].y0 + y)) + input_rects[0].x0;
        const T* b = reinterpret_cast<const T*>(input_maps[1]->inq_row(input_rects[1].y0 + y)) + input_rects[1].x0;
        const T* c = reinterpret_cast<const T*>(input_maps[2]->inq_row(input_rects[2].y0 + y)) + input_rects[2].x0;
        // The offset is added after the cast, so it counts samples: x = 10 is 40 samples, which is
        // 80 bytes at 16 bits.
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * output_position.x;
        row(a, b, c, d, w);
    }
}

template class ChannelMergeInternalTyped<uint8_t>;
template class ChannelMergeInternalTyped<uint16_t>;

ChannelMergeOp::ChannelMergeOp(MetaChannelMergeOp* meta) : PixelMapOperation(meta), model(meta->inq_model()) {}

ChannelMergeOp::~ChannelMergeOp()
{
    delete kernel;
}

void ChannelMergeOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* a = inq_input_map(0);
    ZVirtualGeneralPixelMap* b = inq_input_map(1);
    ZVirtualGeneralPixelMap* c = inq_input_map(2);
    // Inputs 1 and 2 are read at input 0's places: another size would read
    // outside them, so it gives no picture, as another depth does.
    const auto agrees = [a](const ZVirtualGeneralPixelMap* m) {
        return m && m->inq_depth() == a->inq_depth() && m->inq_width() == a->inq_width() &&
               m->inq_height() == a->inq_height() && m->inq_n_channels() == 1;
    };
    // The test of a must come first, because agrees dereferences it.
    if (!a || a->inq_n_channels() != 1 || !agrees(b) || !agrees(c)) {
        clear_output(0);
        return;
    }
    create_kernel();
    auto* out = new ZVirtualGeneralPixelMap(a->inq_width(), a->inq_height(), 4, a->inq_depth(), 0, a);
    out->copy_selections_from(*b);
    out->copy_selections_from(*c);
    set_output(0, out);
}

void ChannelMergeOp::create_kernel()
{
    delete kernel;
    // Cleared at once, so that without input 0 no pointer to the deleted kernel remains.
    kernel = nullptr;
    if (const ZVirtualGeneralPixelMap* a = inq_input_map(0))
        kernel = create_typed_kernel<ChannelMergeInternal, ChannelMergeInternalTyped>(a->inq_depth(), model);
}

bool ChannelMergeOp::compute_area(int level, int, const OutputAreaMap& area)
{
    // Refused inputs clear the output but leave an earlier kernel standing, so both are tested.
    if (!kernel || !inq_output(0))
        return false;
    if (area.inq_bounds().is_empty())
        return true;
    return run_kernel(kernel, area.inq_bounds(), level, 0, nullptr);
}
