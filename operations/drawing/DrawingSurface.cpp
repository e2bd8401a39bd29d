/*
 * Copies input pixels into the missing pieces of an output area and lets callers paint over them
 * with a QPainter. paint_over_input locks the input and then the output, wraps the output in a
 * DrawingSurface, and for each piece copies, saves the alpha and draws. Once the painter has
 * ended, finish completes the pixels while both locks are still held.
 */
#include "operations/drawing/DrawingSurface.h"

#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/containers/PixelMapContainerBase.h"
#include "pixelmaps/map/CompositeArgbImage.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

namespace {

// Locks a container for the scope.
class Held {
public:
    // A null holder gives a null map, so callers test map. The destructor unlocks whenever there
    // is a holder, even if locking returned no map.
    Held(PixelMapContainerBase* holder, bool refresh)
        : holder(holder), map(holder ? (refresh ? holder->lock() : holder->lock_without_refresh()) : nullptr)
    {
    }
    ~Held()
    {
        if (holder)
            holder->unlock();
    }
    // A copy would unlock the same container twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    PixelMapContainerBase* holder;
    ZGeneralPixelMap* map;
};

} // namespace

DrawingSurface::DrawingSurface(ZGeneralPixelMap& map) : map(map)
{
    if (map.inq_width() < 1 || map.inq_height() < 1)
        return;
    if (map.inq_pixel_type() == bgra8) {
        // The image borrows the map's rows, so the map must stay locked and alive while it is in
        // use. Copying this QImage before painting would make Qt detach it, and the strokes would
        // miss the map.
        image = QImage(map.inq_row(0), map.inq_width(), map.inq_height(), map.inq_row_stride(),
                       QImage::Format_RGB32);
    } else if (map.inq_pixel_type() == bgra16) {
        wide = true;
        image = QImage(map.inq_width(), map.inq_height(), QImage::Format_ARGB32);
        // A new QImage has undefined contents, and leftovers would be composited onto the map.
        if (!image.isNull())
            image.fill(Qt::transparent);
    }
}

DrawingSurface::~DrawingSurface() = default;

// Call this after the input is copied into r and before anything is painted there, since it
// records the alpha present at that moment.
void DrawingSurface::keep_alpha(const ZIntRect& r)
{
    // 16-bit compositing leaves alpha alone already.
    if (wide)
        return;
    ZIntRect c = r;
    c.intersect(map.inq_rect());
    if (c.is_empty())
        return;
    KeptAlpha k;
    k.rect = c;
    const size_t w = static_cast<size_t>(c.inq_width());
    k.values.resize(w * static_cast<size_t>(c.inq_height()));
    for (int y = c.y0; y < c.y1; ++y) {
        // Alpha is the fourth byte of a BGRA pixel, hence the offset 3 and the step of 4. The
        // saved rows are packed without padding: a rectangle 3 wide and 2 high takes 6 bytes, its
        // second row starting at 3.
        const uint8_t* row = map.inq_row(y) + static_cast<std::ptrdiff_t>(c.x0) * 4 + 3;
        uint8_t* kept_row = k.values.data() + static_cast<size_t>(y - c.y0) * w;
        for (size_t x = 0; x < w; ++x)
            kept_row[x] = row[4 * x];
    }
    kept.push_back(std::move(k));
}

// The painter must have ended first. A second call at 16 bits would composite the image again.
void DrawingSurface::finish()
{
    if (wide && !image.isNull())
        composite_argb_image_16bit(image, map);
    for (const KeptAlpha& k : kept) {
        const size_t w = static_cast<size_t>(k.rect.inq_width());
        for (int y = k.rect.y0; y < k.rect.y1; ++y) {
            uint8_t* row = map.inq_row(y) + static_cast<std::ptrdiff_t>(k.rect.x0) * 4 + 3;
            const uint8_t* kept_row = k.values.data() + static_cast<size_t>(y - k.rect.y0) * w;
            for (size_t x = 0; x < w; ++x)
                row[4 * x] = kept_row[x];
        }
    }
    kept.clear();
}

bool paint_over_input(PixelMapOperation* op, int level, const OutputAreaMap& area, bool antialias,
                      const std::function<void(const DrawingPass&, QPainter&)>& prepare,
                      const std::function<void(const DrawingPass&, QPainter&, const QRect&)>& draw)
{
    ZVirtualGeneralPixelMap* out = op->inq_output(0);
    if (!out)
        return false;
    ZIntRect request = area.inq_bounds();
    request.intersect(out->inq_rect());
    if (request.is_empty())
        return true;
    out->expand_rect_to_level(request, level);

    ZIntRect valid;
    // The input comes first because this call fills in valid, which the output request below takes
    // as an argument.
    Held source(op->inq_input_pixel_map(0, level, valid), true);
    if (!source.map || valid.is_empty())
        return false;
    ZIntRect parts[5];
    DrawingPass pass;
    pass.level = level;
    pass.scale = 1 << level;
    Held target(op->request_output_area(0, request, level, valid, parts, pass.covered), false);
    if (!target.map)
        return false;

    DrawingSurface surface(*target.map);
    // Declared after the surface and the locks so that, on leaving, the painter goes first, then
    // the image, then the output lock.
    std::unique_ptr<QPainter> painter;
    if (surface.is_valid()) {
        painter = std::make_unique<QPainter>(&surface.inq_image());
        painter->setRenderHint(QPainter::Antialiasing, antialias);
        prepare(pass, *painter);
    }
    for (const ZIntRect& part : parts) {
        if (part.is_empty())
            continue;
        const ZIntRect size = out->scale_rect_to_level(level, part);
        // Converts level-0 offsets to pixels at the level. At level 2, a part at x = 64 with
        // covered starting at 32 and valid at 16 gives dx = 8 and sx = 12.
        const int dx = (part.x0 - pass.covered.x0) >> level;
        const int dy = (part.y0 - pass.covered.y0) >> level;
        const int sx = (part.x0 - valid.x0) >> level;
        const int sy = (part.y0 - valid.y0) >> level;
        const ZIntRect piece(dx, dy, dx + size.inq_width(), dy + size.inq_height());
        target.map->copy_area(*source.map, ZIntRect(sx, sy, sx + size.inq_width(), sy + size.inq_height()),
                              ZIntPoint(dx, dy));
        // A map type without a surface still receives the copied input, just no painting.
        if (!painter)
            continue;
        surface.keep_alpha(piece);
        const QRect rect(dx, dy, size.inq_width(), size.inq_height());
        // Replacing the clip matters: intersecting it with the previous piece's clip could leave
        // nothing to draw.
        painter->setClipRect(rect, Qt::ReplaceClip);
        draw(pass, *painter, rect);
    }
    if (painter) {
        painter->end();
        surface.finish();
    }
    return true;
}

void create_colour_output(PixelMapOperation* op)
{
    ZVirtualGeneralPixelMap* in = op->inq_input_map(0);
    // Only the colour channels are tested, while the full channel count is passed on below, so
    // channels beyond the three colour ones are kept.
    if (!in || in->inq_n_colour_channels() != 3) {
        op->clear_output(0);
        return;
    }
    op->set_output(0, new ZVirtualGeneralPixelMap(in->inq_width(), in->inq_height(), in->inq_n_channels(),
                                                  in->inq_depth(), in->inq_tag(), in));
}
