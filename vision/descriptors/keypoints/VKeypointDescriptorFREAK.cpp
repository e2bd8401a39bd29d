// VKeypointDescriptorFREAK: configuration, the retina pattern, orientation
// and the field comparisons.
#include "vision/descriptors/keypoints/VKeypointDescriptorFREAK.h"

#include "vision/descriptors/keypoints/VKeypointSupport.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace TavikVisionLib {

namespace {

// Describes keypoints by comparing the brightness of 43 fields laid out in rings, as 512 bits
// each. compute picks a pattern scale for every keypoint, drops those whose pattern would not fit,
// and measures the fields through field_values on the image and its integral. With orientation on,
// the fields are measured twice: upright, for pattern_orientation, then turned by the angle found.
// The pattern and pair tables are built on first use and refer to fields by index, so the order in
// which retina() numbers them is part of the descriptor's format.
constexpr int no_fields = 43;
constexpr int no_scales = 64;  // pattern sizes per run of octaves
// 43 fields form 903 pairs, so the 512 used here are a part of them.
constexpr int no_pairs = VKeypointDescriptorFREAK::descriptor_bytes * 8;
constexpr double smallest_keypoint_size = 7.0;
constexpr double pi = 3.14159265358979323846;

// Positions and sizes are multiplied by the keypoint's scale to give pixels; sigma is half the
// side of the field's box.
struct Field {
    double x, y, sigma;  // for a pattern scale of 1, orientation 0
};

struct Pattern {
    std::array<Field, no_fields> fields;
    double outer_extent;  // radius plus half-size of the outer ring
};

// Seven rings of six fields, each ring turned by half a step against the
// previous one, and the centre; radii shrink toward the centre, and each
// field's half-size is half its ring's radius.
const Pattern& retina()
{
    static const Pattern pattern = [] {
        Pattern p{};
        // The unit comes to 1/36, which makes the radii 24, 18, 13, 9, 6, 4 and 3 of these units,
        // with steps shrinking from 6 to 1.
        const double big = 2.0 / 3.0, small = 2.0 / 24.0, unit = (big - small) / 21.0;
        const double radius[8] = {big, big - 6 * unit, big - 11 * unit, big - 15 * unit,
                                  big - 18 * unit, big - 20 * unit, small, 0.0};
        // The centre has radius 0 and borrows the innermost ring's size, as half its own radius
        // would leave it without any.
        const double sigma[8] = {radius[0] / 2, radius[1] / 2, radius[2] / 2, radius[3] / 2,
                                 radius[4] / 2, radius[5] / 2, radius[6] / 2, radius[6] / 2};
        // Fields are numbered from the outside in: ring r holds 6r to 6r + 5 and the centre is 42.
        // Both pair tables rely on this.
        int f = 0;
        for (int ring = 0; ring < 8; ++ring) {
            const int n = ring < 7 ? 6 : 1;
            const double beta = pi / n * (ring % 2);
            for (int k = 0; k < n; ++k, ++f) {
                const double alpha = k * 2.0 * pi / n + beta;
                p.fields[size_t(f)] = {radius[ring] * std::cos(alpha), radius[ring] * std::sin(alpha), sigma[ring]};
            }
        }
        // 2/3 + 1/3 = 1, so the pattern's reach in pixels equals its scale.
        p.outer_extent = radius[0] + sigma[0];
        return p;
    }();
    return pattern;
}

// The long symmetric pairs of the outer rings, whose differences estimate
// the gradient over the pattern.
constexpr int no_orientation_pairs = 45;
// Both fields of a pair lie on one ring and so have the same size. The four outer rings give nine
// pairs each, three opposite and six two steps apart; the three inner rings give their three
// opposite pairs.
constexpr std::array<std::array<int, 2>, no_orientation_pairs> orientation_pairs = {{
    {0, 3},   {1, 4},   {2, 5},   {0, 2},   {1, 3},   {2, 4},   {3, 5},   {4, 0},   {5, 1},
    {6, 9},   {7, 10},  {8, 11},  {6, 8},   {7, 9},   {8, 10},  {9, 11},  {10, 6},  {11, 7},
    {12, 15}, {13, 16}, {14, 17}, {12, 14}, {13, 15}, {14, 16}, {15, 17}, {16, 12}, {17, 13},
    {18, 21}, {19, 22}, {20, 23}, {18, 20}, {19, 21}, {20, 22}, {21, 23}, {22, 18}, {23, 19},
    {24, 27}, {25, 28}, {26, 29}, {30, 33}, {31, 34}, {32, 35}, {36, 39}, {37, 40}, {38, 41},
}};

// The first no_pairs pairs (i, j), i < j, in order of i then j.
const std::array<std::array<uint8_t, 2>, no_pairs>& description_pairs()
{
    static const std::array<std::array<uint8_t, 2>, no_pairs> pairs = [] {
        std::array<std::array<uint8_t, 2>, no_pairs> p{};
        int n = 0;
        // Fields 0 to 13 supply 497 pairs and field 14 the last 15, ending at (14, 29). Changing
        // the order changes the meaning of every bit.
        for (int i = 0; i < no_fields && n < no_pairs; ++i)
            for (int j = i + 1; j < no_fields && n < no_pairs; ++j)
                p[size_t(n++)] = {uint8_t(i), uint8_t(j)};
        return p;
    }();
    return pairs;
}

// The mean grey level of a field in sixteenths of a level: a box of side
// 2 sigma (rounded to whole pixels) from the integral image, or a bilinear
// sample for fields below a pixel. Adding a constant to the image adds
// exactly 16 times it, so comparisons do not change.
int field_value(const cv::Mat& grey, const cv::Mat& sums, double x, double y, double sigma)
{
    // The smallest fields have sigma scale / 24, so this branch needs a scale below 12; at 22 they
    // measure about 0.92.
    if (sigma < 0.5) {
        const int ix = int(x), iy = int(y);
        const int rx = int((x - ix) * 1024.0), ry = int((y - iy) * 1024.0);
        const int rx1 = 1024 - rx, ry1 = 1024 - ry;
        const uint8_t* row0 = grey.ptr<uint8_t>(iy);
        const uint8_t* row1 = grey.ptr<uint8_t>(iy + 1);
        // The four weights add up to 2^20. Times 16, a bright sample exceeds 32 bits, hence the
        // 64-bit sum; adding 2^19 before the shift rounds to nearest.
        const int64_t acc = int64_t(rx1) * ry1 * row0[ix] + int64_t(rx) * ry1 * row0[ix + 1] +
                            int64_t(rx1) * ry * row1[ix] + int64_t(rx) * ry * row1[ix + 1];
        return int((acc * 16 + (int64_t(1) << 19)) >> 20);
    }
    // The right and bottom edges are exclusive: x = 100 with sigma 2.75 gives 97 to 104, which is
    // 7 pixels. As sigma is at least 0.5 here, a side is at least 2 pixels and the area cannot be
    // zero.
    const int left = int(x - sigma + 0.5), top = int(y - sigma + 0.5);
    const int right = int(x + sigma + 1.5), bottom = int(y + sigma + 1.5);
    const int64_t sum = int64_t(sums.ptr<int>(bottom)[right]) - sums.ptr<int>(bottom)[left] -
                        sums.ptr<int>(top)[right] + sums.ptr<int>(top)[left];
    const int64_t area = int64_t(right - left) * (bottom - top);
    return int((sum * 16 + area / 2) / area);
}

void field_values(const cv::Mat& grey, const cv::Mat& sums, const cv::KeyPoint& k, double scale, double angle,
                  std::array<int, no_fields>& values)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const Pattern& p = retina();
    for (int f = 0; f < no_fields; ++f) {
        const Field& field = p.fields[size_t(f)];
        // Turning keeps a field's distance from the keypoint, so the one reach tested in compute
        // holds for any angle.
        const double x = k.pt.x + scale * (field.x * c - field.y * s);
        const double y = k.pt.y + scale * (field.x * s + field.y * c);
        values[size_t(f)] = field_value(grey, sums, x, y, scale * field.sigma);
    }
}

// The gradient direction over the pattern, in radians.
double pattern_orientation(const std::array<int, no_fields>& values)
{
    const Pattern& p = retina();
    double gx = 0.0, gy = 0.0;
    for (const std::array<int, 2>& pair : orientation_pairs) {
        const Field& a = p.fields[size_t(pair[0])];
        const Field& b = p.fields[size_t(pair[1])];
        const double dx = a.x - b.x, dy = a.y - b.y;
        const double norm_sq = dx * dx + dy * dy;
        const double delta = values[size_t(pair[0])] - values[size_t(pair[1])];
        // Each pair adds its brightness slope along its own direction, pointing to the brighter
        // field. For pair (0, 3), dx is 4/3 and a difference of 160 adds 120 to gx.
        gx += delta * dx / norm_sq;
        gy += delta * dy / norm_sq;
    }
    return std::atan2(gy, gx);
}

}  // namespace

bool VKeypointDescriptorFREAK::define_opt_parameters()
{
    parameters.clear();
    no_parameters = 0;
    // The order of these entries must match the indices read in SetOptParameters.
    VKeypointAddOptRange(*this, "orientation_normalised_flag", 1.0, 1.0, 1.0);
    VKeypointAddOptRange(*this, "scale_normalised_flag", 1.0, 1.0, 1.0);
    VKeypointAddOptRange(*this, "pattern_scale", 22.0, 22.0, 1.0);
    VKeypointAddOptRange(*this, "no_octaves", 4.0, 4.0, 1.0);
    return true;
}

bool VKeypointDescriptorFREAK::SetOptParameters()
{
    // With an incomplete list the current settings stay, and the call still succeeds.
    if (parameters.size() < 4)
        return true;
    parameters[0].inq_value(orientation_normalised_flag);
    parameters[1].inq_value(scale_normalised_flag);
    parameters[2].inq_value(pattern_scale);
    parameters[3].inq_value(no_octaves);
    return true;
}

VXmlNode VKeypointDescriptorFREAK::write_config_to_xml(VXmlDoc* destination) const
{
    VXmlNode node(destination, VString("descriptor_config"));
    node.add_property("orientation_normalised_flag", orientation_normalised_flag);
    node.add_property("scale_normalised_flag", scale_normalised_flag);
    node.add_property("pattern_scale", pattern_scale);
    node.add_property("no_octaves", no_octaves);
    return node;
}

bool VKeypointDescriptorFREAK::read_config_from_xml(const VXmlNode& node)
{
    // The keys must stay equal to those in write_config_to_xml for a saved configuration to load
    // again.
    node.inq_prop_val("orientation_normalised_flag", orientation_normalised_flag);
    node.inq_prop_val("scale_normalised_flag", scale_normalised_flag);
    node.inq_prop_val("pattern_scale", pattern_scale);
    node.inq_prop_val("no_octaves", no_octaves);
    return true;
}

void VKeypointDescriptorFREAK::compute(const cv::Mat& grey, std::vector<cv::KeyPoint>& keypoints,
                                       cv::Mat& descriptors) const
{
    std::vector<cv::KeyPoint> kept;
    std::vector<double> scales;
    // With no octaves or no pattern size nothing is kept, so every keypoint is dropped; the test
    // also keeps the division below away from zero.
    if (no_octaves > 0 && pattern_scale > 0.0) {
        // Pattern sizes step by 2^(octaves / 64) from the smallest keypoints'.
        const double per_log_size = no_scales / (std::log(2.0) * no_octaves);
        const float pattern_scale_f = float(pattern_scale);
        for (const cv::KeyPoint& k : keypoints) {
            // With four octaves, size 14 gives index 16 and doubles the scale, 22 to 44. Sizes of
            // 7 or less, zero included, end at index 0, and very large ones at 63. Without scale
            // normalisation log 3 stands for a size of 21 pixels, which gives index 25 and a scale
            // of about 65.
            const double log_size = scale_normalised_flag ? (k.size > 0.0f ? std::log(k.size / smallest_keypoint_size)
                                                                            : 0.0)
                                                          : std::log(3.0);
            const int index = std::clamp(int(log_size * per_log_size + 0.5), 0, no_scales - 1);
            const double scale = std::pow(2.0, double(no_octaves) * index / no_scales) * pattern_scale_f;
            // The extra pixel leaves room for the exclusive box edge and for the right and lower
            // neighbours of a bilinear sample.
            const double extent = std::ceil(retina().outer_extent * scale) + 1.0;
            if (!(k.pt.x > extent && k.pt.y > extent && k.pt.x < grey.cols - extent && k.pt.y < grey.rows - extent))
                continue;  // also drops positions that are not numbers
            kept.push_back(k);
            scales.push_back(scale);
        }
    }
    // Hands the filtered list to the caller; scales was filled in step with it, so index k fits
    // both.
    keypoints.swap(kept);
    cv::Mat sums;
    cv::integral(grey, sums, CV_32S);
    descriptors.create(int(keypoints.size()), descriptor_bytes, CV_8U);
    // Bits are only ever switched on below and create does not clear memory, so the rows must
    // start at zero.
    descriptors.setTo(0);
    std::array<int, no_fields> values{};
    for (size_t k = 0; k < keypoints.size(); ++k) {
        double angle = 0.0;
        if (orientation_normalised_flag) {
            field_values(grey, sums, keypoints[k], scales[k], 0.0, values);
            angle = pattern_orientation(values);
            const double degrees = angle * 180.0 / pi;
            // atan2 gives -180 to 180 degrees, while the keypoint's angle is stored from 0 up: -90
            // becomes 270.
            keypoints[k].angle = float(degrees < 0.0 ? degrees + 360.0 : degrees);
        }
        field_values(grey, sums, keypoints[k], scales[k], angle, values);
        uint8_t* code = descriptors.ptr<uint8_t>(int(k));
        const std::array<std::array<uint8_t, 2>, no_pairs>& pairs = description_pairs();
        for (int b = 0; b < no_pairs; ++b)
            if (values[pairs[size_t(b)][0]] >= values[pairs[size_t(b)][1]])
                code[b >> 3] = uint8_t(code[b >> 3] | (1 << (b & 7)));
    }
}

std::vector<VKeypointFeature> VKeypointDescriptorFREAK::inq_descriptors(const VArray& image,
                                                                        const std::vector<VKeypoint>& keypoints,
                                                                        VKeypointBase*)
{
    return VKeypointDescribe(inq_grey_image(image), keypoints, "VKeypointDescriptorFREAK::inq_descriptors",
                             [&](const cv::Mat& grey, std::vector<cv::KeyPoint>& kept, cv::Mat& descriptors) {
                                 compute(grey, kept, descriptors);
                             });
}

}  // namespace TavikVisionLib
