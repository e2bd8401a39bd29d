// What the drawing kinds (gradient, draw shape, border) share: the surface
// a QPainter paints on over one output area map, and the walk over the
// pieces of an area request that copies the input under the painting.
//
// At 8 bits the painter works on an RGB32 QImage laid over the map's own
// memory, so painting writes straight into the output; at 16 bits it paints
// into a transparent ARGB32 image that composite_argb_image_16bit lays over
// the map afterwards. Either way the map's alpha channel keeps what it held
// before painting (RGB32 painting would set it opaque), so 8- and 16-bit
// renders of one edit agree in all four channels.
#pragma once

#include "foundation/math/ZIntRect.h"

#include <QImage>
#include <QPainter>

#include <functional>
#include <memory>
#include <vector>

class OutputAreaMap;
class PixelMapOperation;
class ZGeneralPixelMap;

class DrawingSurface {
public:
    // A surface over the map: bgra8 and bgra16 maps get one, any other type
    // none (is_valid false).
    explicit DrawingSurface(ZGeneralPixelMap& map);
    ~DrawingSurface();
    DrawingSurface(const DrawingSurface&) = delete;
    DrawingSurface& operator=(const DrawingSurface&) = delete;

    bool is_valid() const { return !image.isNull(); }
    QImage& inq_image() { return image; }
    // Keeps the alpha of r (map pixels) so that finish puts it back.
    void keep_alpha(const ZIntRect& r);
    // Ends painting: at 16 bits the painted image is composited onto the
    // map; then the kept alpha is restored.
    void finish();

private:
    struct KeptAlpha {
        ZIntRect rect;
        std::vector<uint8_t> values;
    };

    ZGeneralPixelMap& map;
    QImage image;
    bool wide = false;
    std::vector<KeptAlpha> kept;
};

// One drawing pass over an area request at a level, the way the gradient
// and the draw-shape kinds paint: the input's valid rectangle V bounds what
// is computed, each missing piece receives the input's pixels and then the
// painting, clipped to the piece.
struct DrawingPass {
    int level = 0;
    int scale = 1;
    // The level-0 rectangle the locked output area map covers: painting
    // coordinates are level-0 pixels minus its corner, divided by scale.
    ZIntRect covered;
};

// prepare(pass, painter) sets the painter up once; draw(pass, painter,
// piece) paints one piece (in the area map's pixels, the clip already set to
// it). False without an output; true when done or when nothing was asked.
bool paint_over_input(PixelMapOperation* op, int level, const OutputAreaMap& area, bool antialias,
                      const std::function<void(const DrawingPass&, QPainter&)>& prepare,
                      const std::function<void(const DrawingPass&, QPainter&, const QRect&)>& draw);

// Output 0 like a colour input 0 (size, channels, depth, tag, selections
// shared), or cleared when input 0 is missing or not a colour image.
void create_colour_output(PixelMapOperation* op);
