#include "operations/advanced/colourmatch/MultiColourMatchInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/advanced/colourmatch/ColourSampling.h"
#include "operations/advanced/colourmatch/TargetSmoothing.h"
#include "foundation/system/ZProcessor.h"
#include "operations/core/kernels/WideRows.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "platform/PlatformMemory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <type_traits>

#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

MultiColourMatchInternal::MultiColourMatchInternal() : known_colours(static_cast<size_t>(inq_worker_count()))
{
    std::fill(shifts, shifts + sample_count, ColourSample{0, 0, 0});
    shifts_changed();
}

MultiColourMatchInternal::~MultiColourMatchInternal()
{
    drop_colour_table();
    drop_shift_table();
}

namespace {

constexpr size_t colour_table_words = size_t(1) << 24;

// A zeroed block for a table of 2^24 entries of entry_bytes each, made
// first by the worker that asks first (the others then take that one).
template <class P>
P* shared_block(std::atomic<P*>& block, size_t entry_bytes)
{
    P* table = block.load(std::memory_order_acquire);
    if (table)
        return table;
    // calloc hands a block this large straight from the system: its pages
    // are zero and cost nothing until a colour is written in them.
    const size_t bytes = colour_table_words * entry_bytes;
    void* fresh = std::calloc(colour_table_words, entry_bytes);
    if (!fresh)
        return nullptr;
    // Huge pages where the system gives them: the colours of a picture
    // scatter over the whole table, and with small pages nearly every look
    // would walk the page tables first.
    platform::advise_large_block(fresh, bytes);
    if (block.compare_exchange_strong(table, static_cast<P*>(fresh), std::memory_order_acq_rel))
        return static_cast<P*>(fresh);
    // Another worker made it first.
    std::free(fresh);
    return table;
}

} // namespace

uint64_t* MultiColourMatchInternal::inq_colour_table()
{
    return shared_block(colour_table, sizeof(uint64_t));
}

void* MultiColourMatchInternal::inq_shift_table(size_t entry_bytes)
{
    return shared_block(shift_table, entry_bytes);
}

void MultiColourMatchInternal::drop_colour_table()
{
    std::free(colour_table.exchange(nullptr));
}

void MultiColourMatchInternal::drop_shift_table()
{
    std::free(shift_table.exchange(nullptr));
}

uint64_t MultiColourMatchInternal::pack_nearest(const KnownColour& k)
{
    uint64_t word = uint64_t(1) << 63;
    for (int q = 0; q < 3; ++q)
        if (k.index[q] >= 0)
            word |= (uint64_t(k.index[q]) | (uint64_t(k.weight[q]) << 9)) << (20 * q);
    return word;
}

void MultiColourMatchInternal::unpack_nearest(uint64_t word, KnownColour& k)
{
    for (int q = 0; q < 3; ++q) {
        const uint32_t field = static_cast<uint32_t>(word >> (20 * q)) & 0xFFFFF;
        // A rank without a sample, or one too far to weigh, adds nothing
        // either way.
        k.index[q] = static_cast<int16_t>(field & 511);
        k.weight[q] = static_cast<int16_t>(field >> 9);
    }
}

void MultiColourMatchInternal::compute_shifts(float opacity)
{
    const float o = opacity == opacity ? opacity : 0.0f;
    for (int i = 0; i < n_samples; ++i) {
        const ColourSample& to = targets[matches[i]];
        const ColourSample& from = samples[i];
        shifts[i] = ColourSample{static_cast<int32_t>(static_cast<float>(to.blue - from.blue) * o),
                                 static_cast<int32_t>(static_cast<float>(to.green - from.green) * o),
                                 static_cast<int32_t>(static_cast<float>(to.red - from.red) * o)};
    }
    shifts_changed();
}

void MultiColourMatchInternal::shifts_changed()
{
    shifts_within_byte = std::all_of(shifts, shifts + n_samples, [](const ColourSample& s) {
        return std::max({std::abs(s.blue), std::abs(s.green), std::abs(s.red)}) <= 255;
    });
    for (int i = 0; i < n_samples; ++i)
        packed_shifts[i] = shifts_within_byte ? uint64_t(shifts[i].blue + 256) |
                                                    (uint64_t(shifts[i].green + 256) << 21) |
                                                    (uint64_t(shifts[i].red + 256) << 42)
                                              : 0;
    shifts_within_word = std::all_of(shifts, shifts + n_samples, [](const ColourSample& s) {
        return std::max({std::abs(s.blue), std::abs(s.green), std::abs(s.red)}) <= 65535;
    });
    for (int i = 0; i < n_samples; ++i) {
        wide_packed_shifts[i][0] =
            shifts_within_word ? uint64_t(shifts[i].blue + 65536) | (uint64_t(shifts[i].green + 65536) << 32) : 0;
        wide_packed_shifts[i][1] = shifts_within_word ? uint64_t(shifts[i].red + 65536) : 0;
    }
    if (++mix == 0) {
        forget_known_colours();
        mix = 1;
    }
    if (++shift_tag > last_shift_tag) {
        drop_shift_table();
        shift_tag = 1;
    }
}

void MultiColourMatchInternal::forget_known_colours()
{
    for (std::unique_ptr<KnownColour[]>& table : known_colours)
        if (table)
            std::fill(table.get(), table.get() + (size_t(1) << known_colour_bits), KnownColour{});
}

void MultiColourMatchInternal::index_buckets()
{
    for (int b = 0; b < n_buckets; ++b) {
        SearchRow& row = search_rows[b];
        row.count = 0;
        for (int e = 0; e < 32; ++e) {
            const int s = row.count == e ? buckets[b * 64 + e] : -1;
            if (s >= 0)
                row.count = e + 1;
            row.index[e] = std::max(s, 0);
            row.blue[e] = s >= 0 ? samples[s].blue : 0;
            row.green[e] = s >= 0 ? samples[s].green : 0;
            row.red[e] = s >= 0 ? samples[s].red : 0;
        }
    }
    if (++generation == 0) {
        forget_known_colours();
        generation = 1;
    }
    drop_colour_table();
    drop_shift_table();
    shifts_changed();
}

namespace {

template <class T>
struct Depth;

template <>
struct Depth<uint8_t> {
    static constexpr uint32_t max_value = 255;
    static constexpr int width = 24;
    static constexpr int distance_shift = 0;
    static constexpr int64_t start_distance = 32768;
    static constexpr int blend_shift = 8;
    static int sample(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ColourSample* s, int n)
    {
        return sample_image_colours8(image, mask, s, n);
    }
    static void file(int32_t* table, const ColourSample* s, int n_buckets, int n)
    {
        build_brightness_buckets8(table, s, n_buckets, n);
    }
    static int64_t pair(const ColourSample* a, const ColourSample* b, int* perm, int n)
    {
        return match_colour_sets8(a, b, perm, n);
    }
    static void smooth(const ColourSample* samples, const ColourSample* source, ColourSample* targets,
                       const int32_t* buckets, const int* matches, float a, int n, int n_buckets)
    {
        smooth_targets8(samples, source, targets, buckets, matches, a, n, n_buckets);
    }
};

template <>
struct Depth<uint16_t> {
    static constexpr uint32_t max_value = 65535;
    static constexpr int width = 6144;
    static constexpr int distance_shift = 16;
    static constexpr int64_t start_distance = int64_t(1) << 31;
    static constexpr int blend_shift = 16;
    static int sample(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, ColourSample* s, int n)
    {
        return sample_image_colours16(image, mask, s, n);
    }
    static void file(int32_t* table, const ColourSample* s, int n_buckets, int n)
    {
        build_brightness_buckets16(table, s, n_buckets, n);
    }
    static int64_t pair(const ColourSample* a, const ColourSample* b, int* perm, int n)
    {
        return match_colour_sets16(a, b, perm, n);
    }
    static void smooth(const ColourSample* samples, const ColourSample* source, ColourSample* targets,
                       const int32_t* buckets, const int* matches, float a, int n, int n_buckets)
    {
        smooth_targets16(samples, source, targets, buckets, matches, a, n, n_buckets);
    }
};

} // namespace

template <class T, class D>
void MultiColourMatchInternalTyped<T, D>::prepare_match(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                                                        const ColourSample* source_samples)
{
    if (Depth<T>::sample(image, mask, samples, n_samples) == 0) {
        // Nothing to recolour: the output is the input.
        match_state = unmatched;
        return;
    }
    Depth<T>::file(buckets, samples, n_buckets, n_samples);
    index_buckets();
    std::copy(source_samples, source_samples + n_samples, targets);
    Depth<T>::pair(samples, targets, matches, n_samples);
    match_state = matched;
    last_noise_reduction = -1.0f;
}

template <class T, class D>
bool MultiColourMatchInternalTyped<T, D>::sample_source(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask,
                                                        ColourSample* source_samples)
{
    const bool wide = image.inq_pixel_type() == bgra16;
    const int taken = wide ? sample_image_colours16(image, mask, source_samples, n_samples)
                           : sample_image_colours8(image, mask, source_samples, n_samples);
    if (taken == 0)
        return false;
    if (wide != is_16bit()) {
        // 8-bit colours widen by 257 (full scale stays full scale) and
        // 16-bit ones keep their high byte.
        for (int i = 0; i < n_samples; ++i) {
            int32_t* c = &source_samples[i].blue;
            for (int k = 0; k < 3; ++k)
                c[k] = wide ? c[k] >> 8 : c[k] * 257;
        }
    }
    last_noise_reduction = -1.0f;
    return true;
}

template <class T, class D>
void MultiColourMatchInternalTyped<T, D>::update_mapping(const ColourSample* source_samples, float noise_reduction,
                                                         float opacity)
{
    if (match_state == unmatched)
        return;
    if (noise_reduction != last_noise_reduction) {
        Depth<T>::smooth(samples, source_samples, targets, buckets, matches, noise_reduction, n_samples, n_buckets);
        last_noise_reduction = noise_reduction;
        compute_shifts(opacity);
        last_opacity = opacity;
    } else if (opacity != last_opacity) {
        compute_shifts(opacity);
        last_opacity = opacity;
    }
}

template <class T, class D>
int MultiColourMatchInternalTyped<T, D>::home_bucket(int blue, int green, int red)
{
    return std::clamp((blue + green + red) / Depth<T>::width, 0, n_buckets - 1);
}

namespace {

// Takes sample s at distance d (nearer than the third found) into its rank;
// on a tie the entry met first keeps the better rank.
template <class N, class D>
inline void keep_nearer(N& n, D d, int s)
{
    if (d < n.distance[0]) {
        n.distance[2] = n.distance[1];
        n.index[2] = n.index[1];
        n.distance[1] = n.distance[0];
        n.index[1] = n.index[0];
        n.distance[0] = d;
        n.index[0] = s;
    } else if (d < n.distance[1]) {
        n.distance[2] = n.distance[1];
        n.index[2] = n.index[1];
        n.distance[1] = d;
        n.index[1] = s;
    } else {
        n.distance[2] = d;
        n.index[2] = s;
    }
}

#if ORVENNA_WIDE_ROWS
// look_in_wide's body on one bucket's columns (count entries, 32 held).
// Each entry becomes one key, its distance above its place in the list, so
// that the bucket's nearest entries come out smallest key first, ties in
// list order; at most three can join the ranks, each taken while it is
// nearer than the third found.
template <int shift, class N>
__attribute__((target("avx2"))) void search_bucket_avx2(const int32_t* blues, const int32_t* greens,
                                                        const int32_t* reds, const int32_t* index, int count,
                                                        int blue, int green, int red, N& n)
{
    using D = std::remove_reference_t<decltype(n.distance[0])>;
    const __m256i b = _mm256_set1_epi32(blue), g = _mm256_set1_epi32(green), r = _mm256_set1_epi32(red);
    const __m256i last = _mm256_set1_epi32(count - 1);
    // The keys of entries 8 i .. 8 i + 7.
    auto keys = [&](int i) __attribute__((target("avx2"), always_inline)) {
        const __m256i db = _mm256_sub_epi32(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(blues + 8 * i)));
        const __m256i dg = _mm256_sub_epi32(g, _mm256_load_si256(reinterpret_cast<const __m256i*>(greens + 8 * i)));
        const __m256i dr = _mm256_sub_epi32(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(reds + 8 * i)));
        const __m256i sb = _mm256_mullo_epi32(db, db), sg = _mm256_mullo_epi32(dg, dg), sr = _mm256_mullo_epi32(dr, dr);
        __m256i d;
        if constexpr (shift == 0) {
            d = _mm256_add_epi32(_mm256_add_epi32(sb, sg), sr);
        } else {
            // Each square fits 32 bits unsigned, their sum does not: the
            // shift is taken square by square with the carry of the low
            // parts.
            const __m256i low = _mm256_set1_epi32((1 << shift) - 1);
            const __m256i carry = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(sb, low), _mm256_and_si256(sg, low)),
                                 _mm256_and_si256(sr, low)),
                shift);
            d = _mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(sb, shift), _mm256_srli_epi32(sg, shift)),
                                 _mm256_add_epi32(_mm256_srli_epi32(sr, shift), carry));
        }
        // Distances stay below 2^18, so keys below 2^23; entries past the
        // count get the largest key.
        const __m256i place = _mm256_setr_epi32(8 * i, 8 * i + 1, 8 * i + 2, 8 * i + 3, 8 * i + 4, 8 * i + 5,
                                                8 * i + 6, 8 * i + 7);
        return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(d, 5), place), _mm256_cmpgt_epi32(place, last));
    };
    __m256i k0 = keys(0), k1 = keys(1), k2 = keys(2), k3 = keys(3);
    for (int taken = 0; taken < 3; ++taken) {
        __m256i m = _mm256_min_epu32(_mm256_min_epu32(k0, k1), _mm256_min_epu32(k2, k3));
        m = _mm256_min_epu32(m, _mm256_permute2x128_si256(m, m, 1));
        m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm256_min_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        const uint32_t smallest = static_cast<uint32_t>(_mm256_cvtsi256_si32(m));
        const D d = static_cast<D>(smallest >> 5);
        // No entry left (all keys taken or past the count) or none nearer.
        if (smallest == ~uint32_t(0) || d >= n.distance[2])
            return;
        keep_nearer(n, d, index[smallest & 31]);
        k0 = _mm256_or_si256(k0, _mm256_cmpeq_epi32(k0, m));
        k1 = _mm256_or_si256(k1, _mm256_cmpeq_epi32(k1, m));
        k2 = _mm256_or_si256(k2, _mm256_cmpeq_epi32(k2, m));
        k3 = _mm256_or_si256(k3, _mm256_cmpeq_epi32(k3, m));
    }
}
#endif

} // namespace

template <class T, class D>
void MultiColourMatchInternalTyped<T, D>::look_in(const SearchRow& row, int blue, int green, int red, Nearest& n)
{
    // Only the first 32 entries of a bucket take part.
    constexpr int per_bucket = 32;
    const int count = row.count;
    // The distances first, all at once; then the ranks in list order.
    D d[per_bucket];
    for (int e = 0; e < count; ++e) {
        const D db = blue - row.blue[e];
        const D dg = green - row.green[e];
        const D dr = red - row.red[e];
        d[e] = (db * db + dg * dg + dr * dr) >> Depth<T>::distance_shift;
    }
    for (int e = 0; e < count; ++e)
        if (d[e] < n.distance[2])
            keep_nearer(n, d[e], row.index[e]);
}

template <class T, class D>
void MultiColourMatchInternalTyped<T, D>::look_in_wide(const SearchRow& row, int blue, int green, int red, Nearest& n)
{
#if ORVENNA_WIDE_ROWS
    search_bucket_avx2<Depth<T>::distance_shift>(row.blue, row.green, row.red, row.index, row.count, blue, green, red,
                                                 n);
#else
    look_in(row, blue, green, red, n);
#endif
}

template <class T, class D>
typename MultiColourMatchInternalTyped<T, D>::Nearest
MultiColourMatchInternalTyped<T, D>::find_nearest(int blue, int green, int red) const
{
    using Info = Depth<T>;
    constexpr D start = static_cast<D>(Info::start_distance);
    constexpr int width = Info::width;
    Nearest n{{start, start, start}, {-1, -1, -1}};
    const bool wide = has_avx2_rows();
    auto look_in_bucket = [&](int bucket_index) {
        if (wide)
            look_in_wide(search_rows[bucket_index], blue, green, red, n);
        else
            look_in(search_rows[bucket_index], blue, green, red, n);
    };
    const int home = home_bucket(blue, green, red);
    for (int ring = 0; ring < n_buckets; ++ring) {
        // A ring's colours differ in brightness by more than this.
        const int64_t edge = static_cast<int64_t>(width) * (ring - 1);
        if (static_cast<int64_t>(n.distance[2]) <= edge * edge)
            break;
        if (ring == 0) {
            look_in_bucket(home);
            continue;
        }
        if (home - ring >= 0)
            look_in_bucket(home - ring);
        if (home + ring < n_buckets)
            look_in_bucket(home + ring);
    }
    return n;
}

namespace {

// floor(n / t) as (n x m[t]) >> 32 with the rounded-up reciprocal
// m[t] = 2^32 / t: the product overshoots n / t by less than n / 2^32,
// which stays below 1 / t, the least distance from a quotient that is not
// whole to the next whole number, for n < 2^32 / 3072 and t up to 3072
// (three weights of at most 1024).
//
// For the 16-bit shifts, n up to 3072 x 65535, wide[t] = 2^40 / t rounded
// up: with wide[t] = (2^40 + e) / t, e < t, the product overshoots n / t by
// n e / (t 2^40), below 1 / t while n e < 2^40, as n < 2^28 and e < 2^12
// give.
struct Reciprocals {
    uint64_t m[3 * 1024 + 1];
    uint64_t wide[3 * 1024 + 1];
    Reciprocals()
    {
        m[0] = 0;
        wide[0] = 0;
        for (uint64_t t = 1; t <= 3 * 1024; ++t) {
            m[t] = ((uint64_t(1) << 32) + t - 1) / t;
            wide[t] = ((uint64_t(1) << 40) + t - 1) / t;
        }
    }
};

const Reciprocals& reciprocals()
{
    static const Reciprocals table;
    return table;
}

// An entry of the shift table for channels of type T: the three shifts,
// each raised by the channel's top value in a field of its own from bit 0
// (blue, green, red), and the tag from bit tag_at.
template <class T>
struct ShiftEntry;

template <>
struct ShiftEntry<uint8_t> {
    using type = uint32_t;
    static constexpr int field = 9;
    static constexpr int32_t top = 255;
    static constexpr int tag_at = 27;
};

template <>
struct ShiftEntry<uint16_t> {
    using type = uint64_t;
    static constexpr int field = 17;
    static constexpr int32_t top = 65535;
    static constexpr int tag_at = 59;
};

template <class T, class E = typename ShiftEntry<T>::type>
E pack_shift(const int32_t* delta, uint32_t tag)
{
    using Info = ShiftEntry<T>;
    E entry = E(tag) << Info::tag_at;
    for (int c = 0; c < 3; ++c)
        entry |= E(std::clamp(delta[c], -Info::top, Info::top) + Info::top) << (Info::field * c);
    return entry;
}

template <class T, class E>
void unpack_shift(E entry, int32_t* delta)
{
    using Info = ShiftEntry<T>;
    constexpr E field = (E(1) << Info::field) - 1;
    for (int c = 0; c < 3; ++c)
        delta[c] = static_cast<int32_t>((entry >> (Info::field * c)) & field) - Info::top;
}

#if ORVENNA_WIDE_ROWS
// The places of eight colours in the colour tables (colour_table_index),
// from their pixels' bytes (blue, green, red, fourth) in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i table_places(__m256i p)
{
    const __m256i low = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(p, _mm256_set1_epi32(7)),
                                                        _mm256_and_si256(_mm256_srli_epi32(p, 5), _mm256_set1_epi32(0x38))),
                                        _mm256_and_si256(_mm256_srli_epi32(p, 10), _mm256_set1_epi32(0x1C0)));
    const __m256i high = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0xF8)), 6),
                        _mm256_slli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0xF800)), 3)),
        _mm256_and_si256(p, _mm256_set1_epi32(0xF80000)));
    return _mm256_or_si256(low, high);
}

// Eight bgra8 pixels s moved by their colours' entries into d, the fourth
// channel carried; false, nothing written, when an entry holds other
// shifts.
__attribute__((target("avx2"))) inline bool shift_eight(const uint8_t* s, uint8_t* d, const uint32_t* table,
                                                          uint32_t tag)
{
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i e = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), table_places(p), 4);
    const __m256i tags = _mm256_srli_epi32(e, ShiftEntry<uint8_t>::tag_at);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(tags, _mm256_set1_epi32(static_cast<int>(tag)))) != -1)
        return false;
    // Per pixel four 16-bit lanes: the raised shifts of blue and green,
    // red, and 0 for the fourth channel.
    const __m256i field = _mm256_set1_epi32(511);
    const __m256i blue_green = _mm256_or_si256(_mm256_and_si256(e, field),
                                               _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(e, 9), field), 16));
    const __m256i red = _mm256_and_si256(_mm256_srli_epi32(e, 18), field);
    const __m256i pairs_low = _mm256_unpacklo_epi32(blue_green, red);  // pixels 0, 1 | 4, 5
    const __m256i pairs_high = _mm256_unpackhi_epi32(blue_green, red); // pixels 2, 3 | 6, 7
    const __m256i raise = _mm256_setr_epi16(255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0);
    const __m256i by_first = _mm256_sub_epi16(_mm256_permute2x128_si256(pairs_low, pairs_high, 0x20), raise);
    const __m256i by_last = _mm256_sub_epi16(_mm256_permute2x128_si256(pairs_low, pairs_high, 0x31), raise);
    const __m256i first = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(p)), by_first);
    const __m256i last = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(p, 1)), by_last);
    // The pack clamps to 0 .. 255 and leaves the pairs of pixels in the
    // order 0-1, 4-5, 2-3, 6-7.
    const __m256i moved = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, last), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), moved);
    return true;
}

// Four bgra16 pixels p moved by their colours' entries e.
__attribute__((target("avx2"))) inline __m256i shift_four(__m256i p, __m256i e)
{
    const __m256i field = _mm256_set1_epi64x((int64_t(1) << 17) - 1);
    // Per pixel four 32-bit lanes: the raised shifts of blue and green,
    // red, and 0 for the fourth channel.
    const __m256i blue_green = _mm256_or_si256(_mm256_and_si256(e, field),
                                               _mm256_slli_epi64(_mm256_and_si256(_mm256_srli_epi64(e, 17), field), 32));
    const __m256i red = _mm256_and_si256(_mm256_srli_epi64(e, 34), field);
    const __m256i even = _mm256_unpacklo_epi64(blue_green, red); // pixels 0 | 2
    const __m256i odd = _mm256_unpackhi_epi64(blue_green, red);  // pixels 1 | 3
    const __m256i raise = _mm256_setr_epi32(65535, 65535, 65535, 0, 65535, 65535, 65535, 0);
    const __m256i by_first = _mm256_sub_epi32(_mm256_permute2x128_si256(even, odd, 0x20), raise);
    const __m256i by_last = _mm256_sub_epi32(_mm256_permute2x128_si256(even, odd, 0x31), raise);
    const __m256i first = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(p)), by_first);
    const __m256i last = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(p, 1)), by_last);
    // The pack clamps to 0 .. 65535 and leaves the pixels in the order 0,
    // 2, 1, 3.
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(first, last), _MM_SHUFFLE(3, 1, 2, 0));
}

// Eight bgra16 pixels whose channels are byte values times 257 moved by
// their byte colours' entries into d, the fourth channel carried; false,
// nothing written, when a channel is not such a value or an entry holds
// other shifts.
__attribute__((target("avx2"))) inline bool shift_eight(const uint16_t* s, uint16_t* d, const uint64_t* table,
                                                          uint32_t tag)
{
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16));
    // Both bytes of a byte value times 257 are the same.
    const auto same_bytes = [](__m256i p) __attribute__((target("avx2"), always_inline)) {
        const __m256i swapped = _mm256_or_si256(_mm256_slli_epi16(p, 8), _mm256_srli_epi16(p, 8));
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(p, swapped)));
    };
    constexpr uint32_t colour_bytes = 0x3F3F3F3F;
    if ((same_bytes(p0) & same_bytes(p1) & colour_bytes) != colour_bytes)
        return false;
    const __m256i bytes = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_srli_epi16(p0, 8), _mm256_srli_epi16(p1, 8)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i places = table_places(bytes);
    const auto* words = reinterpret_cast<const long long*>(table);
    const __m256i e0 = _mm256_i32gather_epi64(words, _mm256_castsi256_si128(places), 8);
    const __m256i e1 = _mm256_i32gather_epi64(words, _mm256_extracti128_si256(places, 1), 8);
    const __m256i want = _mm256_set1_epi64x(tag);
    const __m256i known = _mm256_and_si256(_mm256_cmpeq_epi64(_mm256_srli_epi64(e0, ShiftEntry<uint16_t>::tag_at), want),
                                           _mm256_cmpeq_epi64(_mm256_srli_epi64(e1, ShiftEntry<uint16_t>::tag_at), want));
    if (_mm256_movemask_epi8(known) != -1)
        return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), shift_four(p0, e0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16), shift_four(p1, e1));
    return true;
}

// A row of w pixels without a mask, eight at a time where their entries
// hold the current shifts; the others, and the last w % 8, through
// one_pixel (x). Gives the count of groups of eight that took one_pixel.
template <class T, class E, class OnePixel>
__attribute__((target("avx2"))) int shift_row_avx2(const T* s, T* d, int w, const E* table, uint32_t tag,
                                                   const OnePixel& one_pixel)
{
    int missed = 0;
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        if (shift_eight(s + 4 * x, d + 4 * x, table, tag))
            continue;
        ++missed;
        for (int i = x; i < x + 8; ++i)
            one_pixel(i);
    }
    for (; x < w; ++x)
        one_pixel(x);
    return missed;
}
#endif

} // namespace

template <class T, class D>
void MultiColourMatchInternalTyped<T, D>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                          const ZIntRect* input_rects,
                                                          ZGeneralPixelMap* const* output_maps,
                                                          const ZIntPoint& output_position, const ZIntPoint&,
                                                          int thread_index)
{
    using Info = Depth<T>;
    constexpr int pixel_bytes = 4 * static_cast<int>(sizeof(T));
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    if (!in || !out)
        return;
    const ZIntRect& r = input_rects[0];
    if (match_state == unmatched) {
        out->copy_area(*in, r, output_position);
        return;
    }
    if (in->inq_bytes_per_pixel() != pixel_bytes || out->inq_bytes_per_pixel() != pixel_bytes)
        return;
    const ZGeneralPixelMap* mask = use_area_mask ? input_maps[1] : nullptr;
    if (use_area_mask && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;

    // The nearest samples of a colour and their weights 1024 / (d + 1).
    auto weigh = [&](int b, int g, int rd, KnownColour& k) {
        const Nearest n = find_nearest(b, g, rd);
        for (int q = 0; q < 3; ++q) {
            k.index[q] = static_cast<int16_t>(n.index[q]);
            // 1024 / (d + 1) truncated: 0 from d = 1024 on; below, the
            // single-precision quotient (exact to 2^-13 near 1024) is never
            // within 1 / 1024 under the next whole number unless it is one.
            const D d = n.distance[q];
            k.weight[q] = n.index[q] < 0 || d >= 1024 ? 0 : static_cast<int16_t>(1024.0f / static_cast<float>(d + 1));
        }
    };
    // The shift of a colour: the weighted mean of its samples' shifts.
    auto shift_of = [&](const KnownColour& k, int32_t* delta) {
        int32_t sum[3] = {0, 0, 0};
        int32_t total = 0;
        for (int q = 0; q < 3; ++q) {
            if (k.index[q] < 0)
                continue;
            const int32_t w = k.weight[q];
            const ColourSample& s = shifts[k.index[q]];
            sum[0] += w * s.blue;
            sum[1] += w * s.green;
            sum[2] += w * s.red;
            total += w;
        }
        // sum / total truncated, through the pipelined divider: the sums
        // stay below 2^31 and the total at most 3072, so a quotient that is
        // not whole lies further from the next whole number than its
        // rounding reaches.
        const double t = std::max(total, int32_t(1));
        for (int c = 0; c < 3; ++c)
            delta[c] = static_cast<int32_t>(static_cast<double>(sum[c]) / t);
    };

    constexpr int32_t top = static_cast<int32_t>(Info::max_value);
    // Writes channels 0-2 of a pixel moved by delta, blended by the mask
    // where there is one.
    const auto put = [top](const T* s, T* d, const T* m, int x, const int32_t* delta) {
        const auto moved = [top](uint32_t v, int32_t by) {
            return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v) + by, 0, top));
        };
        const uint32_t v0 = s[0], v1 = s[1], v2 = s[2];
        const uint32_t n0 = moved(v0, delta[0]), n1 = moved(v1, delta[1]), n2 = moved(v2, delta[2]);
        if (m) {
            const uint32_t mv = m[x];
            const uint32_t rest = Info::max_value - mv;
            d[0] = static_cast<T>((n0 * mv + v0 * rest) >> Info::blend_shift);
            d[1] = static_cast<T>((n1 * mv + v1 * rest) >> Info::blend_shift);
            d[2] = static_cast<T>((n2 * mv + v2 * rest) >> Info::blend_shift);
        } else {
            d[0] = static_cast<T>(n0);
            d[1] = static_cast<T>(n1);
            d[2] = static_cast<T>(n2);
        }
    };
    const auto row_of = [&](int y, const T*& s, T*& d, const T*& m) {
        s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * static_cast<size_t>(r.x0);
        d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * static_cast<size_t>(output_position.x);
        m = mask ? reinterpret_cast<const T*>(mask->inq_row(input_rects[1].y0 + y)) + input_rects[1].x0 : nullptr;
    };
    // A photo's neighbouring pixels mostly differ in colour, so most pixels
    // look up an entry of a table at a place their colour scatters over it:
    // the entry of a pixel some way ahead is fetched now, while this one is
    // worked on.
    constexpr int prefetch_ahead = 16;
    const int w = r.inq_width();
    constexpr int bits = 8 * static_cast<int>(sizeof(T));
    const auto colour_key = [](uint64_t b, uint64_t g, uint64_t rd) { return b | (g << bits) | (rd << (2 * bits)); };
    // One row the plain way: pixels outside the mask pass through, the
    // entry of the pixel ahead is fetched (fetch_ahead), and look_up mixes
    // a pixel's shift whenever its colour (as key_of gives it, one key for
    // each colour) differs from the last pixel's; look_up tells whether the
    // colour's shift table entry held the current shifts, and the row gives
    // how many of its looks found one so (current) of how many (looks).
    // The steps are inlined by force: a step that only fetches ahead counts
    // as free of effects to the compiler, which drops a call to it that it
    // has not inlined.
    const auto plain_row = [&](const T* s, T* d, const T* m, const auto& key_of, const auto& fetch_ahead,
                               const auto& look_up, int& current, int& looks) __attribute__((always_inline)) {
        uint64_t last = ~uint64_t(0);
        int32_t delta[3] = {0, 0, 0};
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            d[3] = s[3];
            if (m && m[x] == 0) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                continue;
            }
            if (x + prefetch_ahead < w)
                fetch_ahead(s + 4 * prefetch_ahead);
            const uint64_t key = key_of(s);
            if (key != last) {
                current += look_up(s, key, delta) ? 1 : 0;
                ++looks;
                last = key;
            }
            put(s, d, m, x, delta);
        }
    };

    // The colours' words, shared by the workers: every colour at 8 bits,
    // and at 16 bits the colours whose channels are each a byte value
    // times 257 (a picture widened from 8 bits holds nothing else), found
    // at the place of that byte colour.
    uint64_t* const shared = inq_colour_table();
    const auto in_shared = [shared](const T* p, uint32_t& at) __attribute__((always_inline)) {
        if (!shared)
            return false;
        if constexpr (sizeof(T) == 1) {
            at = colour_table_index(p[0], p[1], p[2]);
            return true;
        } else {
            const uint32_t b = p[0], g = p[1], rd = p[2];
            if ((((b ^ (b >> 8)) | (g ^ (g >> 8)) | (rd ^ (rd >> 8))) & 255) != 0)
                return false;
            at = colour_table_index(b >> 8, g >> 8, rd >> 8);
            return true;
        }
    };
    // While every shift lies within +-255 (+-65535 at 16 bits) the weighted
    // sums stay below 3 x 1024 x 255 in size (3 x 1024 x 65535), and the
    // quotient is one product.
    const bool small = sizeof(T) == 1 ? shifts_within_byte : shifts_within_word;
    const uint64_t* reciprocal = reciprocals().m;
    const uint64_t* wide_reciprocal = reciprocals().wide;
    const auto shift_of_word = [&](uint64_t word, int32_t* delta) __attribute__((always_inline)) {
        // A rank without a sample weighs 0 on sample 0.
        const uint32_t w0 = static_cast<uint32_t>(word >> 9) & 2047;
        const uint32_t w1 = static_cast<uint32_t>(word >> 29) & 2047;
        const uint32_t w2 = static_cast<uint32_t>(word >> 49) & 2047;
        if constexpr (sizeof(T) == 2) {
            // Blue and green summed in one product, red in another.
            const uint64_t* s0 = wide_packed_shifts[word & 511];
            const uint64_t* s1 = wide_packed_shifts[(word >> 20) & 511];
            const uint64_t* s2 = wide_packed_shifts[(word >> 40) & 511];
            const uint64_t blue_green = w0 * s0[0] + w1 * s1[0] + w2 * s2[0];
            const uint64_t red = w0 * s0[1] + w1 * s1[1] + w2 * s2[1];
            const int64_t total = static_cast<int64_t>(w0 + w1 + w2);
            const uint64_t by = wide_reciprocal[std::max(total, int64_t(1))];
            const auto quotient = [&](uint64_t raised) {
                const int64_t n = static_cast<int64_t>(raised) - 65536 * total;
                const uint64_t size = static_cast<uint64_t>(n < 0 ? -n : n);
                const auto q = static_cast<int32_t>((static_cast<unsigned __int128>(size) * by) >> 40);
                return n < 0 ? -q : q;
            };
            delta[0] = quotient(blue_green & 0xFFFFFFFF);
            delta[1] = quotient(blue_green >> 32);
            delta[2] = quotient(red);
            return;
        }
        // The three channels' sums at once, each shift raised by 256 in
        // a field of 21 bits (the sums stay below 3072 x 511).
        const uint64_t sum = w0 * packed_shifts[word & 511] + w1 * packed_shifts[(word >> 20) & 511] +
                             w2 * packed_shifts[(word >> 40) & 511];
        const int32_t total = static_cast<int32_t>(w0 + w1 + w2);
        const uint64_t by = reciprocal[std::max(total, int32_t(1))];
        constexpr uint64_t field = (uint64_t(1) << 21) - 1;
        const auto quotient = [&](uint64_t raised) {
            const int32_t n = static_cast<int32_t>(raised) - 256 * total;
            const uint64_t size = static_cast<uint64_t>(n < 0 ? -n : n);
            const int32_t q = static_cast<int32_t>((size * by) >> 32);
            return n < 0 ? -q : q;
        };
        delta[0] = quotient(sum & field);
        delta[1] = quotient((sum >> 21) & field);
        delta[2] = quotient(sum >> 42);
    };
    // A pixel's shift from its colour's shared word, the colour searched
    // when no worker has yet.
    const auto look_up_shared = [&](const T* s, uint32_t at, int32_t* delta) __attribute__((always_inline)) {
        uint64_t* slot = shared + at;
        const uint64_t word = __atomic_load_n(slot, __ATOMIC_RELAXED);
        if (word != 0 && small) {
            shift_of_word(word, delta);
            return;
        }
        KnownColour k;
        if (word == 0) {
            weigh(s[0], s[1], s[2], k);
            // Workers that meet the colour at once store the same word.
            __atomic_store_n(slot, pack_nearest(k), __ATOMIC_RELAXED);
        } else {
            unpack_nearest(word, k);
        }
        shift_of(k, delta);
    };
    // The shared colours' shifts under the current shifts, where there is
    // a table of them.
    using Entry = typename ShiftEntry<T>::type;
    auto* const entries = shared ? static_cast<Entry*>(inq_shift_table(sizeof(Entry))) : nullptr;
    const uint32_t tag = shift_tag;
    // A shared colour's shift from its entry, mixed and entered when the
    // entry holds other shifts: true when it held the current ones.
    const auto look_up_entered = [&](const T* s, uint32_t at, int32_t* delta) __attribute__((always_inline)) {
        if (!entries) {
            look_up_shared(s, at, delta);
            return false;
        }
        Entry* slot = entries + at;
        const Entry entry = __atomic_load_n(slot, __ATOMIC_RELAXED);
        if (entry >> ShiftEntry<T>::tag_at == tag) {
            unpack_shift<T>(entry, delta);
            return true;
        }
        look_up_shared(s, at, delta);
        // Workers that meet the colour at once store the same entry.
        __atomic_store_n(slot, pack_shift<T>(delta, tag), __ATOMIC_RELAXED);
        return false;
    };
    // Fetching a shared colour ahead: its entry, and its word too unless
    // the entries of the row before mostly held the current shifts
    // (settled).
    const auto fetch_shared = [&](uint32_t at, bool settled) __attribute__((always_inline)) {
        if (entries)
            __builtin_prefetch(entries + at, 1);
        if (!entries || !settled)
            __builtin_prefetch(shared + at);
    };
    // Every row: while the entries of the row before mostly held the
    // current shifts and no mask blends, eight pixels at a time from their
    // entries where the processor can, else the plain way.
    const auto run_rows = [&](const auto& key_of, const auto& fetch_ahead, const auto& look_up)
                              __attribute__((always_inline)) {
        const bool wide = use_wide_rows && has_avx2_rows() && entries;
        bool settled = true;
        for (int y = 0; y < r.inq_height(); ++y) {
            const T* s;
            T* d;
            const T* m;
            row_of(y, s, d, m);
#if ORVENNA_WIDE_ROWS
            if (wide && settled && !m) {
                const int missed = shift_row_avx2(s, d, w, entries, tag, [&](int x) {
                    const T* p = s + 4 * x;
                    T* q = d + 4 * x;
                    q[3] = p[3];
                    int32_t delta[3] = {0, 0, 0};
                    look_up(p, key_of(p), delta);
                    put(p, q, nullptr, x, delta);
                });
                settled = missed * 4 <= w / 8;
                continue;
            }
#endif
            int current = 0, looks = 0;
            plain_row(
                s, d, m, key_of,
                [&](const T* a) __attribute__((always_inline)) { fetch_ahead(a, settled); }, look_up, current,
                looks);
            settled = current * 4 >= looks * 3;
        }
    };

    if (shared && sizeof(T) == 1) {
        // The key is the colour's place in the table.
        const auto place = [](const T* p) __attribute__((always_inline)) {
            return colour_table_index(p[0], p[1], p[2]);
        };
        run_rows(
            place,
            [&](const T* a, bool settled) __attribute__((always_inline)) { fetch_shared(place(a), settled); },
            [&](const T* s, uint64_t at, int32_t* delta) __attribute__((always_inline)) {
                return look_up_entered(s, static_cast<uint32_t>(at), delta);
            });
        return;
    }

    // The other colours this job met, by a hash of the colour.
    std::unique_ptr<KnownColour[]> own;
    KnownColour* known = worker_table(known_colours, thread_index, known_colour_bits, own);
    const uint32_t now = generation;
    const uint32_t mixed = mix;
    const auto slot_of = [](uint64_t colour) { return (colour * 0x9E3779B97F4A7C15ull) >> (64 - known_colour_bits); };
    run_rows(
        [&](const T* p) __attribute__((always_inline)) { return colour_key(p[0], p[1], p[2]); },
        [&](const T* a, bool settled) __attribute__((always_inline)) {
            uint32_t at;
            if (in_shared(a, at)) {
                fetch_shared(at, settled);
                return;
            }
            const KnownColour* ahead = &known[slot_of(colour_key(a[0], a[1], a[2]))];
            // An entry may straddle two cache lines.
            __builtin_prefetch(ahead, 1);
            __builtin_prefetch(reinterpret_cast<const char*>(ahead + 1) - 1, 1);
        },
        [&](const T* s, uint64_t colour, int32_t* delta) __attribute__((always_inline)) {
            uint32_t at;
            if (in_shared(s, at))
                return look_up_entered(s, at, delta);
            KnownColour& k = known[slot_of(colour)];
            if (k.generation != now || k.colour != colour) {
                weigh(s[0], s[1], s[2], k);
                k.colour = colour;
                k.generation = now;
                k.mix = 0;
            }
            if (k.mix != mixed) {
                shift_of(k, k.delta);
                k.mix = mixed;
            }
            std::copy(k.delta, k.delta + 3, delta);
            return false;
        });
}

template class MultiColourMatchInternalTyped<uint8_t, int32_t>;
template class MultiColourMatchInternalTyped<uint16_t, int64_t>;
