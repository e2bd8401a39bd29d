// The row frame's sample positions: span_taps works out a run of pixels'
// positions and taps ahead of the pixel loop. They must be the ones the
// pixel loop worked out for itself before (kept below as the reference),
// bit for bit, in the plain form and in the AVX2 one; a whole row must come
// out as its pixels do one by one at those positions; and the AVX2 samples
// must give the plain form's bytes.
#include "operations/place/PlaceAndMergeInternalModes.h"
#include "tests/operations/place/support/PlaceKernelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace place_test;

namespace {

// The earlier per-pixel form: pixel x of a span from xs (position su, sv)
// of length len, heading du, dv.
struct Position {
    double u;
    double v;
};

Position earlier_position(int x, float xs, float len, double su, double du, double sv, double dv)
{
    const float xf = static_cast<float>(x);
    const float t = (xf - xs) / len;
    return {su + static_cast<double>(t) * du, sv + static_cast<double>(t) * dv};
}

struct SpanCase {
    int first_x;
    int count;
    float xs;
    float len;
    double su, du, sv, dv;
    double ox, oy;
    int pw, ph;
};

std::string describe(const SpanCase& c)
{
    return "x " + std::to_string(c.first_x) + " + " + std::to_string(c.count) + ", xs " + std::to_string(c.xs) +
           ", len " + std::to_string(c.len) + ", u " + std::to_string(c.su) + " + " + std::to_string(c.du) + ", v " +
           std::to_string(c.sv) + " + " + std::to_string(c.dv) + ", map " + std::to_string(c.pw) + " x " +
           std::to_string(c.ph);
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// wide: the AVX2 form.
template <class T>
void expect_taps_as_before(const SpanCase& c, bool wide)
{
    using place_frame::SpanTaps;
    SpanTaps taps;
    for (int i0 = 0; i0 < c.count; i0 += SpanTaps::chunk) {
        const int n = std::min(SpanTaps::chunk, c.count - i0);
#if ORVENNA_WIDE_ROWS
        if (wide)
            place_frame::span_taps_avx2<T>(taps, c.first_x + i0, n, c.xs, c.len, c.su, c.du, c.sv, c.dv, c.ox, c.oy,
                                           c.pw, c.ph);
        else
#endif
            place_frame::span_taps<T>(taps, c.first_x + i0, n, c.xs, c.len, c.su, c.du, c.sv, c.dv, c.ox, c.oy,
                                      c.pw, c.ph);
        for (int j = 0; j < n; ++j) {
            const Position p = earlier_position(c.first_x + i0 + j, c.xs, c.len, c.su, c.du, c.sv, c.dv);
            const place_frame::Tap tu = place_frame::axis_tap<T>(p.u - c.ox, c.pw);
            const place_frame::Tap tv = place_frame::axis_tap<T>(p.v - c.oy, c.ph);
            const bool same = same_bits(taps.u[j], p.u) && same_bits(taps.v[j], p.v) && taps.u_own[j] == tu.own &&
                              taps.u_next[j] == tu.next && taps.u_frac[j] == tu.frac && taps.v_own[j] == tv.own &&
                              taps.v_next[j] == tv.next && taps.v_frac[j] == tv.frac;
            ASSERT_TRUE(same) << describe(c) << ", " << 8 * sizeof(T) << " bits" << (wide ? ", AVX2" : "")
                              << ", pixel " << i0 + j << ": u "
                              << taps.u[j] << " (earlier " << p.u << "), taps " << taps.u_own[j] << "/"
                              << taps.u_next[j] << "/" << taps.u_frac[j] << " and " << taps.v_own[j] << "/"
                              << taps.v_next[j] << "/" << taps.v_frac[j] << " (earlier " << tu.own << "/" << tu.next
                              << "/" << tu.frac << " and " << tv.own << "/" << tv.next << "/" << tv.frac << ")";
        }
    }
}

std::vector<SpanCase> span_cases()
{
    std::vector<SpanCase> list;
    const int maps[][2] = {{1, 1}, {2, 3}, {7, 5}, {33, 17}, {4001, 3}};
    const int counts[] = {1, 3, 63, 64, 65, 129, 4001};
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const auto& map : maps)
        for (const int count : counts) {
            const double w = map[0], h = map[1];
            // Inside the map, turned; running off both sides; steep and
            // backwards; a span whose length is a fraction of a pixel.
            list.push_back({0, count, -0.5f, float(count), 0.25, w - 0.5, 0.75, h - 1.0, 0.0, 0.0, map[0], map[1]});
            list.push_back({17, count, 16.3f, float(count) + 0.4f, -3.0 * w, 7.0 * w, 2.0 * h, -5.0 * h, 0.0, 0.0,
                            map[0], map[1]});
            list.push_back({-9, count, -9.75f, float(count) * 0.5f, w * unit(gen), -w * unit(gen) * 3.0,
                            h * unit(gen), h * unit(gen) * 2.0, 0.5, 0.25, map[0], map[1]});
            list.push_back({1000, count, 999.9f, 0.3f, w / 3.0, 1e-7, h / 3.0, -1e-7, 3.0, 1.0, map[0], map[1]});
        }
    // Positions beyond any map and not a number.
    const double inf = std::numeric_limits<double>::infinity();
    list.push_back({0, 70, -1.0f, 71.0f, -1e300, 2e300, 1e12, -1e12, 0.0, 0.0, 9, 9});
    list.push_back({0, 70, -1.0f, 71.0f, 4.0, std::nan(""), 4.0, 0.0, 0.0, 0.0, 9, 9});
    list.push_back({0, 70, -1.0f, 71.0f, inf, 0.0, -inf, 0.0, 0.0, 0.0, 9, 9});
    return list;
}

} // namespace

// Both forms: the plain one, and the AVX2 one where the processor has it.
TEST(PlaceAndMergeInternalFrame, SpanTapsAreThePixelLoopsEarlierPositionsBitForBit)
{
    for (const bool wide : {false, true}) {
        if (wide && !has_avx2_rows())
            continue;
        for (const SpanCase& c : span_cases()) {
            expect_taps_as_before<uint8_t>(c, wide);
            expect_taps_as_before<uint16_t>(c, wide);
            if (HasFatalFailure())
                return;
        }
    }
}

namespace {

// A whole row through the frame against each of its pixels alone (a span of
// one pixel at the position the earlier per-pixel form gave it): with fades
// at both ends of both axes and, masked, a mask sampled at the same taps.
template <class T, bool Masked>
void expect_row_as_its_pixels(int n, int first_x, const PlaceRowSpan& span, uint32_t seed)
{
    using K = PlaceAndMergeInternalTyped<T, std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>>;
    using Mode = place_frame::TableMode<T, merge_normal, Masked>;
    constexpr int top = sizeof(T) == 1 ? 255 : 65535;
    std::mt19937 gen(seed);
    auto random_value = [&](int, int, int) { return static_cast<int>(gen() % (top + 1)); };
    const int pw = 37, ph = 23;
    auto placed = make_map<T>(pw, ph, true, random_value);
    auto mask = make_map<T>(41, 29, false, random_value);
    K k(3, 3, 0.8f);
    k.source_rect = ZIntRect(0, 0, pw, ph);
    k.feather_u = 6.5f;
    k.feather_v = 4.25f;
    k.has_area = Masked;
    k.mask_frame = Masked ? 1 : -1;
    k.mask_rect = ZIntRect(-2, -3, 39, 26);

    std::vector<T> base(static_cast<size_t>(n) * 4);
    for (T& b : base)
        b = static_cast<T>(gen() % (top + 1));
    std::vector<T> row(base.size(), T(1));
    k.template merge_row<Mode, Masked>(span, n, first_x, 4, 4, *placed, mask.get(), base.data(), row.data(),
                                       nullptr);

    const double su = span.side_a_left ? span.ua : span.ub;
    const double sv = span.side_a_left ? span.va : span.vb;
    const double du = (span.side_a_left ? span.ub : span.ua) - su;
    const double dv = (span.side_a_left ? span.vb : span.va) - sv;
    const float len = static_cast<float>(std::fabs(static_cast<double>(span.xe - span.xs)));
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(first_x + i);
        const T* b = &base[static_cast<size_t>(i) * 4];
        std::vector<T> expected(b, b + 4);
        if (x > span.xs && x < span.xe) {
            const Position p = earlier_position(first_x + i, span.xs, len, su, du, sv, dv);
            PlaceRowSpan one;
            one.xs = -1.0f;
            one.xe = 1.0f;
            one.ua = one.ub = p.u;
            one.va = one.vb = p.v;
            one.side_a_left = true;
            k.template merge_row<Mode, Masked>(one, 1, 0, 4, 4, *placed, mask.get(), b, expected.data(), nullptr);
        }
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(row[static_cast<size_t>(i) * 4 + c], expected[static_cast<size_t>(c)])
                << 8 * sizeof(T) << " bits" << (Masked ? ", masked" : "") << ", " << n << " pixels from "
                << first_x << ", pixel " << i << " channel " << c;
    }
}

} // namespace

TEST(PlaceAndMergeInternalFrame, RowsEqualTheirPixelsAtTheEarlierPositions)
{
    struct RowCase {
        int n;
        int first_x;
        float xs, xe;
        double ua, va, ub, vb;
        bool side_a_left;
    };
    const RowCase cases[] = {
        {1, 0, -0.5f, 0.5f, 3.2, 4.1, 3.2, 4.1, true},
        {3, 5, 4.2f, 7.9f, -2.0, 1.0, 40.0, 25.0, false},
        {63, 0, -1.0f, 62.5f, 0.1, 0.2, 36.9, 22.8, true},
        {65, 10, 12.25f, 70.0f, 36.0, 0.0, 0.0, 22.5, true},
        {130, -7, -20.0f, 140.0f, -5.0, 30.0, 45.0, -8.0, false},
        {4001, 0, -0.5f, 4000.5f, 0.0, 0.0, 37.0, 23.0, true},
    };
    uint32_t seed = 1;
    for (const RowCase& c : cases) {
        PlaceRowSpan span;
        span.xs = c.xs;
        span.xe = c.xe;
        span.ua = c.ua;
        span.va = c.va;
        span.ub = c.ub;
        span.vb = c.vb;
        span.side_a_left = c.side_a_left;
        expect_row_as_its_pixels<uint8_t, false>(c.n, c.first_x, span, seed++);
        expect_row_as_its_pixels<uint8_t, true>(c.n, c.first_x, span, seed++);
        expect_row_as_its_pixels<uint16_t, false>(c.n, c.first_x, span, seed++);
        expect_row_as_its_pixels<uint16_t, true>(c.n, c.first_x, span, seed++);
        if (HasFatalFailure())
            return;
    }
}

// The samples of an 8-bit colour picture are taken eight pixels at a time
// where the processor has AVX2: every byte of every mode and variant must
// be the plain form's, over frames that turn, mirror, enlarge, shrink and
// reach outside the picture, with spans of every length modulo eight.
TEST(PlaceAndMergeInternalFrame, WideSamplesEqualThePlainOnes)
{
    if (!has_avx2_rows())
        GTEST_SKIP() << "the processor has no AVX2: only the plain form runs";
    constexpr int w = 97, h = 61, pw = 53, ph = 41;
    std::mt19937 random(7);
    // Noise over a ramp, so that neighbours differ and the channels reach
    // both ends of their range.
    auto noisy = [&](int x, int y, int c) {
        const int v = (x * 7 + y * 5 + c * 60) % 300 - 20 + static_cast<int>(random() % 41) - 20;
        return std::clamp(v, 0, 255);
    };
    const auto base_colour = make_map<uint8_t>(w, h, true, noisy);
    const auto base_grey = make_map<uint8_t>(w, h, false, noisy);
    const auto placed = make_map<uint8_t>(pw, ph, true, noisy);
    const auto mask_base = make_map<uint8_t>(w, h, false, noisy);
    const auto mask_placed = make_map<uint8_t>(pw, ph, false, noisy);
    struct Frame {
        const char* name;
        ZDoublePoint bottom_left, top_right, bottom_right, top_left;
    };
    const Frame frames[] = {
        {"level", {10.0, 8.0}, {80.5, 50.25}, {80.5, 8.0}, {10.0, 50.25}},
        {"turned", {30.0, 2.5}, {60.0, 58.0}, {88.0, 24.0}, {3.5, 37.0}},
        {"mirrored", {90.0, 55.0}, {5.0, 3.0}, {5.0, 55.0}, {90.0, 3.0}},
        {"enlarged past the edges", {-40.0, -30.0}, {140.0, 95.0}, {140.0, -30.0}, {-40.0, 95.0}},
        {"shrunk", {40.25, 20.75}, {57.0, 33.5}, {57.0, 20.75}, {40.25, 33.5}},
    };
    const struct {
        const ZGeneralPixelMap* base;
        int c1;
    } bases[] = {{base_colour.get(), 3}, {base_grey.get(), 1}};
    for (const Frame& f : frames)
        for (const auto& b : bases)
            for (int mask_frame = -1; mask_frame <= 1; ++mask_frame)
                for (int type = 0; type < merge_type_count; ++type) {
                    Place8 wide(b.c1, 3, 0.7f), plain(b.c1, 3, 0.7f);
                    plain.use_wide_rows = false;
                    const int out_type = bgra8;
                    ZGeneralPixelMap out_wide(w, h, out_type), out_plain(w, h, out_type);
                    out_wide.clear();
                    out_plain.clear();
                    ZGeneralPixelMap* mask = mask_frame == 1 ? mask_placed.get() : mask_base.get();
                    for (Place8* k : {&wide, &plain}) {
                        k->set_merge_type(type);
                        k->set_corners(f.bottom_left, f.top_right, f.bottom_right, f.top_left, pw, ph, 0);
                        k->set_source_rect(ZIntRect(0, 0, pw, ph));
                        k->set_has_area(mask_frame >= 0);
                        k->set_mask_frame(mask_frame);
                        k->set_mask_rect(ZIntRect(0, 0, mask_frame == 1 ? pw : w, mask_frame == 1 ? ph : h));
                        const Region region = whole(*b.base);
                        run(*k, const_cast<ZGeneralPixelMap&>(*b.base), *placed, mask_frame >= 0 ? mask : nullptr,
                            k == &wide ? out_wide : out_plain, region);
                    }
                    for (int y = 0; y < h; ++y)
                        ASSERT_EQ(std::memcmp(out_wide.inq_row(y), out_plain.inq_row(y), size_t(w) * 4), 0)
                            << f.name << ", base of " << b.c1 << " channels, mask frame " << mask_frame << ", mode "
                            << type << ", row " << y;
                }
}
