// VTopoSIFT: Sobel gradients of the grey image and windowed orientation
// histograms.
#include "vision/descriptors/dense/VTopoSIFT.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/framework/xml/VXmlNode.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

// Describes pixels by histograms of gradient orientation. compute runs once per image and stores a
// magnitude and a bin number per pixel; accumulate sums these over a query's window, and
// inq_descriptor normalises the sums. The stored bins depend on no_orientations, so after changing
// it compute must run again before a query. The two block settings act at the query itself. Both
// setters end in update_derived, because accumulate relies on half_window and descriptor_length
// matching the settings.
void VTopoSIFT::update_derived()
{
    // The halving is an integer division: 4 blocks of 4 pixels give 8, but 3 blocks give 4, so
    // that window reaches 4 pixels to the left and 8 to the right.
    half_window = (no_sub_blocks / 2) * no_pixels_per_sub_block;
    descriptor_length = no_sub_blocks * no_sub_blocks * no_orientations;
}

VXmlNode VTopoSIFT::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("VRegionDescriptionSIFTParams"));
    node.add_property("no_pixels_per_sub_block", no_pixels_per_sub_block);
    node.add_property("no_orientations", no_orientations);
    node.add_property("no_sub_blocks", no_sub_blocks);
    return node;
}

bool VTopoSIFT::read_config_from_xml(const VXmlNode& node)
{
    node.inq_prop_val("no_pixels_per_sub_block", no_pixels_per_sub_block);
    // The histograms have no_orientations bins: none, or a negative count,
    // leaves the first query nothing to write into.
    int orientations = no_orientations;
    // Read into a local, so that a bad count leaves the member as it was.
    node.inq_prop_val("no_orientations", orientations);
    bool ok = true;
    if (orientations > 0) {
        no_orientations = orientations;
    } else {
        VError("VTopoSIFT::read_config_from_xml -- the number of orientations must be positive\n");
        ok = false;
    }
    // Reading goes on after a bad orientation count: the other settings are still taken over, and
    // the return value alone tells of the refusal.
    node.inq_prop_val("no_sub_blocks", no_sub_blocks);
    update_derived();
    return ok;
}

int VTopoSIFT::inq_parameter(int index) const
{
    switch (index) {
    case 0: return no_pixels_per_sub_block;
    case 1: return no_sub_blocks;
    case 2: return no_orientations;
    default: return -1;
    }
}

bool VTopoSIFT::set_parameter(int index, int value)
{
    if (index == 0) {
        no_pixels_per_sub_block = value;
    } else if (index == 1) {
        no_sub_blocks = value;
    } else if (index == 2) {
        // As when read: a query needs at least one bin to write into.
        if (value <= 0) {
            VError("VTopoSIFT::set_parameter -- the number of orientations must be positive\n");
            return false;
        }
        no_orientations = value;
    } else {
        return false;
    }
    update_derived();
    return true;
}

bool VTopoSIFT::compute(const VArray& image)
{
    const VArray grey = image.inq_rgb_to_gray();
    const int rows = grey.inq_no_rows();
    const int cols = grey.inq_no_cols();
    // Both arrays and the size are replaced before the test for small images, so such an image
    // yields zero gradients of its own size and not those of the previous image.
    magnitudes = VArray::zeros_array(rows, cols, 1);
    orientation_bins = VImage::zeros_array(rows, cols, 1);
    image_width = cols;
    image_height = rows;
    if (rows < 3 || cols < 3)
        return true;  // no interior pixel: every gradient stays 0
    // A view of grey's memory, not a copy, so grey must outlive it. The cast only satisfies the
    // constructor; Sobel reads g and writes elsewhere.
    const cv::Mat g(rows, cols, CV_64F, const_cast<double*>(grey.inq_data_ptr()));
    cv::Mat gx, gy;
    // Beyond the edge the image counts as 0, which makes false gradients along the outermost ring.
    // The loops below run from 1 to size - 2 and so leave that ring at 0.
    cv::Sobel(g, gx, CV_64F, 1, 0, 3, 1.0, 0.0, cv::BORDER_CONSTANT);
    cv::Sobel(g, gy, CV_64F, 0, 1, 3, 1.0, 0.0, cv::BORDER_CONSTANT);
    const double pi = 3.14159265358979323846;
    const double scale = no_orientations / (2.0 * pi);
    for (int y = 1; y < rows - 1; ++y) {
        const double* dx = gx.ptr<double>(y);
        const double* dy = gy.ptr<double>(y);
        double* m = magnitudes.inq_data_ptr(y, 0);
        uint8_t* b = orientation_bins.inq_data_ptr(y, 0);
        for (int x = 1; x < cols - 1; ++x) {
            // The small offsets give a flat pixel a definite angle, pi / 4. Its bin does not
            // matter, since its magnitude is 0.
            const double angle = std::atan2(dy[x] + 1e-10, dx[x] + 1e-10);
            // Adding pi moves the angle to 0..2 pi, and rounding centres each bin on a multiple of
            // its width. With 8 bins, dx = 1, dy = 0 gives 4; dx = -1, dy = 0 gives 8, which is
            // the same direction as 0 and is wrapped below.
            int bin = uint8_t(VRound(scale * (angle + pi)));
            if (bin == no_orientations)
                bin = 0;
            b[x] = uint8_t(bin);
            m[x] = std::sqrt(dx[x] * dx[x] + dy[x] * dy[x]);
        }
    }
    return true;
}

// Each pixel adds its whole magnitude to one bin of one square, without weighting by distance or
// sharing between neighbours. Squares left out keep their zeros, so the length and the place of
// every square stay the same near the border.
void VTopoSIFT::accumulate(int x, int y, double* d) const
{
    std::fill(d, d + descriptor_length, 0.0);
    const int p = no_pixels_per_sub_block;
    const int n = no_sub_blocks;
    for (int bx = 0; bx < n; ++bx) {
        // With the default sizes and x = 10 the squares start at 2, 6, 10 and 14. With x = 5 they
        // start at -3, 1, 5 and 9, and the first is left out whole, although one of its columns
        // lies inside the image.
        const int x0 = x + bx * p - half_window;
        if (x0 < 0 || x0 >= image_width)
            continue;
        const int x1 = std::min(x0 + p, image_width);
        for (int by = 0; by < n; ++by) {
            const int y0 = y + by * p - half_window;
            if (y0 < 0 || y0 >= image_height)
                continue;
            const int y1 = std::min(y0 + p, image_height);
            // Squares are ordered row by row: with 4 blocks and 8 bins, bx = 1 and by = 2 own the
            // values 72 to 79.
            double* h = d + (n * by + bx) * no_orientations;
            for (int r = y0; r < y1; ++r) {
                const double* m = magnitudes.inq_data_ptr(r, 0);
                const uint8_t* b = orientation_bins.inq_data_ptr(r, 0);
                for (int c = x0; c < x1; ++c)
                    h[b[c]] += m[c];
            }
        }
    }
}

VArray VTopoSIFT::inq_descriptor(int x, int y, bool normalise) const
{
    // Before the first compute the size is 0 x 0, so every query ends here.
    if (x < 0 || x >= image_width || y < 0 || y >= image_height) {
        VError("VTopoSIFT::inq_descriptor -- (x,y) outside image range\n");
        return VArray();
    }
    VArray d(descriptor_length, 1);
    accumulate(x, y, d.inq_data_ptr());
    if (!normalise)
        return d;
    d = d.inq_normalise_columns_l2();
    // Fetched after the assignment, which gave d new contents. The entries are sums of magnitudes
    // and never negative, so an upper limit is enough; the second scaling can lift entries above
    // 0.2 again.
    double* v = d.inq_data_ptr();
    for (int i = 0; i < descriptor_length; ++i)
        v[i] = std::min(v[i], 0.2);
    return d.inq_normalise_columns_l2();
}

// Runs a full normalised query for each pixel and holds all results at once: 640 x 480 pixels with
// 128 values each take about 300 MB of doubles.
VArray VTopoSIFT::inq_dense_descriptors() const
{
    const int n = image_width * image_height;
    VArray out(descriptor_length, n);
    for (int y = 0; y < image_height; ++y)
        for (int x = 0; x < image_width; ++x)
            out.set_col(x + y * image_width, inq_descriptor(x, y));
    return out;
}

}  // namespace TavikVisionLib
