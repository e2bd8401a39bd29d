// A small scene for the refiner's tests: a photo, a working class map, the
// class records with their labels and the four output layers, with one call
// that refines a rectangle.
#pragma once

#include "scene/refine/SegmentationRefiner.h"
#include "scene/refine/TiledLayer.h"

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

// A grey8 map's pixels into a layer of its size, and back.
inline void copy_into(const ZGeneralPixelMap& map, TiledLayer& layer)
{
    for (int y = 0; y < map.inq_height(); ++y)
        layer.write_row(y, 0, map.inq_width(), map.inq_row(y));
    for (int ty = 0; ty < layer.inq_tiles_down(); ++ty)
        layer.compact(ty, 0, layer.inq_tiles_across());
}

inline void copy_into(const TiledLayer& layer, ZGeneralPixelMap& map)
{
    for (int y = 0; y < layer.inq_height(); ++y)
        layer.read_row(y, 0, layer.inq_width(), map.inq_row(y));
}

// The maps of a Layers in tiled layers, as the segmentation keeps them for
// the refiner, and back.
struct TiledLayers {
    TiledLayer class0, class1, alpha0, alpha1;

    explicit TiledLayers(const Layers& from)
        : class0(from.class0.inq_width(), from.class0.inq_height(), 0),
          class1(from.class0.inq_width(), from.class0.inq_height(), 0),
          alpha0(from.class0.inq_width(), from.class0.inq_height(), 0),
          alpha1(from.class0.inq_width(), from.class0.inq_height(), 0)
    {
        copy_into(from.class0, class0);
        copy_into(from.class1, class1);
        copy_into(from.alpha0, alpha0);
        copy_into(from.alpha1, alpha1);
    }
    void copy_to(Layers& out) const
    {
        copy_into(class0, out.class0);
        copy_into(class1, out.class1);
        copy_into(alpha0, out.alpha0);
        copy_into(alpha1, out.alpha1);
    }
};

inline void refine_all(SegmentationRefiner& refiner, const ZGeneralPixelMap& class_map, Layers& out,
                       const Classes& classes, int sample_level = 0, const Horizon& horizon = Horizon(),
                       double sky_edge = 0.0, bool sky_only = false, ZIntRect dirty = ZIntRect())
{
    if (dirty.is_empty())
        dirty = class_map.inq_rect();
    TiledLayers tiled(out);
    refiner.refine(class_map, tiled.class0, tiled.class1, tiled.alpha0, tiled.alpha1, 2, dirty, classes.records,
                   classes.labels, sample_level, horizon.p1, horizon.p2, horizon.use, horizon.softness, sky_edge,
                   sky_only);
    tiled.copy_to(out);
}

}  // namespace refine_test
