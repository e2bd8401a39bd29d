#include "vision/segmentation/paths/VSeedBox.h"

#include <algorithm>

namespace TavikVisionLib {

VSeedBox::VSeedBox(const VArray& image, const VRect& rect)
{
    const int rows = image.inq_no_rows(), cols = image.inq_no_cols();
    if (rect.inq_is_empty()) {
        width = cols;
        height = rows;
        return;
    }
    left = int(rect.inq_min_x());
    top = int(rect.inq_min_y());
    int right = int(rect.inq_max_x()), bottom = int(rect.inq_max_y());
    // Pixels outside the image are never read.
    right = std::min(right, cols);
    bottom = std::min(bottom, rows);
    const int cut_left = std::max(0, left), cut_top = std::max(0, top);
    width = std::max(0, right - cut_left);
    height = std::max(0, bottom - cut_top);
    left = cut_left;
    top = cut_top;
}

double VSeedBox::colour_difference(const VArray& image, int r, int c, int r2, int c2) const
{
    const int64_t plane = int64_t(image.inq_no_rows()) * image.inq_no_cols();
    const double* p = image.inq_data_ptr(top + r, left + c);
    const double* q = image.inq_data_ptr(top + r2, left + c2);
    double d = 0.0;
    for (int l = 0; l < image.inq_no_layers(); ++l) {
        const double diff = p[l * plane] - q[l * plane];
        d += diff * diff;
    }
    return d;
}

}  // namespace TavikVisionLib
