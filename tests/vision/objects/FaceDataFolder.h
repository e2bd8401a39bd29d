#pragma once
// The face data the detector components expect, made from OpenCV's cascade
// files: a folder holding "ff" with c0.zff, c2.zff, c4.zff, c6.zff and
// lbpcascade_frontalface.xml. One per test program, so each cascade is
// parsed once.
#include "tests/imaging/support/FaceTestSupport.h"

#include "vision/core/image/VImage.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/support/SourceFolder.h"
#include "vision/core/text/VString.h"
#include "vision/objects/VDetectorImages.h"

#include <opencv2/core.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <string>

namespace face_data {

// Makes "ff" below the folder with the cascades in it; false when a file
// could not be copied.
inline bool copy_cascades(const QDir& root)
{
    const char* const files[][2] = {
        {"haarcascades/haarcascade_frontalface_alt.xml", "c0.zff"},
        {"haarcascades/haarcascade_frontalface_alt2.xml", "c2.zff"},
        {"lbpcascades/lbpcascade_profileface.xml", "c4.zff"},
        {"haarcascades/haarcascade_profileface.xml", "c6.zff"},
        {"lbpcascades/lbpcascade_frontalface.xml", "lbpcascade_frontalface.xml"},
    };
    bool ok = root.mkpath("ff");
    const QDir ff(root.filePath("ff"));
    for (const auto& file : files)
        ok = ok && QFile::copy(QString::fromStdString(facetest::opencv_cascades + file[0]), ff.filePath(file[1]));
    return ok;
}

// The folder whose "ff" holds the cascades; empty when it cannot be made.
inline std::string folder()
{
    static QTemporaryDir root;
    static const bool filled = root.isValid() && copy_cascades(QDir(root.path()));
    return filled ? root.path().toStdString() : std::string();
}

// The photos as the program reads them (messi5.jpg in colour,
// basketball1.png grey), and their grey copies (77 R + 154 G + 25 B) / 256.
inline TavikVisionLib::VImage photo(const char* name)
{
    return TavikVisionLib::VImage(TavikVisionLib::VString(std::string(inq_source_folder()) + "/tests/data/photos/" + name));
}

inline TavikVisionLib::VImage grey_photo(const char* name)
{
    return TavikVisionLib::detector_images::grey_of(photo(name));
}

inline cv::Mat grey_mat(const char* name)
{
    return grey_photo(name).to_cv_mat_uchar();
}

// The upright box around a rotated rectangle, in whole pixels.
inline cv::Rect box_of(const TavikVisionLib::VRect& r)
{
    const double x0 = r.inq_min_x();
    const double y0 = r.inq_min_y();
    return cv::Rect(cv::Point(int(std::lround(x0)), int(std::lround(y0))),
                    cv::Point(int(std::lround(r.inq_max_x())), int(std::lround(r.inq_max_y()))));
}

}  // namespace face_data
