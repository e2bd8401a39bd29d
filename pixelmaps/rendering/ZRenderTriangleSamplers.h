// The samplers of the triangle renderer: what one covered destination pixel
// receives from the sample position (u, v), 14 fraction bits, in pixels of
// the sampled level map. Each class serves one combination of pixel layout,
// sampling method and depth conversion; ZGeneralPixelMap::render_triangles
// and its siblings pick one from the destination's pixel type and render
// flags (and, for the converting pair, the source's type).
//
//   PointSample1bpp / 2bpp / 4bpp / 8bpp  nearest pixel, bytes copied
//       unchanged; the 4- and 8-byte samplers skip fully transparent source
//       pixels (channel 3 = 0).
//   BilinSampleAlpha8 / 16 / 8to16 / 16to8  one-channel maps (grey values,
//       masks, selections), bilinear.
//   BilinSampleBGRX8 / 16 / 8to16 / 16to8  B, G and R bilinear; channel 3 is
//       neither read nor written.
//   BilinSampleBGRZ8 / 16 / 8to16 / 16to8  all four channels bilinear, no
//       compositing.
//   BilinSampleBGRA8 / 16  bilinear with the source's alpha composited over
//       the destination.
//
// Depth conversion widens by x 257 and narrows to the high byte of the
// rounded 16-bit value. Each class implements both span loops of
// WRenderTriangle. The samples of a span whose pixel (or four bilinear
// neighbours) lie inside the source are read without tests; the others leave
// the destination pixel untouched when the position lies outside the source
// and otherwise clamp the bilinear neighbours of the border half pixels to
// the map.
//
// With a null source (a triangle without source area under
// RENDER_CLEAR_DEGENERATE) the one-channel samplers (the Alpha family and the
// 1-byte nearest sampler) fill every covered pixel with 0; the others write
// nothing.
#pragma once

#include "pixelmaps/rendering/ZRenderTriangle.h"

#define Z_DECLARE_RENDER_TRIANGLE_SAMPLER(Name)                                                                \
    class ZGeneralPixelMap::Name final : public ZGeneralPixelMap::WRenderTriangle {                           \
    public:                                                                                                    \
        using WRenderTriangle::WRenderTriangle;                                                                \
        void render_rows(int first_row, int row_count, TriangleEdge& left, TriangleEdge& right,                \
                         const ZGeneralPixelMap* source) override;                                             \
        void render_rows_checked(int first_row, int row_count, TriangleEdge& left, TriangleEdge& right,        \
                                 const ZGeneralPixelMap* source) override;                                     \
    };

Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTrianglePointSample1bpp)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTrianglePointSample2bpp)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTrianglePointSample4bpp)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTrianglePointSample8bpp)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleAlpha8)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleAlpha16)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleAlpha8to16)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleAlpha16to8)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRA8)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRA16)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRX8)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRX16)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRX8to16)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRX16to8)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRZ8)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRZ16)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRZ8to16)
Z_DECLARE_RENDER_TRIANGLE_SAMPLER(WRenderTriangleBilinSampleBGRZ16to8)

#undef Z_DECLARE_RENDER_TRIANGLE_SAMPLER
