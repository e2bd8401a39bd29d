/*
 * Prepares pixels for the object detectors: colour is reduced to one grey layer, images are
 * scaled, and regions are cut out with either mirrored or zero-filled borders. The functions keep
 * no state between calls; rescale changes its argument in place, while the others return a new
 * value. Two small path helpers serve the code that locates the cascade folder.
 */
#include "vision/objects/VDetectorImages.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdint>

namespace TavikVisionLib {
namespace detector_images {

namespace {

// The source index for position e of a line of n samples, reflected at both
// ends with the end sample repeated (..., 1, 0 | 0, 1, ..., n-1 | n-1, ...).
int reflect(int64_t e, int n)
{
    // The mirrored pattern repeats every 2n positions, so one remainder handles any distance. With
    // n = 4, position 4 gives 8 - 1 - 4 = 3, and position -1 becomes 7 and gives 0.
    const int64_t period = 2 * int64_t(n);
    int64_t m = e % period;
    // The C++ remainder takes the sign of the dividend, so positions before the start come out
    // negative and need one period added.
    if (m < 0)
        m += period;
    return int(m < n ? m : period - 1 - m);
}

}  // namespace

VArray grey_of(const VArray& image)
{
    if (image.inq_no_layers() != 3)
        return image;
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    VArray grey(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            grey.set(r, c,
                     std::floor(0.587 * image.inq(r, c, 1) + 0.2989 * image.inq(r, c, 0) + 0.114 * image.inq(r, c, 2)));
    return grey;
}

VImage grey_of(const VImage& image)
{
    if (image.inq_is_empty() || image.inq_no_layers() == 1)
        return image;
    if (image.inq_no_layers() != 3) {
        VError("VImage::rgb_to_gray - can only convert arrays of three dimensions\n");
        return VImage();
    }
    const int rows = image.inq_no_rows();
    const int cols = image.inq_no_cols();
    VImage grey(rows, cols);
    const uint8_t* red = image.inq_data_ptr(0, 0, 0);
    const uint8_t* green = image.inq_data_ptr(0, 0, 1);
    const uint8_t* blue = image.inq_data_ptr(0, 0, 2);
    uint8_t* out = grey.inq_data_ptr();
    // One running index covers each layer, which relies on its rows lying next to each other
    // without padding. The weights 77, 154 and 25 add up to 256, so white stays 255 and no sum
    // overflows a byte after the shift.
    const int64_t count = int64_t(rows) * cols;
    for (int64_t i = 0; i < count; ++i)
        out[i] = uint8_t((77 * red[i] + 154 * green[i] + 25 * blue[i]) >> 8);
    return grey;
}

void rescale(VImage& image, double factor)
{
    if (factor == 1.0 || image.inq_is_empty())
        return;
    // Written as a negated test so that a NaN factor also ends here.
    if (!(factor > 0.0)) {
        image = VImage();
        return;
    }
    const VRect box(image.inq_no_cols() * factor, image.inq_no_rows() * factor);
    image = VTransform2DSim::make_scaling(factor).apply_to_image(image, box);
}

VImage crop_mirrored(const VImage& image, const VRect& rect)
{
    const int rows = int(rect.height);
    const int cols = int(rect.width);
    if (image.inq_is_empty() || rows <= 0 || cols <= 0)
        return VImage();
    const VPoint2D top_left = rect.inq_top_left();
    // The conversion drops the fraction toward zero, so a left edge of -0.5 starts at column 0.
    const int64_t x0 = int64_t(top_left.x);
    const int64_t y0 = int64_t(top_left.y);
    const int layers = image.inq_no_layers();
    const int source_rows = image.inq_no_rows();
    const int source_cols = image.inq_no_cols();
    VImage out(rows, cols, layers);
    // The reflected columns are the same for every row and layer, so they are worked out once.
    std::vector<int> column(cols);
    for (int j = 0; j < cols; ++j)
        column[j] = reflect(x0 + j, source_cols);
    for (int l = 0; l < layers; ++l)
        for (int i = 0; i < rows; ++i) {
            const uint8_t* in = image.inq_data_ptr(reflect(y0 + i, source_rows), 0, l);
            uint8_t* to = out.inq_data_ptr(i, 0, l);
            for (int j = 0; j < cols; ++j)
                to[j] = in[column[j]];
        }
    return out;
}

VImage data_in_rect(const VImage& image, const VRect& rect)
{
    if (rect.angle != 0.0) {
        const VRect box(rect.width, rect.height);
        return VTransform2DSim(rect, box).apply_to_image(image, box);
    }
    // Both edges are truncated separately, so the size comes from whole pixel positions: edges at
    // 2.7 and 5.9 give columns 2 to 4, three in all.
    const int x0 = int(rect.inq_min_x());
    const int x1 = int(rect.inq_max_x());
    const int y0 = int(rect.inq_min_y());
    const int y1 = int(rect.inq_max_y());
    if (x1 <= x0 || y1 <= y0)
        return VImage();
    // At least one layer is made, so an empty image still yields a zero-filled result of the
    // requested size.
    const int layers = std::max(image.inq_no_layers(), 1);
    VImage out = VImage::zeros_array(y1 - y0, x1 - x0, layers);
    for (int l = 0; l < layers && !image.inq_is_empty(); ++l)
        for (int i = 0; i < y1 - y0; ++i) {
            const int r = y0 + i;
            if (r < 0 || r >= image.inq_no_rows())
                continue;
            for (int j = 0; j < x1 - x0; ++j) {
                const int c = x0 + j;
                if (c >= 0 && c < image.inq_no_cols())
                    out.set(i, j, l, image.inq(r, c, l));
            }
        }
    return out;
}

bool dir_exists(const VString& path)
{
    if (path.inq_is_empty())
        return false;
    return QFileInfo(QString::fromStdString(path.to_std_string())).isDir();
}

VString add_trailing_separator(const VString& path)
{
    const std::string text = path.to_std_string();
    if (!text.empty() && (text.back() == '/' || text.back() == '\\'))
        return path;
    return VString(text + "/");
}

}  // namespace detector_images
}  // namespace TavikVisionLib
