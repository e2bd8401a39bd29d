/*
 * Stretches each colour channel between a black and a white point found in its histogram. The work
 * runs in a fixed order: compute_histograms or its masked form counts the pixels, build_table
 * turns one channel's counts and two strengths into a lookup table, and apply_to_region sends
 * pixels through the tables. The histograms, bin_offset and total_count belong together, since
 * find_indexes needs all three from the same count. Tables stay as they are until build_table runs
 * again for their channel.
 */
#include "operations/colour/ColourCorrectInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>

namespace {

// Keeps a container locked for the life of the object.
class ContainerLock {
public:
    explicit ContainerLock(PixelMapContainerBase* c) : container(c), map(c ? c->lock() : nullptr) {}
    // The unlock depends on the container and not on the map, so each lock call is matched even if
    // it returned null.
    ~ContainerLock()
    {
        if (container)
            container->unlock();
    }
    // A copy would unlock the same container a second time.
    ContainerLock(const ContainerLock&) = delete;
    ContainerLock& operator=(const ContainerLock&) = delete;
    ZGeneralPixelMap* get() const { return map; }

private:
    PixelMapContainerBase* container;
    ZGeneralPixelMap* map;
};

} // namespace

// Histograms and tables have M + 1 entries so that the value M itself is a valid index.
template <class T>
ColourCorrectInternalTyped<T>::ColourCorrectInternalTyped(int layout) : ColourCorrectInternal(layout)
{
    const int n = n_channels();
    histograms.assign(static_cast<size_t>(n), std::vector<uint32_t>(M + 1, 0));
    tables.assign(static_cast<size_t>(n), std::vector<T>(M + 1, 0));
    // Until the first table is built every channel passes unchanged.
    for (auto& table : tables)
        for (uint32_t v = 0; v <= M; ++v)
            table[v] = static_cast<T>(v);
}

// The histograms are cleared before the mask is checked, so a mask that does not match leaves them
// all zero instead of holding old counts. The picture must have channels of type T, which is not
// checked here.
template <class T>
void ColourCorrectInternalTyped<T>::count(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask)
{
    const int n = n_channels();
    for (auto& h : histograms)
        std::fill(h.begin(), h.end(), 0u);
    const int w = image.inq_width();
    const int h = image.inq_height();
    // Colour pixels are four values apart but only the first n are counted, which leaves alpha
    // out.
    const int step = layout == 3 ? 4 : 1;
    // A mask that does not match the picture marks nothing.
    if (mask && (mask->inq_width() < w || mask->inq_height() < h ||
                 mask->inq_bytes_per_channel() != static_cast<int>(sizeof(T))))
        return;
    constexpr uint32_t on = M / 2; // 127 or 32767: on when above
    for (int y = 0; y < h && n > 0; ++y) {
        const T* s = reinterpret_cast<const T*>(image.inq_row(y));
        const T* m = mask ? reinterpret_cast<const T*>(mask->inq_row(y)) : nullptr;
        for (int x = 0; x < w; ++x, s += step) {
            // At 8 bits a mask value of 127 is left out and 128 is counted. There is no partial
            // weight.
            if (m && m[x] <= on)
                continue;
            for (int c = 0; c < n; ++c)
                ++histograms[static_cast<size_t>(c)][s[c]];
        }
    }
}

template <class T>
void ColourCorrectInternalTyped<T>::compute_histograms(PixelMapContainerBase* image)
{
    ContainerLock lock(image);
    ZGeneralPixelMap* map = lock.get();
    const uint64_t pixels = map ? static_cast<uint64_t>(map->inq_width()) * map->inq_height() : 0;
    // This is the height of a flat floor added to every bin, about one percent of the pixels
    // spread over the value range. At 8 bits, 2,550,000 pixels give 100, and fewer than 25,500
    // give 0 through integer division.
    const uint64_t f = pixels / 100 / M;
    if (map)
        count(*map, nullptr);
    else
        for (auto& h : histograms)
            std::fill(h.begin(), h.end(), 0u);
    for (auto& h : histograms)
        for (auto& bin : h)
            bin += static_cast<uint32_t>(f);
    bin_offset = static_cast<uint32_t>(f);
    total_count = pixels + M * f;
    histogram_state = histograms_current;
}

template <class T>
void ColourCorrectInternalTyped<T>::compute_histograms_masked(PixelMapContainerBase* image,
                                                              PixelMapContainerBase* mask)
{
    ContainerLock image_lock(image);
    ContainerLock mask_lock(mask);
    ZGeneralPixelMap* map = image_lock.get();
    ZGeneralPixelMap* mask_map = mask_lock.get();
    if (map && mask_map) {
        count(*map, mask_map);
    } else {
        // Without a mask to read nothing counts as inside the Area.
        for (auto& h : histograms)
            std::fill(h.begin(), h.end(), 0u);
    }
    uint64_t counted = 0;
    // Each counted pixel adds one to every channel's histogram, so the first channel's sum is the
    // number of pixels inside the mask. It must be taken before the floor is added to the bins.
    if (!histograms.empty())
        for (uint32_t bin : histograms[0])
            counted += bin;
    const uint64_t f = counted / 100 / M;
    for (auto& h : histograms)
        for (auto& bin : h)
            bin += static_cast<uint32_t>(f);
    bin_offset = static_cast<uint32_t>(f);
    // One offset, not M of them: the masked total keeps the quirk of the
    // stored edits made with it.
    total_count = counted + f;
    histogram_state = histograms_current;
}

// Black is the last value whose running sum is still below low, and white the last whose sum is
// below high. With a floor of 100 at 8 bits, low is 25500. If nothing is darker than 50 and
// 100,000 pixels sit at 50, the sum is 5000 at 49 and 105,100 at 50, so black is 49. An unknown
// channel gives 0 for both.
template <class T>
void ColourCorrectInternalTyped<T>::find_indexes(int channel, uint32_t& black, uint32_t& white) const
{
    black = 0;
    white = 0;
    if (channel < 0 || channel >= n_channels())
        return;
    const uint64_t f = bin_offset;
    const uint64_t low = M * f;
    const uint64_t high = total_count >= M * f ? total_count - M * f : 0;
    const std::vector<uint32_t>& h = histograms[static_cast<size_t>(channel)];
    uint64_t sum = 0;
    for (uint32_t v = 0; v <= M; ++v) {
        sum += h[v];
        if (sum < low)
            black = v;
        if (sum < high)
            white = v;
        else if (sum >= low)
            break; // the running sum only grows: neither index moves again
    }
}

// The strengths scale how far each end moves: at 0 the ends stay at 0 and M, at 1 they reach the
// found indexes. With a white index of 200 at 8 bits, a lighten of 0.5 gives 255 - 55 * 0.5, cut
// to 227.
template <class T>
void ColourCorrectInternalTyped<T>::build_table(float darken, float lighten, int channel)
{
    if (channel < 0 || channel >= n_channels())
        return;
    uint32_t black_index, white_index;
    find_indexes(channel, black_index, white_index);
    const int64_t b0 = static_cast<int64_t>(static_cast<float>(black_index) * darken);
    const int64_t w0 = static_cast<int64_t>(static_cast<float>(M) - static_cast<float>(M - white_index) * lighten);
    int64_t w = w0 == 0 ? 1 : w0;
    // Keeping black below white makes the range at least 1, so the division in the loop cannot be
    // by zero.
    int64_t b = b0 >= w ? w - 1 : b0;
    const int64_t range = w - b;
    T* table = tables[static_cast<size_t>(channel)].data();
    for (int64_t v = 0; v <= static_cast<int64_t>(M); ++v) {
        // With black 49 and white 200, the value 100 maps to 51 * 255 / 151 = 86. Values below
        // black come out negative and those above white exceed M, which the clamp brings back to 0
        // and M. The 16-bit product can pass 32 bits, hence int64_t.
        const int64_t t = (v - b) * static_cast<int64_t>(M) / range;
        table[v] = static_cast<T>(std::clamp<int64_t>(t, 0, M));
    }
}

// A missing parameter counts as full strength, 1.
template <class T>
void ColourCorrectInternalTyped<T>::build_levels_table(ParameterTyped<float>* darken, ParameterTyped<float>* lighten,
                                                       int channel)
{
    const float d = darken ? darken->read_value(0) : 1.0f;
    const float l = lighten ? lighten->read_value(0) : 1.0f;
    build_table(d, l, channel);
}

// The source and mask rectangles may start at different places, so rows are matched by their
// distance from the top of each rectangle. The mask has one value per pixel, whatever the
// picture's layout.
template <class T>
template <bool Masked, int Channels>
void ColourCorrectInternalTyped<T>::map_rows(const ZGeneralPixelMap& src, const ZIntRect& rect,
                                             const ZGeneralPixelMap* mask, const ZIntRect& mask_rect,
                                             ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const
{
    constexpr int step = Channels == 3 ? 4 : 1;
    constexpr int shift = sizeof(T) == 1 ? 8 : 16;
    const int width = rect.inq_width();
    const T* t0 = tables[0].data();
    // A grey picture points all three at table 0, so tables[1] and tables[2] are not indexed for
    // it.
    const T* t1 = Channels == 3 ? tables[1].data() : t0;
    const T* t2 = Channels == 3 ? tables[2].data() : t0;
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int row = y - rect.y0;
        const T* s = reinterpret_cast<const T*>(src.inq_row(y)) + static_cast<size_t>(rect.x0) * step;
        T* d = reinterpret_cast<T*>(dst.inq_row(out_pos.y + row)) + static_cast<size_t>(out_pos.x) * step;
        if (!Masked) {
            for (int k = 0; k < width; ++k, s += step, d += step) {
                d[0] = t0[s[0]];
                if (Channels == 3) {
                    d[1] = t1[s[1]];
                    d[2] = t2[s[2]];
                    d[3] = s[3];
                }
            }
            continue;
        }
        const T* m = reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + row)) + mask_rect.x0;
        for (int k = 0; k < width; ++k, s += step, d += step) {
            const uint32_t mv = m[k];
            // Full and zero mask values are handled apart because the blend divides by M + 1
            // through a shift. At 8 bits, blending 200 with itself would give 200 * 255 >> 8 =
            // 199, so untouched pixels would darken.
            if (mv == M) {
                d[0] = t0[s[0]];
                if (Channels == 3) {
                    d[1] = t1[s[1]];
                    d[2] = t2[s[2]];
                }
            } else if (mv == 0) {
                for (int c = 0; c < Channels; ++c)
                    d[c] = s[c];
            } else {
                const uint32_t im = M - mv;
                const T* tabs[3] = {t0, t1, t2};
                // With a mask of 128, a source of 100 and a table value of 200, the result is (200
                // * 128 + 100 * 127) >> 8 = 149. The weights sum to M, so the total is at most M *
                // M, which still fits in uint32_t at 16 bits.
                for (int c = 0; c < Channels; ++c)
                    d[c] = static_cast<T>((static_cast<uint32_t>(tabs[c][s[c]]) * mv + static_cast<uint32_t>(s[c]) * im) >>
                                          shift);
            }
            if (Channels == 3)
                d[3] = s[3];
        }
    }
}

// A missing map, an empty rectangle or a layout other than 3 or 1 leaves the output as it was.
// With use_mask set, the mask is expected as input 1.
template <class T>
void ColourCorrectInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                    ZGeneralPixelMap* const* output_maps,
                                                    const ZIntPoint& output_position, const ZIntPoint&, int)
{
    if (!input_maps[0] || !output_maps[0] || input_rects[0].is_empty())
        return;
    const ZGeneralPixelMap& src = *input_maps[0];
    ZGeneralPixelMap& dst = *output_maps[0];
    if (use_mask) {
        if (!input_maps[1])
            return;
        if (layout == 3)
            map_rows<true, 3>(src, input_rects[0], input_maps[1], input_rects[1], dst, output_position);
        else if (layout == 1)
            map_rows<true, 1>(src, input_rects[0], input_maps[1], input_rects[1], dst, output_position);
    } else {
        if (layout == 3)
            map_rows<false, 3>(src, input_rects[0], nullptr, ZIntRect(), dst, output_position);
        else if (layout == 1)
            map_rows<false, 1>(src, input_rects[0], nullptr, ZIntRect(), dst, output_position);
    }
}

// These are the two channel types for which the templates above are compiled.
template class ColourCorrectInternalTyped<uint8_t>;
template class ColourCorrectInternalTyped<uint16_t>;
