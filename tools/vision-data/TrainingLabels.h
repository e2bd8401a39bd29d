#pragma once
// TrainingLabels: the hand-drawn regions of the training label file
// (data/training/labels/outdoor.json) and the one rasteriser that turns a
// photo's regions into a class map. The scene segmentation's trainer, the
// scene data tool and the scene tests all draw their class maps with it, at
// whatever size they need: the working size, the committed photo's size, or
// a package original's size scaled from the committed copy's pixels.
#include <QJsonArray>
#include <QString>

#include <vector>

namespace TavikVisionLib {

// Pixels of a class map that belong to no class (outside every region, or
// in a "void" region).
constexpr int label_void_class = 255;

// One photo of the label file.
struct LabelledPhoto {
    // The photo's path as the file gives it (relative to the project root).
    QString photo;
    QString package;
    // Where the package installs the original the committed photo was made from.
    QString original;
    QString split;
    // The committed photo's size, the frame of the region coordinates.
    int width = 0;
    int height = 0;
    QJsonArray regions;
};

// The photos of a label file in file order; empty when the file cannot be
// read or is not a label file (error, when given, says why).
std::vector<LabelledPhoto> read_label_file(const QString& file_name, QString* error = nullptr);

// The photo's regions drawn into a width x height class map, one label type
// (or label_void_class) per pixel, rows top-down, later regions on top and
// no smoothing, so every pixel holds one class. A point (x, y) of the
// committed photo lands at (x * scale_x, y * scale_y).
std::vector<unsigned char> draw_label_regions(const LabelledPhoto& photo, int width, int height, double scale_x,
                                              double scale_y);
// The same, scaled from the committed size to width x height.
std::vector<unsigned char> draw_label_regions(const LabelledPhoto& photo, int width, int height);

}  // namespace TavikVisionLib
