#pragma once
// Small images and label maps for the segment-descriptor tests.
#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"
#include "vision/segmentation/VSegmentation.h"

namespace segment_test {

// A colour image with texture in every layer, values 0..255.
inline TavikVisionLib::VArray textured(int rows, int cols, int seed)
{
    TavikVisionLib::VArray a(rows, cols, 3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            a.set(y, x, 0, double((x * 37 + y * 11 + seed) % 256));
            a.set(y, x, 1, double((x * y + 5 * seed) % 200));
            a.set(y, x, 2, (x / 4 + y / 3) % 2 == 0 ? 30.0 : 220.0);
        }
    return a;
}

// Every pixel holds the colour (v0, v1, v2).
inline TavikVisionLib::VArray uniform(int rows, int cols, double v0, double v1, double v2)
{
    TavikVisionLib::VArray a(rows, cols, 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            a.set(r, c, 0, v0);
            a.set(r, c, 1, v1);
            a.set(r, c, 2, v2);
        }
    return a;
}

// Blocks of height x width pixels numbered row by row; ids from extra on
// have no pixel.
inline TavikVisionLib::VSegmentation blocks(int rows, int cols, int height, int width, int extra = 0)
{
    TavikVisionLib::VArrayInt map(rows, cols);
    const int across = (cols + width - 1) / width;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            map.set(r, c, (r / height) * across + c / width);
    const int used = ((rows + height - 1) / height) * across;
    return TavikVisionLib::VSegmentation(map, used + extra);
}

// The 0/1 mask of one id of a segmentation.
inline TavikVisionLib::VSegmentation mask_of(const TavikVisionLib::VSegmentation& s, int id)
{
    TavikVisionLib::VArrayInt map(s.inq_no_rows(), s.inq_no_cols());
    for (int r = 0; r < s.inq_no_rows(); ++r)
        for (int c = 0; c < s.inq_no_cols(); ++c)
            map.set(r, c, s.inq_segment_map().inq(r, c) == id ? 1 : 0);
    return TavikVisionLib::VSegmentation(map);
}

}  // namespace segment_test
