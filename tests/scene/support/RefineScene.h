// A small scene for the refiner's tests: a photo, a working class map, the
// class records with their labels and the four output layers, with one call
// that refines a rectangle.
#pragma once

#include "scene/refine/SegmentationRefiner.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <functional>
#include <memory>
#include <vector>

namespace refine_test {

using TavikVisionLib::SegmentationLabel;

// A bgra8 photo whose pixel (x, y) is colour(x, y) packed as blue, green, red.
inline ZGeneralPixelMap make_photo(int width, int height, const std::function<uint32_t(int, int)>& colour)
{
    ZGeneralPixelMap photo(width, height, bgra8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            uint8_t* p = photo.inq_row(y) + size_t(x) * 4;
            p[0] = uint8_t(c & 0xFF);
            p[1] = uint8_t((c >> 8) & 0xFF);
            p[2] = uint8_t((c >> 16) & 0xFF);
            p[3] = 255;
        }
    return photo;
}

// The same photo at 16 bits (every channel x 257).
inline ZGeneralPixelMap widened(const ZGeneralPixelMap& photo)
{
    ZGeneralPixelMap wide(photo.inq_width(), photo.inq_height(), bgra16);
    for (int y = 0; y < photo.inq_height(); ++y)
        for (int x = 0; x < photo.inq_width() * 4; ++x)
            reinterpret_cast<uint16_t*>(wide.inq_row(y))[x] = uint16_t(photo.inq_row(y)[x] * 257);
    return wide;
}

inline ZGeneralPixelMap grey(int width, int height, int value)
{
    ZGeneralPixelMap map(width, height, grey8);
    map.fill_grey_all(value);
    return map;
}

inline int at(const ZGeneralPixelMap& map, int x, int y)
{
    return map.inq_row(y)[x];
}

// Records of the given label types (class 0 first, type 0), each enabled and
// with one label.
struct Classes {
    std::vector<RefineClassRecord> records;
    RefineLabelsByClass labels;

    explicit Classes(const std::vector<int>& types)
    {
        for (size_t i = 0; i < types.size(); ++i) {
            records.push_back({types[i], true});
            SegmentationLabel label;
            label.type = types[i];
            label.enabled = true;
            label.class_index = int(i);
            labels.emplace(int(i), label);
        }
    }
};

struct Horizon {
    ZDoublePoint p1{0.0, 0.0};
    ZDoublePoint p2{1.0, 0.0};
    bool use = false;
    double softness = 0.5;
};

// The outputs of a photo, prefilled with a marker so that untouched pixels
// show.
struct Layers {
    ZGeneralPixelMap class0, class1, alpha0, alpha1;

    Layers(int width, int height, int marker = 0)
        : class0(grey(width, height, marker)), class1(grey(width, height, marker)), alpha0(grey(width, height, marker)),
          alpha1(grey(width, height, marker))
    {
    }
};

inline void refine_all(SegmentationRefiner& refiner, const ZGeneralPixelMap& class_map, Layers& out,
                       const Classes& classes, int sample_level = 0, const Horizon& horizon = Horizon(),
                       double sky_edge = 0.0, bool sky_only = false, ZIntRect dirty = ZIntRect())
{
    if (dirty.is_empty())
        dirty = class_map.inq_rect();
    refiner.refine(class_map, out.class0, out.class1, out.alpha0, out.alpha1, 2, dirty, classes.records,
                   classes.labels, sample_level, horizon.p1, horizon.p2, horizon.use, horizon.softness, sky_edge,
                   sky_only);
}

}  // namespace refine_test
