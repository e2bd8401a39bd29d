/*
 * Converts images between separate layers of doubles and interleaved 8-bit pixels. Each direction
 * first hands the shapes it does not treat to the general conversion, then allocates the whole
 * destination and lets parallel tasks fill it in bands of rows. The bands cover separate rows, so
 * the tasks write no common data and need no lock. The layer order is reversed on the way out and
 * again on the way back, so a raster survives the round trip.
 */
#include "vision/framework/preproc/VByteRaster.h"

#include "platform/PlatformMemory.h"

#include <cstdint>

namespace TavikVisionLib {

namespace {

// Rows per band: enough work per task to pay for handing it out.
constexpr int band_rows = 32;

// The bounds lie just inside the 64-bit range, where the conversion is defined; NaN fails both
// comparisons and gives 0. The second cast keeps the low 8 bits: 300.7 becomes 300 and then 44,
// and -1.5 becomes -1 and then 255.
inline uint8_t byte_of(double v) { return (v > -9.2e18 && v < 9.2e18) ? uint8_t(int64_t(v)) : uint8_t(0); }

// Rounds up so that a partial band counts: 33 rows make 2 bands, and the std::min in the loops
// ends the second after one row.
int bands(int rows) { return (rows + band_rows - 1) / band_rows; }

}  // namespace

cv::Mat VByteRaster::from_array(const VArray& image)
{
    const int layers = image.inq_no_layers();
    if (image.inq_is_empty() || image.inq_no_dims() > 3 || (layers != 1 && layers != 3))
        return image.to_cv_mat_uchar();
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    cv::Mat raster(rows, cols, CV_8UC(layers));
    platform::advise_large_block(raster.data, raster.total() * raster.elemSize());
    // The call returns only when all bands are done, so the lambda may capture locals by
    // reference.
    cv::parallel_for_(cv::Range(0, bands(rows)), [&](const cv::Range& range) {
        for (int r = range.start * band_rows; r < std::min(rows, range.end * band_rows); ++r) {
            uint8_t* out = raster.ptr<uint8_t>(r);
            if (layers == 1) {
                const double* in = image.inq_data_ptr(r, 0);
                for (int c = 0; c < cols; ++c)
                    out[c] = byte_of(in[c]);
            } else {
                const double* red = image.inq_data_ptr(r, 0, 0);
                const double* green = image.inq_data_ptr(r, 0, 1);
                const double* blue = image.inq_data_ptr(r, 0, 2);
                for (int c = 0; c < cols; ++c) {
                    out[3 * c] = byte_of(blue[c]);
                    out[3 * c + 1] = byte_of(green[c]);
                    out[3 * c + 2] = byte_of(red[c]);
                }
            }
        }
    });
    return raster;
}

VArray VByteRaster::to_array(const cv::Mat& raster)
{
    if (raster.empty() || (raster.type() != CV_8UC1 && raster.type() != CV_8UC3))
        return VArray(raster);
    const int rows = raster.rows;
    const int cols = raster.cols;
    const int layers = raster.channels();
    // The memory can start uninitialised because the loops below write every element.
    VArray image = VArray::uninitialised_array(rows, cols, layers);
    // A whole photo of doubles is touched once, right now.
    platform::advise_large_block(image.inq_data_ptr(), size_t(image.inq_count()) * sizeof(double));
    cv::parallel_for_(cv::Range(0, bands(rows)), [&](const cv::Range& range) {
        for (int r = range.start * band_rows; r < std::min(rows, range.end * band_rows); ++r) {
            const uint8_t* in = raster.ptr<uint8_t>(r);
            if (layers == 1) {
                double* out = image.inq_data_ptr(r, 0);
                for (int c = 0; c < cols; ++c)
                    out[c] = double(in[c]);
            } else {
                double* red = image.inq_data_ptr(r, 0, 0);
                double* green = image.inq_data_ptr(r, 0, 1);
                double* blue = image.inq_data_ptr(r, 0, 2);
                for (int c = 0; c < cols; ++c) {
                    blue[c] = double(in[3 * c]);
                    green[c] = double(in[3 * c + 1]);
                    red[c] = double(in[3 * c + 2]);
                }
            }
        }
    });
    return image;
}

}  // namespace TavikVisionLib
