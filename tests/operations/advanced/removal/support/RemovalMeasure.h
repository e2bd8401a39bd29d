// How well a filled hole matches the photo: the measures of the removal's
// ground-truth check and benchmark, the committed cases, and the fills of the
// removal operation, cv::inpaint (Telea) and cv::xphoto::inpaint (FSR fast)
// on the same inputs.
#pragma once

#include <opencv2/core.hpp>

#include <QPoint>
#include <QString>
#include <QVector>

class OperationNet;
class PixelMapOperation;

struct RemovalScores {
    // Peak signal-to-noise ratio inside the hole, dB.
    double psnr = 0.0;
    // The fill's mean luminance against that of a 10-pixel ring around the
    // hole (absolute, levels of 255).
    double ring_difference = 0.0;
    // The largest luminance step across the hole's border beyond the one the
    // true pixels have there (3 x 3 means, levels of 255).
    double border_step = 0.0;
};

struct RemovalCase {
    QString name;
    // A committed photo (tests/data/photos) and the hole cut into it: 8-bit,
    // non-zero inside.
    QString photo;
    cv::Mat hole;
    // Plain background (sky, water, fog) rather than a textured one.
    bool plain = true;
};

// The removal's operation kinds registered, once.
void register_removal_kinds();

// The photo as 8-bit BGR; empty when it does not read.
cv::Mat read_case_photo(const QString& name);
// Holes of three shapes (a disc, a long thin stroke, an object's outline)
// where each photo shows plain background: sky, water, grass, fog.
QVector<RemovalCase> ground_truth_cases();
// Real objects, their masks drawn by hand (tests/data/photos/masks).
QVector<RemovalCase> object_cases();

RemovalScores score_fill(const cv::Mat& truth, const cv::Mat& filled, const cv::Mat& hole);
// Luminance of 8-bit BGR, as floats.
cv::Mat luminance_of(const cv::Mat& bgr);

// An area's Recolor, Contrast and Margin as the settings dialog sets them.
struct RemovalSettings {
    float recolor = 0.6f;
    float contrast = 0.5f;
    float margin = 0.2f;
};
// The settings that fill holes in plain backgrounds closest to their true
// pixels: the destination's own colours throughout, half the copied detail
// and a wide margin, a smooth fill much like an inpainting one.
constexpr RemovalSettings smooth_fill_settings{1.0f, 0.25f, 0.5f};

// The hole filled as the removal tool fills a painted area: one area over
// the hole and brush_margin pixels around it (as a user paints over an
// object), placed by itself, with the area's starting settings or, when
// given, those settings. source gives the photo (8-bit BGRA, opaque) in
// net. *placed tells whether a place to copy from was found, *offset where
// it lies from the area.
constexpr int brush_margin = 3;
cv::Mat fill_by_removal(OperationNet& net, PixelMapOperation* source, const cv::Mat& hole, bool* placed,
                        QPoint* offset = nullptr, const RemovalSettings* settings = nullptr);
cv::Mat fill_by_telea(const cv::Mat& photo, const cv::Mat& hole);
cv::Mat fill_by_fsr_fast(const cv::Mat& photo, const cv::Mat& hole);

// The path of a mask's pixels (its outline as the brush would cover it).
class QPainterPath;
QPainterPath mask_path(const cv::Mat& hole);
