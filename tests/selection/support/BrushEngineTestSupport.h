// The smart brush's engine over a small picture for the brush tests.
#pragma once

#include "pixelmaps/mip/MipPyramid.h"
#include "selection/brush/BrushSegmentationEngine.h"

#include <algorithm>
#include <memory>

// An engine over a plain grey picture, with one inner sample of the
// picture's colour and one outer sample far from it.
struct DabEngine {
    DabEngine(int width, int height, int mask_type)
        : image(width, height, bgra8), mask(width, height, mask_type), saved(width, height, mask_type)
    {
        image.clear();
        for (int y = 0; y < height; ++y) {
            uint8_t* row = image.inq_row(y);
            for (int x = 0; x < width; ++x)
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = inner_grey;
        }
        mask.clear();
        saved.clear();
        pyramid = std::make_unique<MipPyramid>(&image, true, false);
        engine = std::make_unique<BrushSegmentationEngine>(&mask, &saved, pyramid.get());
        engine->set_adding(1);
        engine->set_brush(5.0, 0.5, 1.0, true, false);
        engine->learning = true;
        engine->add_sample(0, inner_grey, inner_grey, inner_grey);
        engine->add_sample(1, outer_grey, outer_grey, outer_grey);
        engine->update_bucket_range(0);
        engine->update_bucket_range(1);
    }

    static constexpr int inner_grey = 90;
    static constexpr int outer_grey = 200;

    // Paints a rectangle of the picture grey.
    void paint_picture(const ZIntRect& r, int grey)
    {
        for (int y = r.y0; y < r.y1; ++y)
            std::fill_n(image.inq_row(y) + 4 * r.x0, 4 * (r.x1 - r.x0), static_cast<uint8_t>(grey));
    }

    bool wide() const { return mask.inq_pixel_type() == grey16; }
    int full() const { return wide() ? 65535 : 255; }
    int at(int x, int y) const { return at_map(mask, x, y); }
    int at_map(const ZGeneralPixelMap& map, int x, int y) const
    {
        return wide() ? reinterpret_cast<const uint16_t*>(map.inq_row(y))[x] : map.inq_row(y)[x];
    }
    void set(ZGeneralPixelMap& map, int x, int y, int v)
    {
        if (wide())
            reinterpret_cast<uint16_t*>(map.inq_row(y))[x] = static_cast<uint16_t>(v);
        else
            map.inq_row(y)[x] = static_cast<uint8_t>(v);
    }
    // One dab of the brush centred on (x, y), its box clipped to the mask.
    void dab(int x, int y, bool smart_dab)
    {
        const int r = engine->brush_radius;
        ZIntRect box(x - r, y - r, x + r, y + r);
        box.intersect(engine->inq_mask_rect());
        const ZIntPoint origin(x - r, y - r);
        if (wide())
            smart_dab ? engine->paint_smart_dab<uint16_t>(box, origin) : engine->paint_plain_dab<uint16_t>(box, origin);
        else
            smart_dab ? engine->paint_smart_dab<uint8_t>(box, origin) : engine->paint_plain_dab<uint8_t>(box, origin);
    }
    // A coarse map of one value over the whole mask at level 0.
    void coarse(int value)
    {
        engine->graph_cut_on = true;
        engine->graph_level = 0;
        engine->graph_rect = engine->inq_mask_rect();
        engine->graph_map.resize(mask.inq_width(), mask.inq_height(), grey8);
        for (int y = 0; y < mask.inq_height(); ++y)
            std::fill_n(engine->graph_map.inq_row(y), mask.inq_width(), static_cast<uint8_t>(value));
    }
    int likelihood()
    {
        return engine->classify_colour<uint8_t>(image.inq_row(0), 0);
    }

    ZGeneralPixelMap image;
    ZGeneralPixelMap mask;
    ZGeneralPixelMap saved;
    std::unique_ptr<MipPyramid> pyramid;
    std::unique_ptr<BrushSegmentationEngine> engine;
};
