#pragma once
// Real photos for the superpixel segmenters, labelled photos of the
// training data, and the usual measures of a partition: boundary recall and under-segmentation error against a
// reference labelling, and the adjusted Rand index between two partitions.
#include "tests/support/SourceFolder.h"
#include "vision/core/array/VArray.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// A photo file at cols x rows.
inline Photo load_photo(const std::string& name, const QString& path, int cols, int rows)
{
    const QImage q = QImage(path).convertToFormat(QImage::Format_RGB888).scaled(cols, rows, Qt::IgnoreAspectRatio,
                                                                                 Qt::SmoothTransformation);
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
    return p;
}

// Two wallpapers (when installed) and two photos kept with the tests, at
// cols x rows.
inline std::vector<Photo> photos(int cols, int rows)
{
    const std::pair<const char*, QString> sources[] = {
        {"EveningGlow", "/usr/share/wallpapers/EveningGlow/contents/images/1920x1080.jpg"},
        {"Path", "/usr/share/wallpapers/Path/contents/images/1920x1080.jpg"},
        {"building", inq_source_path("/tests/data/photos/building.jpg")},
        {"leuvenA", inq_source_path("/tests/data/photos/leuvenA.jpg")},
    };
    std::vector<Photo> out;
    for (const auto& [name, path] : sources)
        if (QFileInfo::exists(path))
            out.push_back(load_photo(name, path, cols, rows));
    return out;
}

struct LabelledPhoto {
    Photo photo;
    cv::Mat labels;  // 32-bit region ids; -1 where no region lies
};

// Photos of the training data with their hand-drawn regions, at cols x
// rows: each region's polygon painted in order (later ones on top), one id
// per label name.
inline std::vector<LabelledPhoto> labelled_photos(const std::vector<std::string>& names, int cols, int rows)
{
    QFile file(inq_source_path("/data/training/labels/outdoor.json"));
    std::vector<LabelledPhoto> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object().value("photos").toArray();
    std::vector<QString> label_names;
    for (const std::string& name : names)
        for (const QJsonValue& value : entries) {
            const QJsonObject entry = value.toObject();
            const QString path = entry.value("photo").toString();
            if (QFileInfo(path).completeBaseName().toStdString() != name)
                continue;
            LabelledPhoto lp;
            lp.photo = load_photo(name, inq_source_path("/") + path, cols, rows);
            const QJsonArray size = entry.value("size").toArray();
            const double sx = double(cols) / size.at(0).toDouble(), sy = double(rows) / size.at(1).toDouble();
            lp.labels = cv::Mat(rows, cols, CV_32S, cv::Scalar(-1));
            for (const QJsonValue& region : entry.value("regions").toArray()) {
                const QString label = region.toObject().value("label").toString();
                auto known = std::find(label_names.begin(), label_names.end(), label);
                if (known == label_names.end())
                    known = label_names.insert(label_names.end(), label);
                std::vector<cv::Point> polygon;
                for (const QJsonValue& point : region.toObject().value("polygon").toArray())
                    polygon.emplace_back(int(std::lround(point.toArray().at(0).toDouble() * sx)),
                                         int(std::lround(point.toArray().at(1).toDouble() * sy)));
                cv::fillPoly(lp.labels, std::vector<std::vector<cv::Point>>{polygon},
                             cv::Scalar(double(known - label_names.begin())));
            }
            out.push_back(std::move(lp));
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

