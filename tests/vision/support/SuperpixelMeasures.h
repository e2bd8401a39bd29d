#pragma once
// Real photos for the superpixel segmenters and the usual measures of a
// partition: boundary recall and under-segmentation error against a
// reference labelling, and the adjusted Rand index between two partitions.
#include "vision/core/array/VArray.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QFileInfo>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace superpixel_measures {

struct Photo {
    std::string name;
    cv::Mat rgb;  // 8-bit, channel l = layer l
    TavikVisionLib::VArray array;
};

// Two wallpapers (when installed) and two photos kept with the tests, at
// cols x rows.
inline std::vector<Photo> photos(int cols, int rows)
{
    const std::pair<const char*, QString> sources[] = {
        {"EveningGlow", "/usr/share/wallpapers/EveningGlow/contents/images/1920x1080.jpg"},
        {"Path", "/usr/share/wallpapers/Path/contents/images/1920x1080.jpg"},
        {"building", QStringLiteral(ORVENNA_SOURCE_DIR "/tests/data/photos/building.jpg")},
        {"leuvenA", QStringLiteral(ORVENNA_SOURCE_DIR "/tests/data/photos/leuvenA.jpg")},
    };
    std::vector<Photo> out;
    for (const auto& [name, path] : sources) {
        if (!QFileInfo::exists(path))
            continue;
        const QImage q = QImage(path).convertToFormat(QImage::Format_RGB888).scaled(
            cols, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        Photo p;
        p.name = name;
        p.rgb = cv::Mat(rows, cols, CV_8UC3);
        for (int r = 0; r < rows; ++r)
            std::memcpy(p.rgb.ptr(r), q.constScanLine(r), size_t(cols) * 3);
        p.array = TavikVisionLib::VArray(rows, cols, 3);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                for (int l = 0; l < 3; ++l)
                    p.array.set(r, c, l, p.rgb.at<cv::Vec3b>(r, c)[l]);
        out.push_back(std::move(p));
    }
    return out;
}

// 1 where the pixel's right or lower neighbour has another label.
inline std::vector<uint8_t> boundaries(const int* labels, int rows, int cols)
{
    std::vector<uint8_t> b(size_t(rows) * cols, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const int i = r * cols + c;
            b[size_t(i)] = (c + 1 < cols && labels[i] != labels[i + 1]) || (r + 1 < rows && labels[i] != labels[i + cols]);
        }
    return b;
}

// The share of the reference's boundary pixels that have a boundary pixel
// of the labelling within tolerance pixels (chessboard distance).
inline double boundary_recall(const int* labels, const int* reference, int rows, int cols, int tolerance = 2)
{
    const std::vector<uint8_t> ours = boundaries(labels, rows, cols), truth = boundaries(reference, rows, cols);
    int64_t total = 0, found = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (!truth[size_t(r) * cols + c])
                continue;
            ++total;
            bool hit = false;
            for (int v = std::max(r - tolerance, 0); v <= std::min(r + tolerance, rows - 1) && !hit; ++v)
                for (int u = std::max(c - tolerance, 0); u <= std::min(c + tolerance, cols - 1) && !hit; ++u)
                    hit = ours[size_t(v) * cols + u] != 0;
            found += hit;
        }
    return total == 0 ? 1.0 : double(found) / double(total);
}

// Pixel counts of every (first label, second label) pair.
inline std::unordered_map<int64_t, int64_t> overlaps(const int* first, const int* second, int n)
{
    std::unordered_map<int64_t, int64_t> table;
    for (int i = 0; i < n; ++i)
        ++table[(int64_t(first[i]) << 32) | uint32_t(second[i])];
    return table;
}

// Under-segmentation error: for every superpixel and every reference
// segment it overlaps, the smaller of the overlap and the rest of the
// superpixel, summed and divided by the pixel count.
inline double undersegmentation_error(const int* labels, const int* reference, int n)
{
    std::unordered_map<int64_t, int64_t> sizes;
    for (int i = 0; i < n; ++i)
        ++sizes[labels[i]];
    double sum = 0.0;
    for (const auto& [key, count] : overlaps(labels, reference, n)) {
        const int64_t size = sizes[key >> 32];
        sum += double(std::min(count, size - count));
    }
    return sum / n;
}

inline double adjusted_rand_index(const int* first, const int* second, int n)
{
    const auto pairs = [](double k) { return k * (k - 1.0) / 2.0; };
    std::unordered_map<int64_t, int64_t> a, b;
    for (int i = 0; i < n; ++i) {
        ++a[first[i]];
        ++b[second[i]];
    }
    double joint = 0.0, sum_a = 0.0, sum_b = 0.0;
    for (const auto& entry : overlaps(first, second, n))
        joint += pairs(double(entry.second));
    for (const auto& entry : a)
        sum_a += pairs(double(entry.second));
    for (const auto& entry : b)
        sum_b += pairs(double(entry.second));
    const double expected = sum_a * sum_b / pairs(double(n));
    const double top = 0.5 * (sum_a + sum_b);
    return top == expected ? 1.0 : (joint - expected) / (top - expected);
}

}  // namespace superpixel_measures

namespace superpixel_measures {

// A reference labelling drawn by hand over one of the photos above, at
// 640 x 400: every region is a polygon painted in order over label 0.
struct Outline {
    int label;
    std::vector<cv::Point> points;
};

inline const std::vector<Outline>& hand_outlines(const std::string& photo)
{
    static const std::vector<Outline> none;
    static const std::unordered_map<std::string, std::vector<Outline>> outlines = {
        // Sky, hills, lake, the row of boats and the shingle (label 0).
        {"EveningGlow",
         {{1, {{0, 0}, {640, 0}, {640, 95}, {600, 100}, {560, 110}, {520, 120}, {490, 130}, {460, 136}, {400, 136},
               {340, 134}, {290, 130}, {250, 128}, {200, 128}, {150, 124}, {110, 116}, {70, 107}, {30, 110}, {0, 112}}},
          {2, {{0, 112}, {30, 110}, {70, 107}, {110, 116}, {150, 124}, {200, 128}, {250, 128}, {290, 130}, {340, 134},
               {400, 136}, {460, 136}, {490, 130}, {520, 120}, {560, 110}, {600, 100}, {640, 95}, {640, 178}, {470, 172},
               {490, 155}, {0, 155}}},
          {3, {{0, 155}, {490, 155}, {470, 172}, {640, 178}, {640, 185}, {560, 185}, {500, 190}, {420, 195}, {370, 195},
               {320, 196}, {270, 198}, {205, 200}, {190, 205}, {100, 205}, {50, 210}, {0, 215}}},
          {4, {{0, 215}, {50, 210}, {100, 205}, {190, 205}, {205, 200}, {270, 198}, {320, 196}, {370, 195}, {420, 195},
               {500, 190}, {560, 185}, {640, 178}, {640, 245}, {580, 245}, {540, 262}, {470, 250}, {390, 285},
               {370, 265}, {310, 280}, {265, 305}, {250, 245}, {190, 240}, {190, 270}, {100, 300}, {40, 370}, {20, 370},
               {10, 320}, {0, 280}}}}},
        // Moss (label 0), the trees above it and the trail.
        {"Path",
         {{1, {{0, 0}, {640, 0}, {640, 210}, {600, 215}, {565, 275}, {550, 265}, {500, 210}, {455, 212}, {440, 205},
               {375, 222}, {340, 215}, {320, 250}, {300, 240}, {285, 280}, {270, 210}, {180, 205}, {100, 225},
               {90, 225}, {50, 240}, {35, 240}, {0, 215}}},
          {2, {{185, 205}, {195, 205}, {182, 230}, {170, 260}, {165, 300}, {170, 340}, {185, 400}, {128, 400},
               {135, 340}, {148, 300}, {160, 270}, {175, 240}, {190, 215}}}}},
        // The building (label 0), sky, trees and hedges, lawn.
        {"building",
         {{1, {{0, 0}, {200, 0}, {112, 88}, {112, 238}, {0, 238}}},
          {2, {{0, 238}, {112, 238}, {112, 250}, {190, 290}, {190, 352}, {0, 352}}},
          {3, {{0, 352}, {640, 352}, {640, 400}, {0, 400}}}}},
        // The houses (label 0), sky and the cobbled lane.
        {"leuvenA",
         {{1, {{42, 0}, {640, 0}, {640, 40}, {628, 40}, {628, 80}, {618, 78}, {618, 52}, {590, 52}, {590, 68},
               {455, 62}, {445, 45}, {435, 48}, {412, 168}, {350, 168}, {348, 125}, {330, 125}, {330, 135},
               {312, 118}, {240, 185}, {215, 190}, {190, 215}, {190, 118}, {180, 110}, {110, 35}, {108, 12}, {88, 12},
               {85, 18}, {45, 18}}},
          {2, {{0, 330}, {100, 300}, {190, 282}, {300, 280}, {365, 283}, {365, 300}, {415, 315}, {465, 315}, {470, 370},
               {560, 390}, {640, 392}, {640, 400}, {0, 400}}}}},
    };
    const auto found = outlines.find(photo);
    return found == outlines.end() ? none : found->second;
}

// The hand-drawn labelling of a photo (640 x 400, 32-bit labels); empty
// when the photo has none.
inline cv::Mat hand_labels(const std::string& photo)
{
    const std::vector<Outline>& outlines = hand_outlines(photo);
    if (outlines.empty())
        return cv::Mat();
    cv::Mat labels(400, 640, CV_32S, cv::Scalar(0));
    for (const Outline& o : outlines)
        cv::fillPoly(labels, std::vector<std::vector<cv::Point>>{o.points}, cv::Scalar(o.label));
    return labels;
}

}  // namespace superpixel_measures
