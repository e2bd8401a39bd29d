/*
 * Keeps an image copy, the user's seeds and a brush mask at one size, and connects them to the
 * engine that grows a stroke. start_scribble fills the mask from the class map and the seeds,
 * continue_scribble has the engine extend the stroke, and apply_scribble writes the inside of the
 * mask into the class map, using up the area gathered since the last apply. Seeds changed during a
 * stroke reach the mask only at the next start_scribble. Only the image and the seeds are stored;
 * the mask and the engine are made anew after reading.
 */
#include "scene/brush/ScribbleBrush.h"

#include "foundation/streams/ZRStream.h"
#include "foundation/streams/ZWStream.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "vision/core/diagnostics/VError.h"

#include <algorithm>

using TavikVisionLib::VError;

namespace {

bool is_brush_type(int type)
{
    return type == bgra8 || type == bgrx8;
}

}  // namespace

ScribbleBrush::ScribbleBrush(const ZGeneralPixelMap& working_image, BrushClock clock)
    : image(working_image.inq_width(), working_image.inq_height(), bgra8),
      seeds(working_image.inq_width(), working_image.inq_height(), grey8),
      mask(working_image.inq_width(), working_image.inq_height(), grey8)
{
    const int type = working_image.inq_pixel_type();
    if (is_brush_type(type)) {
        // Same size and bytes a pixel: the block made above takes the type.
        image.resize(working_image.inq_width(), working_image.inq_height(), type);
        image.copy_from(working_image);
    } else if (type == bgra16 || type == grey8 || type == grey16) {
        // The engine reads four bytes a pixel: a narrowed colour copy.
        ZGeneralPixelMap copy(working_image);
        // grey16 goes through both conversions, bgra16 only the first and grey8 only the second;
        // the caller's map stays as it was.
        if (copy.inq_bytes_per_channel() == 2)
            copy.convert_to_8bit();
        if (copy.is_grey())
            copy.convert_to_colour();
        image.copy_from(copy);
    } else {
        VError("ScribbleBrush -- the working image's pixel type %d has no colours to read; the brush sees black\n",
               type);
        image.clear();
    }
    seeds.clear();
    build(std::move(clock));
}

// The object has no pyramid or engine yet: read must fill the image and the seeds and then call
// build before handing it out.
ScribbleBrush::ScribbleBrush(int width, int height, int pixel_type)
    : image(width, height, pixel_type), seeds(width, height, grey8), mask(width, height, grey8)
{
}

ScribbleBrush::~ScribbleBrush() = default;

void ScribbleBrush::build(BrushClock clock)
{
    mask.clear();
    // The engine is given a plain pointer to the pyramid, so the pyramid is made first. The order
    // of the members destroys the engine before the pyramid, and the pyramid before the mask it
    // points to.
    mask_pyramid.reset(new MipPyramid(&mask, true, false));
    engine.reset(new ScribbleBrushEngine(image, mask_pyramid.get(), std::move(clock)));
    stroke_rect = ZIntRect();
    pending_rect = ZIntRect();
}

std::unique_ptr<ScribbleBrush> ScribbleBrush::read(ZRStream& stream, const ZGeneralPixelMap& working_image,
                                                   bool* accepted, BrushClock clock)
{
    if (accepted)
        *accepted = false;
    int32_t width = 0, height = 0, type = -1;
    const bool head = stream.read_int32(width) && stream.read_int32(height) && stream.read_int32(type);
    // The sizes are compared before the maps are made, so a damaged head never decides how much is
    // allocated. A refusal here leaves the stored rows unread in the stream.
    if (!head || width != working_image.inq_width() || height != working_image.inq_height() ||
        !is_brush_type(type)) {
        VError("ScribbleBrush::read -- the stored brush (%d x %d, pixel type %d) does not fit the %d x %d working "
               "image; a fresh brush is made\n",
               int(width), int(height), int(type), working_image.inq_width(), working_image.inq_height());
        return std::unique_ptr<ScribbleBrush>(new ScribbleBrush(working_image, std::move(clock)));
    }
    std::unique_ptr<ScribbleBrush> brush(new ScribbleBrush(width, height, type));
    bool whole = true;
    const int image_row = width * brush->image.inq_bytes_per_pixel();
    for (int y = 0; y < height && whole; ++y)
        whole = stream.read(brush->image.inq_row(y), image_row);
    for (int y = 0; y < height && whole; ++y)
        whole = stream.read(brush->seeds.inq_row(y), width);
    // The partly filled brush is dropped whole, so image rows from the block never mix with fresh
    // ones.
    if (!whole) {
        VError("ScribbleBrush::read -- the stored brush ends early; a fresh brush is made\n");
        return std::unique_ptr<ScribbleBrush>(new ScribbleBrush(working_image, std::move(clock)));
    }
    brush->build(std::move(clock));
    if (accepted)
        *accepted = true;
    return brush;
}

bool ScribbleBrush::write(ZWStream& stream) const
{
    stream.write_int32(image.inq_width());
    stream.write_int32(image.inq_height());
    stream.write_int32(image.inq_pixel_type());
    // Rows are written singly at their exact pixel length, as read expects them, so the block does
    // not depend on how a map spaces its rows in memory.
    const int image_row = image.inq_width() * image.inq_bytes_per_pixel();
    for (int y = 0; y < image.inq_height(); ++y)
        stream.write(image.inq_row(y), image_row);
    for (int y = 0; y < seeds.inq_height(); ++y)
        stream.write(seeds.inq_row(y), seeds.inq_width());
    return true;
}

bool ScribbleBrush::set_seeds(const std::vector<ZIntPoint>& points, int label_index)
{
    if (label_index < -1 || label_index > max_label_index) {
        VError("ScribbleBrush::set_seeds -- label index %d cannot be stored as a seed\n", label_index);
        return false;
    }
    // Label 0 is stored as 1 and label 254 as 255, the most a byte holds; -1 becomes 0, which is
    // how it clears a seed.
    const uint8_t value = uint8_t(label_index + 1);
    for (const ZIntPoint& p : points)
        if (p.x >= 0 && p.x < seeds.inq_width() && p.y >= 0 && p.y < seeds.inq_height())
            seeds.inq_row(p.y)[p.x] = value;
    return true;
}

std::vector<ZIntPoint> ScribbleBrush::clear_label_seeds(int label_index)
{
    std::vector<ZIntPoint> cleared;
    cleared.reserve(100);
    // Unlike set_seeds, -1 must stop here: its stored value 0 would match every unseeded pixel and
    // list them all as cleared.
    if (label_index < 0 || label_index > max_label_index)
        return cleared;
    const uint8_t value = uint8_t(label_index + 1);
    for (int y = 0; y < seeds.inq_height(); ++y) {
        uint8_t* row = seeds.inq_row(y);
        for (int x = 0; x < seeds.inq_width(); ++x)
            if (row[x] == value) {
                row[x] = 0;
                cleared.emplace_back(x, y);
            }
    }
    return cleared;
}

std::vector<ZIntPoint> ScribbleBrush::add_scribble_seeds(const ZGeneralPixelMap& crop, const ZIntRect& rect,
                                                         int label_index)
{
    std::vector<ZIntPoint> added;
    added.reserve(100);
    if (label_index < 0 || label_index > max_label_index) {
        VError("ScribbleBrush::add_scribble_seeds -- label index %d cannot be stored as a seed\n", label_index);
        return added;
    }
    if (crop.inq_pixel_type() != grey8) {
        VError("ScribbleBrush::add_scribble_seeds -- the crop is not a grey8 map\n");
        return added;
    }
    // Only what lies both on the map and on the crop.
    ZIntRect r = rect;
    r.intersect(seeds.inq_rect());
    // The crop may be smaller than the rectangle; without this step the loop would read past its
    // rows.
    r.intersect(ZIntRect(rect.x0, rect.y0, rect.x0 + crop.inq_width(), rect.y0 + crop.inq_height()));
    if (r.is_empty())
        return added;
    const uint8_t value = uint8_t(label_index + 1);
    for (int y = r.y0; y < r.y1; ++y) {
        // Crop positions count from the corner of the rectangle as passed, not the clipped one.
        // With the corner at (-3, 0), map column 0 reads crop column 3.
        const uint8_t* in = crop.inq_row(y - rect.y0);
        uint8_t* row = seeds.inq_row(y);
        for (int x = r.x0; x < r.x1; ++x)
            if (in[x - rect.x0] == 255) {
                // A pixel that already has this label is not reported; one seeded with another
                // label is taken over and is.
                if (row[x] != value)
                    added.emplace_back(x, y);
                row[x] = value;
            }
    }
    return added;
}

bool ScribbleBrush::is_working_size(const ZGeneralPixelMap& map, const char* caller) const
{
    if (map.inq_pixel_type() == grey8 && map.inq_width() == mask.inq_width() && map.inq_height() == mask.inq_height())
        return true;
    VError("ScribbleBrush::%s -- the class map is not a grey8 map of the working size\n", caller);
    return false;
}

ZIntRect ScribbleBrush::start_scribble(const ZGeneralPixelMap& class_map, int class_index, int x, int y, bool narrow)
{
    if (!is_working_size(class_map, "start_scribble"))
        return ZIntRect();
    // Seeds of the scribbled class are fixed inside, seeds of the other
    // classes fixed outside; the rest starts as the class map has it.
    for (int row = 0; row < mask.inq_height(); ++row) {
        const uint8_t* c = class_map.inq_row(row);
        const uint8_t* s = seeds.inq_row(row);
        uint8_t* m = mask.inq_row(row);
        for (int col = 0; col < mask.inq_width(); ++col) {
            // The seed only says that the pixel is pinned; the class map says to which side. A
            // seeded pixel whose class is class_index becomes BM_SEED_IN whatever its label, so
            // the class map must be up to date with the seeds before a stroke starts.
            const bool own = c[col] == class_index;
            m[col] = s[col] == 0 ? (own ? BM_IN : BM_OUT) : (own ? BM_SEED_IN : BM_SEED_OUT);
        }
    }
    // The mask was written directly, so the pyramid's other levels must be brought up to date
    // before the engine starts on it.
    mask_pyramid->update_area(mask.inq_rect());
    const ZIntRect changed = engine->start_stroke(x, y, mask.inq_rect(), narrow);
    // Both rectangles restart here, which forgets any earlier stroke, including changes not yet
    // applied.
    stroke_rect = changed;
    pending_rect = changed;
    return changed;
}

ZIntRect ScribbleBrush::continue_scribble(int x, int y, bool narrow)
{
    const ZIntRect changed = engine->continue_stroke(x, y, mask.inq_rect(), narrow);
    // stroke_rect grows over the whole stroke, while pending_rect holds only what came after the
    // last apply_scribble.
    stroke_rect.unite(changed);
    pending_rect.unite(changed);
    return changed;
}

ZIntRect ScribbleBrush::apply_scribble(ZGeneralPixelMap& class_map, uint8_t class_value, std::set<int>& replaced)
{
    // The pending area is taken and emptied before the checks, so a call that is refused uses it
    // up too.
    ZIntRect r = pending_rect;
    pending_rect = ZIntRect();
    last_recoloured = ZIntRect();
    if (!is_working_size(class_map, "apply_scribble"))
        return ZIntRect();
    // The returned rectangle includes this margin and can be larger than what really changed;
    // last_recoloured has the tight bounds.
    r.inflate(10);
    r.intersect(class_map.inq_rect());
    if (r.is_empty())
        return ZIntRect();
    // The classes met, gathered in a table: a fast drag writes most of the
    // picture, one set insertion a pixel was a good part of a step.
    bool met[256] = {};
    for (int y = r.y0; y < r.y1; ++y) {
        const uint8_t* m = mask.inq_row(y);
        uint8_t* c = class_map.inq_row(y);
        int first = -1, last = -1;
        for (int x = r.x0; x < r.x1; ++x)
            if (m[x] > BM_BAND) {
                // The old value is noted before it is overwritten, and for every inside pixel, so
                // class_value itself appears in replaced when some of them already had it.
                met[c[x]] = true;
                if (c[x] != class_value) {
                    first = first < 0 ? x : first;
                    last = x;
                }
                c[x] = class_value;
            }
        // The right and lower edges are exclusive: changes from column 4 to 9 in row 7 add the
        // rectangle (4, 7, 10, 8). Unchanged pixels between the first and the last are covered
        // too.
        if (first >= 0)
            last_recoloured.unite(ZIntRect(first, y, last + 1, y + 1));
    }
    // Values are added to what the caller's set already holds, so one set can gather the classes
    // of a whole stroke.
    for (int v = 0; v < 256; ++v)
        if (met[v])
            replaced.insert(v);
    return r;
}
