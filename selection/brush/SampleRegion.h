// SampleRegion: a sampling disc limited by a second disc. A pixel belongs to
// it when its squared distance to `centre` is at most `radius_sq` and its
// squared distance to `limit_centre` is below `limit_radius_sq` (above it
// when `outside_limit` is set, which makes a ring or a crescent). The stroke
// step builds these for the sides of a stroke; the disc statistics, the
// outer-sample collector and the brush's outline display read them.
#pragma once

#include "foundation/math/ZIntPoint.h"

struct SampleRegion {
    ZIntPoint centre;
    int radius = 0;
    int radius_sq = 0;
    ZIntPoint limit_centre;
    int limit_radius = 0;
    int limit_radius_sq = 0;
    bool outside_limit = false;

    bool contains(int x, int y) const
    {
        const int dx = x - centre.x;
        const int dy = y - centre.y;
        if (dx * dx + dy * dy > radius_sq)
            return false;
        const int lx = x - limit_centre.x;
        const int ly = y - limit_centre.y;
        const int l = lx * lx + ly * ly;
        return outside_limit ? l > limit_radius_sq : l < limit_radius_sq;
    }
};

// The brush method's name for the same record: outer circle, inner circle,
// exclude-inner flag.
using SampleArea = SampleRegion;
