// Committed real photos as the kernels' test pictures: a crop of a photo at
// a quarter of its size, made a four-channel map of 8 or 16 bits, and a
// digest of a map's bytes for results held from an earlier run.
#pragma once

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/support/SourceFolder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <string>

namespace photo_test {

// The w x h crop at the top right of data/training/photos/<name> read at a
// quarter of its size; empty when the photo is missing or smaller.
inline cv::Mat photo_crop(const char* name, int w, int h)
{
    const cv::Mat whole =
        cv::imread(std::string(inq_source_folder()) + "/data/training/photos/" + name, cv::IMREAD_REDUCED_COLOR_4);
    if (whole.cols < w || whole.rows < h)
        return cv::Mat();
    return whole(cv::Rect(whole.cols - w, 0, w, h)).clone();
}

// A photo crop into a four-channel map of T (bgra8 or bgra16 of the crop's
// size); the fourth channel and, at 16 bits, the low bytes follow a pattern
// of the position, so that every byte a kernel copies or reads is told
// apart.
template <class T>
void fill_from_photo(ZGeneralPixelMap& m, const cv::Mat& bgr)
{
    for (int y = 0; y < bgr.rows; ++y) {
        T* row = reinterpret_cast<T*>(m.inq_row(y));
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b c = bgr.at<cv::Vec3b>(y, x);
            const int low = (x * 31 + y * 17) & 255;
            const int a = (x * 7 + y * 3) & 255;
            T* p = row + 4 * x;
            if (sizeof(T) == 1) {
                p[0] = static_cast<T>(c[0]);
                p[1] = static_cast<T>(c[1]);
                p[2] = static_cast<T>(c[2]);
                p[3] = static_cast<T>(a);
            } else {
                p[0] = static_cast<T>(c[0] * 256 + low);
                p[1] = static_cast<T>(c[1] * 256 + (low ^ 90));
                p[2] = static_cast<T>(c[2] * 256 + (255 - low));
                p[3] = static_cast<T>(a * 256 + low);
            }
        }
    }
}

// FNV-1a over the bytes of every row's pixels.
inline uint64_t digest_of(const ZGeneralPixelMap& m)
{
    uint64_t d = 14695981039346656037ull;
    const int bytes = m.inq_width() * m.inq_bytes_per_pixel();
    for (int y = 0; y < m.inq_height(); ++y)
        for (int i = 0; i < bytes; ++i) {
            d ^= m.inq_row(y)[i];
            d *= 1099511628211ull;
        }
    return d;
}

} // namespace photo_test
