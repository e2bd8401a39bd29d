// Scan-line region growing on the smart brush's working maps. One algorithm
// in three forms: from a seed it scans left to the start of the seed's run,
// fills the run rightwards, queues one seed per run of fillable pixels met in
// the rows above and below, and takes the queued seeds first in, first out,
// until the 4-connected area is filled.
//
//  - grow_region_below_thresholds: fills the pixels of the target below the
//    fill value whose source value lies below a threshold, on the lattice of
//    a step (every step-th row and column of the seed's); returns the count.
//  - flood_fill_value: replaces the area of one value around a seed by
//    another in one 8-bit map.
//  - grow_region_by_predicate: writes a fill value into a mark map over the
//    area a RegionGrowPredicate accepts.
//
// Seeds are 32-bit coordinates in a queue that grows as needed, so any map
// the pixel maps can hold fills completely. The routines change only the map
// they fill, keep no shared state and throw nothing but the out-of-memory
// exception of a queue that cannot grow; calls on different maps may run on
// different threads.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>

// The test of the predicate form. near_border is false when the square of
// source pixels within the margin of (x, y) lies wholly inside the map, so
// that accepts may read it through source_stride (in elements) unchecked.
template <class M, class S>
class RegionGrowPredicate {
public:
    virtual bool accepts(const M* mark, const S* source, int x, int y, int source_stride, bool near_border) = 0;
    virtual ~RegionGrowPredicate() = default;
};

// Target of 8-bit elements; source of 8-bit (threshold uint8_t) or 16-bit
// (threshold uint16_t) elements, read at the same (x, y). A pixel is filled
// when target < fill_value and source < threshold. A seed outside the target
// or a step below 1 fills nothing and returns 0.
template <class S>
int grow_region_below_thresholds(ZGeneralPixelMap& target, const ZGeneralPixelMap& source, int seed_x, int seed_y,
                                 S threshold, uint8_t fill_value, int step);

// Every pixel of the 8-bit map equal to old_value in the 4-connected area
// around the seed (clamped into the map) becomes new_value. Equal values
// change nothing.
void flood_fill_value(ZGeneralPixelMap& map, int seed_x, int seed_y, uint8_t new_value, uint8_t old_value);

// Mark of 8 or 16-bit elements (M), source of 8 or 16-bit elements (S). A
// pixel is marked when its mark differs from fill_value and the predicate
// accepts it. The seed is clamped into the map inset by margin; a mark map
// smaller than 2 * margin + 1 in either direction is left alone.
template <class M, class S>
void grow_region_by_predicate(ZGeneralPixelMap& mark, const ZGeneralPixelMap& source, int seed_x, int seed_y,
                              M fill_value, RegionGrowPredicate<M, S>& predicate, int margin);
