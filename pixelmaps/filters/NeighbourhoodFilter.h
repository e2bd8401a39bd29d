// NeighbourhoodFilter: holds one pixel map on which neighbourhood filters run
// in place. Callers build a filter around one of their maps for one call
// (the smart brush's 8-bit masks, the relighting renderer's 16-bit maps, the
// sky model's mask) or around an image buffer of the image-file code.
//
// The grey Gaussian blur is separable with integer weights and unsigned
// 32-bit sums, and thins its taps for large radii. Its window is cut at the
// map's edges and the result normalised by the weights actually used, so no
// edge pixel is repeated. The two direct 2-D filters of colour maps repeat
// the edge pixels instead.
//
// Arguments the kernels cannot handle (a map of a pixel type the grey blur
// or the four-channel 2-D blur does not read, a sigma or radius whose
// integer weights all vanish) are reported as program errors and leave the
// map unchanged; gaussian_blur_2d_bgr quietly leaves maps of other types.
//
// The weight functions below are the small fixed-point ramps that the brush
// and blend kernels share.
#pragma once

class ZGeneralPixelMap;
class ZImageBuffer;

class NeighbourhoodFilter {
public:
    // Holds the map without owning it.
    explicit NeighbourhoodFilter(ZGeneralPixelMap* map);
    // Holds a new view of the buffer's pixels and owns that view (never the
    // pixels).
    explicit NeighbourhoodFilter(ZImageBuffer& buffer);
    virtual ~NeighbourhoodFilter();
    NeighbourhoodFilter(const NeighbourhoodFilter&) = delete;
    NeighbourhoodFilter& operator=(const NeighbourhoodFilter&) = delete;

    ZGeneralPixelMap* inq_held_map() const { return held_map; }
    bool inq_owns_held_map() const { return owns_held_map; }

    // Separable Gaussian blur in place: grey8 maps through gaussian_blur8,
    // grey16 maps through gaussian_blur16. The kernel has 2R + 1 taps,
    // R = ceil(sigma), weights trunc(exp(-1.5 k^2 / sigma^2) * S) with
    // S = 9,000,000 / R for 8-bit and 35,000 / R for 16-bit samples; from
    // R = 32 on only every (R div 16)-th tap is used. A sigma <= 0 (or not a
    // number) leaves the map as it is.
    void gaussian_blur(double sigma);
    void gaussian_blur8(double sigma);
    void gaussian_blur16(double sigma);

    // Direct (not separable) Gaussian of radius a over the (2a) x (2a) taps
    // -a .. a - 1, weights trunc(exp(-1.5 (dx^2 + dy^2) / a^2) * 9e6 / a^2),
    // edge pixels repeated, sums divided by the total weight (truncating).
    // _bgr blurs blue, green and red of a bgra8 map and keeps alpha; on a
    // grey8 map it blurs the one grey channel. _bgra blurs all four channels
    // of a bgra8 map. A radius below 1 leaves the map unchanged.
    void gaussian_blur_2d_bgr(int radius);
    void gaussian_blur_2d_bgra(int radius);

protected:
    ZGeneralPixelMap* held_map = nullptr;
    bool owns_held_map = false;

private:
    // The held map when it is there and of the given type; otherwise a
    // reported program error and null.
    ZGeneralPixelMap* map_of_type(int type, const char* what) const;
};

// Fixed-point ramps of an amount a over a level v. Products wrap around at
// 32 bits; divisions truncate toward zero.

// v < 127: (a * v) div 256, else ((a * 255) div 2) div 256.
inline int capped_weight8(int a, int v)
{
    if (v < 127)
        return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(v)) / 256;
    return (static_cast<int>(static_cast<unsigned>(a) * 255u) / 2) / 256;
}

// v < 32767: (a * v) div 65536, else ((a * 65535) div 2) div 65536.
inline int capped_weight16(int a, int v)
{
    if (v < 32767)
        return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(v)) / 65536;
    return (static_cast<int>(static_cast<unsigned>(a) * 65535u) / 2) / 65536;
}

// Rises with v to the middle and falls beyond: v < 127: a * v, else
// a * (256 - v).
inline int tent_weight8(int a, int v)
{
    const int ramp = v < 127 ? v : 256 - v;
    return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(ramp));
}

// The 16-bit tent: breaks where capped_weight16 does (32767) and mirrors
// about 65536, as the 8-bit tent mirrors about 256: v < 32767: a * v, else
// a * (65536 - v).
inline int tent_weight16(int a, int v)
{
    const int ramp = v < 32767 ? v : 65536 - v;
    return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(ramp));
}
