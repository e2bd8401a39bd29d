// Helpers shared by the blur and convolution kinds of this folder: the
// geometry of their margins, their Area selection input, their outputs, the
// invalidation after a parameter or input change, the band split of large
// regions and the pixel and mask arithmetic of their kernels. Not used
// outside the folder. Its header also brings in what every kind of the
// folder declares itself with: the kernel and operation bases and the
// parameter types.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/PMOInternal.h"
#include "operations/core/operation/AreaLimitedOperation.h"
#include "operations/core/operation/AreaSelection.h"
#include "operations/core/operation/MetaPixelMapOperation.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterPixels.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>
#include <memory>
#include <vector>

class BandRunnerSet;
class OutputAreaMap;
class Parameter;
class ParameterComponent;
class PixelMapContainerBase;
class PixelMapOperation;
class ZVirtualGeneralPixelMap;

namespace blur_ops {

// The area view slots of a map: output requests use slot 0 and the base
// operation hands inputs out through slot 1. A kind that needs a second
// level of an input's map at once takes slot 0 of that map, which only its
// own maker's requests use.
constexpr int input_slot = 1;
constexpr int second_slot = 0;

// 3 for a four-channel map, 1 for a one-channel map, 0 otherwise (kernels
// then write nothing).
int layout_of(const ZVirtualGeneralPixelMap* map);

// A length in pixels of level 0 at a mip level.
inline float at_level(float pixels, int level)
{
    return pixels / static_cast<float>(1 << level);
}

// ceil and trunc of a pixel length as ints, kept within the int range.
int ceil_pixels(float pixels);
int trunc_pixels(float pixels);

// The part of an output that an input rectangle supports: every edge that
// does not lie on the border of `bounds` moves inward by margin (level-0
// pixels), then the rectangle is narrowed to the level's grid on `grid`.
void shrink_inside(ZIntRect& rect, int margin, const ZVirtualGeneralPixelMap& grid, int level);

// Grows area.bounds by margin, widens it to the level's grid on `grid` and
// clips it to `clip`; with area_id set also records it under that id.
void grow_bounds(OutputAreaMap& area, int margin, const ZVirtualGeneralPixelMap& grid, int level,
                 const ZIntRect& clip, int area_id);

// The level container of selection id of map (slot as above); null with
// covered empty when the map or the selection is missing.
PixelMapContainerBase* selection_container(ZVirtualGeneralPixelMap* map, int id, int level, ZIntRect& covered,
                                           int slot = input_slot);

// After a parameter change: with an Area set and another parameter
// changed, the bounds of the Area selection; otherwise the whole output.
// Invalidated for every output at every level.
void invalidate_after_change(PixelMapOperation* op, ParameterComponent& area, const Parameter* changed,
                             ZVirtualGeneralPixelMap* selection_map);

// The pictures and the Area of a kind whose first n_pictures inputs are
// pictures and whose next input is the Area selection of picture 0: what
// inq_input_pixel_map hands out for input.
PixelMapContainerBase* picture_or_area_input(PixelMapOperation* op, int input, int n_pictures, int area_id, int level,
                                             ZIntRect& covered);

// An input change of a kind: with an Area id set, a change of that
// selection counts over its bounds; the area then grows by what the kind
// reads around it (its map_input_area at level 0) before it is passed on.
void forward_input_change(PixelMapOperation* op, int input, int level, const OutputAreaMap& changed, int area_id);

// The output rectangle a request asks of out at a level: the bounds clipped
// to the output and widened to the level's grid. False when nothing is left.
bool requested_rect(const ZVirtualGeneralPixelMap& out, const OutputAreaMap& requested, int level, ZIntRect& rect);

// A new output map of in's size, channels, depth and tag, sharing its
// selections.
ZVirtualGeneralPixelMap* output_like(ZVirtualGeneralPixelMap* in);

// A kind whose output is like its input 0: creates its kernel (none
// without the input) and sets output 0 to output_like(input 0), or clears
// it without the input.
void create_output_like_input(PixelMapOperation* op);

// The runners that cut large regions into bands for parallel work outside a
// kernel run; one set for the folder.
BandRunnerSet& band_runners();

// Typed pixel access: channel 0 of pixel (x, y) of a map of `stride`
// channels.
template <class T>
inline const T* pixel_at(const ZGeneralPixelMap& map, int x, int y, int stride)
{
    return reinterpret_cast<const T*>(map.inq_row(y)) + static_cast<size_t>(x) * stride;
}

template <class T>
inline T* pixel_at_mut(ZGeneralPixelMap& map, int x, int y, int stride)
{
    return reinterpret_cast<T*>(map.inq_row(y)) + static_cast<size_t>(x) * stride;
}

// A weight scaled by a selection value m of the channel depth: m * w / 256
// at 8 bits, (m * w) >> 16 at 16 bits.
template <class T>
struct MaskScale;

template <>
struct MaskScale<uint8_t> {
    static constexpr int shift = 8;
    static uint64_t apply(uint64_t m, uint64_t w) { return (m * w) / 256; }
};

template <>
struct MaskScale<uint16_t> {
    static constexpr int shift = 16;
    static uint64_t apply(uint64_t m, uint64_t w) { return (m * w) >> 16; }
};

} // namespace blur_ops
