// Entry points of triangle rendering onto a ZGeneralPixelMap (the map is the
// destination). The renderers and their samplers are not part of this
// library yet: until they are, each entry point reports a program error and
// draws nothing, so that a caller reaching one is noticed rather than
// silently given an untouched map.
#include "pixelmaps/ZGeneralPixelMap.h"

#include "pixelmaps/ZGeneralPixelMapInternal.h"

void ZGeneralPixelMap::render_triangles(MipPyramid&, const ZIntArray&, const ZIntArray&, const ZIntArray&,
                                        const ZIntRect&)
{
    ZGPM_REPORT("ZGeneralPixelMap::render_triangles() - triangle rendering is not available");
}

void ZGeneralPixelMap::render_triangles_from_map(const ZGeneralPixelMap&, const ZIntArray&, const ZIntArray&,
                                                 const ZIntArray&, const ZIntRect&)
{
    ZGPM_REPORT("ZGeneralPixelMap::render_triangles_from_map() - triangle rendering is not available");
}

void ZGeneralPixelMap::render_triangles_converting(MipPyramid&, const ZIntArray&, const ZIntArray&,
                                                   const ZIntArray&, int)
{
    ZGPM_REPORT("ZGeneralPixelMap::render_triangles_converting() - triangle rendering is not available");
}

void ZGeneralPixelMap::render_triangles_converting_from_map(const ZGeneralPixelMap&, const ZIntArray&,
                                                            const ZIntArray&, const ZIntArray&, int)
{
    ZGPM_REPORT(
        "ZGeneralPixelMap::render_triangles_converting_from_map() - triangle rendering is not available");
}
