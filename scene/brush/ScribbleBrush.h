// ScribbleBrush: the part of the segmentation that remembers which pixels
// the user pinned to which label (label points and painted scribbles: the
// seed map), and that lets a label scribble grow its class while the user
// drags (the brush mask, grown by ScribbleBrushEngine). Everything is at the
// segmentation's working resolution; points are working pixels (x, y).
//
// The seed map holds label index + 1 per pixel, 0 for none; label indices
// therefore run from 0 to 254, and -1 clears a seed. Points and rectangles
// are clipped to the map; an index the map cannot hold is refused with a
// report.
//
// The brush's block (written as the last block of the segmentation's saved
// state): int32 width, int32 height, int32 pixel type (big-endian), the
// image copy's rows (4 bytes a pixel), then the seed rows (1 byte a pixel),
// row 0 first. Reading accepts a block only when its sizes are the working
// image's, its type is bgra8 or bgrx8 and every byte is there.
//
// The owner calls everything on its own thread; nothing here starts threads.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "scene/brush/ScribbleBrushEngine.h"

#include <memory>
#include <set>
#include <vector>

class MipPyramid;
class ZRStream;
class ZWStream;

class ScribbleBrush {
public:
    // The largest label index the seed map holds.
    static constexpr int max_label_index = 254;

    // A copy of the working image: bgra8 and bgrx8 as they are, other
    // colour or grey maps narrowed to bgra8. A null clock is the steady
    // clock.
    explicit ScribbleBrush(const ZGeneralPixelMap& working_image, BrushClock clock = BrushClock());
    ~ScribbleBrush();
    ScribbleBrush(const ScribbleBrush&) = delete;
    ScribbleBrush& operator=(const ScribbleBrush&) = delete;

    // A brush from a stored block. A block that does not fit the working
    // image (sizes, pixel type, missing bytes) is refused with a report and
    // a fresh brush over the working image is returned; accepted says which.
    static std::unique_ptr<ScribbleBrush> read(ZRStream& stream, const ZGeneralPixelMap& working_image,
                                               bool* accepted = nullptr, BrushClock clock = BrushClock());
    bool write(ZWStream& stream) const;

    // Seeds the points (clipped to the map) with the label; -1 clears them.
    // False, changing nothing, for an index outside -1 .. 254.
    bool set_seeds(const std::vector<ZIntPoint>& points, int label_index);
    // Clears every seed of the label; the cleared points in row order.
    std::vector<ZIntPoint> clear_label_seeds(int label_index);
    // Seeds the pixels of the rectangle whose crop value (crop at the
    // rectangle's corner) is 255 with the label; the points whose seed
    // changed, row by row. Nothing for an index outside 0 .. 254.
    std::vector<ZIntPoint> add_scribble_seeds(const ZGeneralPixelMap& crop, const ZIntRect& rect, int label_index);

    // A scribble of the class with the given index, over a grey8 class map
    // of the working size: start, drag steps, and writing the grown class
    // into the class map between steps. Each returns the rectangle changed.
    ZIntRect start_scribble(const ZGeneralPixelMap& class_map, int class_index, int x, int y, bool narrow);
    ZIntRect continue_scribble(int x, int y, bool narrow);
    // Pixels inside the scribble (mask above 127) near the pending area take
    // class_value; the values they had are added to replaced. Returns the
    // rectangle written.
    ZIntRect apply_scribble(ZGeneralPixelMap& class_map, uint8_t class_value, std::set<int>& replaced);
    // The bounds of the pixels the last apply_scribble moved to its class
    // from another (empty when it moved none): what the class map changed,
    // inside the rectangle written.
    ZIntRect inq_last_recoloured() const { return last_recoloured; }

    ZIntRect inq_stroke_rect() const { return stroke_rect; }
    ZGeneralPixelMap* inq_brush_mask() { return &mask; }
    const ZGeneralPixelMap& inq_image() const { return image; }
    const ZGeneralPixelMap& inq_seed_map() const { return seeds; }
    ScribbleBrushEngine& inq_engine() { return *engine; }

private:
    // An image of the given size and type whose bytes the caller fills.
    ScribbleBrush(int width, int height, int pixel_type);
    void build(BrushClock clock);
    bool is_working_size(const ZGeneralPixelMap& map, const char* caller) const;

    ZGeneralPixelMap image;
    ZGeneralPixelMap seeds;
    ZGeneralPixelMap mask;
    std::unique_ptr<MipPyramid> mask_pyramid;
    std::unique_ptr<ScribbleBrushEngine> engine;
    ZIntRect stroke_rect;
    ZIntRect pending_rect;
    ZIntRect last_recoloured;
};
