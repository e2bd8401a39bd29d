// Shared fixtures of the selection, channel and colour-table tests: the kinds
// registered, a source operation that gives a picture with selections, and
// rendering an output (image or selection) to a plain map.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/PixelMapOperation.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <QString>

#include <map>
#include <memory>

class QImage;

// Registers the selection and channel kinds, the dummy and the test source.
void register_general_test_kinds();

// A source whose output is the given picture with the given selections
// (id -> one-channel map, owned from now on) at level 0.
PixelMapOperation* add_map_source(OperationNet& net, ZGeneralPixelMap* map,
                                  const std::map<int, ZGeneralPixelMap*>& selections = {});
void set_map_source(PixelMapOperation* op, ZGeneralPixelMap* map,
                    const std::map<int, ZGeneralPixelMap*>& selections = {});

// A picture of one colour (blue, green, red, alpha in channel units).
std::unique_ptr<ZGeneralPixelMap> make_filled(int width, int height, int type, int b, int g, int r, int a = -1);
// A one-channel map whose value at (x, y) is f(x, y).
template <class F>
std::unique_ptr<ZGeneralPixelMap> make_grey(int width, int height, int type, F f);
std::unique_ptr<ZGeneralPixelMap> make_pattern(int width, int height, int type, int seed = 1);

// Output 0's image (selection_id 0) or one of its selections, whole, at the
// level, copied; null when nothing could be rendered.
std::unique_ptr<ZGeneralPixelMap> render(OperationNet& net, PixelMapOperation* op, int level = 0,
                                         int selection_id = 0);
// Output i's image.
std::unique_ptr<ZGeneralPixelMap> render_output_image(OperationNet& net, PixelMapOperation* op, int output,
                                                      int level = 0);

int sample(const ZGeneralPixelMap& map, int x, int y, int k = 0);
void put(ZGeneralPixelMap& map, int x, int y, int k, int value);
bool same_pixels(const ZGeneralPixelMap& a, const ZGeneralPixelMap& b);

// A picture read through Qt as an 8-bit blue, green, red, alpha map.
std::unique_ptr<ZGeneralPixelMap> map_of_image(const QImage& image);
// A photo of plasma-workspace-wallpapers at most max_side pixels on its long
// side, read through Qt; null when the package is missing.
std::unique_ptr<ZGeneralPixelMap> load_test_photo(int max_side, QString* path = nullptr);

template <class F>
std::unique_ptr<ZGeneralPixelMap> make_grey(int width, int height, int type, F f)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            put(*map, x, y, 0, f(x, y));
    return map;
}
