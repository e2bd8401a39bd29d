#include "operations/blur/NoiseControlOp.h"

#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/PMOJobArea.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/containers/PixelMapContainerWrapper.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace blur_ops;

namespace {

constexpr int finest_coarse_level = 5;

// Per depth: how a colour distance is brought to the weight formula's range.
template <class T>
struct NoiseDepth;

template <>
struct NoiseDepth<uint8_t> {
    static int64_t distance(int64_t sum) { return std::min<int64_t>(sum, 16065); }
};

template <>
struct NoiseDepth<uint16_t> {
    static int64_t distance(int64_t sum) { return std::min<int64_t>(sum >> 16, 1073659905); }
};

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

void NoiseControlInternal::set_parameters(float noise_amount, float texture_control)
{
    const double a = std::clamp(static_cast<double>(noise_amount), 0.0, 1.0);
    const double t = std::clamp(static_cast<double>(texture_control), 0.0, 1.0);
    noise_k = static_cast<int>(std::pow(32.0 * a, 4.0) + 1.0);
    texture_k = static_cast<int>(t * 64.0 * 64.0 + 1.0);
    const int64_t nk = noise_k;
    weight_table.clear();
    for (int64_t w = 0; w * w <= 255 * nk; ++w)
        weight_table.push_back(static_cast<uint16_t>((nk << 8) / (w * w + nk)));
    table_k = noise_k;
}

template <class T>
void NoiseControlInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                   ZGeneralPixelMap* const* output_maps,
                                                   const ZIntPoint& output_position, const ZIntPoint&, int)
{
    for (int i = 0; i < 4; ++i)
        if (!input_maps[i] || input_maps[i]->inq_width() < 1 || input_maps[i]->inq_height() < 1)
            return;
    if (!output_maps[0])
        return;
    control_region(*input_maps[0], input_rects[0], *input_maps[1], input_rects[1], *input_maps[2], input_rects[2],
                   *input_maps[3], input_rects[3], *output_maps[0], output_position);
}

template <class T>
void NoiseControlInternalTyped<T>::control_region(const ZGeneralPixelMap& p, const ZIntRect& p_rect,
                                                  const ZGeneralPixelMap& pc, const ZIntRect& pc_rect,
                                                  const ZGeneralPixelMap& o, const ZIntRect& o_rect,
                                                  const ZGeneralPixelMap& oc, const ZIntRect& oc_rect,
                                                  ZGeneralPixelMap& out, const ZIntPoint& out_pos) const
{
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    const int d = std::clamp(level_shift, 0, 30);
    const int64_t t = (int64_t(1) << d) - 1;
    const int width = p_rect.inq_width();
    const int rows = p_rect.inq_height();
    if (width <= 0 || rows <= 0)
        return;
    ZIntRect r1 = pc_rect;
    r1.intersect(ZIntRect(0, 0, pc.inq_width() << d, pc.inq_height() << d));
    ZIntRect r3 = oc_rect;
    r3.intersect(ZIntRect(0, 0, oc.inq_width() << d, oc.inq_height() << d));
    if (r1.is_empty() || r3.is_empty())
        return;
    const int pcw = pc.inq_width();
    const int pch = pc.inq_height();
    const int ocw = oc.inq_width();
    const int och = oc.inq_height();

    // Two error rows of (width + 2) pixels x 3 channels; the first cleared.
    std::vector<int16_t> rows_a(static_cast<size_t>(width + 2) * 3, 0);
    std::vector<int16_t> rows_b(static_cast<size_t>(width + 2) * 3, 0);
    int16_t* current = rows_a.data();
    int16_t* next = rows_b.data();
    // Weights and sums in 64 bits at both depths: the minimum weight times a
    // full-scale sample passes 2^31 at 8 bits as well.
    const int64_t texture_scale = static_cast<int64_t>(texture_k) * t * t;
    const int64_t nk = noise_k;
    const bool tabled = table_k == noise_k && !weight_table.empty();
    const uint16_t* table = weight_table.data();
    const int64_t table_size = static_cast<int64_t>(weight_table.size());

    for (int r = 0; r < rows; ++r) {
        const int y = p_rect.y0 + r;
        const T* prow = reinterpret_cast<const T*>(p.inq_row(y)) + static_cast<size_t>(p_rect.x0) * 4;
        const T* orow = reinterpret_cast<const T*>(o.inq_row(o_rect.y0 + r)) + static_cast<size_t>(o_rect.x0) * 4;
        T* dst = reinterpret_cast<T*>(out.inq_row(out_pos.y + r)) + static_cast<size_t>(out_pos.x) * 4;
        int64_t carry[3] = {0, 0, 0};
        for (int k = 0; k < 6; ++k)
            next[k] = 0;

        const int yc = r1.y0 + r;
        const int v = yc >> d;
        const int64_t fy = yc & t;
        const int yc3 = r3.y0 + r;
        const int v3 = yc3 >> d;
        const int64_t vw[3] = {t - fy, t, fy};
        int prows[3];
        int orows[3];
        for (int k = 0; k < 3; ++k) {
            prows[k] = std::clamp(v - 1 + k, 0, pch - 1);
            orows[k] = std::clamp(v3 - 1 + k, 0, och - 1);
        }

        for (int c = 0; c < width; ++c) {
            const T* pp = prow + static_cast<size_t>(c) * 4;
            const T* op = orow + static_cast<size_t>(c) * 4;
            const int x = r1.x0 + c;
            const int u = x >> d;
            const int64_t fx = x & t;
            const int x3 = r3.x0 + c;
            const int u3 = x3 >> d;
            const int64_t hw[3] = {t - fx, t, fx};
            int64_t sums[3] = {0, 0, 0};
            int64_t y_total = 0;
            for (int ky = 0; ky < 3; ++ky) {
                if (vw[ky] == 0)
                    continue;
                const T* pcrow = reinterpret_cast<const T*>(pc.inq_row(prows[ky]));
                const T* ocrow = reinterpret_cast<const T*>(oc.inq_row(orows[ky]));
                for (int kx = 0; kx < 3; ++kx) {
                    const int col = u - 1 + kx;
                    const int col3 = u3 - 1 + kx;
                    if (hw[kx] == 0 || col < 0 || col >= pcw || col3 < 0 || col3 >= ocw)
                        continue;
                    const T* ctap = ocrow + static_cast<size_t>(col3) * 4;
                    int64_t dist = 0;
                    for (int ch = 0; ch < 3; ++ch) {
                        const int64_t diff = static_cast<int64_t>(ctap[ch]) - op[ch];
                        dist += diff * diff;
                    }
                    const int64_t w = NoiseDepth<T>::distance(dist);
                    const int64_t base = tabled ? (w < table_size ? table[w] : 0) : (nk << 8) / (w * w + nk);
                    const int64_t f = base * vw[ky] * hw[kx];
                    const T* ptap = pcrow + static_cast<size_t>(col) * 4;
                    for (int ch = 0; ch < 3; ++ch)
                        sums[ch] += f * ptap[ch];
                    y_total += f;
                }
            }
            const int64_t brightest = std::max({static_cast<int64_t>(pp[0]), static_cast<int64_t>(pp[1]),
                                                static_cast<int64_t>(pp[2])});
            const int64_t w_min = std::max<int64_t>(1, (brightest + M) * texture_scale / (2 * M));
            if (y_total < w_min) {
                for (int ch = 0; ch < 3; ++ch)
                    sums[ch] += (w_min - y_total) * pp[ch];
                y_total = w_min;
            }
            int16_t* e_here = current + static_cast<size_t>(c + 1) * 3;
            int16_t* n_left = next + static_cast<size_t>(c) * 3;
            int16_t* n_here = next + static_cast<size_t>(c + 1) * 3;
            int16_t* n_right = next + static_cast<size_t>(c + 2) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const int64_t xv = sums[ch] + y_total * (e_here[ch] + carry[ch]) / 256;
                int64_t value = 0;
                int64_t q = 0;
                quantise(xv, y_total, M, value, q);
                carry[ch] = 7 * q / 16;
                n_left[ch] = static_cast<int16_t>(n_left[ch] + 3 * q / 16);
                n_here[ch] = static_cast<int16_t>(n_here[ch] + 5 * q / 16);
                n_right[ch] = static_cast<int16_t>(q / 16);
                dst[static_cast<size_t>(c) * 4 + ch] = static_cast<T>(value);
            }
        }
        std::swap(current, next);
    }
}

template class NoiseControlInternalTyped<uint8_t>;
template class NoiseControlInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaNoiseControlOp::MetaNoiseControlOp()
    : amount_meta(QObject::tr("Noise Amount"), QObject::tr("Higher values are more aggressive"), false, 0.2f, 0.0f,
                  1.0f, 0.0f, 1.0f, 0.0f),
      texture_meta(QObject::tr("Texture Control"), QObject::tr("Higher values put back more texture"), false, 0.2f,
                   0.0f, 1.0f, 0.0f, 1.0f, 0.0f)
{
}

const MetaParameter* MetaNoiseControlOp::inq_parameter(int index) const
{
    switch (index) {
    case 0:
        return &amount_meta;
    case 1:
        return &texture_meta;
    default:
        return nullptr;
    }
}

int32_t MetaNoiseControlOp::inq_accepted_input_types(int) const
{
    return 4;
}

OpTypeId MetaNoiseControlOp::inq_type_id() const
{
    return OpTypeIds::noise_control;
}

QString MetaNoiseControlOp::inq_name() const
{
    return QObject::tr("Noise Control");
}

QStringList MetaNoiseControlOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::convolution)};
}

QString MetaNoiseControlOp::inq_description() const
{
    return QStringLiteral("After increasing the contrast of a picture, if noise appears, put the original picture in "
                          "input 2 and the increased contrast in input 1. ");
}

PixelMapOperation* MetaNoiseControlOp::create_operation()
{
    return new NoiseControlOp(this);
}

NoiseControlOp::NoiseControlOp(MetaNoiseControlOp* meta)
    : PixelMapOperation(meta), amount(1, &meta->amount_meta, this), texture(1, &meta->texture_meta, this)
{
}

NoiseControlOp::~NoiseControlOp() = default;

int NoiseControlOp::inq_coarse_level(int level) const
{
    int coarse = std::max(finest_coarse_level, level);
    if (const ZVirtualGeneralPixelMap* in = inq_input_map(0))
        coarse = std::max(level, std::min(coarse, std::max(in->inq_n_levels(), 1) - 1));
    return coarse;
}

int NoiseControlOp::inq_input_level(int input, int level)
{
    return input == 1 || input == 3 ? inq_coarse_level(level) : level;
}

PixelMapContainerBase* NoiseControlOp::inq_input_pixel_map(int input, int level, ZIntRect& covered)
{
    ZVirtualGeneralPixelMap* map = inq_input_map(input < 2 ? 0 : 1);
    if (!map || input < 0 || input > 3) {
        covered.set_empty();
        return nullptr;
    }
    if (input == 0 || input == 2)
        return map->inq_level_container(level, covered, input_slot);
    // The coarse level through the second view, so both levels of one map
    // are held at once.
    return map->inq_level_container(inq_coarse_level(level), covered, second_slot);
}

Parameter* NoiseControlOp::inq_parameter(int index)
{
    switch (index) {
    case 0:
        return &amount;
    case 1:
        return &texture;
    default:
        return nullptr;
    }
}

void NoiseControlOp::handle_parameter_change(Parameter*)
{
    if (ZVirtualGeneralPixelMap* out = inq_output(0))
        invalidate_output(OutputAreaMap(out->inq_rect()), -1, -1);
}

void NoiseControlOp::input_invalidated(int input, int level, const OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    OutputAreaMap copy = changed;
    if (in && !copy.bounds.is_empty()) {
        copy.bounds.inflate(2 << inq_coarse_level(0));
        copy.bounds.intersect(in->inq_rect());
    }
    PixelMapOperation::input_invalidated(input, level, copy);
}

void NoiseControlOp::create_outputs(int, PixelMapOperation*)
{
    kernel.reset();
    ZVirtualGeneralPixelMap* processed = inq_input_map(0);
    ZVirtualGeneralPixelMap* original = inq_input_map(1);
    if (!processed || !original || processed->inq_n_channels() != 4 || original->inq_n_channels() != 4 ||
        processed->inq_width() != original->inq_width() || processed->inq_height() != original->inq_height() ||
        processed->inq_depth() != original->inq_depth()) {
        clear_output(0);
        return;
    }
    kernel.reset(create_typed_kernel<NoiseControlInternal, NoiseControlInternalTyped>(processed->inq_depth()));
    if (!kernel) {
        clear_output(0);
        return;
    }
    set_output(0, new ZVirtualGeneralPixelMap(processed->inq_width(), processed->inq_height(), 4,
                                              processed->inq_depth(), processed->inq_tag(), processed));
}

bool NoiseControlOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!kernel || !out)
        return false;
    ZIntRect r;
    if (!requested_rect(*out, requested, level, r))
        return true;
    kernel->set_parameters(amount.read_value(0), texture.read_value(0));
    kernel->level_shift = inq_coarse_level(level) - level;
    return run_kernel(kernel.get(), r, level, KIM_ALL_LOCAL, nullptr);
}

void NoiseControlOp::map_input_area(int input, int& level, OutputAreaMap& changed)
{
    ZVirtualGeneralPixelMap* in = inq_input_map(0);
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!in || changed.bounds.is_empty())
        return;
    const int coarse = inq_coarse_level(level);
    ZIntRect r = changed.bounds;
    r.inflate(2 << coarse);
    r.intersect(in->inq_rect());
    if (!r.is_empty())
        (out ? out : in)->expand_rect_to_level(r, coarse);
    changed.bounds = r;
    // The unprocessed picture's selections do not reach the output.
    if (input == 1)
        changed.selection_areas.clear();
}

void NoiseControlOp::expand_request(ZIntRect& rect, int level, int)
{
    ZVirtualGeneralPixelMap* out = inq_output(0);
    if (!out)
        return;
    shrink_inside(rect, 2 << inq_coarse_level(level), *out, level);
}
