// VKeypointDescriptorBRIEF: the fixed test pattern and the box comparisons.
#include "vision/descriptors/keypoints/VKeypointDescriptorBRIEF.h"

#include "vision/descriptors/keypoints/VKeypointSupport.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace TavikVisionLib {

namespace {

// Turns keypoints of a grey image into 32-byte codes, one bit per comparison of two box sums.
// inq_descriptors hands compute to VKeypointDescribe as the kernel; compute drops keypoints near
// an edge, builds one integral image and reads each box from it with four lookups. The test
// positions come from pattern(), built on its first call and shared by later ones. Codes from two
// builds can be compared only while the constants, the seed and the order of the draws stay the
// same.
constexpr int patch_size = 48;
constexpr int box_half = 4;  // 9 x 9 boxes
// A box reaches 23 + 4 = 27 pixels from the centre and its exclusive edge in the integral image
// one further, so 28 keeps every lookup inside.
constexpr int border = patch_size / 2 + box_half;
// Test points stay inside the patch with their whole box.
constexpr int max_offset = patch_size / 2 - 1;
constexpr int no_tests = VKeypointDescriptorBRIEF::descriptor_bytes * 8;

struct Test {
    int x1, y1, x2, y2;
};

// Standard normal draws by Box-Muller from the raw Mersenne Twister output,
// whose sequence the standard fixes (std::normal_distribution's is not), so
// the pattern is the same with every library.
class PatternDraws {
public:
    explicit PatternDraws(uint32_t seed) : generator(seed) {}
    int next_offset()
    {
        constexpr double sigma = patch_size / 5.0;
        // Adding 1 keeps u1 in (0, 1], so the logarithm never meets zero.
        const double u1 = (double(generator()) + 1.0) / 4294967296.0;
        const double u2 = double(generator()) / 4294967296.0;
        const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
        // Sigma is 9.6, so z = 1.5 gives 14, while z = 3 gives 29 and is clamped to 23.
        return std::clamp(int(std::lround(sigma * z)), -max_offset, max_offset);
    }

private:
    std::mt19937 generator;
};

const std::array<Test, no_tests>& pattern()
{
    static const std::array<Test, no_tests> tests = [] {
        std::array<Test, no_tests> t{};
        PatternDraws draws(20120611u);
        for (Test& test : t) {
            do {
                // A braced list is evaluated left to right, which fixes the draw each coordinate
                // gets. Two equal points are drawn again, since their bit would be 0 on every
                // image.
                test = {draws.next_offset(), draws.next_offset(), draws.next_offset(), draws.next_offset()};
            } while (test.x1 == test.x2 && test.y1 == test.y2);
        }
        return t;
    }();
    return tests;
}

// The sum over the 9 x 9 box centred at (x, y) from the integral image.
inline int box_sum(const cv::Mat& sums, int x, int y)
{
    const int* top = sums.ptr<int>(y - box_half);
    const int* bottom = sums.ptr<int>(y + box_half + 1);
    return bottom[x + box_half + 1] - bottom[x - box_half] - top[x + box_half + 1] + top[x - box_half];
}

}  // namespace

VXmlNode VKeypointDescriptorBRIEF::write_config_to_xml(VXmlDoc* destination) const
{
    return VXmlNode(destination, VString("descriptor_config"));
}

void VKeypointDescriptorBRIEF::compute(const cv::Mat& grey, std::vector<cv::KeyPoint>& keypoints,
                                       cv::Mat& descriptors)
{
    // Edits the caller's list before the rows are sized, so that row k describes keypoints[k].
    cv::KeyPointsFilter::runByImageBorder(keypoints, grey.size(), border);
    cv::Mat sums;
    cv::integral(grey, sums, CV_32S);
    descriptors.create(int(keypoints.size()), descriptor_bytes, CV_8U);
    const std::array<Test, no_tests>& tests = pattern();
    for (size_t k = 0; k < keypoints.size(); ++k) {
        const int cx = int(keypoints[k].pt.x + 0.5f), cy = int(keypoints[k].pt.y + 0.5f);
        uint8_t* code = descriptors.ptr<uint8_t>(int(k));
        for (int b = 0; b < descriptor_bytes; ++b) {
            int byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const Test& t = tests[size_t(b * 8 + bit)];
                // Both boxes cover 81 pixels, so comparing sums is the same as comparing means.
                const int first = box_sum(sums, cx + t.x1, cy + t.y1);
                const int second = box_sum(sums, cx + t.x2, cy + t.y2);
                // The first test takes the highest bit: test 10 is bit 0x20 of byte 1. Equal sums
                // give 0.
                byte |= int(first < second) << (7 - bit);
            }
            code[b] = uint8_t(byte);
        }
    }
}

std::vector<VKeypointFeature> VKeypointDescriptorBRIEF::inq_descriptors(const VArray& image,
                                                                        const std::vector<VKeypoint>& keypoints,
                                                                        VKeypointBase*)
{
    return VKeypointDescribe(inq_grey_image(image), keypoints, "VKeypointDescriptorBRIEF::inq_descriptors",
                             [](const cv::Mat& grey, std::vector<cv::KeyPoint>& kept, cv::Mat& descriptors) {
                                 compute(grey, kept, descriptors);
                             });
}

}  // namespace TavikVisionLib
