/*
 * Splits colour rows into one-channel rows, with a separate row function for each model and
 * channel. create_outputs accepts the input, builds the kernel and sets three outputs;
 * compute_area stores the requested output in the operation and in the kernel, then runs it. Each
 * run fills all three outputs in rotated order, starting with the requested one. The rotation is
 * worked out twice, in request_output_area and in apply_to_region, and both must agree or channels
 * land in the wrong pictures.
 */
#include "operations/channels/ChannelSplitOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/operation/OpCategory.h"
#include "operations/core/operation/OpTypeId.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const split_names[ChannelModel::count] = {QT_TRANSLATE_NOOP("QObject", "RGB Split"),
                                                       QT_TRANSLATE_NOOP("QObject", "HSV Split"),
                                                       QT_TRANSLATE_NOOP("QObject", "HSL Split"),
                                                       QT_TRANSLATE_NOOP("QObject", "YGB Split"),
                                                       QT_TRANSLATE_NOOP("QObject", "YCrCb Split")};
const int split_secondary_ids[ChannelModel::count] = {52, 56, 54, 58, 1000};
// The tag of each output picture, by model and channel.
const int split_tags[ChannelModel::count][3] = {{1, 2, 3}, {4, 5, 6}, {4, 7, 8}, {6, 6, 6}, {6, 10, 11}};

// The model indexes the name, id and tag arrays without further checks, so any integer is first
// brought into 0 to 4.
int clamp_model(int model)
{
    return std::clamp(model, 0, ChannelModel::count - 1);
}

// Hue (0 to 6 in sixths of the circle) and the extremes of one pixel, in
// single precision as the merge's tables expect.
struct HueParts {
    float h, mx, mn;
};

// The smallest channel picks a third of the circle: blue smallest gives hues between 0 and 2, red
// 2 to 4, green 4 to 6. Pure green is 3 - 1 = 2 and pure blue 3 + 1 = 4. Pure red comes out as 5 +
// 1 = 6, not 0; only greys give 0.
inline HueParts hue_of(float r, float g, float b)
{
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    // Greys leave here, before the division by a difference of zero. The exact comparisons hold
    // because mx and mn are copies of the channels.
    if (mx == mn)
        return {0.0f, mx, mn};
    const float d = mx - mn;
    float h;
    if (r == mn)
        h = 3.0f - (g - b) / d;
    else if (g == mn)
        h = 5.0f - (b - r) / d;
    else
        h = 1.0f - (r - g) / d;
    return {h, mx, mn};
}

// One channel of the model for a row; C is the channel, known at compile
// time so the pixel loop holds no branch on it.
template <class T, int Model, int C>
void split_row(const T* s, T* d, int w)
{
    using Traits = PMOChannelTraits<T>;
    constexpr int n = static_cast<int>(Traits::max_value);
    constexpr float nf = static_cast<float>(n);
    // Centre of the signed difference channels; only the YGB and YCrCb instances use it.
    [[maybe_unused]] constexpr int c = n == 255 ? 127 : 32767;
    for (int x = 0; x < w; ++x, s += 4) {
        // Samples lie blue, green, red in memory; the fourth is not read.
        [[maybe_unused]] const int B = s[0], G = s[1], R = s[2];
        int v = 0;
        if constexpr (Model == ChannelModel::rgb) {
            v = s[2 - C];
        } else if constexpr (Model == ChannelModel::hsv || Model == ChannelModel::hsl) {
            const float r = static_cast<float>(R) / nf, g = static_cast<float>(G) / nf, b = static_cast<float>(B) / nf;
            // Only the hue pass needs the hue.
            const HueParts p = C == 0 ? hue_of(r, g, b) : HueParts{0.0f, std::max({r, g, b}), std::min({r, g, b})};
            if constexpr (C == 0) {
                // A sixth of the circle is 42 steps at 8 bits and 42 x 257 = 10794 at 16. Pure red
                // at 16 bits is 64764, whose upper byte is again 252, the index the merge looks
                // up.
                const double scale = Model == ChannelModel::hsl && n == 255 ? 42.0 : 42.0 * n / 255.0;
                v = static_cast<int>(static_cast<double>(p.h) * scale);
            } else if constexpr (Model == ChannelModel::hsv) {
                // Black has equal extremes and takes the 0 branch, so the division never meets mx
                // = 0.
                const float sat = p.mx == p.mn ? 0.0f : (p.mx - p.mn) / p.mx;
                v = static_cast<int>((C == 1 ? sat : p.mx) * nf);
            } else {
                const float sum = p.mx + p.mn;
                float sat = 0.0f;
                // Unequal extremes put the sum strictly between 0 and 2, so neither divisor is
                // zero. Extremes 1 and 0.5 give 0.5 / (2 - 1.5) = 1, full saturation.
                if (p.mx != p.mn)
                    sat = sum <= 1.0f ? (p.mx - p.mn) / sum : (p.mx - p.mn) / (2.0f - sum);
                v = static_cast<int>((C == 1 ? sat : sum * 0.5f) * nf);
            }
        } else if constexpr (Model == ChannelModel::ygb) {
            const int y = (R + G + B) / 3;
            // Three quarters of the difference fits one sample. Pure blue at 8 bits has mean 85,
            // so 3 x 170 / 4 + 127 = 254; its opposite, yellow, gives -127 + 127 = 0.
            if constexpr (C == 0)
                v = y;
            else if constexpr (C == 1)
                v = (3 * (B - y)) / 4 + c;
            else
                v = (3 * (G - y)) / 4 + c;
        } else {
            // Channel 1 is the blue difference and channel 2 the red one. Their lowest results lie
            // just below zero, and the cast to int truncates those to 0, so the later narrowing
            // does not wrap.
            const double b = B, g = G, r = R;
            if constexpr (C == 0)
                v = static_cast<int>((b * 0.114 + g * 0.587) + r * 0.299);
            else if constexpr (C == 1)
                v = static_cast<int>(b * 0.5 - g * 0.331264 - r * 0.16873 + c);
            else
                v = static_cast<int>(r * 0.5 - (b * 0.081312 + g * 0.418688) + c);
        }
        d[x] = static_cast<T>(v);
    }
}

template <class T>
using RowFunction = void (*)(const T*, T*, int);

// All three RGB outputs of a row at once, output k taking channel
// (C0 + k) mod 3, i.e. byte 2 - that of the pixel.
template <class T, int C0>
void split_rgb_row3(const T* s, T* d0, T* d1, T* d2, int w)
{
    // For C0 = 1 the offsets are 1, 0, 2: green, blue, then red.
    constexpr int b0 = 2 - C0 % 3;
    constexpr int b1 = 2 - (C0 + 1) % 3;
    constexpr int b2 = 2 - (C0 + 2) % 3;
    for (int x = 0; x < w; ++x) {
        d0[x] = s[4 * x + b0];
        d1[x] = s[4 * x + b1];
        d2[x] = s[4 * x + b2];
    }
}

template <class T>
using Row3Function = void (*)(const T*, T*, T*, T*, int);

template <class T>
Row3Function<T> pick_rgb_row3(int channel)
{
    switch (channel) {
    case 0:
        return split_rgb_row3<T, 0>;
    case 1:
        return split_rgb_row3<T, 1>;
    case 2:
        return split_rgb_row3<T, 2>;
    default:
        return nullptr;
    }
}

template <class T, int Model>
RowFunction<T> pick_channel(int channel)
{
    switch (channel) {
    case 0:
        return split_row<T, Model, 0>;
    case 1:
        return split_row<T, Model, 1>;
    case 2:
        return split_row<T, Model, 2>;
    default:
        return nullptr;
    }
}

// Resolves first the model, then the channel, into template arguments. Either one out of range
// gives null, which ends the output list in apply_to_region.
template <class T>
RowFunction<T> pick_row_function(int model, int channel)
{
    switch (model) {
    case ChannelModel::rgb:
        return pick_channel<T, ChannelModel::rgb>(channel);
    case ChannelModel::hsv:
        return pick_channel<T, ChannelModel::hsv>(channel);
    case ChannelModel::hsl:
        return pick_channel<T, ChannelModel::hsl>(channel);
    case ChannelModel::ygb:
        return pick_channel<T, ChannelModel::ygb>(channel);
    case ChannelModel::ycrcb:
        return pick_channel<T, ChannelModel::ycrcb>(channel);
    default:
        return nullptr;
    }
}

} // namespace

MetaChannelSplitOp::MetaChannelSplitOp(int model) : model(clamp_model(model)) {}

// Relies on the split type ids being consecutive from rgb_split in ChannelModel order.
OpTypeId MetaChannelSplitOp::inq_type_id() const
{
    return OpTypeIds::rgb_split + model;
}

int MetaChannelSplitOp::inq_secondary_id() const
{
    return split_secondary_ids[model];
}

QString MetaChannelSplitOp::inq_name() const
{
    return QObject::tr(split_names[model]);
}

QStringList MetaChannelSplitOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::channel)};
}

QString MetaChannelSplitOp::inq_description() const
{
    return QStringLiteral("Try picking another filter, change the input to one of the split out channels, then use "
                          "the complementary channel merge operation to recombine the image.");
}

PixelMapOperation* MetaChannelSplitOp::create_operation()
{
    return new ChannelSplitOp(this);
}

template <class T>
void ChannelSplitInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap* const* output_maps,
                                                   const ZIntPoint& output_position, const ZIntPoint&, int)
{
    const ZGeneralPixelMap* in = input_maps[0];
    if (!in || in->inq_bytes_per_pixel() != 4 * static_cast<int>(sizeof(T)))
        return;
    // Output k of the run holds channel (channel + k) mod 3.
    RowFunction<T> rows[3] = {};
    ZGeneralPixelMap* outs[3] = {};
    int n = 0;
    // Stops at the first output that is missing or has the wrong sample size, so the accepted ones
    // are an unbroken run from 0 and their index still gives the right channel.
    for (int k = 0; k < n_outputs && output_maps[k]; ++k) {
        const RowFunction<T> row = pick_row_function<T>(model, (channel + k) % 3);
        if (!row || output_maps[k]->inq_bytes_per_pixel() != static_cast<int>(sizeof(T)))
            break;
        rows[n] = row;
        outs[n++] = output_maps[k];
    }
    const ZIntRect& r = input_rects[0];
    const int w = r.inq_width();
    // RGB needs only copying, so with all three outputs present one loop writes them together;
    // with fewer, the general loop below serves.
    if (model == ChannelModel::rgb && n == 3) {
        const Row3Function<T> row3 = pick_rgb_row3<T>(channel);
        for (int y = 0; y < r.inq_height() && row3; ++y) {
            const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * r.x0;
            T* d[3];
            for (int k = 0; k < 3; ++k)
                d[k] = reinterpret_cast<T*>(outs[k]->inq_row(output_position.y + y)) + output_position.x;
            row3(s, d[0], d[1], d[2], w);
        }
        return;
    }
    // Each source row is read once from memory and split into every output
    // while it is in the cache.
    for (int y = 0; y < r.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * r.x0;
        for (int k = 0; k < n; ++k)
            rows[k](s, reinterpret_cast<T*>(outs[k]->inq_row(output_position.y + y)) + output_position.x, w);
    }
}

template class ChannelSplitInternalTyped<uint8_t>;
template class ChannelSplitInternalTyped<uint16_t>;

ChannelSplitOp::ChannelSplitOp(MetaChannelSplitOp* meta) : PixelMapOperation(meta), model(meta->inq_model()) {}

ChannelSplitOp::~ChannelSplitOp()
{
    delete kernel;
}

PixelMapContainerBase* ChannelSplitOp::request_output_area(int output, const ZIntRect& area, int level,
                                                           const ZIntRect& limit, ZIntRect missing[5],
                                                           ZIntRect& covered)
{
    // Translates the run's output number into the operation's. With computing = 2, run outputs 0,
    // 1, 2 are the operation's 2, 0, 1, matching the channels the kernel writes.
    return PixelMapOperation::request_output_area((computing + output) % 3, area, level, limit, missing, covered);
}

void ChannelSplitOp::create_outputs(int, PixelMapOperation*)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    PixelMapOperation* source = inq_input_source(0);
    // A refused input clears all three outputs, so no picture of a former input stays behind.
    if (!in || !source || in->inq_n_channels() != 4 || !can_connect_input(source, 0, inq_input_source_output(0))) {
        for (int i = 0; i < 3; ++i)
            clear_output(i);
        return;
    }
    create_kernel();
    for (int i = 0; i < 3; ++i)
        set_output(i, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), 1, in->inq_depth(),
                                                  split_tags[model][i], in));
}

void ChannelSplitOp::create_kernel()
{
    delete kernel;
    // Stays null when there is no input, which compute_area reports as failure.
    kernel = nullptr;
    if (const ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel = create_typed_kernel<ChannelSplitInternal, ChannelSplitInternalTyped>(in->inq_depth(), model);
}

bool ChannelSplitOp::compute_area(int level, int output, const OutputAreaMap& area)
{
    // The range is checked before the number is stored, since it later drives both rotations.
    if (!kernel || output < 0 || output > 2)
        return false;
    // The channel travels with this operation and its kernel: another split
    // computing meanwhile has its own.
    computing = output;
    kernel->set_channel(output);
    // A new kernel starts with one output, so the count is set before each run along with the
    // channel.
    kernel->set_n_outputs(3);
    if (area.inq_bounds().is_empty())
        return true;
    return run_kernel(kernel, area.inq_bounds(), level, 0, nullptr);
}
