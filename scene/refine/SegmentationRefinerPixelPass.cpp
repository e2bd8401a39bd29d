// The pixel pass: for every full-resolution pixel of the refined rectangle,
// the two most likely classes and their alphas, from the soft class maps,
// the photo's colours near the pixel, the sky envelopes (sky through trees),
// the horizon band, the sky edge and the small-object colour tables.
//
// Alphas are computed on 0..M (255 for 8-bit photos, 65535 for 16-bit ones)
// and written to the 8-bit alpha layers rounded. Colours compared, placed
// between the envelopes or measured for distances are on the 8-bit scale.
#include "scene/refine/SegmentationRefiner.h"

#include "scene/refine/SegmentationRefinerInternal.h"

#include "foundation/system/ZProcessor.h"
#include "pixelmaps/filters/IntSqrt.h"

#include <immintrin.h>

#include <cmath>

namespace {

struct Layer {
    int cls = 0;
    int64_t alpha = 0;
};

// At most three (class, weight) entries, largest weight first.
struct CandidateList {
    Layer entries[3];
    int n = 0;

    void add(int cls, int64_t w)
    {
        for (int i = 0; i < n; ++i)
            if (entries[i].cls == cls) {
                entries[i].alpha += w;
                return;
            }
        int at = n;
        for (int i = 0; i < n; ++i)
            if (entries[i].alpha < w) {
                at = i;
                break;
            }
        if (at >= 3)
            return;
        for (int i = std::min(n, 2); i > at; --i)
            entries[i] = entries[i - 1];
        entries[at] = {cls, w};
        n = std::min(n + 1, 3);
    }
    // Removes the entry of the class; its weight, 0 when absent.
    int64_t take(int cls)
    {
        for (int i = 0; i < n; ++i)
            if (entries[i].cls == cls) {
                const int64_t w = entries[i].alpha;
                for (int j = i; j + 1 < n; ++j)
                    entries[j] = entries[j + 1];
                --n;
                return w;
            }
        return 0;
    }
    void rescale_without(int64_t w, int64_t m)
    {
        if (w == m)
            return;
        for (int i = 0; i < n; ++i)
            entries[i].alpha = m * entries[i].alpha / (m - w);
    }
};

constexpr int64_t no_distance = 4096000;

// Where a line through two points crosses row y, truncated; for a
// horizontal line -1 below it and width + 1 on or above it.
int crossing(double x1, double y1, double x2, double y2, int y, int width)
{
    if (y1 == y2)
        return double(y) > y1 ? -1 : width + 1;
    const double x = x1 + (double(y) - y1) * (x2 - x1) / (y2 - y1);
    // Far outside the row every crossing means the same.
    return int(std::clamp(x, -2.0, double(width) + 2.0));
}

// The sharp edges' colour vote while one sample reads its taps: every
// class's sum of squared colour distance times weight and its sum of
// weights. Neighbouring taps mostly share their voter: that voter's sums are
// kept at hand while it lasts and added to its class when another comes.
struct VoteSums {
    int64_t* sum;
    int64_t* weight;
    int run_voter = 0;
    int64_t run_sum = 0;
    int64_t run_weight = 0;

    void add(int voter, int64_t s, int64_t w)
    {
        if (voter != run_voter) {
            sum[run_voter] += run_sum;
            weight[run_voter] += run_weight;
            run_voter = voter;
            run_sum = run_weight = 0;
        }
        run_sum += s;
        run_weight += w;
    }
    void finish()
    {
        sum[run_voter] += run_sum;
        weight[run_voter] += run_weight;
    }
};

// One row of taps: px, px + step, ... below px_end on a photo row, with
// the voter words of their working row (from working column vx0, as
// PassSettings has them) and every class's soft row for the taps with
// several voters.
struct TapRow {
    int px = 0;
    int px_end = 0;
    int step = 1;
    int level = 0;
    int vx0 = 0;
    const uint32_t* words = nullptr;
    const uint8_t* const* soft_rows = nullptr;
    size_t n_classes = 0;
};

template <class T>
void vote_tap_row(const T* nrow, const TapRow& t, int blue, int green, int red, VoteSums& v)
{
    constexpr int colour_shift = sizeof(T) == 1 ? 0 : 8;
    for (int px = t.px; px < t.px_end; px += t.step) {
        const int wpx = px >> t.level;
        const uint32_t word = t.words[wpx - t.vx0];
        const int tap_voter = int(word & 0xFFFF);
        if (tap_voter == SegmentationRefinerVoters::no_voter)
            continue;
        const T* other = nrow + size_t(px) * 4;
        const int db = blue - (other[0] >> colour_shift);
        const int dg = green - (other[1] >> colour_shift);
        const int dr = red - (other[2] >> colour_shift);
        const int64_t e = db * db + dg * dg + dr * dr;
        if (tap_voter != SegmentationRefinerVoters::several_voters) {
            const int64_t weight = colour_vote_weight(int((word >> 16) & 0xFF), e);
            v.add(tap_voter, e * weight, weight);
            continue;
        }
        for (size_t k = 0; k < t.n_classes; ++k) {
            const int a = t.soft_rows[k][wpx];
            if (a <= 128)
                continue;
            const int64_t weight = colour_vote_weight(a, e);
            v.sum[k] += e * weight;
            v.weight[k] += weight;
        }
    }
}

// The same for an 8-bit photo, eight taps at a time in AVX2 lanes. Every
// figure fits 32 bits: the squared distance e is below 2^18, and the weight
// floor(n / d) with n = (a - 127) x 128 and d = e / 256 + 1 (at least 1)
// times e stays below 256 n, at most 2^22. The quotient is taken in single
// precision: with n below 2^24 the rounded quotient never reaches the next
// whole number, so truncating it gives floor(n / d) exactly, as the table of
// reciprocals does. The sums do not depend on the order the taps come in:
// the lanes hold the taps in the order their pixels are unpacked.
__attribute__((target("avx2"))) void vote_tap_row_avx2(const uint8_t* nrow, const TapRow& t, int full_w, int blue,
                                                        int green, int red, VoteSums& v)
{
    // Which tap each lane holds: eight pixels read one after the other,
    // the even of two such reads, or the first of each half of four.
    const __m256i order = t.step == 2   ? _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)
                          : t.step == 4 ? _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)
                                        : _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const bool unpacked = t.step == 1 || t.step == 2 || t.step == 4;
    const __m256i lane_columns = _mm256_mullo_epi32(order, _mm256_set1_epi32(t.step));
    const __m256i own_lo = _mm256_set1_epi32(blue | (red << 16));
    const __m256i own_hi = _mm256_set1_epi32(green);
    const __m256i byte_pairs = _mm256_set1_epi32(0x00FF00FF);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i low_word = _mm256_set1_epi32(0xFFFF);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i no_voter = _mm256_set1_epi32(SegmentationRefinerVoters::no_voter);
    const __m256i several = _mm256_set1_epi32(SegmentationRefinerVoters::several_voters);
    const __m128i level_shift = _mm_cvtsi32_si128(t.level);
    int px = t.px;
    // Eight taps reach less than eight working pixels from the first one's.
    for (; px + 7 * t.step < t.px_end && 7 * t.step < (8 << t.level); px += 8 * t.step) {
        const int first_column = px >> t.level;
        const __m256i at = _mm256_sub_epi32(
            _mm256_srl_epi32(_mm256_add_epi32(_mm256_set1_epi32(px), lane_columns), level_shift),
            _mm256_set1_epi32(first_column));
        const __m256i word = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.words + (first_column - t.vx0))), at);
        const __m256i voter = _mm256_and_si256(word, low_word);
        const __m256i absent = _mm256_cmpeq_epi32(voter, no_voter);
        const int absent_bits = _mm256_movemask_ps(_mm256_castsi256_ps(absent));
        if (absent_bits == 0xFF)
            continue;
        if (!_mm256_testz_si256(_mm256_cmpeq_epi32(voter, several), _mm256_cmpeq_epi32(voter, voter))) {
            // A tap with several voters asks every class: as one by one.
            TapRow part = t;
            part.px = px;
            part.px_end = px + 8 * t.step;
            vote_tap_row(nrow, part, blue, green, red, v);
            continue;
        }
        const uint8_t* p = nrow + size_t(px) * 4;
        __m256i pixels;
        if (unpacked && px + 8 * t.step <= full_w) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            if (t.step == 1) {
                pixels = v0;
            } else if (t.step == 2) {
                const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
                pixels = _mm256_castps_si256(
                    _mm256_shuffle_ps(_mm256_castsi256_ps(v0), _mm256_castsi256_ps(v1), _MM_SHUFFLE(2, 0, 2, 0)));
            } else {
                const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
                const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
                const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
                pixels = _mm256_unpacklo_epi64(_mm256_unpacklo_epi32(v0, v1), _mm256_unpacklo_epi32(v2, v3));
            }
        } else {
            pixels = _mm256_i32gather_epi32(reinterpret_cast<const int*>(p), lane_columns, 4);
        }
        const __m256i soft = _mm256_and_si256(_mm256_srli_epi32(word, 16), low_byte);
        // Blue and red in the words of one lane, green in the other's.
        const __m256i d_lo = _mm256_sub_epi16(own_lo, _mm256_and_si256(pixels, byte_pairs));
        const __m256i d_hi = _mm256_sub_epi16(own_hi, _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low_byte));
        const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(d_lo, d_lo), _mm256_madd_epi16(d_hi, d_hi));
        const __m256i n = _mm256_slli_epi32(_mm256_sub_epi32(soft, _mm256_set1_epi32(127)), 7);
        const __m256i d = _mm256_add_epi32(_mm256_srli_epi32(e, 8), one);
        __m256i weight = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d)));
        weight = _mm256_andnot_si256(absent, _mm256_max_epi32(weight, one));
        const __m256i product = _mm256_mullo_epi32(e, weight);
        alignas(32) int32_t voters[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(voters), voter);
        const int first = __builtin_ctz(unsigned(~absent_bits) & 0xFFu);
        const __m256i same = _mm256_or_si256(_mm256_cmpeq_epi32(voter, _mm256_set1_epi32(voters[first])), absent);
        if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF) {
            // One voter: the lanes added up.
            __m256i both = _mm256_hadd_epi32(product, weight);
            both = _mm256_hadd_epi32(both, both);
            const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
            v.add(voters[first], _mm_cvtsi128_si32(sums), _mm_extract_epi32(sums, 1));
            continue;
        }
        alignas(32) int32_t products[8], weights[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(products), product);
        _mm256_store_si256(reinterpret_cast<__m256i*>(weights), weight);
        for (int i = 0; i < 8; ++i)
            if (!(absent_bits >> i & 1))
                v.add(voters[i], products[i], weights[i]);
    }
    TapRow rest = t;
    rest.px = px;
    vote_tap_row(nrow, rest, blue, green, red, v);
}

}  // namespace

void SegmentationRefiner::find_voters(PassSettings& s) const
{
    const ZIntRect& r = s.r;
    s.voter_rect = ZIntRect(std::max(r.x0 - s.reach, 0) >> level, std::max(r.y0 - s.reach, 0) >> level,
                            (std::min(r.x1 - 1 + s.reach, photo_width - 1) >> level) + 1,
                            (std::min(r.y1 - 1 + s.reach, photo_height - 1) >> level) + 1);
    const ZIntRect& v = s.voter_rect;
    const size_t n = size_t(v.inq_width()) * size_t(v.inq_height());
    s.voter.resize(n + PassSettings::spare, PassSettings::no_voter);
    const size_t n_classes = s.soft.size();
    run_rows(v.inq_height(), [&](int a, int b) {
        for (int wy = v.y0 + a; wy < v.y0 + b; ++wy) {
            uint32_t* out = s.voter.data() + size_t(wy - v.y0) * size_t(v.inq_width());
            std::fill_n(out, v.inq_width(), uint32_t(PassSettings::no_voter));
            for (size_t k = 0; k < n_classes; ++k) {
                const uint8_t* soft = s.soft[k]->inq_row(wy);
                for (int wx = v.x0; wx < v.x1; ++wx) {
                    const uint32_t a_k = soft[wx];
                    if (a_k <= 128)
                        continue;
                    const size_t i = size_t(wx - v.x0);
                    const uint32_t voter = (out[i] & 0xFFFF) == PassSettings::no_voter ? uint32_t(k)
                                                                                        : PassSettings::several_voters;
                    out[i] = voter | a_k << 16;
                }
            }
            // Deep inside one class: the first full one that is no companion.
            for (int wx = v.x0; wx < v.x1; ++wx) {
                uint32_t& word = out[size_t(wx - v.x0)];
                const uint32_t voter = word & 0xFFFF;
                int inside = -1;
                if (voter == PassSettings::several_voters) {
                    for (size_t k = 0; k < n_classes && inside < 0; ++k)
                        if (s.soft[k]->inq_row(wy)[wx] == 255 && int(k) != s.pos_tree_sky &&
                            int(k) != s.pos_silhouette_sky)
                            inside = int(k);
                } else if (voter != PassSettings::no_voter && (word >> 16) == 255 && int(voter) != s.pos_tree_sky &&
                           int(voter) != s.pos_silhouette_sky) {
                    inside = int(voter);
                }
                word |= uint32_t(inside + 1) << 24;
            }
        }
    }, int64_t(v.inq_width()) * int64_t(std::max<size_t>(n_classes, 1)));
}

template <class T>
void SegmentationRefiner::pixel_row(const PassSettings& s, int y, int x0, uint8_t* const out_class[2],
                                    uint8_t* const out_alpha[2]) const
{
    constexpr int colour_shift = sizeof(T) == 1 ? 0 : 8;
    constexpr int cell_shift = sizeof(T) == 1 ? 4 : 12;
    const int64_t m = s.m;
    const int full_w = image->inq_width(), full_h = image->inq_height();
    const int wy = y >> level;
    const int ny = std::min(wy + 1, work_height - 1);
    const int fy = y - (wy << level);
    const int big_n = 1 << level;
    const int sample_step = 1 << s.sample_level;
    const size_t n_classes = s.soft.size();

    const int upper_x = crossing(s.ux1, s.uy1, s.ux2, s.uy2, y, full_w);
    const int lower_x = crossing(s.lx1, s.ly1, s.lx2, s.ly2, y, full_w);

    const T* photo_row = reinterpret_cast<const T*>(image->inq_row(y));
    const uint8_t* edge_row = edge_softness->inq_row(wy);
    const uint8_t* objects_row = small_objects->inq_row(wy);
    const uint8_t* upper_row = upper_envelope->inq_row(wy);
    const uint8_t* lower_row = lower_envelope->inq_row(wy);
    std::vector<const uint8_t*> soft_row(n_classes), soft_next(n_classes);
    for (size_t k = 0; k < n_classes; ++k) {
        soft_row[k] = s.soft[k]->inq_row(wy);
        soft_next[k] = s.soft[k]->inq_row(ny);
    }
    std::vector<int64_t> dist_sum(n_classes), dist_weight(n_classes);
    // The soft rows of one row of taps.
    std::vector<const uint8_t*> tap_rows(n_classes);
    const int64_t half = m / 2;
    const int vx0 = s.voter_rect.x0;
    const uint32_t* voters = s.voter_row(wy);
    // A sky-only pass passes over pixels without sky, but for those it
    // computes whole.
    const bool sky_only_row = s.sky_only && !(y >= s.whole.y0 && y < s.whole.y1);
    const bool wide_vote = is_avx2_available();

    for (int x = s.r.x0; x < s.r.x1; x += sample_step) {
        const int wx = x >> level;
        const bool sky_only = s.sky_only && (sky_only_row || x < s.whole.x0 || x >= s.whole.x1);
        // Inside a class the pixel needs nothing but its class, unless the
        // horizon, the sky-only pass or painted small objects look at it.
        const bool plain_inside = !sky_only && !s.use_horizon;

        const uint32_t deep = voters[wx - vx0] >> 24;
        const int inside = int(deep) - 1;
        if (inside >= 0 && plain_inside && objects_row[wx] == 0) {
            // Every sample of the row inside this working pixel and the
            // next ones deep inside the same class, which a pass that
            // looks at no sky-only area takes alike.
            int wend = wx + 1;
            if (!s.sky_only)
                while (wend < work_width && (wend << level) < s.r.x1 && voters[wend - vx0] >> 24 == deep &&
                       objects_row[wend] == 0)
                    ++wend;
            const uint8_t cls = uint8_t(std::clamp(s.soft_class[size_t(inside)], 0, 255));
            const int end = std::min(s.r.x1, wend << level);
            if (sample_step == 1) {
                if (s.n_layers > 0) {
                    std::fill(out_class[0] + (x - x0), out_class[0] + (end - x0), cls);
                    std::fill(out_alpha[0] + (x - x0), out_alpha[0] + (end - x0), uint8_t(255));
                }
                if (s.n_layers > 1) {
                    std::fill(out_class[1] + (x - x0), out_class[1] + (end - x0), uint8_t(0));
                    std::fill(out_alpha[1] + (x - x0), out_alpha[1] + (end - x0), uint8_t(0));
                }
                x = end;
            } else if (s.n_layers > 1) {
                for (; x < end; x += sample_step) {
                    out_class[0][x - x0] = cls;
                    out_alpha[0][x - x0] = 255;
                    out_class[1][x - x0] = 0;
                    out_alpha[1][x - x0] = 0;
                }
            } else {
                for (; x < end; x += sample_step) {
                    out_class[0][x - x0] = cls;
                    out_alpha[0][x - x0] = 255;
                }
            }
            x -= sample_step;
            continue;
        }

        const int nx = std::min(wx + 1, work_width - 1);
        const int fx = x - (wx << level);
        const T* pixel = photo_row + size_t(x) * 4;
        const int blue = pixel[0] >> colour_shift, green = pixel[1] >> colour_shift, red = pixel[2] >> colour_shift;

        Layer layer[2] = {{out_class[0][x - x0], 0}, {out_class[1][x - x0], 0}};
        if (sky_only && layer[0].cls != s.sky && layer[1].cls != s.sky)
            continue;

        bool decided_by_colour = false;
        int64_t q = 0;
        int ts = 0, ss = 0;
        bool settled = false;

        if (inside >= 0) {
            layer[0] = {s.soft_class[size_t(inside)], m};
            layer[1] = {0, 0};
            settled = true;
        }

        // Sky through trees: where the pixel's blue sits between the
        // envelopes.
        if (!settled) {
            ts = s.tree_sky_soft ? s.tree_sky_soft->inq_row(wy)[wx] : 0;
            ss = s.silhouette_sky_soft ? s.silhouette_sky_soft->inq_row(wy)[wx] : 0;
            if (ts != 0 || ss != 0) {
                const uint8_t* up = upper_row + size_t(wx) * 4;
                const uint8_t* lo = lower_row + size_t(wx) * 4;
                const int range = std::max(int(up[0]) - int(lo[0]), 8);
                const int pad = std::max(16 - range, 0);
                q = std::min(int64_t(blue + pad - lo[0]) * m / range, m);
                const int64_t expected_green = (int64_t(lo[1]) * (m - q) + q * up[1]) / m;
                const int64_t excess = (green - expected_green) * 4 * m / 255;
                if (excess > 0)
                    q -= excess;
                q = std::max<int64_t>(q, 0);
                const Layer tree_part = ss < ts ? Layer{s.tree, m - q} : Layer{0, 0};
                if (q > half) {
                    layer[0] = {s.sky, q};
                    layer[1] = tree_part;
                } else {
                    layer[0] = tree_part;
                    layer[1] = {s.sky, q};
                }
                settled = ts == 255 || ss == 255;
            }
        }

        if (!settled && edge_row[wx] >= 16) {
            // Soft edges: the two strongest soft values.
            layer[0] = layer[1] = Layer{0, 0};
            for (size_t k = 0; k < n_classes; ++k) {
                const int64_t u = int64_t(soft_row[k][wx]) * m / 255;
                if (u <= layer[1].alpha)
                    continue;
                Layer entry{s.soft_class[k], u};
                if (int(k) == s.pos_silhouette_sky)
                    entry.cls = q > half ? s.sky : 0;
                else if (int(k) == s.pos_tree_sky)
                    entry.cls = q > half ? s.sky : s.tree;
                else if (s.soft_class[k] == s.sky)
                    entry.alpha = combine(u, s.threshold, m);
                if (u > layer[0].alpha) {
                    layer[1] = layer[0];
                    layer[0] = entry;
                } else {
                    layer[1] = entry;
                }
            }
        } else if (!settled) {
            // Sharp edges: the classes whose confident neighbours look most
            // like this pixel.
            decided_by_colour = true;
            std::fill(dist_sum.begin(), dist_sum.end(), 0);
            std::fill(dist_weight.begin(), dist_weight.end(), 0);
            const int py_end = std::min(full_h, y + s.reach + 1);
            VoteSums votes{dist_sum.data(), dist_weight.data()};
            TapRow taps;
            taps.px = std::max(x - s.reach, 0);
            taps.px_end = std::min(full_w, x + s.reach + 1);
            taps.step = s.step;
            taps.level = level;
            taps.vx0 = vx0;
            taps.soft_rows = tap_rows.data();
            taps.n_classes = n_classes;
            for (int py = std::max(y - s.reach, 0); py < py_end; py += s.step) {
                const T* nrow = reinterpret_cast<const T*>(image->inq_row(py));
                const int wpy = py >> level;
                taps.words = s.voter_row(wpy);
                for (size_t k = 0; k < n_classes; ++k)
                    tap_rows[k] = s.soft[k]->inq_row(wpy);
                if constexpr (sizeof(T) == 1) {
                    if (wide_vote) {
                        vote_tap_row_avx2(nrow, taps, full_w, blue, green, red, votes);
                        continue;
                    }
                }
                vote_tap_row(nrow, taps, blue, green, red, votes);
            }
            if (n_classes > 0)
                votes.finish();
            int64_t best[3] = {no_distance, no_distance, no_distance};
            int best_pos[3] = {0, 0, 0};
            for (size_t k = 0; k < n_classes; ++k) {
                // At most 81 taps, each adding below 2^22 to the sum: the
                // quotient of 32-bit figures, a much quicker division.
                const int64_t d =
                    dist_weight[k] > 0 ? int64_t(uint32_t(dist_sum[k]) / uint32_t(dist_weight[k])) : no_distance;
                for (int i = 0; i < 3; ++i)
                    if (d < best[i]) {
                        for (int j = 2; j > i; --j) {
                            best[j] = best[j - 1];
                            best_pos[j] = best_pos[j - 1];
                        }
                        best[i] = d;
                        best_pos[i] = int(k);
                        break;
                    }
            }
            for (int64_t& d : best)
                d = std::max<int64_t>(d - 64, 0);
            auto bilinear = [&](int pos) {
                const int64_t s00 = soft_row[size_t(pos)][wx], s01 = soft_next[size_t(pos)][wx];
                const int64_t s10 = soft_row[size_t(pos)][nx], s11 = soft_next[size_t(pos)][nx];
                const int64_t v = ((s01 * fy + s00 * (big_n - fy)) / big_n * (big_n - fx) +
                                   (s11 * fy + s10 * (big_n - fy)) / big_n * fx) / big_n;
                return v * m / 255;
            };
            const int64_t none = no_distance - 64;
            CandidateList list;
            if (best[0] == none || n_classes == 0) {
                layer[0] = layer[1] = Layer{0, 0};
            } else if (best[2] == none) {
                const int64_t r1 = int_sqrt64(best[0]), r2 = int_sqrt64(best[1]);
                const int64_t sum = std::max<int64_t>(r1 + r2, 1);
                const int64_t h = std::max<int64_t>(9 - sum / 2, 0);
                const int64_t p = m * (h / 2 + sum - r1) / (h + sum);
                const int64_t a1 = combine(std::clamp<int64_t>(p, 0, m), bilinear(best_pos[0]), m);
                list.entries[0] = {s.soft_class[size_t(best_pos[0])], a1};
                list.entries[1] = {s.soft_class[size_t(best_pos[1])], m - a1};
                list.n = 2;
            } else {
                int64_t roots[3];
                for (int i = 0; i < 3; ++i)
                    roots[i] = int_sqrt64(best[i]);
                const int64_t sum = std::max<int64_t>(roots[0] + roots[1] + roots[2], 1);
                const int64_t h = std::max<int64_t>(9 - sum / 2, 0);
                int64_t total = 0;
                for (int i = 0; i < 3; ++i) {
                    // The first listed class only counts as one of two.
                    if (best_pos[i] == 0)
                        continue;
                    const int64_t p = m * (h / 2 + sum - roots[i]) / (h + sum);
                    const int64_t a = combine(std::clamp<int64_t>(p, 0, m), bilinear(best_pos[i]), m);
                    list.entries[list.n++] = {s.soft_class[size_t(best_pos[i])], a};
                    total += a;
                }
                if (total > m)
                    for (int i = 0; i < list.n; ++i)
                        list.entries[i].alpha = m * list.entries[i].alpha / total;
            }
            if (list.n > 0) {
                if (s.tree_sky >= 0) {
                    const int64_t wt = list.take(s.tree_sky);
                    if (wt > 0) {
                        if (ts > 0) {
                            list.add(s.sky, wt * q / m);
                            list.add(s.tree, (m - q) * wt / m);
                        } else {
                            list.rescale_without(wt, m);
                        }
                    }
                }
                if (s.silhouette_sky >= 0) {
                    const int64_t ws = list.take(s.silhouette_sky);
                    if (ws > 0) {
                        if (ss > 0)
                            list.add(s.sky, q * ws / m);
                        else
                            list.rescale_without(ws, m);
                    }
                }
                for (int i = 0; i < 2; ++i)
                    layer[i] = i < list.n ? list.entries[i] : Layer{0, 0};
            }
        }

        // The horizon: sky above the band, water below, a ramp inside.
        bool in_band = false;
        if (s.use_horizon) {
            const bool above = s.falling ? x >= upper_x : x <= upper_x;
            const bool below = s.falling ? x <= lower_x : x >= lower_x;
            if (above) {
                for (Layer& l : layer)
                    if (l.cls == s.water)
                        l.cls = s.sky;
            } else if (below) {
                for (Layer& l : layer)
                    if (l.cls == s.sky)
                        l.cls = s.water;
            } else {
                in_band = true;
                int sky_at = -1, water_at = -1, other_at = -1;
                int64_t u = 0;
                for (int i = 0; i < 2; ++i) {
                    if (layer[i].cls == s.sky) {
                        sky_at = i;
                        u = std::max(u, layer[i].alpha);
                    } else if (layer[i].cls == s.water) {
                        water_at = i;
                        u = std::max(u, layer[i].alpha);
                    } else if (layer[i].cls != 0) {
                        other_at = i;
                    }
                }
                if (sky_at >= 0 || water_at >= 0) {
                    const double share = (x * s.slope + s.intercept - y) / (2.0 * s.softness) * double(m);
                    const int64_t h = int64_t(std::clamp(share, 0.0, double(m)));
                    const bool both = sky_at >= 0 && water_at >= 0;
                    if (!both && other_at >= 0 && layer[other_at].alpha >= h / 2 &&
                        layer[other_at].alpha >= (m - h) / 2) {
                        if (water_at >= 0)
                            layer[water_at].alpha = std::min(layer[water_at].alpha, m - h);
                        else
                            layer[sky_at].alpha = std::min(layer[sky_at].alpha, h);
                    } else {
                        layer[0] = {s.sky, std::min(u, h)};
                        layer[1] = {s.water, std::min(u, m - h)};
                    }
                }
            }
        }

        // The sky edge moves the sky's boundary in or out.
        if (decided_by_colour && !in_band && s.threshold != half && s.sky >= 0) {
            int64_t sky_sum = 0;
            for (const Layer& l : layer)
                if (l.cls == s.sky)
                    sky_sum += l.alpha;
            if (sky_sum > 0 && sky_sum < m) {
                bool first = true;
                for (Layer& l : layer)
                    if (l.cls == s.sky) {
                        if (first)
                            l.alpha = combine(sky_sum, s.threshold, m);
                        else
                            l = Layer{0, 0};
                        first = false;
                    }
            }
        }

        // Painted small objects: colours untypical of the class lose alpha.
        const int painted = objects_row[wx];
        if (painted > 0) {
            const int cell = refine_colour_cell(pixel[0] >> cell_shift, pixel[1] >> cell_shift, pixel[2] >> cell_shift);
            const int64_t z = 255 - painted;
            for (Layer& l : layer) {
                const int64_t t =
                    l.cls >= 0 && size_t(l.cls) < models.size() ? models[size_t(l.cls)].colour_table[size_t(cell)] : 255;
                const int64_t lim = (t == 0 && z == 255) || (z == 0 && t == 255)
                                        ? 127
                                        : t * z * 255 / (t * z + (255 - t) * (255 - z));
                l.alpha = std::min(l.alpha, lim * m / 255);
            }
        }

        for (int i = 0; i < s.n_layers; ++i) {
            const int64_t a = std::clamp<int64_t>(layer[i].alpha, 0, m);
            out_class[i][x - x0] = uint8_t(std::clamp(layer[i].cls, 0, 255));
            out_alpha[i][x - x0] = uint8_t(sizeof(T) == 1 ? a : (a * 255 + 32767) / 65535);
        }
    }
}

template void SegmentationRefiner::pixel_row<uint8_t>(const PassSettings&, int, int, uint8_t* const[2],
                                                      uint8_t* const[2]) const;
template void SegmentationRefiner::pixel_row<uint16_t>(const PassSettings&, int, int, uint8_t* const[2],
                                                       uint8_t* const[2]) const;
