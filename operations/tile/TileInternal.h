// The Tile kernel: lays a grid of copies of the tile picture (input 1, and
// in the checkerboard and random methods input 2) over the base (input 0)
// and blends every tile pixel into the base pixel under it in one of the 26
// merge modes, at an opacity or through the Area mask (input 3).
//
// The grid is anchored at pixel (0, 0) of the level being computed: every
// job gets its first pixel's position at the level, so neighbouring jobs and
// threads continue one grid without seams. The tile maps are handed over
// whole; their size at the level is the grid's cell.
//
// Weights: base_weight = trunc((1 - opacity) x 256), blend_weight =
// trunc(opacity x 256), each truncated on its own (they may sum to 255).
// Through the mask a value m gives the blend weight C = (m x blend_weight)
// >> 8 (>> 16 at 16 bits) and the base 256 - C, so a full mask at opacity 1
// leaves the base a weight of 1.
//
// Channel 3 of a colour output is the base's (full scale over a grey base).
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/merge/MergeTypes.h"

#include <cstdint>

class ZGeneralPixelMap;
struct ZIntPoint;
struct ZIntRect;

enum TilingMethod : int { tiling_first_only = 0, tiling_checkerboard = 1, tiling_random = 2 };

class TileInternal : public PMOInternal {
public:
    TileInternal() = default;

    // Pixel by pixel on a grid anchored at the level's origin: bands may be
    // cut anywhere.
    bool is_cut_independent() const override { return true; }

    virtual void set_opacity(float opacity) = 0;

    void set_merge_type(int type) { merge_type = type; }
    void set_tiling_method(int method) { tiling_method = method; }
    void set_has_mask(bool on) { has_mask = on; }

    // Whether the cell in tile column c and tile row r shows the second tile
    // picture under the method (never for "Just 1st input").
    static bool uses_second_tile(int method, int c, int r);

    int merge_type = merge_normal;
    int tiling_method = tiling_first_only;
    bool has_mask = false;
    // A MergeLayoutCode; any other value writes nothing.
    int layout_code = 0;
};

// T the channel type, W the type the weights are kept in. The two kernels
// are <uint8_t, uint32_t> and <uint16_t, uint64_t>.
template <class T, class W>
class TileInternalTyped : public TileInternal {
public:
    TileInternalTyped(int colour_channels_0, int colour_channels_1, float opacity);

    void set_opacity(float opacity) override;

    // Input maps: base, tile 1, tile 2 (null for "Just 1st input"), mask
    // (while has_mask). Only the rectangles of the base and the mask are
    // read; the tile maps are whole.
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& tile_origin, int thread_index) override;

    // The tile row for column `column` of a job row whose first pixel lies at
    // x = origin_x of the level, in tile-space row `tile_row`: points at the
    // tile pixel of that column; the same tile row serves the columns up to
    // next_boundary (exclusive), where the next tile column starts. Null when
    // the chosen tile map is missing.
    const T* fetch_tile_row(int column, int tile_row, const ZGeneralPixelMap& tile1, const ZGeneralPixelMap* tile2,
                            int origin_x, int& next_boundary) const;

    // One mode over one job (Mode: a BlendModes.h functor for T); the masked
    // twin is the same body with per-pixel weights.
    template <class Mode, bool Masked>
    void tile_blend(const ZGeneralPixelMap& base_map, const ZIntRect& base_rect, const ZGeneralPixelMap& tile1,
                    const ZGeneralPixelMap* tile2, const ZGeneralPixelMap* mask_map, const ZIntRect* mask_rect,
                    ZGeneralPixelMap& out_map, const ZIntPoint& output_origin, const ZIntPoint& tile_origin) const;

    W base_weight = 0;
    W blend_weight = 0;
};

inline bool TileInternal::uses_second_tile(int method, int c, int r)
{
    switch (method) {
    case tiling_checkerboard:
        return ((c + r) & 1) != 0;
    case tiling_random: {
        // Wrap-around is the point: the hash is defined on 32-bit unsigned.
        const uint32_t uc = static_cast<uint32_t>(c);
        const uint32_t ur = static_cast<uint32_t>(r);
        const uint32_t h = ((ur * 20077u + 12345u) ^ (uc * 39411u - 62304u)) * 26633u + 30801u;
        return (h & 0x10000u) != 0;
    }
    default:
        return false;
    }
}

extern template class TileInternalTyped<uint8_t, uint32_t>;
extern template class TileInternalTyped<uint16_t, uint64_t>;
