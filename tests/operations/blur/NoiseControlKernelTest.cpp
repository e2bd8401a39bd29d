// Noise Control's kernel against its earlier pixel-by-pixel form, kept here
// as the reference: every pixel equal at both depths, over the levels
// between the fine and the coarse maps, noise amounts, texture controls,
// sizes from 1 x 1 to 4001 x 3, coarse maps narrower than the picture and
// areas that start inside the maps (each input at its own position), in
// each register form the processor runs.
#include "operations/blur/NoiseControlOp.h"

#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/WideRows.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// The register forms this processor runs (in bits, 0 the plain loop).
std::vector<int> forms_here()
{
    // The plain loop is in the list on every processor, so the comparison still runs where neither
    // check passes. A wider form is added only after its own check, because running it on a
    // processor without those instructions would stop the test program.
    std::vector<int> forms = {0};
    if (has_avx2_fma_rows())
        forms.push_back(256);
    if (has_avx512bw_rows())
        forms.push_back(512);
    return forms;
}

// Declared without a body, so instantiating the reference for a sample type other than the two
// below fails to compile instead of using the wrong distance scale.
template <class T>
struct NoiseDepth;

template <>
struct NoiseDepth<uint8_t> {
    // The three squared differences can add up to 3 x 255^2 = 195075. The cap holds them at 16065,
    // so one channel differing by 126 (15876) still counts in full and one differing by 127
    // (16129) is capped.
    static int64_t distance(int64_t sum) { return std::min<int64_t>(sum, 16065); }
};

template <>
struct NoiseDepth<uint16_t> {
    // The sum reaches 3 x 65535^2, past 32 bits, hence the 64-bit argument. The shift brings that
    // down to 196602, and sums below 65536 become 0, which gives the tap its full weight.
    static int64_t distance(int64_t sum) { return std::min<int64_t>(sum >> 16, 1073659905); }
};

// For each pixel, o against oc decides how much each of nine coarse taps counts, and pc supplies
// the colours that are averaged. The pixel of p fills in where the taps weigh too little, and the
// rounding error is spread to later pixels. Three channels are written; the fourth stays as the
// caller left it. The coarse rectangles are given in fine pixels, not in coarse ones.
template <class T>
void reference_control(const NoiseControlInternal& k, const ZGeneralPixelMap& p, const ZIntRect& p_rect,
                       const ZGeneralPixelMap& pc, const ZIntRect& pc_rect, const ZGeneralPixelMap& o,
                       const ZIntRect& o_rect, const ZGeneralPixelMap& oc, const ZIntRect& oc_rect,
                       ZGeneralPixelMap& out, const ZIntPoint& out_pos)
{
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    const int d = std::clamp(k.level_shift, 0, 30);
    // Serves both as the mask for the position inside a coarse pixel and as the full weight of the
    // middle tap: 15 at level 4.
    const int64_t t = (int64_t(1) << d) - 1;
    const int width = p_rect.inq_width();
    const int rows = p_rect.inq_height();
    if (width <= 0 || rows <= 0)
        return;
    // Clipping can move the start or leave nothing to do, but it does not shorten the loops, which
    // run over the size of p_rect. Pixels past the right side of a coarse map are dealt with tap
    // by tap.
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
    const int64_t texture_scale = static_cast<int64_t>(k.texture_k) * t * t;
    const int64_t nk = k.noise_k;
    // The table holds for one noise_k only. If it was made for another value, or is empty, each
    // tap divides instead.
    const bool tabled = k.table_k == k.noise_k && !k.weight_table.empty();
    const uint16_t* table = k.weight_table.data();
    const int64_t table_size = static_cast<int64_t>(k.weight_table.size());

    for (int r = 0; r < rows; ++r) {
        const int y = p_rect.y0 + r;
        const T* prow = reinterpret_cast<const T*>(p.inq_row(y)) + static_cast<size_t>(p_rect.x0) * 4;
        const T* orow = reinterpret_cast<const T*>(o.inq_row(o_rect.y0 + r)) + static_cast<size_t>(o_rect.x0) * 4;
        T* dst = reinterpret_cast<T*>(out.inq_row(out_pos.y + r)) + static_cast<size_t>(out_pos.x) * 4;
        int64_t carry[3] = {0, 0, 0};
        // Only the first two pixel slots need clearing. Each later slot is first assigned as a
        // lower right neighbour and then added to, while these two are only ever added to and
        // would otherwise keep errors from an older row.
        for (int i = 0; i < 6; ++i)
            next[i] = 0;

        const int yc = r1.y0 + r;
        const int v = yc >> d;
        const int64_t fy = yc & t;
        const int yc3 = r3.y0 + r;
        const int v3 = yc3 >> d;
        // The three weights add up to 2t. At level 4, yc = 37 gives v = 2 and fy = 5, so coarse
        // rows 1, 2 and 3 weigh 10, 15 and 5. The fraction comes from the pc position alone; oc's
        // position only selects its taps.
        const int64_t vw[3] = {t - fy, t, fy};
        int prows[3];
        int orows[3];
        for (int i = 0; i < 3; ++i) {
            // Rows past the top or bottom repeat the edge row and keep their weight, whereas
            // columns past the sides are dropped below. The two edges therefore behave
            // differently, and a faster form has to copy both.
            prows[i] = std::clamp(v - 1 + i, 0, pch - 1);
            orows[i] = std::clamp(v3 - 1 + i, 0, och - 1);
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
                    // A tap is a pair, one pixel from each coarse map, so it is skipped when
                    // either column is outside its own map. The lost weight is also missing from
                    // y_total, so the average stays normalised.
                    if (hw[kx] == 0 || col < 0 || col >= pcw || col3 < 0 || col3 >= ocw)
                        continue;
                    const T* ctap = ocrow + static_cast<size_t>(col3) * 4;
                    int64_t dist = 0;
                    for (int ch = 0; ch < 3; ++ch) {
                        const int64_t diff = static_cast<int64_t>(ctap[ch]) - op[ch];
                        dist += diff * diff;
                    }
                    const int64_t w = NoiseDepth<T>::distance(dist);
                    // The weight is 256 for equal colours, about half that where w * w equals nk,
                    // and 0 once w * w passes 255 nk. With nk = 1, w = 15 gives 256 / 226 = 1 and
                    // w = 16 gives 256 / 257 = 0. Distances past the end of the table therefore
                    // count as 0.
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
            // The minimum runs from half of texture_scale for a black pixel to all of it for a
            // full-scale one. The lower limit of 1 keeps the divisor from being 0 when no tap
            // counts.
            const int64_t w_min = std::max<int64_t>(1, (brightest + M) * texture_scale / (2 * M));
            // The pixel itself makes up the missing weight: with y_total 100 and w_min 400 it
            // counts for 300 parts of 400. If all taps weigh nothing, the result is the pixel's
            // own colour plus the diffused error.
            if (y_total < w_min) {
                for (int ch = 0; ch < 3; ++ch)
                    sums[ch] += (w_min - y_total) * pp[ch];
                y_total = w_min;
            }
            // Slots are shifted by one pixel, so the lower left neighbour of the first pixel and
            // the lower right one of the last fall into the padding and need no edge test.
            int16_t* e_here = current + static_cast<size_t>(c + 1) * 3;
            int16_t* n_left = next + static_cast<size_t>(c) * 3;
            int16_t* n_here = next + static_cast<size_t>(c + 1) * 3;
            int16_t* n_right = next + static_cast<size_t>(c + 2) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                // Errors are held in 1/256 of a level; multiplying by y_total / 256 brings them to
                // the scale of the sums before the division.
                const int64_t xv = sums[ch] + y_total * (e_here[ch] + carry[ch]) / 256;
                int64_t value = 0;
                int64_t q = 0;
                NoiseControlInternal::quantise(xv, y_total, M, value, q);
                // Floyd-Steinberg shares, each truncated: q = 255 gives 111, 47, 79 and 15, so 3
                // of the 255 are dropped. A faster form must truncate each share separately to
                // stay equal.
                carry[ch] = 7 * q / 16;
                n_left[ch] = static_cast<int16_t>(n_left[ch] + 3 * q / 16);
                n_here[ch] = static_cast<int16_t>(n_here[ch] + 5 * q / 16);
                // Assigned, not added: this pixel is the first to reach that slot, and the
                // assignment wipes what the swapped row still held.
                n_right[ch] = static_cast<int16_t>(q / 16);
                dst[static_cast<size_t>(c) * 4 + ch] = static_cast<T>(value);
            }
        }
        std::swap(current, next);
    }
}

template <class T>
void expect_same_as_reference(int type)
{
    struct Size {
        int w, h;
    };
    struct Start {
        int px, py, pcx, pcy, ox, oy, ocx, ocy;
    };
    // The second start puts the coarse maps at different columns, 5 and 11. At level 3 these are
    // coarse columns 0 and 1 with fractions 5 and 3, so a kernel that mixed up the two positions
    // would differ.
    const Start starts[] = {{0, 0, 0, 0, 0, 0, 0, 0}, {3, 1, 5, 2, 3, 1, 11, 3}, {0, 0, 9, 0, 0, 0, 2, 1}};
    for (const Size size : {Size{1, 1}, Size{9, 3}, Size{37, 5}, Size{64, 40}, Size{4001, 3}})
        for (const int shift : {1, 3, 4, 6, 7})
            for (const bool narrow : {false, true})
                for (const Start& st : starts)
                    for (const float amount : {0.05f, 0.3f, 1.0f})
                        for (const float texture : {0.0f, 0.4f}) {
                            SCOPED_TRACE(testing::Message()
                                         << sizeof(T) * 8 << " bits, " << size.w << " x " << size.h << ", shift "
                                         << shift << (narrow ? ", narrow coarse maps" : "") << ", start "
                                         << st.pcx << "," << st.ocx << ", amount " << amount << ", texture "
                                         << texture);
                            const int w = size.w + st.px;
                            const int h = size.h + st.py;
                            const auto p = make_pattern(w, h, type, 3);
                            const auto o = make_pattern(w + st.ox, h + st.oy, type, 9);
                            // Narrow coarse maps end inside the area, so
                            // taps fall off their right side.
                            const int cw = narrow ? std::max(1, (size.w >> shift) / 2) : (w >> shift) + 3;
                            // With a 1 x 1 size, level 1 and the start at column 9, the narrow map
                            // covers fine columns 0 and 1 only. The clipped area is then empty,
                            // and the kernel has to leave the output untouched as the reference
                            // does.
                            const int ch = std::max(1, (h >> shift) + 3);
                            const auto pc = make_pattern(cw, ch, type, 5);
                            // One column wider than pc, so the two right-hand limits differ and
                            // each has to be tested against its own map.
                            const auto oc = make_pattern(cw + 1, ch, type, 7);
                            const ZIntRect p_rect(st.px, st.py, st.px + size.w, st.py + size.h);
                            const ZIntRect pc_rect(st.pcx, st.pcy, st.pcx + size.w, st.pcy + size.h);
                            const ZIntRect o_rect(st.ox, st.oy, st.ox + size.w, st.oy + size.h);
                            const ZIntRect oc_rect(st.ocx, st.ocy, st.ocx + size.w, st.ocy + size.h);
                            // The reference reads its parameters and weight table from this same
                            // kernel, so a wrong table would not show here;
                            // WeightTableMatchesDividingForEveryTap compares the table with the
                            // division.
                            NoiseControlInternalTyped<T> kernel;
                            kernel.set_parameters(amount, texture);
                            kernel.level_shift = shift;
                            // The area is written at (1, 1), leaving a free column on each side
                            // and a free row on top. Since whole maps are compared, a write
                            // outside the area there shows up too.
                            auto b = make_flat(size.w + 2, size.h + 1, type, 0);
                            reference_control<T>(kernel, *p, p_rect, *pc, pc_rect, *o, o_rect, *oc, oc_rect, *b,
                                                 ZIntPoint(1, 1));
                            for (const int form : forms_here()) {
                                SCOPED_TRACE(testing::Message() << "form " << form);
                                kernel.widest_form = form;
                                // A fresh map for each form, so pixels that one form fails to
                                // write cannot pass on the strength of the previous form's result.
                                auto a = make_flat(size.w + 2, size.h + 1, type, 0);
                                kernel.control_region(*p, p_rect, *pc, pc_rect, *o, o_rect, *oc, oc_rect, *a,
                                                      ZIntPoint(1, 1));
                                ASSERT_EQ(max_difference(*a, *b, 4), 0);
                            }
                        }
}

TEST(NoiseControlKernelTest, SameAsTheEarlierFormEverywhere)
{
    expect_same_as_reference<uint8_t>(bgra8);
    expect_same_as_reference<uint16_t>(bgra16);
}

// The pictures above are noise, whose taps mostly weigh nothing; here
// smooth pictures (the weights count), flat ones at 0 and at full scale
// (sums at the ends of their range, quotients at full scale) and a processed
// picture far brighter than its original, over the wide form's levels and
// the texture controls from none (totals below 256) to all.
TEST(NoiseControlKernelTest, SameAsTheEarlierFormOnSmoothAndFlatPictures)
{
    struct Pictures {
        const char* name;
        std::unique_ptr<ZGeneralPixelMap> p, o;
    };
    // Both sizes are odd, so at every level tested the last coarse column and row cover only part
    // of a block.
    const int w = 203;
    const int h = 37;
    std::vector<Pictures> sets;
    sets.push_back({"scene", make_scene(w, h, bgra8), make_scene(w, h, bgra8)});
    sets.push_back({"scene over noise", make_scene(w, h, bgra8), make_pattern(w, h, bgra8, 4)});
    sets.push_back({"black", make_flat(w, h, bgra8, 0), make_flat(w, h, bgra8, 0)});
    sets.push_back({"white", make_flat(w, h, bgra8, 255), make_flat(w, h, bgra8, 255)});
    sets.push_back({"white over black", make_flat(w, h, bgra8, 255), make_flat(w, h, bgra8, 0)});
    sets.push_back({"noise over white", make_pattern(w, h, bgra8, 2), make_flat(w, h, bgra8, 255)});
    for (const Pictures& set : sets)
        for (const int shift : {1, 2, 4, 5, 6})
            for (const float amount : {0.0f, 0.1f, 0.25f, 0.6f, 1.0f})
                for (const float texture : {0.0f, 0.01f, 0.2f, 1.0f}) {
                    SCOPED_TRACE(testing::Message() << set.name << ", shift " << shift << ", amount " << amount
                                                    << ", texture " << texture);
                    // Room for the tap to the right of the last pixel: at level 4, column 202 lies
                    // in coarse column 12 and its right-hand tap in column 13, the last of the 14.
                    const int cw = (w >> shift) + 2;
                    const int ch = (h >> shift) + 2;
                    ZGeneralPixelMap pc(cw, ch, bgra8);
                    ZGeneralPixelMap oc(cw, ch, bgra8);
                    pc.reduce_blocks_from(*set.p, ZIntRect(0, 0, w, h), 1 << shift);
                    oc.reduce_blocks_from(*set.o, ZIntRect(0, 0, w, h), 1 << shift);
                    const ZIntRect whole(0, 0, w, h);
                    NoiseControlInternalTyped<uint8_t> kernel;
                    kernel.set_parameters(amount, texture);
                    kernel.level_shift = shift;
                    auto b = make_flat(w, h, bgra8, 0);
                    reference_control<uint8_t>(kernel, *set.p, whole, pc, whole, *set.o, whole, oc, whole, *b,
                                               ZIntPoint(0, 0));
                    for (const int form : forms_here()) {
                        SCOPED_TRACE(testing::Message() << "form " << form);
                        kernel.widest_form = form;
                        auto a = make_flat(w, h, bgra8, 0);
                        kernel.control_region(*set.p, whole, pc, whole, *set.o, whole, oc, whole, *a,
                                              ZIntPoint(0, 0));
                        ASSERT_EQ(max_difference(*a, *b, 4), 0);
                    }
                }
}

// The division-free step against the dividing one: every error a row can
// carry in (and some beyond), totals from 256 up to 2^31 - 1, sums at 0, at
// and around every multiple of the total over 256 near the ends, at full
// scale and past it, and random ones.
TEST(NoiseControlKernelTest, SplitStepEqualsTheDividingStep)
{
    std::mt19937_64 rng(11);
    // With the sum in 1/256 of a level, the error adds directly to the quotient, less one when the
    // truncation of total * e / 256 borrows from the remainder. For s = 300, total = 300 and e =
    // 1, the quotient is 256 with remainder 0; the truncation drops 44, so the result is 256 + 1 -
    // 1 = 256: value 1, q 0. The low byte of the total is enough to find that 44, and a total of
    // at least 256 keeps the borrow to one.
    auto check = [](int64_t s, int64_t total, int32_t e) {
        int64_t expected_value = 0;
        int64_t expected_q = 0;
        NoiseControlInternal::quantise(s + total * e / 256, total, 255, expected_value, expected_q);
        const int64_t b = s << 8;
        // The expected results are never negative, so an output left unset fails the comparison.
        int32_t value = -1;
        int32_t q = -1;
        NoiseControlInternal::split_step(static_cast<int32_t>(total & 255), static_cast<int32_t>(b / total),
                                         static_cast<int32_t>(b % total), e, value, q);
        ASSERT_EQ(value, expected_value) << s << " / " << total << " error " << e;
        ASSERT_EQ(q, expected_q) << s << " / " << total << " error " << e;
    };
    std::vector<int32_t> errors;
    // The most a pixel can receive is 111 + 47 + 79 + 15 = 252, so this range covers every real
    // case with some to spare.
    for (int32_t e = 0; e <= 300; ++e)
        errors.push_back(e);
    // 32767 is the largest value an int16_t error row can hold.
    for (const int32_t e : {1000, 4095, 32767})
        errors.push_back(e);
    // Totals with a low byte of 0, such as 256 and 65536, never need the borrow; those with 255,
    // such as 511 and 2147483647, have the largest low byte.
    std::vector<int64_t> totals = {256, 257, 300, 511, 512, 961, 4097, 65535, 65536, 230400, (1 << 24) - 1,
                                   int64_t(1) << 24, 2147483647};
    std::uniform_int_distribution<int64_t> random_total(256, 2147483647);
    for (int i = 0; i < 40; ++i)
        totals.push_back(random_total(rng));
    for (const int64_t total : totals) {
        std::vector<int64_t> sums = {0, 1, 2, total - 1, total, 255 * total - 1, 255 * total, 255 * total + 1,
                                     256 * total - 1, 256 * total};
        // Here k counts 1/256 of a level, so 65280 is full scale (255 x 256). One below and one
        // above each multiple catch a quotient that is off by one.
        for (int64_t k : {1, 2, 3, 128, 254, 255, 65279, 65280})
            for (int64_t d : {-1, 0, 1})
                sums.push_back(std::max<int64_t>(0, k * total / 256 + d));
        std::uniform_int_distribution<int64_t> random_sum(0, 255 * total);
        for (int i = 0; i < 20; ++i)
            sums.push_back(random_sum(rng));
        for (const int64_t s : sums)
            for (const int32_t e : errors)
                check(s, total, e);
    }
}

} // namespace
